// The second-generation device library (libqv9dll.so, the system's
// "QV9DLL.DLL") as the back end binds it at run time: the types of its 34
// entry points, its event numbers and the layout of the status record.
//
// The library answers 0 for success and a negative library code for a
// failure (funcQV9ConvertKWStatus maps the codes to status codes). Event
// handlers run on threads of the library's own; after a removal (a null
// handler) returns, the removed handler is not running and does not run
// again, unless the removal was made from inside a handler.
//
// Only the types live here: the back end reaches the library through the
// forwarders of qv9_binding.h, which keep the entry points' names inside
// namespace vexa, so that no C symbol of libvexa.so is named like one of the
// library's entry points.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

// The raw magnetic waveform of one document as the library hands it out:
// unsigned 16-bit little-endian samples, size counted in samples.
struct QV9MicrSamples {
  const uint16_t* pSamples;
  uint32_t size;
};

// An event handler: (event number, document id, event data, context value).
// Only the operator-command event (9) has data: the address of the number of
// the button pressed (a 32-bit value).
using QV9EventFunc = void (*)(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);

// Device events of QV9SetASyncEventCallbackFunction.
enum : int32_t {
  EV_DEVICECONNECTED = 1,
  EV_DEVICEDISCONNECTED = 2,
  EV_STATUS_CHANGED = 3,
  EV_MICR_CODELINE = 4,
  EV_FRONT_IMAGE = 5,
  EV_REAR_IMAGE = 6,
  EV_MICRSAMPLES_READY = 7,
  EV_PRINT_FREE = 8,
  EV_OPERATOR_COMMAND = 9,
  EV_DOC_COMPLETED = 10,
};

// The status mask of QV9SetStatusMaskForCallback the back end sends: status
// changes raise EV_STATUS_CHANGED.
inline constexpr uint32_t kQV9StatusMaskChanges = 0x100;

// Bits of the flag word uiQv9Stat.
inline constexpr uint32_t kQV9StatOpen = 0x1;
inline constexpr uint32_t kQV9StatConnected = 0x2;
inline constexpr uint32_t kQV9StatReady = 0x4;
inline constexpr uint32_t kQV9StatFirmwareFault = 0x8;

// The status record stDevice: 44 bytes, no padding, little-endian. The
// offsets of its fields (the 32-bit fields at 26, 32 and 38 are not aligned,
// so the record is read byte by byte).
inline constexpr int32_t kQV9DeviceRecordSize = 44;
namespace qv9_device {
inline constexpr size_t kSens = 0;               // 4, sensor bits
inline constexpr size_t kDevice = 4;             // 4, actuator bits
inline constexpr size_t kCtl = 8;                // 4, control state bits
inline constexpr size_t kDocsToScan = 12;        // 2, unsigned
inline constexpr size_t kNextDocIdToScan = 14;   // 1, unsigned
inline constexpr size_t kDocQtyInTrack = 15;     // 1, unsigned
inline constexpr size_t kDocIdLastInTrack = 16;  // 2, signed
inline constexpr size_t kDocIdDone = 18;         // 2, signed
inline constexpr size_t kGErrBits = 20;          // 4
inline constexpr size_t kDocIdImgFRdy = 24;      // 2, signed
inline constexpr size_t kImgFErrorBits = 26;     // 4
inline constexpr size_t kDocIdImgRRdy = 30;      // 2, signed
inline constexpr size_t kImgRErrorBits = 32;     // 4
inline constexpr size_t kDocIdMicrRdy = 36;      // 2, signed
inline constexpr size_t kMicrErrorBits = 38;     // 4
inline constexpr size_t kDocIdWaitPrtData = 42;  // 2, signed
}  // namespace qv9_device

// sens bits.
inline constexpr uint32_t kSensFeeder = 1u << 0;
inline constexpr uint32_t kSensSync0 = 1u << 1;
inline constexpr uint32_t kSensSync1 = 1u << 2;
inline constexpr uint32_t kSensIrdf0 = 1u << 3;
inline constexpr uint32_t kSensIrdf1 = 1u << 4;
inline constexpr uint32_t kSensPocketBlock = 1u << 5;
inline constexpr uint32_t kSensPreSync = 1u << 6;
inline constexpr uint32_t kSensAAHome = 1u << 7;
inline constexpr uint32_t kSensIjPrtHead = 1u << 8;
inline constexpr uint32_t kSensExit = 1u << 9;
inline constexpr uint32_t kSensMidTrack = 1u << 10;
inline constexpr uint32_t kSensIdCard = 1u << 11;
inline constexpr uint32_t kSensInterlock = 1u << 15;
inline constexpr uint32_t kSensInAAOperat = 1u << 16;
inline constexpr uint32_t kSensCleaningRequired = 1u << 17;

// ctl bits.
inline constexpr uint32_t kCtlDeviceReady = 1u << 0;
inline constexpr uint32_t kCtlPowerOn = 1u << 1;
inline constexpr uint32_t kCtlError = 1u << 2;
inline constexpr uint32_t kCtlCheckScanEn = 1u << 3;
inline constexpr uint32_t kCtlIdScanEn = 1u << 4;
inline constexpr uint32_t kCtlFeedingDoc = 1u << 5;
inline constexpr uint32_t kCtlDocInTransport = 1u << 6;
inline constexpr uint32_t kCtlOpCmdPending = 1u << 7;
inline constexpr uint32_t kCtlBusy = 1u << 8;
inline constexpr uint32_t kCtlDoingEject = 1u << 9;
inline constexpr uint32_t kCtlCleaning = 1u << 11;

// gErrBits.
inline constexpr uint32_t kGErrDevice = 0x1;
inline constexpr uint32_t kGErrFeeding = 0x2;
inline constexpr uint32_t kGErrTooLong = 0x4;
inline constexpr uint32_t kGErrPocketFull = 0x8;
inline constexpr uint32_t kGErrSensorBlocked = 0x10;
inline constexpr uint32_t kGErrJam = 0x20;
inline constexpr uint32_t kGErrDoubleFeed = 0x40;
inline constexpr uint32_t kGErrInterlock = 0x80;
inline constexpr uint32_t kGErrAutoAlign = 0x100 | 0x200;

// QV9 text parameters of QV9GetPar_ptr.
enum : int32_t { kQV9ModelName = 1, kQV9LibraryRelease = 2, kQV9FirmwareRelease = 3, kQV9SerialNumber = 4 };

// The capability word of the front image modes (QV9GetPar_uint32): 0x1
// ultraviolet, 0x2 dual image.
inline constexpr int32_t kQV9FrontImageModes = 10004;

// The 34 entry points, in the order the binding resolves them. Values that
// carry an address are pointer-sized; the library owns every record it hands
// out.
using QV9OpenFn = int32_t (*)();
using QV9CloseFn = int32_t (*)();
using QV9MonitorActivityWithCallbackFn = int32_t (*)(uintptr_t a);
using QV9SetRunModeFn = int32_t (*)(uint8_t mode);
using QV9GetStatFn = int32_t (*)(uint32_t* flag, void* record, int32_t size);
using QV9GetPar_ptrFn = int32_t (*)(int32_t number, char* buffer, int32_t size);
using QV9SetPar_ptrFn = int32_t (*)(int32_t number, const char* value, int32_t size);
using QV9GetPar_int32Fn = int32_t (*)(int32_t number, int32_t* value);
using QV9SetPar_int32Fn = int32_t (*)(int32_t number, int32_t value);
using QV9GetPar_uint32Fn = int32_t (*)(int32_t number, uint32_t* value);
using QV9SetPar_uint32Fn = int32_t (*)(int32_t number, uint32_t value);
using QV9DownloadNewConfigFn = int32_t (*)();
using QV9EnableScanFn = int32_t (*)(int32_t transport, int32_t count);
using QV9DisableScanFn = int32_t (*)();
using QV9BlinkAcqFn = int32_t (*)(int32_t a, int32_t b, int32_t c);
using QV9SetBmpToPrintFn = int32_t (*)(uint8_t doc_id, const uint8_t* bits, int32_t width, int32_t height,
                                       int32_t offset_x, int32_t offset_y, uint32_t flags);
using QV9GetImagePtrFn = void* (*)(int32_t doc_id, int32_t side);
using QV9ImageAckFn = int32_t (*)(int32_t doc_id, int32_t side);
using QV9GetMicrCodelinePtrFn = const char* (*)(int32_t doc_id, int32_t channel);
using QV9GetMicrPtrFn = QV9MicrSamples* (*)(int32_t doc_id, int32_t channel);
using QV9MicrAckFn = int32_t (*)(int32_t doc_id);
using QV9SetStatusMaskForCallbackFn = int32_t (*)(uint32_t mask);
using QV9SetSyncEventCallbackFunctionFn = int32_t (*)(int32_t a, uintptr_t b);
using QV9SetASyncEventCallbackFunctionFn = int32_t (*)(int32_t event, QV9EventFunc handler, uintptr_t context);
using QV9UpdateFirmwFn = int32_t (*)(int32_t a, int32_t b);
using QV9UpdateFirmwFromFileFn = int32_t (*)(const char* file);
using QV9EjectDocumentFn = int32_t (*)(int32_t code, int32_t value);
using QV9ClearErrorsFn = int32_t (*)(uint8_t doc_id, int32_t mode);
using QV9ClearPowerOnFlagFn = int32_t (*)();
using QV9DiagnosticFn = int32_t (*)(int32_t a);
using QV9SetMechConfigFn = int32_t (*)(int32_t a, int32_t b);
using QV9GetMechConfigFn = int32_t (*)(int32_t a, int32_t b);
using QV9SetDestinationPocketFn = int32_t (*)(int32_t a, int32_t b);
using QV9CheckAutoFirmwareUpgradeFn = int32_t (*)(const char* path, int32_t reserved, int32_t mode);

// The names of the entry points in load order.
inline constexpr int kQV9EntryPoints = 34;
inline constexpr const char* kQV9EntryNames[kQV9EntryPoints] = {
    "QV9Open",
    "QV9Close",
    "QV9MonitorActivityWithCallback",
    "QV9SetRunMode",
    "QV9GetStat",
    "QV9GetPar_ptr",
    "QV9SetPar_ptr",
    "QV9GetPar_int32",
    "QV9SetPar_int32",
    "QV9GetPar_uint32",
    "QV9SetPar_uint32",
    "QV9DownloadNewConfig",
    "QV9EnableScan",
    "QV9DisableScan",
    "QV9BlinkAcq",
    "QV9SetBmpToPrint",
    "QV9GetImagePtr",
    "QV9ImageAck",
    "QV9GetMicrCodelinePtr",
    "QV9GetMicrPtr",
    "QV9MicrAck",
    "QV9SetStatusMaskForCallback",
    "QV9SetSyncEventCallbackFunction",
    "QV9SetASyncEventCallbackFunction",
    "QV9UpdateFirmw",
    "QV9UpdateFirmwFromFile",
    "QV9EjectDocument",
    "QV9ClearErrors",
    "QV9ClearPowerOnFlag",
    "QV9Diagnostic",
    "QV9SetMechConfig",
    "QV9GetMechConfig",
    "QV9SetDestinationPocket",
    "QV9CheckAutoFirmwareUpgrade",
};

}  // namespace vexa
