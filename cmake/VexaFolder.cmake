# vexa_folder(NAME [LINK libs...])
#
# Declares one folder of the system: every *.cc of the folder (and of its
# internal/ subfolder) that is not a test, a fuzz target or a benchmark goes
# into the OBJECT library vexa_<NAME>, which becomes part of libvexa.so and
# vexa_static. Every *_test.cc goes into one test executable <NAME>_tests,
# linked with vexa_static and GoogleTest and registered with CTest. Every
# *_fuzz.cc becomes a libFuzzer target <NAME>_<file> when VEXA_FUZZ is on.
# LINK names further libraries the folder's code needs (added to the API
# library's link line).
function(vexa_folder NAME)
  cmake_parse_arguments(VF "" "" "LINK;TEST_LINK" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cc)
  set(_src "")
  set(_tests "")
  set(_fuzz "")
  foreach(f ${_all})
    if(f MATCHES "_test\\.cc$")
      list(APPEND _tests ${f})
    elseif(f MATCHES "_fuzz\\.cc$")
      list(APPEND _fuzz ${f})
    else()
      list(APPEND _src ${f})
    endif()
  endforeach()
  if(_src)
    add_library(vexa_${NAME} OBJECT ${_src})
    set_target_properties(vexa_${NAME} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(vexa_${NAME} PRIVATE VEXA_BUILDING_LIBRARY)
    if(VF_LINK)
      target_link_libraries(vexa_${NAME} PUBLIC ${VF_LINK})
      set_property(GLOBAL APPEND PROPERTY VEXA_LINK_LIBS ${VF_LINK})
    endif()
    set_property(GLOBAL APPEND PROPERTY VEXA_OBJECT_LIBS vexa_${NAME})
  endif()
  if(_tests AND NOT VEXA_FUZZ)
    add_executable(${NAME}_tests ${_tests})
    target_link_libraries(${NAME}_tests PRIVATE vexa_static ${VF_TEST_LINK} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${NAME}_tests DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES ENVIRONMENT "VEXA_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(_fuzz AND VEXA_FUZZ)
    foreach(f ${_fuzz})
      get_filename_component(_base ${f} NAME_WE)
      add_executable(${NAME}_${_base} ${f})
      target_link_libraries(${NAME}_${_base} PRIVATE vexa_static ${VF_TEST_LINK})
      target_link_options(${NAME}_${_base} PRIVATE -fsanitize=fuzzer)
      set_property(GLOBAL APPEND PROPERTY VEXA_FUZZ_TARGETS ${NAME}_${_base})
    endforeach()
  endif()
endfunction()
