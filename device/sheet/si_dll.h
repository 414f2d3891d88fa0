// The SI library binding: finds and loads a sheet-scanner family's SI
// library at run time, binds its twenty entry points by name and releases
// it. The back end reaches the library only through the calls of
// namespace sidll below; the twenty exported SI_ functions of vexa/si.h
// forward through the same table.
#pragma once

#include <cstdint>
#include <string>

#include "device/sheet/si_entry_points.h"

namespace vexa {

// The library's name for a number: "SRVL760.DLL" for 760 and 770, else
// "OVLT%3d.DLL".
std::string SorvelLibraryName(int32_t number);

// Loads library `number` (folder: none, or a folder searched first): 1
// when loaded (also when one was loaded already, whatever its number),
// -645 when the file is not found or an entry point is missing, -5 when the
// file is not a library.
int32_t funcLoadSorvelDLL(int32_t number, const char* folder);
// With bit 4 in flags and a library loaded: clears the table and releases
// the library. Returns 1 in every case.
int32_t funcUnLoadSorvelDLL(int32_t flags);

// True while a library is bound; the name of the current library.
bool SorvelDllLoaded();
std::string SorvelDllName();

// The result of every call while no library is bound: the SI code for "not
// connected".
inline constexpr int32_t kSiUnbound = 17;

namespace sidll {
// The back end's calls into the bound library: each passes its arguments
// unchanged and returns the library's result, or kSiUnbound.
#define VEXA_SIDLL_DECLARE(index, name, params, args) int32_t name params;
SI_ENTRY_POINTS(VEXA_SIDLL_DECLARE)
#undef VEXA_SIDLL_DECLARE
}  // namespace sidll

}  // namespace vexa
