# The sanitizer builds, chosen by VEXA_SANITIZE:
#
#   OFF (or empty)          no sanitizer
#   ON, address             AddressSanitizer and UndefinedBehaviorSanitizer
#   thread                  ThreadSanitizer alone (it cannot be combined with
#                           AddressSanitizer)
#
# The flags are added as directory options of the root, before any folder is
# added, so that every target of the tree gets them: the API objects, the
# tests, the examples and the simulated device libraries (libQv6Dll.so runs
# its own threads inside the tests, so it has to be built the same way).
#
# Every sanitizer build also defines VEXA_SANITIZE_BUILD=1 (and the thread
# build VEXA_SANITIZE_THREAD=1): tests with long batches or large decks read
# it to run small there; their full size belongs to the benchmarks.
set(VEXA_SANITIZE OFF CACHE STRING "Sanitizers: OFF, ON (address and undefined behaviour) or thread")
set_property(CACHE VEXA_SANITIZE PROPERTY STRINGS OFF ON address thread)

string(TOLOWER "${VEXA_SANITIZE}" _vexa_sanitize)
if(_vexa_sanitize STREQUAL "thread")
  set(VEXA_SANITIZER thread)
elseif(_vexa_sanitize MATCHES "^(on|yes|y|true|1|address)$")
  # ON keeps the meaning it had before the thread build existed.
  set(VEXA_SANITIZER address)
elseif(_vexa_sanitize MATCHES "^(off|no|n|false|0|)$")
  set(VEXA_SANITIZER "")
else()
  # A misspelt value must not quietly build something else.
  message(FATAL_ERROR "VEXA_SANITIZE=${VEXA_SANITIZE}: use OFF, ON, address or thread")
endif()

if(VEXA_SANITIZER AND VEXA_FUZZ)
  message(FATAL_ERROR "VEXA_SANITIZE and VEXA_FUZZ are separate builds")
endif()

if(VEXA_SANITIZER STREQUAL "address")
  message(STATUS "Sanitizers: address, undefined")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(VEXA_SANITIZE_BUILD=1)
elseif(VEXA_SANITIZER STREQUAL "thread")
  message(STATUS "Sanitizers: thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(VEXA_SANITIZE_BUILD=1 VEXA_SANITIZE_THREAD=1)
endif()
