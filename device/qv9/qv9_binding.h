// The binding of the second-generation device library: finding and loading
// "QV9DLL.DLL" (the file libqv9dll.so), its table of 34 entry points, and one
// forwarder per entry point under the entry point's own name.
//
// The forwarders pass their arguments unchanged and return the library's
// result unchanged; translating library codes is funcQV9ConvertKWStatus's
// business (qv910_status.h). While the library is not loaded every forwarder
// answers kQV9NotLoaded (the pointer forwarders a null pointer) instead of
// calling through an empty table.
//
// Threads: the forwarders are called from the API thread and from the
// library's event threads; the table's entries are atomics, so a forwarder
// sees either the bound entry or none. Loading and unloading belong to the
// API thread (initialisation and exit), which removes the event handlers
// before it unloads.
#pragma once

#include <cstdint>
#include <string>

#include "device/qv9/qv9dll.h"

namespace vexa {

// The library code every forwarder answers while nothing is bound (it
// translates to -100, scanner unusable).
inline constexpr int32_t kQV9NotLoaded = -105;

// The status of a library that is found nowhere or lacks an entry point.
inline constexpr int32_t kQV9LibraryMissing = -651;

// funcLoadQV9DLL(model, folder)
//
// Loads the library and binds all 34 entry points in load order. model is
// not used (callers pass 910). folder (null or empty: none) is the first
// place looked in. Returns 1 when the library is loaded and bound, also when
// it was loaded already (nothing is looked for then); -651 when the file is
// found nowhere, the system refuses it, or an entry point is missing.
//
// Notes:
//   1. The places, each counting when the file opens for reading: the
//      folder; the folder of libvexa.so (the program's when the system is
//      linked in statically); the Windows folder; the system folder; the
//      current folder. Then the search of platform::LoadLibrary
//      ($VEXA_DEVICE_PATH, the program's folder, the normal dlopen search).
//   2. Nothing found: logs "Cound Not Find QV9DLL.DLL" (log level 1).
//   3. A missing entry point sends "funcLoadQV9DLL ERROR : MISSING <name>"
//      ("... Missing QV9Open" for the first) to the debug sink and releases
//      the library; nothing is left bound. A file the system refuses counts
//      as a library without any entry point: dlsym is never asked without a
//      handle, which would search the whole process.
int32_t funcLoadQV9DLL(int32_t model, const char* folder);

// funcUnLoadQV9DLL(flags)
//
// With the library loaded and the bit of value 1 in flags: clears the
// table, frees the library and forgets it. Returns 1 in every case.
int32_t funcUnLoadQV9DLL(int32_t flags);

// True while the library is loaded and bound.
bool QV9LibraryLoaded();

// The path the library was loaded from (empty when none, or when it came
// from the normal dlopen search by its bare name).
std::string QV9LibraryPath();

// The folder of libvexa.so, or of the program when the system is linked in
// statically; without a trailing '/'; empty when it cannot be told.
std::string ApiLibraryFolder();

// The file names the library and its firmware are looked for under: true
// when path names a file this process can open for reading (false for an
// empty path); file in folder, with one '/' between them (file alone when
// folder is empty).
bool OpensForReading(const std::string& path);
std::string InFolder(const std::string& folder, const std::string& file);

namespace internal {
// Tests only: the lookup of an entry point in the loaded library (default,
// with null: platform::GetProcAddress). A lookup that answers null for a name
// makes the library lack it.
using QV9SymbolLookup = void* (*)(void* handle, const char* name);
void SetQV9SymbolLookup(QV9SymbolLookup lookup);
}  // namespace internal

// The forwarders, in load order.
int32_t QV9Open();
int32_t QV9Close();
int32_t QV9MonitorActivityWithCallback(uintptr_t a);
int32_t QV9SetRunMode(uint8_t mode);
int32_t QV9GetStat(uint32_t* flag, void* record, int32_t size);
int32_t QV9GetPar_ptr(int32_t number, char* buffer, int32_t size);
int32_t QV9SetPar_ptr(int32_t number, const char* value, int32_t size);
int32_t QV9GetPar_int32(int32_t number, int32_t* value);
int32_t QV9SetPar_int32(int32_t number, int32_t value);
int32_t QV9GetPar_uint32(int32_t number, uint32_t* value);
int32_t QV9SetPar_uint32(int32_t number, uint32_t value);
int32_t QV9DownloadNewConfig();
int32_t QV9EnableScan(int32_t transport, int32_t count);
int32_t QV9DisableScan();
int32_t QV9BlinkAcq(int32_t a, int32_t b, int32_t c);
int32_t QV9SetBmpToPrint(uint8_t doc_id, const uint8_t* bits, int32_t width, int32_t height, int32_t offset_x,
                         int32_t offset_y, uint32_t flags);
void* QV9GetImagePtr(int32_t doc_id, int32_t side);
int32_t QV9ImageAck(int32_t doc_id, int32_t side);
const char* QV9GetMicrCodelinePtr(int32_t doc_id, int32_t channel);
QV9MicrSamples* QV9GetMicrPtr(int32_t doc_id, int32_t channel);
int32_t QV9MicrAck(int32_t doc_id);
int32_t QV9SetStatusMaskForCallback(uint32_t mask);
int32_t QV9SetSyncEventCallbackFunction(int32_t a, uintptr_t b);
int32_t QV9SetASyncEventCallbackFunction(int32_t event, QV9EventFunc handler, uintptr_t context);
int32_t QV9UpdateFirmw(int32_t a, int32_t b);
int32_t QV9UpdateFirmwFromFile(const char* file);
int32_t QV9EjectDocument(int32_t code, int32_t value);
int32_t QV9ClearErrors(uint8_t doc_id, int32_t mode);
int32_t QV9ClearPowerOnFlag();
int32_t QV9Diagnostic(int32_t a);
int32_t QV9SetMechConfig(int32_t a, int32_t b);
int32_t QV9GetMechConfig(int32_t a, int32_t b);
int32_t QV9SetDestinationPocket(int32_t a, int32_t b);
int32_t QV9CheckAutoFirmwareUpgrade(const char* path, int32_t reserved, int32_t mode);

}  // namespace vexa
