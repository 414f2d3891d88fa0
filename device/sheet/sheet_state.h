// The state of the sheet and card scanner back end: the loaded SI or ZQN
// library and its entry-point tables, the card scanner's device handle,
// and whether a library is loaded. One record per process.
//
// The tables are read by the exported SI_ functions, which other programs
// may call from any thread, so every slot is an atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "device/sheet/si_entry_points.h"
#include "device/sheet/zqn_entry_points.h"
#include "platform/dynlib.h"
#include "vexa/micr.h"

namespace vexa {

struct SheetState {
  // iSorvelLoaded: 1 while the open or exit code holds a loaded library.
  std::atomic<int32_t> iSorvelLoaded{0};
  // hZQNDevice: the card scanner's handle from ZQNDeviceInit.
  std::atomic<int32_t> hZQNDevice{0};

  // The SI binding: the library's file name ("OVLT150.DLL"), its handle and
  // the twenty entry points.
  std::mutex name_mutex;
  std::string szSorvelDLL{"OVLT150.DLL"};
  std::atomic<platform::LibraryHandle> hSorvelDLL{nullptr};
  std::array<std::atomic<void*>, kSiEntryPointCount> siTable{};

  // The ZQN binding.
  std::atomic<platform::LibraryHandle> hZQNDLL{nullptr};
  std::array<std::atomic<void*>, kZqnEntryPointCount> zqnTable{};

  // The optical reader through which the SI memory scan reads the front's
  // code line (ReadOCRMICRImage's contract); tests may watch its calls.
  using OpticalReader = int32_t (*)(const ImageRecord* record, char* text, char* confidence);
  std::atomic<OpticalReader> ocrReader{&::ReadOCRMICRImage};
};

SheetState& GetSheetState();

// The file a library the system names `dll_name` is loaded from: the
// folder (when given and not empty) or else the current folder, the
// Windows folder, the system folder, the folders of $VEXA_DEVICE_PATH and
// the running program's folder, in that order; the first candidate that
// opens for reading. Each candidate goes to the debugger output first when
// `trace` is set. Empty when none opens.
std::string FindSheetLibrary(const std::string& dll_name, const char* folder, bool trace);

namespace internal {
// Releases both libraries and puts the record back as at start. Tests only.
void ResetSheetState();
}  // namespace internal

}  // namespace vexa
