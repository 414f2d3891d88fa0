/*
 * Takes the QV910 scanner from a detected USB device to a ready, configured state and back down
 * again. Opening makes one or two passes of library load, open, event registration and polling for
 * ready; the second pass happens only after a firmware file was handed over. The button defaults
 * and user callbacks are installed once the passes succeed. A configuration push turns API
 * parameters into the rows of one static table, sets them singly and then downloads them together.
 * Progress lives in the atomics of Qv9State, and iUpdateCfg marks a configuration still to be
 * sent.
 */
#include "device/qv9/qv910_init.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/settings_ini.h"
#include "core/usb_detect.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_events.h"
#include "device/qv9/qv910_status.h"
#include "device/qv9/qv9_binding.h"
#include "device/qv9/qv9_state.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "vexa/params.h"

namespace vexa {
namespace {

constexpr const char* kFirmwareName = "OVXFIRMWARE.BIN";

// The position of a row is its identity: the case numbers in QV910ConfigValue and the two kRow
// constants below are indexes into this array. Inserting or moving a row means changing those, and
// kQV910ConfigRows as well. The row with iConfigId -1 must stay last, because the push and the
// reset both stop on it; a 0 there is an ordinary row whose value is computed.
QV910ConfigRow g_config[kQV910ConfigRows + 1] = {
    {7, 100, 0, 1, {0}, "Double Feed Enable: "},
    {98, 101, 0, 50, {0}, "Double Feed Length: "},
    {315, 102, 0, 0, {0}, "Enable Auto Align:  "},
    {31, 103, 0, 0, {0}, "Printer Enable:     "},
    {42, 104, 0, 1, {0}, "Image Front:        "},
    {43, 105, 0, 1, {0}, "Image Rear:         "},
    {0, 106, 0, 0, {0}, "Front Filter:       "},
    {0, 107, 0, 0, {0}, "Rear Filter:        "},
    {6, 108, 0, 300, {0}, "Image Resolution:   "},
    {1, 110, 0, 0, {0}, "MICR:               "},
    {246, 113, 0, 1, {0}, "DOC ACQ SETUP: min doc size allowed in mm"},
    {244, 114, 0, 1, {0}, "DOC ACQ SETUP: max doc size allowed in mm"},
    {312, 112, 0, 0, {0}, "Special Mode: 0 regular, 1 tape mode (long Image)"},
    {316, 13, 0, 0, {0}, "Clean Cycle in Documents:"},
    {317, 14, 0, 0, {0}, "Clean Cycle in Hours:"},
    {318, 15, 0, 0, {0}, "Smart Button 1:"},
    {319, 16, 0, 0, {0}, "Smart Button 2:"},
    {320, 17, 0, 0, {0}, "Smart Button 3:"},
    {321, 18, 0, 0, {0}, "Smart Button 4:"},
    {0, 109, 0, 1, {0}, "Image Cropping:     "},
    {0, 111, 0, 1, {0}, "Image Optimize:     "},
    {-1, 0, 0, 0, {0}, ""},
};

// Rows that need an extra step during the push: the ultraviolet check before row 4 and the
// operator-command registration before row 15.
constexpr int kRowFrontImage = 4;
constexpr int kRowSmartButton1 = 15;

// The (front mode, front filter) of "FRONT_IMG Color", and whether it needs
// the ultraviolet capability.
struct FrontMode {
  int32_t mode, filter;
  bool uv;
};
// Rows 4 and 6 both derive from this one function, so the mode and filter sent always belong to
// the same color. For example color 4 gives mode 1 with filter 5 and asks for ultraviolet, while
// an unlisted color such as 9 is treated like 0.
FrontMode FrontModeOf(int32_t color) {
  switch (color) {
    case 0: return {1, 0, false};
    case 1: case 2: return {2, 0, false};
    case 3: return {1, 1, false};
    case 4: return {1, 5, true};
    case 5: return {3, 1, true};
    default: return {1, 0, false};
  }
}

// Waits ms of tick time, pumping the window messages between short sleeps.
void Wait(uint32_t ms) {
  const uint32_t start = platform::TickCount();
  while (platform::TickCount() - start < ms) {
    platform::PumpMessages();
    // The clock is read again because pumping messages takes time too. With 250 ms asked and 220
    // gone the sleep is 30; when exactly nothing is left it is 1.
    const uint32_t left = ms - (platform::TickCount() - start);
    platform::Sleep(left < 50 ? (left == 0 ? 1 : left) : 50);
  }
}

// Ready takes all three low bits of the flag, the device's own ready bit and a status that is not
// an error. A flag of 0x5 fails, since bit 0x2 is missing.
bool ShowsReady(uint32_t flag, const QV9DeviceRecord& device, int32_t status) {
  return (flag & 0x7) == 0x7 && (ReadQV9Device(device).ctl & kCtlDeviceReady) && status >= 0;
}

// The library folder from string parameter 137 "DLL Path": longer than 2
// characters, with a final '/', and holding the library; else none.
std::string LibraryFolderSetting() {
  const char* setting = funcQV810GetString(137);
  std::string folder = setting ? setting : "";
  // The length is tested before the '/' is added, so "q9" is ignored while "q9/" is accepted. An
  // empty result makes InitPass hand a null folder to the loader.
  if (folder.size() <= 2) return std::string();
  if (folder.back() != '/') folder += '/';
  return OpensForReading(folder + "libqv9dll.so") ? folder : std::string();
}

// Covers the events that go through Register, for its failure line. The operator-command event is
// registered directly by QV910SetCONFIG and has no name here.
const char* EventName(int32_t event) {
  switch (event) {
    case EV_DEVICECONNECTED: return "EV_DEVICECONNECTED";
    case EV_DEVICEDISCONNECTED: return "EV_DEVICEDISCONNECTED";
    case EV_STATUS_CHANGED: return "EV_STATUS_CHANGED";
    case EV_MICR_CODELINE: return "EV_MICR_CODELINE";
    case EV_FRONT_IMAGE: return "EV_FRONT_IMAGE";
    case EV_REAR_IMAGE: return "EV_REAR_IMAGE";
    case EV_MICRSAMPLES_READY: return "EV_MICRSAMPLES_READY";
    case EV_DOC_COMPLETED: return "EV_DOC_COMPLETED";
    default: return "EV_UNKNOWN";
  }
}

// Registers one device event: true, or false after logging the failure.
bool Register(int32_t event, QV9EventFunc handler, uintptr_t context) {
  const int32_t r = QV9SetASyncEventCallbackFunction(event, handler, context);
  if (r == 0) return true;
  LogPrintf("QV9SetASyncEventCallbackFunction: %s: iStatus = %d", EventName(event), r);
  return false;
}

// Compares only the first two characters, case-sensitively, so any longer text starting with "KW"
// matches too. A null or empty setting gives false, which selects the code line event in InitPass.
bool MicrMethodIsKW() {
  const char* method = funcQV810GetString(159);
  return method && method[0] == 'K' && method[1] == 'W';
}

// The format must take a string and then the status. The buffer starts zeroed and its last byte is
// forced to zero, so the text is terminated even if the library fills all 50 bytes.
void LogText(const char* format, int32_t number) {
  char text[50] = {};
  const int32_t r = QV9GetPar_ptr(number, text, sizeof text);
  text[sizeof text - 1] = '\0';
  LogPrintf(format, text, r);
}

// The format must take the value first and the status second; v starts at 0, which is what gets
// logged if the call leaves it unset.
void LogNumber(const char* format, int32_t number) {
  uint32_t v = 0;
  const int32_t r = QV9GetPar_uint32(number, &v);
  LogPrintf(format, static_cast<int32_t>(v), r);
}

// The format must take the raw bits, the joined names and the status. A null name ends a list
// shorter than three. With the DPI tables, a value of 0x3 logs "200 DPI 300 DPI ".
void LogBits(const char* format, int32_t number, const char* const names[3], const uint32_t bits[3]) {
  uint32_t v = 0;
  const int32_t r = QV9GetPar_uint32(number, &v);
  std::string text;
  for (int i = 0; i < 3 && names[i]; ++i)
    if (v & bits[i]) text += names[i];
  LogPrintf(format, v, text.c_str(), r);
}

// The scanner's identity and capabilities, at log level 2.
void LogIdentity() {
  LogText("SCANNERMODEL :  %s, iStatus = %5d", kQV9ModelName);
  LogText("DLLRELEASE   :  %s, iStatus = %5d", kQV9LibraryRelease);
  LogText("FWRELEASE    :z%sz, iStatus = %5d", kQV9FirmwareRelease);
  LogText("SERIAL NUMBER:  %s. iStatus = %5d", kQV9SerialNumber);
  LogNumber("DOC COUNTER  :  %5d. iStatus = %5d", 5);
  LogNumber("TIME COUNTER :  %5d. iStatus = %5d", 6);
  LogNumber("RUN COUNTER  :  %5d. iStatus = %5d", 7);
  LogNumber("DOC CLEAN COUNTER   :  %5d. iStatus = %5d", 10);
  LogNumber("TIME CLEAN COUNTER  :  %5d. iStatus = %5d", 11);
  LogNumber("RUN CLEAN COUNTER  :  %5d. iStatus = %5d", 12);
  static const char* const kDpi[3] = {"200 DPI ", "300 DPI ", "600 DPI "};
  static const uint32_t kDpiBits[3] = {0x1, 0x2, 0x4};
  LogBits("IMAGE FRONT DPI   :  %4x, %s iStatus = %5d", 10000, kDpi, kDpiBits);
  LogBits("IMAGE REAR DPI    :  %4x, %s iStatus = %5d", 10001, kDpi, kDpiBits);
  LogBits("IMAGE FRONT ID DPI:  %4x, %s iStatus = %5d", 10002, kDpi, kDpiBits);
  LogBits("IMAGE REAR ID DPI :  %4x, %s iStatus = %5d", 10003, kDpi, kDpiBits);
  static const char* const kModes[3] = {"UV   ", "DUAL IMAGE ", nullptr};
  static const uint32_t kModeBits[3] = {0x1, 0x2, 0};
  LogBits("IMAGE FRONT MODE  :  %4x, %s iStatus = %5d", 10004, kModes, kModeBits);
  LogBits("IMAGE REAR MODE   :  %4x, %s iStatus = %5d", 10005, kModes, kModeBits);
  LogNumber("DOCUMENTS PER MINUTE:  %5d, iStatus = %5d", 10006);
  LogNumber("PRINT LINES       :  %5d, iStatus = %5d", 10007);
}

// One pass of the initialisation, from the library load to the ready
// scanner: the model code, or a negative status to return.
int32_t InitPass(const char* settings_file, int32_t pass, bool* handed_over) {
  Qv9State& st = GetQv9State();
  *handed_over = false;
  SetCurrentScannerModel(kQV910);
  // The flag is still set on the second pass, and also after an earlier initialisation that failed
  // past the load, so the old library is unloaded before it is loaded again.
  if (st.bQV910LibLoaded.load()) {
    funcUnLoadQV9DLL(7);
    if (LogLevel() >= 1) LogMessage("QV910Init:  funcUnLoadQV9DLL");
  }
  const std::string folder = LibraryFolderSetting();
  const int32_t loaded = funcLoadQV9DLL(kQV910, folder.empty() ? nullptr : folder.c_str());
  if (LogLevel() >= 1) LogMessage("QV910Init:  funcLoadQV9DLL");
  if (loaded < 0) return loaded;
  st.bQV910LibLoaded.store(1);

  // Zero is what lets the wait loop further down run; the first ready reading sets it to 1.
  st.iQV910InitStatus.store(0);
  if (LogLevel() >= 1) LogMessage("QV910Init:  Before QV9Open");
  int32_t r = QV9Open();
  // One retry after 250 ms. A second failure returns with the library still loaded, which the next
  // call deals with through bQV910LibLoaded.
  if (r != 0) {
    Wait(250);
    LogPrintf("QV9Open: iStatus = %d", r);
    r = QV9Open();
    if (r != 0) {
      LogPrintf("QV9Open: iStatus = %d", r);
      return -124;
    }
  }
  // Set by hand because the connect handler is not registered until after this point, and
  // QV910SetCONFIG refuses with -619 while the flag is 0.
  st.bQV910Connected.store(1);
  QV9SetPar_uint32(8, 0);
  Wait(250);
  if (LogLevel() >= 1) {
    LogMessage("QV910Init:  After QV9Open");
    LogPrintf("iStatus = %d", r);
  }

  // The device events; they may arrive from here on.
  if (!Register(EV_DEVICECONNECTED, &cbQV910DeviceConnected, 1) ||
      !Register(EV_DEVICEDISCONNECTED, &cbQV910DeviceDisConnected, 2) ||
      !Register(EV_STATUS_CHANGED, &cbQV910StatusChange, 3))
    return -124;
  if (LogLevel() >= 1) LogMessage("Setting QV9SetStatusMaskForCallback");
  QV9SetStatusMaskForCallback(kQV9StatusMaskChanges);
  if (LogLevel() >= 1) LogMessage("After QV9SetStatusMaskForCallback");
  // String parameter 159 picks one of the two MICR events: raw samples for a "KW" method, the
  // finished code line for anything else. QV910Exit removes both, so it need not know which was
  // chosen.
  const bool micr_ok = MicrMethodIsKW() ? Register(EV_MICRSAMPLES_READY, &cbQV910MICRData, 4)
                                        : Register(EV_MICR_CODELINE, &cbQV910MICR, 5);
  // The chain stops at the first failure, so the log names just that event and the later ones are
  // not attempted.
  if (!micr_ok || !Register(EV_FRONT_IMAGE, &cbQV910FrontImage, 6) ||
      !Register(EV_REAR_IMAGE, &cbQV910RearImage, 7) || !Register(EV_DOC_COMPLETED, &cbQV910DocCompleted, 7))
    return -124;

  // The wait for the ready scanner: 25 s, or 5 s after a firmware attempt.
  if (LogLevel() >= 1) LogMessage("QV910Init: Before LOOP:");
  uint32_t start = platform::TickCount(), limit = 25000;
  bool firmware_tried = false;
  // Negative from the start, so leaving the loop without a single status read counts as a failure
  // below.
  int32_t status = -622;
  while (st.iQV910InitStatus.load() == 0 && platform::TickCount() - start < limit) {
    platform::PumpMessages();
    platform::Sleep(50);
    uint32_t flag = 0;
    QV9DeviceRecord device{};
    int32_t error2 = 0;
    status = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
    if (LogLevel() > 1) {
      LogMessage("QV6GetStatus");
      LogPrintf("5: QV6GetStatus iErrorStatus %d, stDevice.ctrl.  %x, dwErrorFlag2 %x, TickCount = %ld", status,
                ReadQV9Device(device).ctl, static_cast<uint32_t>(error2),
                static_cast<long>(platform::TickCount()));
    }
    if (ShowsReady(flag, device, status)) st.iQV910InitStatus.store(1);
    // A status of -235 starts a firmware attempt, once per pass; later ones are simply polled
    // through. The attempt can itself wait up to 25 s, so the clock restarts afterwards and the
    // full 5 s remain for the scanner to become ready.
    if (status == -235 && !firmware_tried) {
      firmware_tried = true;
      if (LogLevel() >= 1) LogMessage("Attemptings Firmware Download");
      QV910SetScannerFirmware(nullptr, settings_file);
      if (LogLevel() >= 1) LogMessage("After Firmware Download Attemp");
      Wait(500);
      st.iQV910InitStatus.store(0);
      start = platform::TickCount();
      limit = 5000;
    }
  }
  if (LogLevel() >= 1) {
    LogMessage("Initialized");
    LogPrintf("iQV910InitStatus = %d, iStatus = %d", st.iQV910InitStatus.load(), status);
  }
  // Success takes both the ready mark and a last status that is no error. Clearing the mark makes
  // a later QV910Exit return at once and keeps the next QV910Init from calling it. The library
  // stays loaded after this return.
  if (st.iQV910InitStatus.load() == 0 || status < 0) {
    st.iQV910InitStatus.store(0);
    QV9Close();
    return -125;
  }

  // The first pass checks the firmware; a file handed over costs a second
  // pass with the library loaded and the scanner opened again.
  if (pass == 0 && QV910SetScannerFirmware(nullptr, settings_file) == 1) {
    *handed_over = true;
    // bQV910LibLoaded is left at 1, so the second pass begins by unloading the library. The model
    // code is still returned, and handed_over alone tells QV910Init to go round again.
    funcLoadQV9DLL(kQV910, nullptr);
    QV9Close();
  }
  return kQV910;
}

}  // namespace

QV910ConfigRow* QV910ConfigTable() { return g_config; }

// Rows whose iConfigId is 0 start from v = 0 and are filled by their case. Rows 4 and 5 do have
// parameters of their own, 42 and 43, yet what they send is derived from 119 and 126.
int32_t QV910ConfigValue(int32_t row) {
  if (row < 0 || row >= kQV910ConfigRows) return 0;
  const QV910ConfigRow& r = g_config[row];
  const int32_t v = r.iConfigId > 0 ? VEXAGetParam(r.iConfigId) : 0;
  switch (row) {
    case 4: return FrontModeOf(VEXAGetParam(119)).mode;
    case 5: {
      const int32_t rear = VEXAGetParam(126);
      return rear == 1 || rear == 2 ? 2 : 1;
    }
    case 6: return FrontModeOf(VEXAGetParam(119)).filter;
    case 7: return 0;
    // Parameter 6 is a code, not a resolution: 4 sends 300, 5 sends 600 and anything else sends
    // 200.
    case 8: return v == 4 ? 300 : v == 5 ? 600 : 200;
    // Two parameters fold into one value: 0 when parameter 1 is off, otherwise 1 or 2 depending on
    // whether parameter 2 is zero.
    case 9:
      if (v == 0) return 0;
      return VEXAGetParam(2) == 0 ? 1 : 2;
    case 12: return v == 2 ? 1 : 0;
    case 19: return 1;
    case 20: return 0;
    default: return v;
  }
}

// Works in two stages: each row is set in the library, then one QV9DownloadNewConfig sends the
// whole set to the scanner. An early return between the two leaves the rows set but not
// downloaded.
int32_t QV910SetCONFIG() {
  Qv9State& st = GetQv9State();
  if (st.bQV910Connected.load() == 0) {
    LogMessage("Cannot Configure QV910 while disconnected");
    return -619;
  }
  for (int row = 0; row < kQV910ConfigRowsMax && g_config[row].iConfigId != -1; ++row) {
    QV910ConfigRow& r = g_config[row];
    // Stops at row 4 when the chosen color needs ultraviolet and the scanner lacks it. Rows 0 to 3
    // have been set by then, but nothing is downloaded and iUpdateCfg keeps its value.
    if (row == kRowFrontImage && FrontModeOf(VEXAGetParam(119)).uv && QV910GetUVCapable() == 0) return -605;
    if (row == kRowSmartButton1) {
      // The operator-command event while any smart button raises a user event.
      bool any = false;
      // Parameters 318 to 321 are the four smart buttons, and a value of 2 or more asks for the
      // event. QV910Init stores 2, 3, 3, 2, so its pushes register the handler; with all four
      // below 2 the push removes it.
      for (int32_t id = 318; id <= 321; ++id) any = any || VEXAGetParam(id) >= 2;
      const int32_t e = any ? QV9SetASyncEventCallbackFunction(EV_OPERATOR_COMMAND, &cbQV910OperatorCommand, 0)
                            : QV9SetASyncEventCallbackFunction(EV_OPERATOR_COMMAND, nullptr, 0);
      if (LogLevel() >= 1) LogPrintf("QV910SetConfigData: EV_OPERATOR_COMMAND %s, iStatus = %d", any ? "set" : "removed", e);
    }
    const int32_t value = QV910ConfigValue(row);
    r.iValue.store(value);
    switch (r.iType) {
      case 0: QV9SetPar_uint32(r.iQV9Id, static_cast<uint32_t>(value)); break;
      case 1: QV9SetPar_int32(r.iQV9Id, value); break;
      default: {
        const std::string text = std::to_string(value);
        QV9SetPar_ptr(r.iQV9Id, text.c_str(), 10);
        break;
      }
    }
  }

  if (LogLevel() >= 1) LogMessage("QV910SetConfigData");
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  int32_t error2 = 0;
  const int32_t status = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
  // No download while a document is in the transport. iUpdateCfg is not touched on this path, so a
  // push that was still due stays due.
  if (flag & kQV910StatDocInTransport) {
    LogMessage("QV910 Scanner Active - Not updating Configuration");
    return status;
  }
  const int32_t download = QV9DownloadNewConfig();
  if (download != 0) {
    const int32_t after = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
    LogPrintf("QV910QV910SetConfigData: iErrorStatus %d, stDevice.ctl. = %d,  dwErrorFlag2 = %d", after,
              ReadQV9Device(device).ctl, error2);
    // The scanner did not take the values: the failure is reported, and the
    // push is repeated before the next scan.
    GetParamStoreFlags().iUpdateCfg.store(1);
    // The status read after the failure takes precedence; the converted download code is returned
    // only when that status shows no error.
    return after < 0 ? after : funcQV9ConvertKWStatus(download);
  }
  // The mark is cleared only once the download has succeeded. The value returned is the status
  // read before it.
  GetParamStoreFlags().iUpdateCfg.store(0);
  return status;
}

// The result says whether a file was handed to the library, not whether the scanner took it: a
// failed upgrade call is logged and a wait that runs out is passed over, and both still give 1.
int32_t QV910SetScannerFirmware(const char* file, const char* settings_file) {
  const char* stored = funcQV810GetString(138);
  std::string name = stored ? stored : "";
  if (name.empty() && settings_file) {
    char buffer[256] = {};
    ReadIniString("ACQ. SETUP", "Firmware File", "", buffer, sizeof buffer, settings_file);
    name = buffer;
  }
  int32_t mode = funcQV810GetParam(201);
  // Without a settings file mode 2 stays 2 and is sent on as such.
  if (mode == 2 && settings_file) mode = ReadIniInt("ACQ. SETUP", "FIRMW_LOAD_MODE", 2, settings_file);
  if (LogLevel() > 1) {
    LogPrintf("QV910SetScannerFirmware LoadMode %d (%s)", mode, name.c_str());
    char release[50] = {};
    QV9GetPar_ptr(kQV9FirmwareRelease, release, sizeof release);
    release[sizeof release - 1] = '\0';
    LogPrintf("%s Original QV910 Firmware", release);
  }
  if (mode == 0) return 0;

  // Six is the exact maximum: the argument, two from the name, the system folder, the library
  // folder and the current folder. Another source needs a larger array.
  std::string candidates[6];
  int n = 0;
  if (file && *file) candidates[n++] = file;
  if (!name.empty()) {
    candidates[n++] = name;
    const size_t slash = name.rfind('/');
    // "/opt/fw/x.bin" becomes "/opt/fw/OVXFIRMWARE.BIN". A name with no '/' after its first
    // character keeps all its text, so "fw" becomes "fwOVXFIRMWARE.BIN".
    candidates[n++] = (slash != std::string::npos && slash > 0 ? name.substr(0, slash + 1) : name) + kFirmwareName;
  }
  candidates[n++] = InFolder(InFolder(platform::WindowsFolder(), "drivers"), kFirmwareName);
  const std::string program = ApiLibraryFolder();
  if (!program.empty()) candidates[n++] = InFolder(program, kFirmwareName);
  candidates[n++] = std::string("./") + kFirmwareName;
  std::string found;
  for (int i = 0; i < n && found.empty(); ++i)
    if (OpensForReading(candidates[i])) found = candidates[i];
  if (found.empty()) {
    LogPrintf("QV910SetScannerFirmware LoadMode %d - Could not find firmware File", mode);
    return 0;
  }

  SetQV910FirmwarePath(found);
  const int32_t sent = mode == 3 ? 1 : mode;
  const int32_t r = QV9CheckAutoFirmwareUpgrade(found.c_str(), 0, sent);
  if (r < 0) LogPrintf("QV9CheckAutoFirmwareUpgrade: iStatus = %d", funcQV9ConvertKWStatus(r));

  Wait(250);
  const uint32_t start = platform::TickCount();
  while (platform::TickCount() - start < 25000) {
    platform::PumpMessages();
    platform::Sleep(50);
    uint32_t flag = 0;
    QV9DeviceRecord device{};
    int32_t error2 = 0;
    const int32_t status = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
    if (ShowsReady(flag, device, status)) break;
  }
  if (LogLevel() > 1) {
    char release[50] = {};
    QV9GetPar_ptr(kQV9FirmwareRelease, release, sizeof release);
    release[sizeof release - 1] = '\0';
    LogPrintf("%s Updated QV910 Firmware", release);
  }
  // After a hand-over the configuration counts as unsent until a push succeeds.
  GetParamStoreFlags().iUpdateCfg.store(1);
  return 1;
}

// An instance that is already open is closed first. USB detection comes before any library call,
// so without the scanner this returns -124 and loads nothing.
int32_t QV910Init(const char* settings_file, const char* /*config_folder*/) {
  Qv9State& st = GetQv9State();
  if (st.iQV910InitStatus.load() == 1) QV910Exit();
  int32_t vendor = 0, product = 0;
  if (DetectUsbScanner(&vendor, &product) != kQV910) return -124;

  for (int32_t pass = 0; pass < 3;) {
    bool handed_over = false;
    const int32_t r = InitPass(settings_file, pass, &handed_over);
    if (r < 0) return r;
    // With nothing handed over, pass goes 0, 10, 11 and the loop ends after one round. After a
    // hand-over it goes 0, 1, 2, runs once more with pass 2, which skips the firmware check, and
    // ends at 3.
    pass = pass == 0 ? (handed_over ? 1 : pass + 10) : pass;
    ++pass;
  }

  // Stored before the callbacks are installed, because each installation pushes the configuration
  // and those pushes should already carry the button values.
  VEXASetParam(318, 2);
  VEXASetParam(319, 3);
  VEXASetParam(320, 3);
  VEXASetParam(321, 2);
  for (int32_t event : {1, 2, 3, 4, 5, 6, 8, 7}) funcQV910SetUpCallBack(event, QV910DefaultCallBack(event));

  if (LogLevel() > 1) LogIdentity();
  // Parameter 230 is a read-only capability that answers from the scanner's
  // image modes itself (QV910GetUVCapable), so nothing is stored for it.
  return CurrentScannerModel();
}

// Does nothing unless an initialisation reached ready. The mark is cleared before the teardown, so
// a second call returns straight away.
int32_t QV910Exit() {
  Qv9State& st = GetQv9State();
  if (LogLevel() > 1) LogMessage("QV910Exit");
  if (st.iQV910InitStatus.load() == 0) return 0;
  st.iQV910InitStatus.store(0);

  const uint32_t start = platform::TickCount();
  // The longest wait for a running scan, in ms, from parameter 109. A negative setting becomes 0;
  // without that, -1 would convert to more than four billion.
  const uint32_t limit = static_cast<uint32_t>(std::max(0, funcQV810GetParam(109)));
  while (st.iQV910ScanRunning.load() != 0 && platform::TickCount() - start < limit) platform::Sleep(1);

  if (st.iQV910DocsEnable.load() != 0) {
    if (LogLevel() >= 1) LogMessage("QV9DisableScan");
    QV9DisableScan();
    st.iQV910DocsEnable.store(0);
  }
  if (LogLevel() >= 1) LogMessage("QV910Exit:  QV9SetUPCallback to NULL");
  // Removing a user callback pushes the configuration too, so this and the final push have to come
  // while the scanner is still open.
  for (int32_t event : {1, 2, 3, 4, 5, 6, 8, 7}) funcQV910SetUpCallBack(event, nullptr);
  if (LogLevel() >= 1) LogMessage("QV910Exit:  QV910SetConfigData()");
  QV910SetCONFIG();
  if (LogLevel() >= 1) LogMessage("QV910Exit:  QV9SetEventFunctions to NULL");
  // The device handlers go before the close, including 9, the operator command that the push may
  // have registered, and both MICR events, 4 and 7.
  for (int32_t event : {1, 2, 3, 4, 5, 6, 7, 9, 10}) QV9SetASyncEventCallbackFunction(event, nullptr, 0);
  if (LogLevel() >= 1) LogMessage("QV910Exit:  QV9Close");
  QV9Close();
  if (st.bQV910LibLoaded.load()) {
    funcUnLoadQV9DLL(7);
    st.bQV910LibLoaded.store(0);
  }
  Wait(100);
  return 0;
}

namespace internal {
// Unloads without closing the scanner or waiting for a scan, unlike QV910Exit, and puts the
// firmware path back to the bare file name.
void ResetQV910() {
  Qv9State& st = GetQv9State();
  funcUnLoadQV9DLL(7);
  st.iQV910InitStatus.store(0);
  st.bQV910LibLoaded.store(0);
  st.bQV910Connected.store(0);
  st.bQV910Cleaning.store(0);
  st.iQV910DocsEnable.store(0);
  st.iQV910ScanRunning.store(0);
  st.iLastValidIdAcked.store(0);
  st.bQV910Halt.store(0);
  st.iPrintBase.store(0);
  st.iNextPrintId.store(0);
  SetQV910FirmwarePath(kFirmwareName);
  ClearQV910CallBacks();
  ClearQV910Docs();
  for (QV910ConfigRow* r = g_config; r->iConfigId != -1; ++r) r->iValue.store(0);
}
}  // namespace internal

}  // namespace vexa
