// The first-generation back end's process-wide state: the connection, the
// device status words, the parts of the current document and the scan state.
//
// The device library's callbacks write several of these words on its event
// thread while the scan loops, queries and operations read and write them
// on the API thread, so every word is an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "vexa/types.h"

namespace vexa {

// Bits of dwStatusFlag that the back end reads.
inline constexpr uint32_t kStatEjectDone = 0x1;        // an eject has finished
inline constexpr uint32_t kStatPowerOn = 0x2;          // cleared by the status poll, configuration re-sent
inline constexpr uint32_t kStatInTrack = 0x4;          // a document is in the track
inline constexpr uint32_t STAT_ERROR = 0x8;            // ends the scan request
inline constexpr uint32_t kStatAtFeeder = 0x10;        // a document is at the feeder
inline constexpr uint32_t kStatPhotoSync = 0x20;
inline constexpr uint32_t kStatCartridge = 0x40;       // print cartridge present
inline constexpr uint32_t kStatScanEnabled = 0x80;
inline constexpr uint32_t kStatNoEarlyScan = 0x400;    // must be clear for an early scan from the status event
inline constexpr uint32_t kStatPhotoJam = 0x800;
inline constexpr uint32_t kStatInterlock = 0x1000;     // cover
inline constexpr uint32_t kStatPK15Door = 0x2000;
inline constexpr uint32_t kStatPocket1Full = 0x8000;   // HN3600
inline constexpr uint32_t kStatPocket2Full = 0x10000;  // HN3600
inline constexpr uint32_t STAT_MICRRDY_BIT = 0x100000;
inline constexpr uint32_t STAT_IMAGEFRDY_BIT = 0x200000;
inline constexpr uint32_t STAT_IMAGERRDY_BIT = 0x400000;
inline constexpr uint32_t kStatEarlyScanPossible = 0x1000000;
inline constexpr uint32_t STAT_EARLYMICRRDY = 0x8000000;  // HN3600
inline constexpr uint32_t kStatUserHalt = 0x10000000;     // HN3600
inline constexpr uint32_t kStatStartButton = 0x40000000;  // HN3600
inline constexpr uint32_t kStatOnline = 0x80000000;

// Bits of dwErrorFlag.
inline constexpr uint32_t kErrTooLongSmall = 0x1;  // -614
inline constexpr uint32_t kErrNotEnabled = 0x2;    // -216
inline constexpr uint32_t kErrTooLong = 0x4;       // -607
inline constexpr uint32_t kErrImageOverrun = 0x8;  // HN3600
inline constexpr uint32_t kErrDoubleFeed = 0x40;   // -217
inline constexpr uint32_t kErrJam = 0x80;          // -220
inline constexpr uint32_t kErrFranker = 0x100;     // -644
inline constexpr uint32_t kErrOther = 0x200;       // HN3600

// Parts of a document (iDocumentStatus, iDocumentFormat).
inline constexpr int32_t kPartCodeLine = 1;
inline constexpr int32_t kPartFront = 2;
inline constexpr int32_t kPartRear = 4;
inline constexpr int32_t kPartInTrack = 8;

// The size of the configuration text, terminator included.
inline constexpr int32_t kConfigTextSize = 8192;

struct Qv6State {
  std::atomic<uintptr_t> dwDevice{0};  // connection handle; 0 = none

  // The device status words as last read.
  std::atomic<uint32_t> dwStatusFlag{0};
  std::atomic<uint32_t> dwErrorFlag{0};

  // Parts of the current document: delivered, expected, fetched.
  std::atomic<int32_t> iDocumentStatus{0};
  std::atomic<int32_t> iDocumentFormat{0};
  std::atomic<int32_t> iLocalDocumentFormat{0};

  // Scan state.
  std::atomic<int32_t> iEnableScan{0};
  std::atomic<int32_t> iEnableOK{0};
  std::atomic<int32_t> iScanRunning{0};
  std::atomic<int32_t> iErrorOutStanding{0};
  std::atomic<int32_t> iCheckReady{0};
  std::atomic<int32_t> iScanEarly2{0};
  std::atomic<int32_t> iScanEarly1{0};
  std::atomic<int32_t> iCheckAvailable{0};
  std::atomic<uint32_t> iLastScanTick{0};
  std::atomic<int32_t> iScannerStatus{0};
  std::atomic<int32_t> DFStatus{0};
  std::atomic<int32_t> iErrorStatus{0};
  std::atomic<int32_t> iMICRPending{0};
  std::atomic<int32_t> iPhotoSync{0};
  std::atomic<int32_t> iScanEnabledSeen{0};
  // HN3600: a disable was asked for while the pipeline runs.
  std::atomic<int32_t> iPipelineDisableRequest{0};

  // The configuration text (kConfigTextSize bytes) and the lock that keeps
  // its writers and the send apart (the library's thread may re-send it on a
  // power-on status). Recursive: the writer sends through the update.
  std::recursive_mutex config_mutex;
  std::unique_ptr<char[]> pcConfigText;
};

Qv6State& GetQv6State();

// Allocates the configuration text (zero-filled) when it is absent; false
// when it cannot be allocated. FreeConfigText releases it.
bool AllocateConfigText();
void FreeConfigText();

// The argument contract of a per-document scan (every family): front name,
// rear name (a path, an "MD:" memory name or NULL), front and rear target
// records (used when the name is NULL), the sizes (written only when the
// image is fetched), the code-line buffer of at least kCodeLineBufferMin
// bytes (at most kCodeLineBufferMin - 1 characters), the code-line length
// (0 first, then the length of the fetched code line) and the option (the
// image type). Result: 0 or positive on success, else a negative status.
using DocumentResultFn = int32_t (*)(const char* front_name, const char* rear_name, ImageRecord* front_target,
                                     ImageRecord* rear_target, int32_t* front_size, int32_t* rear_size,
                                     char* code_line, int32_t* code_line_length, int32_t option);
inline constexpr int32_t kCodeLineBufferMin = 70;

// The expected parts from parameters 1 (MICR), 43 (front and rear) and 42
// (front only): p1 | p43 * 2 | p43 * 4 | p42 * 2, each parameter as 0 or 1.
int32_t BuildDocumentFormat();

// The status poll: 0, or a negative status code.
int32_t funcGetStatus(uintptr_t handle);

// Clears the device errors twice, after the settle delay of parameter 181
// (used only from 1 to 2000 ms) when settle is set, and drops a pending code
// line.
void ClearDeviceErrors(uintptr_t handle, bool settle);

// Reads the device status into dwStatusFlag and dwErrorFlag (both 0 first);
// the library's result.
int32_t ReadDeviceStatus(uintptr_t handle);

// The status read of the HN3600 for the API's queries (the pipeline's
// filter); the library's result.
int32_t PipeStatusForApi(uintptr_t handle, uint32_t* status_flag, uint32_t* error_flag);

}  // namespace vexa
