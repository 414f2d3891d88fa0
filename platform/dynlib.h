// Run-time libraries: the system's LoadLibrary, GetProcAddress and
// FreeLibrary over dlopen, dlsym and dlclose.
//
// A library the system names "X.DLL" (any case) is the file "libx.so" (the
// base name in lower case). LoadLibrary looks for that file in the folders
// the caller names, then in the folders of $VEXA_DEVICE_PATH (a
// colon-separated list, searched in order; empty entries are skipped, so
// that no entry stands for the current folder), then in the folder of the
// running program, and last by the normal dlopen search of the bare file
// name. A name that holds a '/' is a path and is opened as given, without
// the search.
//
// A null handle is never passed to dlsym (dlsym with a null handle searches
// the whole process and would find any symbol of that name).
#pragma once

#include <string>
#include <vector>

namespace vexa::platform {

// An opened library; null when none.
using LibraryHandle = void*;

// "TavikScannerDLL.dll" -> "libtavikscannerdll.so"; a path (holding '/')
// keeps its folders and maps its last component; a name that does not end
// in ".dll" (any case) is returned unchanged.
std::string LibraryFileName(const std::string& system_name);

// Maps the name (LibraryFileName) and opens it by the search above; null
// when no candidate opened. Symbols are bound at once (RTLD_NOW) and kept
// local to the library (RTLD_LOCAL).
LibraryHandle LoadLibrary(const std::string& system_name, const std::vector<std::string>& folders = {});

// Opens the file exactly as given (a path from the settings): a name
// without '/' goes to the normal dlopen search. Null when empty or when it
// does not open.
LibraryHandle LoadLibraryAsGiven(const std::string& file);

// The address of the named symbol; null for a null handle, a null or empty
// name, or a symbol the library does not have.
void* GetProcAddress(LibraryHandle library, const char* name);

// Closes the library; a null handle is ignored.
void FreeLibrary(LibraryHandle library);

// The folder of the running program, without a trailing '/'; empty when it
// cannot be told.
std::string ProgramFolder();

}  // namespace vexa::platform
