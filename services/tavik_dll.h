// The binding of the monitoring agent library.
//
// TavikDllLoad loads the agent library, resolves its eleven entry points by
// name and takes the agent object from the first, "Reserved1"
// (services/tavik_agent.h). The forwarders call the object's methods while
// the agent is bound; unbound, each does nothing and those with a result
// give 0. Nothing here unbinds: the library is never unloaded, and after
// ShutDown the object stays in place (the remote-monitoring layer stops
// calling once its own agent-active flag is cleared).
//
// Called from the API's calling thread. The binding state is published
// through atomics, so that a forwarder on another thread sees either the
// old binding or the new one.
#pragma once

#include <cstdint>

namespace vexa {

// The library's default file name; on Linux "libtavikscannerdll.so", found
// by the search of platform/dynlib.h.
inline constexpr const char* kTavikDefaultLibrary = "TavikScannerDLL.dll";

// Loads the library and binds the agent. file: a path used as given (the
// "Tavik Path" setting), or null or empty for the default file name.
// Returns 0 when the library loaded, all eleven names resolved and the
// object was obtained; 2 when the library did not load or fewer than eleven
// names resolved (the library stays loaded, unused); 1 when "Reserved1"
// handed out no object. The ready flag is cleared first, so a failed second
// load leaves the forwarders inert.
int32_t TavikDllLoad(const char* file);

// Fills the entry-point table from the loaded library by name and returns
// how many of the eleven names were found (a missing name leaves a null
// entry; no library loaded gives 0).
int32_t TavikDllResolve();

// The forwarders, one per method of the agent object.
void TavikInitialize(const char* vendor, const char* family, const char* model);
void TavikSetSerialNumber(const char* serial);
// 1 when the agent answers true (a non-zero low byte), else 0.
int32_t TavikGetStatus();
void TavikBeginDocument();
void TavikWriteData(const char* section, const char* key, const char* value);
void TavikEndDocument();
void TavikShutDown();
// 1 when the agent answers true (a non-zero low byte), else 0.
int32_t TavikTrackIsIdle();
int32_t TavikSetOptionsFile(int32_t options_file);
void TavikSetOption(int32_t option, int32_t value);

// True while the agent object is bound (the ready flag).
bool TavikDllReady();

namespace internal {
// Unbinds (the library stays loaded), as in a new process. Tests only.
void ResetTavikDll();
}  // namespace internal

}  // namespace vexa
