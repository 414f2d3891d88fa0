// Control interface of the simulated SI sheet-scanner libraries.
//
// For tests only; the back end never calls it. One source (si_library.cc)
// is built four times, as libovlt165.so, libovlt150.so, libovlt160.so and
// libsrvl760.so, each with the twenty SI entry points of vexa/si.h. They
// hold no state of their own: every entry point forwards to the simulated
// device in libsheetsim.so, which tests link and the libraries depend on, so
// that what the device saw outlives the library that the back end loads
// and releases with dlopen and dlclose.
//
// The device: the model attached (SetModel, else $VEXA_SIM_MODEL, else the
// last sheet or card scanner of the fake USB tree under $VEXA_USB_ROOT)
// decides the names a library opens: libovlt150.so opens "LT150" on an
// LT150, libovlt160.so "LT160" on an LT160; every other name and library
// refuses (code 10) unless SetAcceptedNames says otherwise. The device keeps
// its properties (4, 5, 7, 8, 11, 14, 15, 19, 21, 32, 33, 225, 227), a sheet
// that is in or out, a calibration state and a scanner state. Calls other
// than SI_OpenInterface, SI_CloseInterface and the two last-error calls
// answer 17 while no device is open.
//
// Every call is logged with its arguments (CallLog) and, when
// $VEXA_SIM_SI_TRACE names a file, appended to it as one line (Line()).
// Every simulated fault is named here, off by default, and deterministic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/docgen/document.h"

#define SHEETSIM_API __attribute__((visibility("default")))

namespace vexa::sim::si {

// One call of an entry point: the library number it reached (165, 150,
// 160, 760; 166 for the ZQN library), its name, its numeric arguments (an
// address as 0 or 1 for null or given), the text argument and the result.
// SI_GetProperty logs the property number; SI_SetProperty the number and
// the value written (by kind).
struct CallRecord {
  int32_t library = 0;
  std::string name;
  std::vector<int64_t> args;
  std::string text;
  int64_t result = 0;
  // "SI_OpenInterface|160|LT160|0": name, library, arguments, text (when
  // there is one) and result, joined by '|'.
  SHEETSIM_API std::string Line() const;
};

// Back to a fresh device: no device open, no faults, default properties,
// empty logs and counters, sheet out, calibrated, scanner state 1, model
// back to $VEXA_SIM_MODEL / the USB tree. Also resets the ZQN device.
SHEETSIM_API void Reset();

// The sleep of SI_Calibrate (5 ms); null goes back to the steady clock.
using SleepFn = void (*)(uint32_t ms);
SHEETSIM_API void UseSleep(SleepFn sleep);
inline void FollowPlatformClock() { UseSleep(&vexa::platform::Sleep); }

// Model: an override (150, 160 or 166; 0 clears it), else $VEXA_SIM_MODEL
// (a code or a name: "LT150", "LT160", "LT165M"), else the fake USB tree;
// 0 when none is attached.
SHEETSIM_API void SetModel(int32_t model);
SHEETSIM_API int32_t Model();

// The SI calls since the last Reset or ClearCallLog.
SHEETSIM_API std::vector<CallRecord> CallLog();
SHEETSIM_API void ClearCallLog();
SHEETSIM_API std::vector<std::string> CallLines();
// The device names tried with SI_OpenInterface, in order, and the library
// each reached, as "<library>:<name>".
SHEETSIM_API std::vector<std::string> OpenAttempts();

// The names a library opens, in place of the model's rule (an empty list:
// the library opens none). ClearAcceptedNames goes back to the model.
SHEETSIM_API void SetAcceptedNames(int32_t library, const std::vector<std::string>& names);
SHEETSIM_API void ClearAcceptedNames();
// Fault: every name is refused by every library.
SHEETSIM_API void SetRefuseNames(bool on);

// Calibration: calibrated (the default), not calibrated (SI_Calibrate
// calibrates it), or failing (SI_Calibrate answers 2048 and it stays not
// calibrated).
enum class Calibration { kCalibrated, kNotCalibrated, kFails };
SHEETSIM_API void SetCalibration(Calibration calibration);
SHEETSIM_API bool Calibrated();

// Scanner state that SI_GetScannerStatus reports (1 ready, 0 not usable,
// 2 busy).
SHEETSIM_API void SetScannerState(int32_t state);
// The sheet: in or out; SI_FeedPaperOut takes it out.
SHEETSIM_API void SetSheetIn(bool in);
SHEETSIM_API bool SheetIn();
// Fault: SI_GetPaperStatus answers this code (0: none) and leaves the state.
SHEETSIM_API void SetPaperStatusCode(int32_t code);
// Fault: the paper state reported in place of the sheet (-1: none).
SHEETSIM_API void SetPaperStateOverride(int32_t state);

// Fault: reading (on_write false) or writing property `number` answers
// `code`; code 0 clears it.
SHEETSIM_API void FailProperty(int32_t number, bool on_write, int32_t code);
// Fault: the next `times` calls (-1: every call) of the named SI entry
// point answer `code` and do nothing else. SI_CloseInterface still closes.
SHEETSIM_API void FailCall(const std::string& name, int32_t code, int32_t times = -1);

// A property of the device, as SI_GetProperty fills it.
struct Property {
  int32_t number = 0;
  int32_t kind = 0;       // 0 single, 1 range, 2 list
  int32_t item_type = 1;  // 7 boolean, 9 text, 1 list integers
  int32_t access = 1;
  int32_t value = 0;      // single value / range current / list current
  int32_t minimum = 0, maximum = 0, step = 0;
  std::vector<int32_t> items;
  std::string text;       // item type 9
};
// Adds or replaces a property; RemoveProperty makes it unknown (code 14).
SHEETSIM_API void DefineProperty(const Property& property);
SHEETSIM_API void RemoveProperty(int32_t number);
// The property as it stands; false when the device has none.
SHEETSIM_API bool GetProperty(int32_t number, Property* out);
// Its current value (0 when the device has none).
SHEETSIM_API int32_t PropertyValue(int32_t number);

// The text of property 225: the serial of the attached device in the fake
// USB tree unless set here. SetSerialText sets property 227's text (present
// by default as "OVXSN0000227"); RemoveProperty(227) removes it.
SHEETSIM_API void SetUsbSerial(const std::string& text);
SHEETSIM_API void SetSerialText(const std::string& text);

// Counters since the last Reset: SI_OpenInterface calls that opened,
// SI_CloseInterface calls, and loads and unloads of each library number.
SHEETSIM_API int32_t OpenCount();
SHEETSIM_API int32_t CloseCount();
SHEETSIM_API int32_t LoadCount(int32_t library);
SHEETSIM_API int32_t UnloadCount(int32_t library);
SHEETSIM_API bool DeviceOpen();
SHEETSIM_API std::string OpenName();

// Writes a fake USB tree under root (platform/usb.h layout): a root hub and
// the model's device (150 LT150 0x2F4E:0x0150, 160 LT160 0x2F4E:0x0160, 166
// LT165M: variant 0 0x2F4E:0x0166, 1 0x2F4F:0x1650, 2 0x2F50:0x1651), with
// the serial text when one is given. False for another model or variant,
// or when a file cannot be written.
SHEETSIM_API bool WriteUsbTree(const std::string& root, int32_t model, int variant = 0,
                               const std::string& serial = "");


// ---- Scanning ----
//
// The feeder holds documents of the generator (sim/docgen): at a Reset the
// deck named by $VEXA_SIM_DECK, else none (SetDeck, LoadDeck, or SetSheetIn
// for one plain sheet). A sheet is in while the feeder holds one; paper-out
// (SI_FeedPaperOut, ZQNMoveScannerLines) takes the first document out and
// counts it as fed. SI_StartScan renders the first document's sides into
// raw windows of properties 14 x 15 at the depth of property 7 (1, 4, 8 or
// 24 bits) and the resolution of property 4: the sheet on the dark
// background, at the document's own skew. SI_ReadImageData then hands out
// at most the rows asked for the side asked, answering 0 while rows
// remain and 20 with no rows once the side is complete (or when no scan
// was started, as after SI_StartScan without a sheet).

// A box of pixels, edges included; right < left when empty.
struct Box {
  int32_t left = 0, top = 0, right = -1, bottom = -1;
};
// An uneven feed on the card scanner: the top edge moves down by `rise`
// rows from the left to the right side (negative: up), in `steps` equal
// steps (0: a straight slope); the document's height is unchanged.
struct UnevenFeed {
  int32_t rise = 0;
  int32_t steps = 0;
};

SHEETSIM_API void SetDeck(const std::vector<docgen::DocumentSpec>& documents);
// Reads a deck file; false (feeder unchanged) when it cannot be read.
SHEETSIM_API bool LoadDeck(const std::string& path);
SHEETSIM_API size_t FeederCount();
// The documents taken out by paper-out, in order.
SHEETSIM_API std::vector<docgen::DocumentSpec> FedDocuments();
// Checks fed lengthwise stand upright in the raw window: the front turned
// a quarter clockwise, the rear counter-clockwise.
SHEETSIM_API void SetLengthwise(bool on);
// The sheet's box in each side's window (0 front, 1 rear) at the last
// SI_StartScan.
SHEETSIM_API Box LastSheetBox(int32_t side);
// The rows of each side's window at the last SI_StartScan, and the row
// counts asked by each SI_ReadImageData of the side since then.
SHEETSIM_API int32_t LastWindowRows(int32_t side);
SHEETSIM_API std::vector<int32_t> RowRequests(int32_t side);

// Faults of the row reads: a read error (`code`) once half of the front's
// rows are out, no row ever (each read answers 0 with no rows), rows
// slower than the deadline (one row a read, each read taking 100 ms of the
// clock of UseSleep).
enum class ReadFault { kNone, kErrorMidSide, kNoRows, kSlowRows };
SHEETSIM_API void SetReadFault(ReadFault fault, int32_t code = 9);

}  // namespace vexa::sim::si
