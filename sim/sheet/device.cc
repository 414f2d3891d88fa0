// The simulated SI and ZQN devices behind the entry-point libraries, and
// their control interface (sisim.h, zqnsim.h). All state is under one
// mutex: the libraries may be called from any thread.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/usb_detect.h"
#include "platform/usb.h"
#include "sim/docgen/deck.h"
#include "sim/sheet/sheet_render.h"
#include "sim/sheet/internal.h"
#include "sim/sheet/zqnsim.h"

namespace vexa::sim {
namespace {

using si::CallRecord;
using si::Property;

// The library whose entry point the current thread is inside, 0 outside a LibraryScope. It is per
// thread, so calls made through two libraries at once are logged and name-checked under their own
// numbers.
thread_local int32_t t_library = 0;

// An injected result for one entry point. TakeFail counts times down to 0, where the plan stays in
// the map but no longer acts; a negative count never runs down.
struct FailPlan {
  int32_t code = 0;
  int32_t times = 0;  // -1 every call
};

constexpr int32_t kSiNotConnected = 17;
constexpr int32_t kSiNotOpened = 10;
constexpr int32_t kSiNoProperty = 14;
constexpr int32_t kSiBadValue = 15;
constexpr int32_t kSiCalibrationFailed = 2048;

// These codes are negative because several ZQN calls return a handle, a length or a zone number
// through the same result.
constexpr int32_t kZqnNoDevice = -14;
constexpr int32_t kZqnBadHandle = -8;
constexpr int32_t kZqnBadParameter = -3;
constexpr int32_t kZqnBadArgument = -4;
constexpr int32_t kZqnCalibrationFailed = -20;

// Both devices share the sheet, the feeder, the model and the fault table; the z_ fields belong to
// the ZQN side alone. Fields are read and written with mu held, and mu is not recursive, so code
// that holds it must not call an entry point or a control function.
struct DeviceState {
  std::mutex mu;
  si::SleepFn sleep = nullptr;
  int32_t model_override = 0;
  std::vector<CallRecord> si_log, zqn_log;
  // Each attempt is stored as library, colon, name, for example 150:LT150, and refused or failed
  // attempts are kept too.
  std::vector<std::string> open_attempts;
  // A list set here replaces the model rule for that library in Accepts; an empty list refuses
  // each name.
  std::map<int32_t, std::vector<std::string>> accepted;
  bool refuse_names = false;
  si::Calibration calibration = si::Calibration::kCalibrated;
  bool calibrated = true;
  int32_t scanner_state = 1;
  bool sheet_in = false;
  // When nonzero, it is the result of SI_GetPaperStatus, and the caller's paper value is left
  // unwritten.
  int32_t paper_code = 0;
  // A negative value lets the paper state follow the sheet and the feeder; 0 or more is reported
  // as it stands.
  int32_t paper_override = -1;
  std::map<int32_t, int32_t> fail_read, fail_write;
  // Keyed by the exact entry-point name. SI and ZQN names share the map, as their prefixes keep
  // them apart.
  std::map<std::string, FailPlan> fails;
  std::map<int32_t, Property> properties;
  // Unset means the serial comes from the USB tree. A set but empty text still counts as set and
  // hides the tree's serial.
  std::optional<std::string> usb_serial;
  int32_t opens = 0, closes = 0;
  std::map<int32_t, int32_t> loads, unloads;
  bool open = false;
  std::string open_name;

  int32_t z_inits = 0, z_closes = 0;
  bool z_open = false;
  int32_t z_handle = 0;
  bool z_init_fails = false;
  zqn::Calibration z_calibration = zqn::Calibration::kNotNeeded;
  bool z_calibrated_once = false;
  std::optional<uint32_t> z_status;
  std::map<int32_t, int16_t> z_params;
  std::string z_serial;
  // The code ZQNLastResultGet reports. A successful ZQNDeviceInit sets it to 0; the other
  // successful calls leave the earlier code in place.
  int32_t z_last = 0;

  // The feeder and the scan under way.
  std::deque<docgen::DocumentSpec> feeder;
  std::vector<docgen::DocumentSpec> fed;
  bool lengthwise = false;
  bool scanning = false;
  // Both sides are rendered whole in SI_StartScan, and SI_ReadImageData then copies rows out of
  // them. Index 0 is the front and 1 the rear.
  std::array<std::vector<uint8_t>, 2> window;
  std::array<int32_t, 2> next_row{};
  std::array<int32_t, 2> scan_rows{};
  std::array<std::vector<int32_t>, 2> row_requests;
  size_t scan_stride = 0;
  std::array<si::Box, 2> boxes{};
  si::ReadFault read_fault = si::ReadFault::kNone;
  // Returned only under ReadFault::kErrorMidSide.
  int32_t read_code = 0;
  si::UnevenFeed z_feed;
  zqn::SideFault z_side_fault = zqn::SideFault::kNone;
  zqn::CodeLineQuirk z_quirk = zqn::CodeLineQuirk::kNone;
  int32_t z_scans = 0;
  // Finished BMP images in the library's own numbering, where 1 is the front, the reverse of
  // window.
  std::array<std::vector<uint8_t>, 2> z_sides;
  std::string z_line;
};

DeviceState& State() {
  static DeviceState* state = new DeviceState;  // outlives every library
  return *state;
}

// Kind 1, a value between two bounds; SI_SetProperty refuses anything outside them.
Property Range(int32_t number, int32_t min, int32_t max, int32_t step, int32_t current) {
  Property p;
  p.number = number;
  p.kind = 1;
  p.item_type = 1;
  p.minimum = min;
  p.maximum = max;
  p.step = step;
  p.value = current;
  return p;
}

// Kind 2, a value that must be one of the listed items.
Property List(int32_t number, std::vector<int32_t> items, int32_t current) {
  Property p;
  p.number = number;
  p.kind = 2;
  p.item_type = 1;
  p.items = std::move(items);
  p.value = current;
  return p;
}

// Kind 0, a lone value. SI_SetProperty writes it only when access is 1; item type 9 carries text
// and cannot be written, and item type 7 takes only 0 or 1.
Property Single(int32_t number, int32_t item_type, int32_t access, int32_t value, std::string text = "") {
  Property p;
  p.number = number;
  p.kind = 0;
  p.item_type = item_type;
  p.access = access;
  p.value = value;
  p.text = std::move(text);
  return p;
}

// The caller must hold mu. The sleep hook is left alone, so one installed before a reset still
// serves afterwards.
void ResetLocked(DeviceState& s) {
  s.model_override = 0;
  s.si_log.clear();
  s.zqn_log.clear();
  s.open_attempts.clear();
  s.accepted.clear();
  s.refuse_names = false;
  s.calibration = si::Calibration::kCalibrated;
  s.calibrated = true;
  s.scanner_state = 1;
  s.sheet_in = false;
  s.paper_code = 0;
  s.paper_override = -1;
  s.fail_read.clear();
  s.fail_write.clear();
  s.fails.clear();
  s.usb_serial.reset();
  s.opens = s.closes = 0;
  s.loads.clear();
  s.unloads.clear();
  s.open = false;
  s.open_name.clear();
  s.properties.clear();
  // The starting values agree with each other: property 14 at 1728 and property 7 at 8 bits give
  // the 1728 bytes per row in property 19, and 1 in property 8 stands for that 8-bit depth.
  for (const Property& p :
       {Range(4, 100, 600, 100, 200), Range(5, 100, 600, 100, 200), List(7, {1, 4, 8, 24}, 8), List(8, {0, 1, 2}, 1),
        Single(11, 7, 1, 0), Range(14, 1, 5184, 1, 1728), Range(15, 1, 8400, 1, 2800), Single(19, 3, 0, 1728),
        List(21, {0, 1}, 1), Range(32, 0, 255, 1, 128), Single(33, 3, 1, 0), Single(225, 9, 0, 0),
        Single(227, 9, 0, 0, "OVXSN0000227")})
    s.properties[p.number] = p;

  s.z_inits = s.z_closes = 0;
  s.z_open = false;
  s.z_handle = 0;
  s.z_init_fails = false;
  s.z_calibration = zqn::Calibration::kNotNeeded;
  s.z_calibrated_once = false;
  s.z_status.reset();
  // These are the only parameter numbers that exist. ZQNParameterSet changes an entry but does not
  // add one, so any other number is answered with kZqnBadParameter.
  s.z_params = {{0, 1}, {2, 0}, {4, 0}, {9, 1500}, {100, 0}};
  s.z_serial = "ZQN0001650";
  s.z_last = 0;

  s.feeder.clear();
  // The deck is read again at each reset, so a reset refills the feeder. With no path, or a file
  // that fails to load, the feeder stays empty.
  if (const char* path = std::getenv("VEXA_SIM_DECK"); path && *path) {
    docgen::Deck deck;
    docgen::DeckError error;
    if (docgen::LoadDeckFile(path, &deck, &error)) s.feeder.assign(deck.documents.begin(), deck.documents.end());
  }
  s.fed.clear();
  s.lengthwise = false;
  s.scanning = false;
  s.window = {};
  s.next_row = {};
  s.scan_rows = {};
  s.row_requests = {};
  s.scan_stride = 0;
  s.boxes = {};
  s.read_fault = si::ReadFault::kNone;
  s.read_code = 0;
  s.z_feed = {};
  s.z_side_fault = zqn::SideFault::kNone;
  s.z_quirk = zqn::CodeLineQuirk::kNone;
  s.z_scans = 0;
  s.z_sides = {};
  s.z_line.clear();
}

// Either source counts as paper, and both devices ask here, so they agree on whether there is
// something to scan.
bool SheetPresent(const DeviceState& s) { return s.sheet_in || !s.feeder.empty(); }

// The document under the scanner: a plain sheet set in, else the feeder's first.
docgen::DocumentSpec CurrentDocument(const DeviceState& s) {
  // A sheet set in hides the feeder, and it is a default document. TakeOut uses the same
  // precedence; if the two differed, the document that leaves would not be the one that was
  // scanned.
  if (s.sheet_in || s.feeder.empty()) return docgen::DocumentSpec{};
  return s.feeder.front();
}

// Paper-out: the sheet leaves; a document of the feeder counts as fed.
void TakeOut(DeviceState& s) {
  s.scanning = false;
  if (s.sheet_in) {
    s.sheet_in = false;
  } else if (!s.feeder.empty()) {
    s.fed.push_back(s.feeder.front());
    s.feeder.pop_front();
  }
}

// A missing property reads as 0, so after RemoveProperty a scan works with 0 for that size or
// depth.
int32_t PropertyOf(const DeviceState& s, int32_t number) {
  auto it = s.properties.find(number);
  return it == s.properties.end() ? 0 : it->second.value;
}

// Bytes of one raw row of the window.
size_t RawStride(int32_t width, int32_t bits) {
  // Partial bytes are rounded up and rows get no further padding: 10 pixels take 2 bytes at 1 bit,
  // 5 pixels take 3 bytes at 4 bits, and 1728 pixels take 5184 bytes at 24 bits. Any other depth
  // counts as one byte per pixel.
  switch (bits) {
    case 1: return static_cast<size_t>(width + 7) / 8;
    case 4: return static_cast<size_t>(width + 1) / 2;
    case 24: return static_cast<size_t>(width) * 3;
    default: return static_cast<size_t>(width);
  }
}

// Lazily reset on first use.
DeviceState& Fresh() {
  static std::once_flag once;
  DeviceState& s = State();
  // The first reset takes mu itself, so Fresh must be called before the caller locks mu. A first
  // call made with mu already held would deadlock.
  std::call_once(once, [&] {
    std::lock_guard<std::mutex> lock(s.mu);
    ResetLocked(s);
  });
  return s;
}

// Model 166 answers to LT165M or 166. Unknown text gives 0, which makes ModelLocked go on to the
// USB tree.
int32_t ModelFromText(const char* text) {
  if (!text || !*text) return 0;
  std::string t(text);
  if (t == "LT150" || t == "150") return 150;
  if (t == "LT160" || t == "160") return 160;
  if (t == "LT165M" || t == "166") return 166;
  return 0;
}

// Returns 0 for a device that is not one of the simulated models. Both tables end at a row with
// model -1 or after kUsbTableRowsRead rows, whichever comes first.
int32_t ModelOfDevice(const platform::UsbDevice& d) {
  if (d.idVendor == kUsbMakerVendorId) {
    for (int i = 0; i < kUsbTableRowsRead && UsbMakerModelTable[i].iModel != -1; ++i)
      if (UsbMakerModelTable[i].iProduct == d.idProduct) {
        // The first row with the product decides, so a known product of another model ends the
        // search with 0.
        int32_t m = UsbMakerModelTable[i].iModel;
        return (m == 150 || m == 160 || m == 166) ? m : 0;
      }
    // A device with the maker's vendor number is never looked up in the second table.
    return 0;
  }
  for (int i = 0; i < kUsbTableRowsRead && UsbOtherModelTable[i].iModel != -1; ++i)
    if (UsbOtherModelTable[i].iVendor == d.idVendor && UsbOtherModelTable[i].iProduct == d.idProduct)
      return UsbOtherModelTable[i].iModel == 166 ? 166 : 0;
  return 0;
}

// The last sheet or card scanner of the fake tree, and its serial text.
int32_t TreeModel(std::string* serial) {
  int32_t model = 0;
  // Later matches overwrite earlier ones, so the model and the serial come from the same, last
  // device. With no match, serial is left as the caller set it.
  for (const platform::UsbBus& bus : platform::UsbBuses())
    for (const platform::UsbDevice& d : bus.devices)
      if (int32_t m = ModelOfDevice(d)) {
        model = m;
        if (serial) *serial = d.serial;
      }
  return model;
}

// The model set by a test wins, then VEXA_SIM_MODEL, then the USB tree. Nothing is cached, so a
// change in the environment or the tree shows at the next call.
int32_t ModelLocked(const DeviceState& s) {
  if (s.model_override) return s.model_override;
  if (int32_t m = ModelFromText(std::getenv("VEXA_SIM_MODEL"))) return m;
  return TreeModel(nullptr);
}

std::string UsbSerialLocked(const DeviceState& s) {
  if (s.usb_serial) return *s.usb_serial;
  std::string serial;
  TreeModel(&serial);
  return serial;
}

// Pointers are logged as 1 or 0 for set or null. Addresses would differ from run to run and make
// the log lines impossible to compare.
template <class T>
int64_t ToArg(T v) {
  if constexpr (std::is_pointer_v<T>) return v ? 1 : 0;
  else return static_cast<int64_t>(v);
}
template <class... T>
std::vector<int64_t> Args(T... v) {
  return {ToArg(v)...};
}

// The file is opened in append mode and closed for each call, so the lines written so far are
// there even if the process ends abruptly. Callers hold mu, which keeps lines from different
// threads whole. A file that cannot be opened is skipped.
void Trace(const CallRecord& r) {
  const char* path = std::getenv("VEXA_SIM_SI_TRACE");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::string line = r.Line();
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Hands the result back, so an entry point can log and return in one statement. Each return path
// must go through here, or the call is absent from the log. The caller holds mu.
template <class R>
R Record(std::vector<CallRecord>& log, const char* name, std::vector<int64_t> args, std::string text, R result) {
  CallRecord r;
  r.library = t_library;
  r.name = name;
  r.args = std::move(args);
  r.text = std::move(text);
  r.result = result;
  Trace(r);
  log.push_back(std::move(r));
  return result;
}

// A pending fault of the named entry point, used up by one call.
std::optional<int32_t> TakeFail(DeviceState& s, const char* name) {
  auto it = s.fails.find(name);
  if (it == s.fails.end() || it->second.times == 0) return std::nullopt;
  if (it->second.times > 0) --it->second.times;
  return it->second.code;
}

// The checks run from strongest to weakest: refuse_names, then a list set for the library, then
// the model. By the model rule a 150 takes only LT150 through library 150, and a 160 only LT160
// through library 160; with model 166 no name opens the SI device.
bool Accepts(const DeviceState& s, int32_t library, const std::string& name) {
  if (s.refuse_names) return false;
  auto it = s.accepted.find(library);
  if (it != s.accepted.end()) {
    for (const std::string& n : it->second)
      if (n == name) return true;
    return false;
  }
  const int32_t model = ModelLocked(s);
  if (model == 150) return library == 150 && name == "LT150";
  if (model == 160) return library == 160 && name == "LT160";
  return false;
}

int32_t CurrentOf(const Property& p) { return p.value; }

}  // namespace

// Fields are joined by bars in the order name, library, arguments, text, result. An accepted
// opening reads SI_OpenInterface|150|LT150|0; empty text leaves out its field, so a scan started
// while closed reads SI_StartScan|150|17.
std::string si::CallRecord::Line() const {
  std::string line = name + "|" + std::to_string(library);
  for (int64_t a : args) line += "|" + std::to_string(a);
  if (!text.empty()) line += "|" + text;
  line += "|" + std::to_string(result);
  return line;
}

// ---- the SI device ----

namespace si::device {

// Saves the number it replaces, so that nested scopes on one thread unwind correctly. Scopes must
// end in reverse order of their start, as local objects do.
LibraryScope::LibraryScope(int32_t library) : previous_(t_library) { t_library = library; }
LibraryScope::~LibraryScope() { t_library = previous_; }

void LibraryLoaded(int32_t library) {
  DeviceState& s = Fresh();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.loads[library];
}

void LibraryUnloaded(int32_t library) {
  DeviceState& s = Fresh();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.unloads[library];
}

// Puts s and lock into the calling function's scope, where the lock lasts until the function
// returns. Fresh runs first because it may need the mutex itself.
#define SHEETSIM_LOCK          \
  DeviceState& s = Fresh();    \
  std::lock_guard<std::mutex> lock(s.mu)

int32_t SI_OpenInterface(const char* device_name) {
  SHEETSIM_LOCK;
  const std::string name = device_name ? device_name : "";
  // Noted before any check, so that OpenAttempts shows the names a caller tried and not only the
  // one that worked.
  s.open_attempts.push_back(std::to_string(t_library) + ":" + name);
  if (auto fault_ = TakeFail(s, "SI_OpenInterface")) return Record(s.si_log, "SI_OpenInterface", {}, name, *fault_);
  if (!device_name || !Accepts(s, t_library, name)) return Record(s.si_log, "SI_OpenInterface", {}, name, kSiNotOpened);
  // Only successful openings reach this point and are counted. Opening while already open succeeds
  // again and replaces the name.
  s.open = true;
  s.open_name = name;
  ++s.opens;
  return Record(s.si_log, "SI_OpenInterface", {}, name, 0);
}

int32_t SI_CloseInterface() {
  SHEETSIM_LOCK;
  // The count and the closing come before the fault check, so an injected error is reported but
  // the device is closed all the same. was_open keeps the old state for the normal result.
  ++s.closes;
  const bool was_open = s.open;
  s.open = false;
  s.open_name.clear();
  if (auto fault_ = TakeFail(s, "SI_CloseInterface")) return Record(s.si_log, "SI_CloseInterface", {}, "", *fault_);
  return Record(s.si_log, "SI_CloseInterface", {}, "", was_open ? 0 : kSiNotConnected);
}

// An injected fault comes before the open check, so it is also delivered while the device is
// closed. Arguments that contain commas must stand inside parentheses, as in Args(a, b), or the
// preprocessor splits them.
#define SHEETSIM_SI_PROLOGUE(name, args)                                                    \
  if (auto fault_ = TakeFail(s, #name)) return Record(s.si_log, #name, args, "", *fault_);            \
  if (!s.open) return Record(s.si_log, #name, args, "", kSiNotConnected)

int32_t SI_IsCalibrated(int32_t* calibrated) {
  SHEETSIM_LOCK;
  SHEETSIM_SI_PROLOGUE(SI_IsCalibrated, Args(calibrated));
  if (!calibrated) return Record(s.si_log, "SI_IsCalibrated", Args(calibrated), "", kSiBadValue);
  *calibrated = s.calibrated ? 1 : 0;
  return Record(s.si_log, "SI_IsCalibrated", Args(calibrated), "", 0);
}

// The wait comes first, so it also happens when the call then fails or the device is closed.
int32_t SI_Calibrate(int32_t a, int32_t b) {
  si::SleepFn sleep;
  {
    // Only the hook is copied under this short lock. The wait itself runs with mu free, so other
    // threads can use the device while calibration is under way.
    std::lock_guard<std::mutex> lock(Fresh().mu);
    sleep = Fresh().sleep;
  }
  if (sleep) sleep(5);
  else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SHEETSIM_LOCK;
  SHEETSIM_SI_PROLOGUE(SI_Calibrate, Args(a, b));
  if (s.calibration == si::Calibration::kFails)
    return Record(s.si_log, "SI_Calibrate", Args(a, b), "", kSiCalibrationFailed);
  // Reached only when calibration is not set to fail; a failed one leaves the flag as it was.
  s.calibrated = true;
  return Record(s.si_log, "SI_Calibrate", Args(a, b), "", 0);
}

int32_t SI_GetScannerStatus(int32_t* state) {
  SHEETSIM_LOCK;
  SHEETSIM_SI_PROLOGUE(SI_GetScannerStatus, Args(state));
  // A null pointer skips the write and is then answered with kSiBadValue.
  if (state) *state = s.scanner_state;
  return Record(s.si_log, "SI_GetScannerStatus", Args(state), "", state ? 0 : kSiBadValue);
}

int32_t SI_GetPaperStatus(int32_t* paper) {
  SHEETSIM_LOCK;
  SHEETSIM_SI_PROLOGUE(SI_GetPaperStatus, Args(paper));
  // The injected code is checked before the pointer, so it is returned even for a null paper.
  if (s.paper_code != 0) return Record(s.si_log, "SI_GetPaperStatus", Args(paper), "", s.paper_code);
  if (!paper) return Record(s.si_log, "SI_GetPaperStatus", Args(paper), "", kSiBadValue);
  *paper = s.paper_override >= 0 ? s.paper_override : (SheetPresent(s) ? 1 : 0);
  return Record(s.si_log, "SI_GetPaperStatus", Args(paper), "", 0);
}

int32_t SI_GetProperty(SIProperty* property) {
  SHEETSIM_LOCK;
  const int64_t number = property ? property->wNumber : -1;
  SHEETSIM_SI_PROLOGUE(SI_GetProperty, {number});
  if (!property) return Record(s.si_log, "SI_GetProperty", {number}, "", kSiBadValue);
  // Comes before the lookup, so a read can be made to fail with a chosen code even for a number
  // that is not defined.
  if (auto it = s.fail_read.find(property->wNumber); it != s.fail_read.end())
    return Record(s.si_log, "SI_GetProperty", {number}, "", it->second);
  auto it = s.properties.find(property->wNumber);
  if (it == s.properties.end()) return Record(s.si_log, "SI_GetProperty", {number}, "", kSiNoProperty);
  Property& p = it->second;
  // Refreshed at each read, because the serial can change with SetUsbSerial or with the USB tree.
  if (p.number == 225) p.text = UsbSerialLocked(s);
  // The bytes per row follow the width and the depth.
  if (p.number == 19) p.value = static_cast<int32_t>(RawStride(PropertyOf(s, 14), PropertyOf(s, 7)));
  // The number is the only input kept. The rest is cleared so that fields this kind does not use
  // cannot carry values over from an earlier read.
  const uint16_t keep = property->wNumber;
  std::memset(property, 0, sizeof *property);
  property->wNumber = keep;
  property->wKind = static_cast<uint16_t>(p.kind);
  property->wItemType = static_cast<uint16_t>(p.item_type);
  property->wAccess = static_cast<uint16_t>(p.access);
  // The kind decides where the current value goes: lValue for 0, lRangeCurrent for 1 and
  // lMaxOrCurrent for 2. SI_SetProperty reads it back from the same places, so the two switches
  // must change together.
  switch (p.kind) {
    case 0:
      // For text this is a pointer into the stored property, which keeps ownership. It holds only
      // until that text is refreshed or the property is replaced or removed.
      property->lValue = p.item_type == 9 ? reinterpret_cast<intptr_t>(p.text.c_str()) : p.value;
      break;
    case 1:
      property->lValue = p.minimum;
      property->lMaxOrCurrent = p.maximum;
      property->lStep = p.step;
      property->lRangeCurrent = p.value;
      break;
    case 2:
      // For a list this field holds the number of items: property 7 answers 4 here, its current
      // depth in lMaxOrCurrent and the address of the stored items in lList.
      property->lValue = static_cast<intptr_t>(p.items.size());
      property->lMaxOrCurrent = p.value;
      property->lList = reinterpret_cast<intptr_t>(p.items.data());
      break;
    default:
      property->lValue = p.value;
      break;
  }
  return Record(s.si_log, "SI_GetProperty", {number}, "", 0);
}

int32_t SI_SetProperty(SIProperty* property) {
  SHEETSIM_LOCK;
  const int64_t number = property ? property->wNumber : -1;
  int64_t value = 0;
  if (property) {
    // The value is picked by the kind the caller filled in, before any check, so the log shows it
    // even for a refused write. An unknown kind logs 0.
    switch (property->wKind) {
      case 0: value = property->lValue; break;
      case 1: value = property->lRangeCurrent; break;
      case 2: value = property->lMaxOrCurrent; break;
      default: break;
    }
  }
  SHEETSIM_SI_PROLOGUE(SI_SetProperty, Args(number, value));
  if (!property) return Record(s.si_log, "SI_SetProperty", Args(number, value), "", kSiBadValue);
  if (auto it = s.fail_write.find(property->wNumber); it != s.fail_write.end())
    return Record(s.si_log, "SI_SetProperty", Args(number, value), "", it->second);
  auto it = s.properties.find(property->wNumber);
  if (it == s.properties.end()) return Record(s.si_log, "SI_SetProperty", Args(number, value), "", kSiNoProperty);
  Property& p = it->second;
  // The caller's kind must match the stored one, since otherwise the value was taken from the
  // wrong field.
  bool ok = property->wKind == p.kind;
  if (ok && p.kind == 0) ok = p.access == 1 && p.item_type != 9 && (p.item_type != 7 || value == 0 || value == 1);
  // Both ends are allowed: property 4 takes 100 and 600 but refuses 99 and 601.
  if (ok && p.kind == 1) ok = value >= p.minimum && value <= p.maximum;
  if (ok && p.kind == 2) {
    ok = false;
    for (int32_t item : p.items) ok = ok || item == value;
  }
  if (!ok) return Record(s.si_log, "SI_SetProperty", Args(number, value), "", kSiBadValue);
  p.value = static_cast<int32_t>(value);
  // The colour mode chooses the depth: bitonal 1, gray 8, colour 24 bits.
  if (p.number == 8) {
    // Writes the depth directly, so the later of the two writes wins: 24 in property 7 followed by
    // 1 in property 8 leaves a depth of 8.
    if (auto depth = s.properties.find(7); depth != s.properties.end())
      depth->second.value = value == 0 ? 1 : value == 2 ? 24 : 8;
  }
  return Record(s.si_log, "SI_SetProperty", Args(number, value), "", 0);
}

// Also ends a scan under way, and answers 0 even when there was no sheet to move.
int32_t SI_FeedPaperOut() {
  SHEETSIM_LOCK;
  SHEETSIM_SI_PROLOGUE(SI_FeedPaperOut, {});
  TakeOut(s);
  return Record(s.si_log, "SI_FeedPaperOut", {}, "", 0);
}

int32_t SI_ReadImageData(void* destination, int32_t mode, int32_t side, int32_t* rows) {
  SHEETSIM_LOCK;
  SHEETSIM_SI_PROLOGUE(SI_ReadImageData, Args(destination, mode, side, rows));
  const auto args = Args(destination, mode, side, rows);
  if (!rows || !destination || *rows < 0) return Record(s.si_log, "SI_ReadImageData", args, "", kSiBadValue);
  // The request is saved before rows is set to 0, so that each later return that copies nothing
  // reports 0 rows. Only the successful copy at the end writes a count.
  const int32_t asked = *rows;
  *rows = 0;
  // Recorded before the scan check, so requests made with no scan running are seen too.
  if (side == 0 || side == 1) s.row_requests[side].push_back(asked);
  if (!s.scanning || side < 0 || side > 1) return Record(s.si_log, "SI_ReadImageData", args, "", 20);
  if (s.read_fault == si::ReadFault::kNoRows) return Record(s.si_log, "SI_ReadImageData", args, "", 0);
  // Each side has its own position, so the caller may read the sides in turns or one after the
  // other.
  int32_t& next = s.next_row[side];
  const int32_t total = s.scan_rows[side];
  // With 2800 rows, front reads that start at row 1400 or later fail. A block that starts earlier
  // is delivered whole even if it crosses the middle, and the rear is not affected.
  if (s.read_fault == si::ReadFault::kErrorMidSide && side == 0 && next >= total / 2)
    return Record(s.si_log, "SI_ReadImageData", args, "", s.read_code);
  if (next >= total) return Record(s.si_log, "SI_ReadImageData", args, "", 20);
  // The last block may be short: at row 2752 of 2800 a request for 64 gives 48. The call after it
  // answers 20.
  int32_t n = std::min(asked, total - next);
  if (s.read_fault == si::ReadFault::kSlowRows) {
    // One row per call, whatever was asked; a request for 0 rows stays at 0.
    n = std::min(n, 1);
    if (s.sleep) s.sleep(100);
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // No buffer size is passed in, so the caller must provide room for the requested rows times the
  // bytes per row.
  std::memcpy(destination, s.window[side].data() + static_cast<size_t>(next) * s.scan_stride,
              static_cast<size_t>(n) * s.scan_stride);
  next += n;
  *rows = n;
  return Record(s.si_log, "SI_ReadImageData", args, "", 0);
}

// Takes the properties as they are now and renders both sides at once; a later property write
// affects only the next scan. The sheet stays in until paper-out, so starting again scans the same
// document.
int32_t SI_StartScan() {
  SHEETSIM_LOCK;
  SHEETSIM_SI_PROLOGUE(SI_StartScan, {});
  // Without a sheet there is nothing to read: every read answers 20.
  s.scanning = false;
  // Still a success. The caller learns that there is no paper from the reads or from
  // SI_GetPaperStatus.
  if (!SheetPresent(s)) return Record(s.si_log, "SI_StartScan", {}, "", 0);
  const int32_t width = PropertyOf(s, 14), height = PropertyOf(s, 15), bits = PropertyOf(s, 7),
                dpi = PropertyOf(s, 4);
  const docgen::DocumentSpec doc = CurrentDocument(s);
  for (int side = 0; side < 2; ++side) {
    s.window[side] = sheet::RenderWindow(doc, side == 0 ? docgen::Side::kFront : docgen::Side::kRear, width, height,
                                         bits, dpi, s.lengthwise, &s.boxes[side]);
    s.next_row[side] = 0;
    s.row_requests[side].clear();
  }
  // Kept for the whole scan, because reads must step by the row size the window was rendered with,
  // not by the current properties.
  s.scan_stride = RawStride(width, bits);
  for (int side = 0; side < 2; ++side)
    s.scan_rows[side] = s.scan_stride ? static_cast<int32_t>(s.window[side].size() / s.scan_stride) : 0;
  s.scanning = true;
  return Record(s.si_log, "SI_StartScan", {}, "", 0);
}

// Stops the reads but leaves the sheet where it is; only SI_FeedPaperOut moves it.
int32_t SI_EndScan() {
  SHEETSIM_LOCK;
  SHEETSIM_SI_PROLOGUE(SI_EndScan, {});
  s.scanning = false;
  return Record(s.si_log, "SI_EndScan", {}, "", 0);
}

// Works while closed, since it has no open check. It does not remember earlier failures: the
// answer is 0 unless a fault is set for this name.
int32_t SI_GetLastError() {
  SHEETSIM_LOCK;
  if (auto fault_ = TakeFail(s, "SI_GetLastError")) return Record(s.si_log, "SI_GetLastError", {}, "", *fault_);
  return Record(s.si_log, "SI_GetLastError", {}, "", 0);
}

int32_t SI_GetLastErrorText(int32_t a) {
  SHEETSIM_LOCK;
  if (auto fault_ = TakeFail(s, "SI_GetLastErrorText")) return Record(s.si_log, "SI_GetLastErrorText", Args(a), "", *fault_);
  return Record(s.si_log, "SI_GetLastErrorText", Args(a), "", 0);
}

// The entry points the back end does not use yet: logged, 0 while open.
#define SHEETSIM_SI_PLAIN(name, params, args)              \
  int32_t name params {                                    \
    SHEETSIM_LOCK;                                         \
    SHEETSIM_SI_PROLOGUE(name, Args args);                 \
    return Record(s.si_log, #name, Args args, "", 0);      \
  }
// The last macro argument keeps its own parentheses, because the macro sets it directly behind
// Args to form the call; an empty pair gives an empty list.
SHEETSIM_SI_PLAIN(SI_GetButtonStatus, (int32_t a, int32_t b), (a, b))
SHEETSIM_SI_PLAIN(SI_Feed, (), ())
SHEETSIM_SI_PLAIN(SI_Clean, (int32_t a), (a))
SHEETSIM_SI_PLAIN(SI_Reset, (), ())
SHEETSIM_SI_PLAIN(SI_Diagnostic, (int32_t a, int32_t b), (a, b))
SHEETSIM_SI_PLAIN(SI_GetEvent, (int32_t a), (a))

}  // namespace si::device

// ---- the ZQN device ----

namespace zqn::device {

// Also stores the code in z_last, so ZQNLastResultGet agrees with the injected result. It runs
// before the handle check, so the fault appears with any handle.
#define SHEETSIM_ZQN_FAIL(type, name, argv)                                 \
  if (auto fault_ = TakeFail(s, #name)) {                                        \
    s.z_last = *fault_;                                                          \
    return Record(s.zqn_log, #name, argv, "", static_cast<type>(*fault_));       \
  }

namespace {
// kOnce asks until one ZQNCalibrate succeeds. kFails keeps asking, because ZQNCalibrate returns
// before it sets z_calibrated_once. kAlways asks even right after a success.
bool NeedsCalibration(const DeviceState& s) {
  return s.z_calibration == zqn::Calibration::kAlways ||
         ((s.z_calibration == zqn::Calibration::kOnce || s.z_calibration == zqn::Calibration::kFails) &&
          !s.z_calibrated_once);
}
// The handle must be that of the latest successful init; an older one is refused once the device
// has been opened again.
bool Device(const DeviceState& s, int32_t handle) { return s.z_open && handle == s.z_handle; }
}  // namespace

int32_t ZQNDeviceInit(const char* folder, const char* serial) {
  SHEETSIM_LOCK;
  // Counted before the outcome is known. The handle is built from this count, so failed attempts
  // move it on as well.
  ++s.z_inits;
  const std::vector<int64_t> args = Args(folder, serial);
  // The result of a failed init is -1, not the fault code; the code itself is found through
  // ZQNLastResultGet.
  if (auto fault_ = TakeFail(s, "ZQNDeviceInit")) {
    s.z_last = *fault_;
    return Record(s.zqn_log, "ZQNDeviceInit", args, "", -1);
  }
  if (s.z_init_fails || ModelLocked(s) != 166) {
    s.z_last = kZqnNoDevice;
    return Record(s.zqn_log, "ZQNDeviceInit", args, "", -1);
  }
  s.z_open = true;
  // The first init after a reset gives 17. If that one fails and the second works, the handle is
  // 18, so no two inits between resets share a handle.
  s.z_handle = 16 + s.z_inits;
  s.z_last = 0;
  return Record(s.zqn_log, "ZQNDeviceInit", args, "", s.z_handle);
}

int32_t ZQNDeviceClose(int32_t device) {
  SHEETSIM_LOCK;
  ++s.z_closes;
  // Closing happens before the fault check, so an injected error still leaves the device closed. A
  // wrong handle closes nothing and gets kZqnBadHandle.
  const bool was = Device(s, device);
  if (was) s.z_open = false;
  SHEETSIM_ZQN_FAIL(int32_t, ZQNDeviceClose, Args(device));
  return Record(s.zqn_log, "ZQNDeviceClose", Args(device), "", was ? 0 : kZqnBadHandle);
}

int16_t ZQNDeviceSN(int32_t device, char* text, int16_t size) {
  SHEETSIM_LOCK;
  SHEETSIM_ZQN_FAIL(int16_t, ZQNDeviceSN, Args(device, text, size));
  if (!Device(s, device)) return Record<int16_t>(s.zqn_log, "ZQNDeviceSN", Args(device, text, size), "", kZqnBadHandle);
  if (!text || size <= 0) return Record<int16_t>(s.zqn_log, "ZQNDeviceSN", Args(device, text, size), "", kZqnBadArgument);
  // One byte is kept for the NUL, and the result counts only the characters. With the default
  // serial and a size of 5 the caller gets ZQN0 and the result 4.
  size_t n = std::min<size_t>(s.z_serial.size(), static_cast<size_t>(size - 1));
  std::memcpy(text, s.z_serial.data(), n);
  text[n] = '\0';
  return Record(s.zqn_log, "ZQNDeviceSN", Args(device, text, size), "", static_cast<int16_t>(n));
}

// The result is a word of bits, so errors are reported as 0 and the code goes to z_last.
int32_t ZQNDeviceStatus(int32_t device) {
  SHEETSIM_LOCK;
  if (auto fault_ = TakeFail(s, "ZQNDeviceStatus")) {
    s.z_last = *fault_;
    return Record(s.zqn_log, "ZQNDeviceStatus", Args(device), "", 0);
  }
  if (!Device(s, device)) {
    s.z_last = kZqnBadHandle;
    return Record(s.zqn_log, "ZQNDeviceStatus", Args(device), "", 0);
  }
  // A word set by a test replaces the whole answer. Otherwise it is 0x10005 with paper present and
  // 0x10001 without.
  uint32_t word = s.z_status ? *s.z_status : (0x10000u | 0x1u | (SheetPresent(s) ? 0x4u : 0u));
  return Record(s.zqn_log, "ZQNDeviceStatus", Args(device), "", static_cast<int32_t>(word));
}

// Reading does not clear the code, so repeated calls give the same answer until another call
// changes it.
int32_t ZQNLastResultGet() {
  SHEETSIM_LOCK;
  return Record(s.zqn_log, "ZQNLastResultGet", {}, "", s.z_last);
}

int32_t ZQNCalibrate(int32_t device) {
  SHEETSIM_LOCK;
  SHEETSIM_ZQN_FAIL(int32_t, ZQNCalibrate, Args(device));
  // The assignment inside the call stores the code for ZQNLastResultGet and returns it in one
  // step, so the two cannot differ.
  if (!Device(s, device)) return Record(s.zqn_log, "ZQNCalibrate", Args(device), "", (s.z_last = kZqnBadHandle));
  if (s.z_calibration == zqn::Calibration::kFails)
    return Record(s.zqn_log, "ZQNCalibrate", Args(device), "", (s.z_last = kZqnCalibrationFailed));
  s.z_calibrated_once = true;
  return Record(s.zqn_log, "ZQNCalibrate", Args(device), "", 0);
}

int32_t ZQNCalibrationCheck(int32_t device) {
  SHEETSIM_LOCK;
  SHEETSIM_ZQN_FAIL(int32_t, ZQNCalibrationCheck, Args(device));
  if (!Device(s, device)) return Record(s.zqn_log, "ZQNCalibrationCheck", Args(device), "", (s.z_last = kZqnBadHandle));
  return Record(s.zqn_log, "ZQNCalibrationCheck", Args(device), "", NeedsCalibration(s) ? 1 : 0);
}

// Takes no handle, so parameters can be set before the device is opened, and they stay in place
// when it is closed.
int32_t ZQNParameterSet(int16_t number, int16_t value) {
  SHEETSIM_LOCK;
  SHEETSIM_ZQN_FAIL(int32_t, ZQNParameterSet, Args(number, value));
  auto it = s.z_params.find(number);
  if (it == s.z_params.end())
    return Record(s.zqn_log, "ZQNParameterSet", Args(number, value), "", (s.z_last = kZqnBadParameter));
  it->second = value;
  return Record(s.zqn_log, "ZQNParameterSet", Args(number, value), "", 0);
}

int32_t ZQNParameterGet(int16_t number, int16_t* value) {
  SHEETSIM_LOCK;
  SHEETSIM_ZQN_FAIL(int32_t, ZQNParameterGet, Args(number, value));
  auto it = s.z_params.find(number);
  // The number is checked before the pointer, so an unknown number with a null value gives
  // kZqnBadParameter.
  if (it == s.z_params.end())
    return Record(s.zqn_log, "ZQNParameterGet", Args(number, value), "", (s.z_last = kZqnBadParameter));
  if (!value) return Record(s.zqn_log, "ZQNParameterGet", Args(number, value), "", (s.z_last = kZqnBadArgument));
  *value = it->second;
  return Record(s.zqn_log, "ZQNParameterGet", Args(number, value), "", 0);
}

// The three numbers are only logged. With a valid handle any call takes the current sheet out, and
// an empty scanner still gives 0.
int32_t ZQNMoveScannerLines(int32_t device, int16_t a, int16_t b, int16_t c) {
  SHEETSIM_LOCK;
  SHEETSIM_ZQN_FAIL(int32_t, ZQNMoveScannerLines, Args(device, a, b, c));
  if (!Device(s, device))
    return Record(s.zqn_log, "ZQNMoveScannerLines", Args(device, a, b, c), "", (s.z_last = kZqnBadHandle));
  TakeOut(s);
  return Record(s.zqn_log, "ZQNMoveScannerLines", Args(device, a, b, c), "", 0);
}

// The entry points the back end does not use yet: logged, 0.
#define SHEETSIM_ZQN_PLAIN(type, name, params, args)                \
  type name params {                                                \
    SHEETSIM_LOCK;                                                  \
    SHEETSIM_ZQN_FAIL(type, name, Args args);                             \
    return Record(s.zqn_log, #name, Args args, "", static_cast<type>(0)); \
  }
// Unlike the plain SI calls, these have no open check and answer 0 with any handle; only an
// injected fault changes the result.
SHEETSIM_ZQN_PLAIN(int16_t, ZQNVersion, (int32_t a, int32_t b, int16_t c), (a, b, c))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNDeviceInfo, (int32_t a, int32_t b, int32_t c, int32_t d), (a, b, c, d))
SHEETSIM_ZQN_PLAIN(int16_t, ZQNLastResultMsg, (int32_t a, int16_t b), (a, b))
SHEETSIM_ZQN_PLAIN(int16_t, ZQNConfigDirGet, (int32_t a, int32_t b, int16_t c), (a, b, c))
SHEETSIM_ZQN_PLAIN(int16_t, ZQNLogFNameGet, (int32_t a, int32_t b, int16_t c), (a, b, c))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNImgSave, (int32_t a, int16_t b, int16_t c, int16_t d, int32_t e), (a, b, c, d, e))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNImgSaveFR, (int32_t a, int16_t b, int16_t c, int16_t d, int16_t e, int32_t f),
                   (a, b, c, d, e, f))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNImgGetFR, (int32_t a, int16_t b, int16_t c, int16_t d, int16_t e, int32_t f, int32_t g),
                   (a, b, c, d, e, f, g))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNImgBright, (int16_t a, int16_t b), (a, b))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNImgContr, (int16_t a, int16_t b), (a, b))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNClean, (int32_t a), (a))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNMultiPageInit, (int32_t a, int32_t b, int16_t c, int16_t d), (a, b, c, d))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNMultiPageAdd, (int32_t a, int32_t b), (a, b))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNMultiPageClose, (int32_t a), (a))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNPagNumTot, (int32_t a), (a))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNPagNumCur, (int32_t a, int32_t b), (a, b))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNIsPageBlank, (int32_t a, int16_t b, uint8_t c, uint8_t d), (a, b, c, d))
SHEETSIM_ZQN_PLAIN(int32_t, ZQNOCRRotateDoc, (int32_t a, int16_t b), (a, b))
SHEETSIM_ZQN_PLAIN(int16_t, ZQNOCRZoneAdd,
                   (int32_t a, int16_t b, int16_t c, int16_t d, int16_t e, int16_t f, int16_t g, int16_t h, int16_t i),
                   (a, b, c, d, e, f, g, h, i))
SHEETSIM_ZQN_PLAIN(int16_t, ZQNOCRZoneCnf, (int32_t a, int16_t b, int32_t c, int16_t d), (a, b, c, d))


namespace {
constexpr int32_t kZqnNoPaper = -19;
// The one zone number handed out by both ZQNOCRZoneInit and ZQNOCRMICRAdd.
constexpr int16_t kZqnZone = 1;

// The code line as the library reads it: the deck's line without its
// leading blanks, '?' where a character has no magnetic ink.
std::string LibraryCodeLine(const docgen::DocumentSpec& doc) {
  std::string line = docgen::MagneticCodeLine(doc);
  for (const auto& [position, strength] : doc.wave.strength)
    if (strength <= 0 && position >= 1 && static_cast<size_t>(position) <= line.size())
      line[line.size() - static_cast<size_t>(position)] = '?';
  // A line of blanks only has no first character, and substr would throw on npos, so it becomes an
  // empty line.
  const size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : line.substr(first);
}
}  // namespace

int32_t ZQNImgScan(int32_t device, int16_t x_dpi, int16_t y_dpi, int16_t mode) {
  SHEETSIM_LOCK;
  const auto args = Args(device, x_dpi, y_dpi, mode);
  SHEETSIM_ZQN_FAIL(int32_t, ZQNImgScan, args);
  if (!Device(s, device)) return Record(s.zqn_log, "ZQNImgScan", args, "", (s.z_last = kZqnBadHandle));
  // Counted once the handle is accepted, so scans refused for missing paper or bad arguments are
  // included.
  ++s.z_scans;
  if (!SheetPresent(s)) return Record(s.zqn_log, "ZQNImgScan", args, "", (s.z_last = kZqnNoPaper));
  // Refused before anything is rendered or moved, so the sheet, the earlier images and the earlier
  // code line all remain. The renderer gets only x_dpi; y_dpi is just logged.
  if (x_dpi < 100 || x_dpi > 600 || (mode != 1 && mode != 2))
    return Record(s.zqn_log, "ZQNImgScan", args, "", (s.z_last = kZqnBadArgument));
  const docgen::DocumentSpec doc = CurrentDocument(s);
  const int32_t bits = mode == 2 ? 24 : 8;
  for (int lib_side = 0; lib_side < 2; ++lib_side) {
    // Library side 1 is the front.
    const docgen::Side side = lib_side == 1 ? docgen::Side::kFront : docgen::Side::kRear;
    si::Box box;
    std::vector<uint8_t> bmp = sheet::RenderBmp(doc, side, bits, x_dpi, s.z_feed, &box);
    if (bmp.empty()) {
      // A front-only document: the rear shows the ground only.
      docgen::DocumentSpec blank = doc;
      blank.hasRear = true;
      blank.defects.missingRear = true;
      bmp = sheet::RenderBmp(blank, docgen::Side::kRear, bits, x_dpi, s.z_feed, &box);
    }
    // Changes the header alone, as a BMP file holds its width at byte 18 and its height at byte
    // 22; the pixel data keeps its real size. The length check makes sure those bytes exist.
    if (s.z_side_fault != zqn::SideFault::kNone && bmp.size() > 30) {
      // Writes four bytes with the lowest first, as BMP headers need: 150 becomes 150, 0, 0, 0.
      auto put32 = [&](size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
      };
      const int32_t h = static_cast<int32_t>(bmp[22] | (bmp[23] << 8) | (bmp[24] << 16));
      if (s.z_side_fault == zqn::SideFault::kNarrow) put32(18, 150);
      if (s.z_side_fault == zqn::SideFault::kLow) put32(22, 100);
      if (s.z_side_fault == zqn::SideFault::kNegativeHeight) put32(22, -h);
    }
    s.z_sides[lib_side] = std::move(bmp);
  }
  // The card passes the sensor and leaves; its code line stays readable
  // until the next scan.
  s.z_line = LibraryCodeLine(doc);
  // Only a completed scan gets here, so each one uses up one sheet or feeder document. The images
  // and the line came from a copy, so they outlast it.
  TakeOut(s);
  return Record(s.zqn_log, "ZQNImgScan", args, "", 0);
}

// The depth was fixed by the mode of ZQNImgScan; bits and four are only logged here. The images
// stay stored, so a side can be fetched more than once.
int32_t ZQNImgGet(int32_t device, int16_t side, int16_t bits, int16_t four, uint8_t* buffer, int32_t size) {
  SHEETSIM_LOCK;
  const auto args = Args(device, side, bits, four, buffer, size);
  SHEETSIM_ZQN_FAIL(int32_t, ZQNImgGet, args);
  if (!Device(s, device)) return Record(s.zqn_log, "ZQNImgGet", args, "", (s.z_last = kZqnBadHandle));
  if (side < 0 || side > 1 || !buffer || size < 0) return Record(s.zqn_log, "ZQNImgGet", args, "", (s.z_last = kZqnBadArgument));
  const std::vector<uint8_t>& bmp = s.z_sides[side];
  // Nothing is copied unless the whole image fits. An empty side means that no scan has completed
  // yet or that ZQNImgFree has dropped the images.
  if (bmp.empty() || bmp.size() > static_cast<size_t>(size))
    return Record(s.zqn_log, "ZQNImgGet", args, "", (s.z_last = kZqnBadArgument));
  std::memcpy(buffer, bmp.data(), bmp.size());
  return Record(s.zqn_log, "ZQNImgGet", args, "", 0);
}

int32_t ZQNImgFree(int32_t device) {
  SHEETSIM_LOCK;
  SHEETSIM_ZQN_FAIL(int32_t, ZQNImgFree, Args(device));
  if (!Device(s, device)) return Record(s.zqn_log, "ZQNImgFree", Args(device), "", (s.z_last = kZqnBadHandle));
  // Only the images go; the code line can still be read with ZQNOCRZoneCdl.
  s.z_sides = {};
  return Record(s.zqn_log, "ZQNImgFree", Args(device), "", 0);
}

int32_t ZQNOCRZoneInit(int32_t device) {
  SHEETSIM_LOCK;
  SHEETSIM_ZQN_FAIL(int32_t, ZQNOCRZoneInit, Args(device));
  if (!Device(s, device)) return Record(s.zqn_log, "ZQNOCRZoneInit", Args(device), "", (s.z_last = kZqnBadHandle));
  return Record(s.zqn_log, "ZQNOCRZoneInit", Args(device), "", int32_t{kZqnZone});
}

int16_t ZQNOCRMICRAdd(int32_t device, int16_t font, int16_t one) {
  SHEETSIM_LOCK;
  SHEETSIM_ZQN_FAIL(int16_t, ZQNOCRMICRAdd, Args(device, font, one));
  if (!Device(s, device))
    return Record<int16_t>(s.zqn_log, "ZQNOCRMICRAdd", Args(device, font, one), "", static_cast<int16_t>(s.z_last = kZqnBadHandle));
  return Record<int16_t>(s.zqn_log, "ZQNOCRMICRAdd", Args(device, font, one), "", kZqnZone);
}

int16_t ZQNOCRZoneCdl(int32_t device, int16_t zone, char* text, int16_t size) {
  SHEETSIM_LOCK;
  const auto args = Args(device, zone, text, size);
  SHEETSIM_ZQN_FAIL(int16_t, ZQNOCRZoneCdl, args);
  if (!Device(s, device)) return Record<int16_t>(s.zqn_log, "ZQNOCRZoneCdl", args, "", static_cast<int16_t>(s.z_last = kZqnBadHandle));
  if (!text || size <= 0) return Record<int16_t>(s.zqn_log, "ZQNOCRZoneCdl", args, "", static_cast<int16_t>(s.z_last = kZqnBadArgument));
  // A copy, so the quirk below leaves the stored line whole and a repeated call starts from the
  // same text.
  std::string line = s.z_line;
  // Drops only a closing semicolon; a line that ends in another character is unchanged.
  if (s.z_quirk == zqn::CodeLineQuirk::kClosingLost && !line.empty() && line.back() == ';') line.pop_back();
  size_t n = std::min<size_t>(line.size(), static_cast<size_t>(size - 1));
  std::memcpy(text, line.data(), n);
  text[n] = '\0';
  // The library may count the NUL that ends the text.
  if (s.z_quirk == zqn::CodeLineQuirk::kTrailingNul && n + 1 < static_cast<size_t>(size)) ++n;
  // The log gets the full line even when the caller's buffer held only part of it.
  return Record<int16_t>(s.zqn_log, "ZQNOCRZoneCdl", args, line, static_cast<int16_t>(n));
}
}  // namespace zqn::device

// ---- control ----

namespace {

// A field of the device state set, or copied out, under the state's lock.
template <typename T, typename V>
void SetLocked(T DeviceState::*field, const V& value) {
  // The value has its own type so that plain values can go into fields such as z_status and
  // usb_serial, which are optional.
  SHEETSIM_LOCK;
  s.*field = value;
}

// Returns a copy, because a reference would be read after the lock is gone. Logs and lists
// obtained this way do not change with later calls.
template <typename T>
T ReadLocked(T DeviceState::*field) {
  SHEETSIM_LOCK;
  return s.*field;
}

}  // namespace

namespace si {

// Clears both devices, their logs, counters and faults, and closes them.
void Reset() {
  DeviceState& s = Fresh();
  std::lock_guard<std::mutex> lock(s.mu);
  ResetLocked(s);
}

// A null hook brings back real waiting.
void UseSleep(SleepFn sleep) { SetLocked(&DeviceState::sleep, sleep); }

// A model of 0 removes the override, and VEXA_SIM_MODEL and the USB tree decide again.
void SetModel(int32_t model) { SetLocked(&DeviceState::model_override, model); }

int32_t Model() {
  SHEETSIM_LOCK;
  return ModelLocked(s);
}

std::vector<CallRecord> CallLog() { return ReadLocked(&DeviceState::si_log); }

// Removes the opening attempts along with the log, but keeps the open, close and load counts.
void ClearCallLog() {
  SHEETSIM_LOCK;
  s.si_log.clear();
  s.open_attempts.clear();
}

std::vector<std::string> CallLines() {
  std::vector<std::string> lines;
  // CallLog locks and copies, so the lines are built without holding up the device.
  for (const CallRecord& r : CallLog()) lines.push_back(r.Line());
  return lines;
}

std::vector<std::string> OpenAttempts() { return ReadLocked(&DeviceState::open_attempts); }

void SetAcceptedNames(int32_t library, const std::vector<std::string>& names) {
  SHEETSIM_LOCK;
  s.accepted[library] = names;
}

// Brings back the model rule for each library, but SetRefuseNames still applies if it is on.
void ClearAcceptedNames() {
  SHEETSIM_LOCK;
  s.accepted.clear();
}

void SetRefuseNames(bool on) { SetLocked(&DeviceState::refuse_names, on); }

// Sets the flag along with the behaviour, so any setting but kCalibrated starts uncalibrated. With
// kFails it stays so, as SI_Calibrate then never sets the flag.
void SetCalibration(Calibration calibration) {
  SHEETSIM_LOCK;
  s.calibration = calibration;
  s.calibrated = calibration == Calibration::kCalibrated;
}

bool Calibrated() { return ReadLocked(&DeviceState::calibrated); }

void SetScannerState(int32_t state) { SetLocked(&DeviceState::scanner_state, state); }

void SetSheetIn(bool in) { SetLocked(&DeviceState::sheet_in, in); }

bool SheetIn() { return ReadLocked(&DeviceState::sheet_in); }

void SetPaperStatusCode(int32_t code) { SetLocked(&DeviceState::paper_code, code); }

void SetPaperStateOverride(int32_t state) { SetLocked(&DeviceState::paper_override, state); }

// A code of 0 removes the fault. Reads and writes have separate maps, so a property can refuse one
// and allow the other.
void FailProperty(int32_t number, bool on_write, int32_t code) {
  SHEETSIM_LOCK;
  auto& map = on_write ? s.fail_write : s.fail_read;
  if (code == 0) map.erase(number);
  else map[number] = code;
}

// Replaces any plan still pending for that name. The name must match the entry point exactly,
// since a misspelt one is stored and never used.
void FailCall(const std::string& name, int32_t code, int32_t times) {
  SHEETSIM_LOCK;
  s.fails[name] = FailPlan{code, times};
}

void DefineProperty(const Property& property) {
  SHEETSIM_LOCK;
  s.properties[property.number] = property;
}

void RemoveProperty(int32_t number) {
  SHEETSIM_LOCK;
  s.properties.erase(number);
}

// A null out turns this into a plain test for existence. Properties 19 and 225 are brought up to
// date only in SI_GetProperty, so what is seen here may be older.
bool GetProperty(int32_t number, Property* out) {
  SHEETSIM_LOCK;
  auto it = s.properties.find(number);
  if (it == s.properties.end()) return false;
  if (out) *out = it->second;
  return true;
}

int32_t PropertyValue(int32_t number) {
  SHEETSIM_LOCK;
  auto it = s.properties.find(number);
  return it == s.properties.end() ? 0 : CurrentOf(it->second);
}

void SetUsbSerial(const std::string& text) { SetLocked(&DeviceState::usb_serial, text); }

// Builds property 227 anew as read-only text, so it comes back even if it had been removed.
void SetSerialText(const std::string& text) {
  SHEETSIM_LOCK;
  Property p = Single(227, 9, 0, 0, text);
  s.properties[227] = p;
}

int32_t OpenCount() { return ReadLocked(&DeviceState::opens); }

int32_t CloseCount() { return ReadLocked(&DeviceState::closes); }

int32_t LoadCount(int32_t library) {
  SHEETSIM_LOCK;
  // Indexing adds a zero entry for a library that was never loaded, so the answer is 0 rather than
  // a failure.
  return s.loads[library];
}

int32_t UnloadCount(int32_t library) {
  SHEETSIM_LOCK;
  return s.unloads[library];
}

bool DeviceOpen() { return ReadLocked(&DeviceState::open); }

std::string OpenName() { return ReadLocked(&DeviceState::open_name); }

// Replaces what is left in the feeder and keeps the list of fed documents. A sheet set in still
// goes first.
void SetDeck(const std::vector<docgen::DocumentSpec>& documents) {
  SHEETSIM_LOCK;
  s.feeder.assign(documents.begin(), documents.end());
}

bool LoadDeck(const std::string& path) {
  docgen::Deck deck;
  docgen::DeckError error;
  // The file is read before any lock is taken, and a failed load leaves the feeder as it was.
  // SetDeck locks for itself, so mu must not be held here.
  if (!docgen::LoadDeckFile(path, &deck, &error)) return false;
  SetDeck(deck.documents);
  return true;
}

size_t FeederCount() {
  SHEETSIM_LOCK;
  return s.feeder.size();
}

std::vector<docgen::DocumentSpec> FedDocuments() { return ReadLocked(&DeviceState::fed); }

void SetLengthwise(bool on) { SetLocked(&DeviceState::lengthwise, on); }

// Set by the last SI_StartScan that found a sheet; ZQN scans do not touch it. A side other than 0
// or 1 gives a default box.
Box LastSheetBox(int32_t side) {
  SHEETSIM_LOCK;
  return side == 0 || side == 1 ? s.boxes[side] : Box{};
}

int32_t LastWindowRows(int32_t side) {
  SHEETSIM_LOCK;
  return side == 0 || side == 1 ? s.scan_rows[side] : 0;
}

// The list starts afresh when SI_StartScan finds a sheet. It holds the counts asked for, not the
// counts delivered.
std::vector<int32_t> RowRequests(int32_t side) {
  SHEETSIM_LOCK;
  return side == 0 || side == 1 ? s.row_requests[side] : std::vector<int32_t>{};
}

void SetReadFault(ReadFault fault, int32_t code) {
  SHEETSIM_LOCK;
  s.read_fault = fault;
  s.read_code = code;
}

}  // namespace si

namespace zqn {

// The state is shared, so this resets the SI device as well.
void Reset() { si::Reset(); }

std::vector<CallRecord> CallLog() { return ReadLocked(&DeviceState::zqn_log); }

void ClearCallLog() {
  SHEETSIM_LOCK;
  s.zqn_log.clear();
}

std::vector<std::string> CallLines() {
  std::vector<std::string> lines;
  for (const CallRecord& r : CallLog()) lines.push_back(r.Line());
  return lines;
}

int32_t InitCount() { return ReadLocked(&DeviceState::z_inits); }

int32_t CloseCount() { return ReadLocked(&DeviceState::z_closes); }

bool DeviceOpen() { return ReadLocked(&DeviceState::z_open); }

// The ZQN library is counted under number 166 in the same maps as the SI libraries.
int32_t LoadCount() { return si::LoadCount(166); }
int32_t UnloadCount() { return si::UnloadCount(166); }

void SetInitFails(bool on) { SetLocked(&DeviceState::z_init_fails, on); }

void SetCalibration(Calibration calibration) {
  SHEETSIM_LOCK;
  s.z_calibration = calibration;
  // Forgets an earlier calibration, so that kOnce asks for one again.
  s.z_calibrated_once = false;
}

void FailCall(const std::string& name, int32_t code, int32_t times) { si::FailCall(name, code, times); }

// A word of 0 is still an override; ClearStatusWord is what brings back the computed one.
void SetStatusWord(uint32_t word) { SetLocked(&DeviceState::z_status, word); }

void ClearStatusWord() {
  SHEETSIM_LOCK;
  s.z_status.reset();
}

int32_t Parameter(int32_t number) {
  SHEETSIM_LOCK;
  auto it = s.z_params.find(number);
  // An unknown number gives 0, the same as a parameter that holds 0.
  return it == s.z_params.end() ? 0 : it->second;
}

void SetSerial(const std::string& text) { SetLocked(&DeviceState::z_serial, text); }

// Stays in force for later scans until it is changed or reset; images already stored keep their
// form.
void SetUnevenFeed(const si::UnevenFeed& feed) { SetLocked(&DeviceState::z_feed, feed); }

void SetSideFault(SideFault fault) { SetLocked(&DeviceState::z_side_fault, fault); }

// Applied when the line is read, so it also affects the line of a scan already done.
void SetCodeLineQuirk(CodeLineQuirk quirk) { SetLocked(&DeviceState::z_quirk, quirk); }

int32_t ScanCount() { return ReadLocked(&DeviceState::z_scans); }

}  // namespace zqn

}  // namespace vexa::sim
