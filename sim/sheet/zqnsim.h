// Control interface of the simulated card-scanner library libzqn.so.
//
// For tests only; the back end never calls it. libzqn.so (zqn_library.cc)
// exports the 36 ZQN entry points; like the SI libraries it forwards every
// call to the simulated device in libsheetsim.so (sisim.h says why). An
// LT165M is attached when the model (sisim.h: SetModel, $VEXA_SIM_MODEL,
// the fake USB tree) is 166; ZQNDeviceInit answers -1 otherwise.
//
// The device keeps parameters 0 (colour mode, 1), 2 (crop, 0), 4 (0), 9
// (scan length, 1500) and 100 (image wait, 0); other numbers answer -3. Its
// status word has 0x10000 (powered), 0x1 (ready) and 0x4 (a sheet is in).
// The entry points that the back end does not use answer 0. Every call is
// logged with its arguments (CallLog, library 166) and traced to
// $VEXA_SIM_SI_TRACE like the SI calls. Faults are named here, off by
// default, and deterministic; sisim.h's Reset clears them too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sheet/sisim.h"

namespace vexa::sim::zqn {

using si::CallRecord;

// Same as si::Reset: both devices back to fresh.
SHEETSIM_API void Reset();
inline void FollowPlatformClock() { si::FollowPlatformClock(); }

// The ZQN calls since the last Reset or ClearCallLog.
SHEETSIM_API std::vector<CallRecord> CallLog();
SHEETSIM_API void ClearCallLog();
SHEETSIM_API std::vector<std::string> CallLines();

// ZQNDeviceInit and ZQNDeviceClose calls since the last Reset.
SHEETSIM_API int32_t InitCount();
SHEETSIM_API int32_t CloseCount();
SHEETSIM_API bool DeviceOpen();
// Loads and unloads of libzqn.so since the last Reset.
SHEETSIM_API int32_t LoadCount();
SHEETSIM_API int32_t UnloadCount();

// Fault: ZQNDeviceInit answers -1 (last result -14).
SHEETSIM_API void SetInitFails(bool on);

// Calibration: not needed (the default), needed until one ZQNCalibrate,
// needed always (ZQNCalibrate succeeds, the check still answers 1), or
// ZQNCalibrate failing with -20.
enum class Calibration { kNotNeeded, kOnce, kAlways, kFails };
SHEETSIM_API void SetCalibration(Calibration calibration);

// Fault: the next `times` calls (-1: every call) of the named entry point
// answer `code` (ZQNDeviceStatus answers 0) and set the last result to it;
// the call does nothing else (ZQNDeviceClose still closes).
SHEETSIM_API void FailCall(const std::string& name, int32_t code, int32_t times = -1);

// The status word, in place of the device's own (powered, ready, sheet
// bit); ClearStatusWord goes back.
SHEETSIM_API void SetStatusWord(uint32_t word);
SHEETSIM_API void ClearStatusWord();

// A device parameter (0 when the device has none).
SHEETSIM_API int32_t Parameter(int32_t number);

// The serial text ZQNDeviceSN copies (default "ZQN0001650").
SHEETSIM_API void SetSerial(const std::string& text);


// ---- Scanning ----
//
// ZQNImgScan renders the feeder's first document (sisim.h: SetDeck) at the
// resolution asked, 8-bit gray for mode 1 and 24-bit colour for mode 2, on
// the dark background and takes it out (it counts as fed); ZQNImgGet copies a side (library side 1 the front,
// 0 the rear) into the caller's buffer as a BMP file image (pixel offset at
// byte 10, width 18, height 22, bits 28, a gray palette for 8 bits,
// bottom-up rows padded to 4). ZQNImgFree drops them. ZQNOCRZoneInit and
// ZQNOCRMICRAdd answer zone 1; ZQNOCRZoneCdl copies the document's code
// line, '?' in the positions whose magnetic ink is missing (missing=POS),
// and answers its length. ID cards (DocSize::kIdCard) and checks alike.

// The top edge of the next scans reaches the sensor unevenly.
SHEETSIM_API void SetUnevenFeed(const si::UnevenFeed& feed);
// Faults of the sides handed out: narrower than 200 pixels, lower than
// 132 rows, a negative height in the header.
enum class SideFault { kNone, kNarrow, kLow, kNegativeHeight };
SHEETSIM_API void SetSideFault(SideFault fault);
// The code line as the library hands it out: with a trailing NUL counted
// in its length, or with the amount's closing ';' lost.
enum class CodeLineQuirk { kNone, kTrailingNul, kClosingLost };
SHEETSIM_API void SetCodeLineQuirk(CodeLineQuirk quirk);
// ZQNImgScan calls since the last Reset.
SHEETSIM_API int32_t ScanCount();

}  // namespace vexa::sim::zqn
