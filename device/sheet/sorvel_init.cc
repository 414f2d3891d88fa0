// Opening, closing and calibration of the sheet and card scanners, and the
// serial-number query.
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/message_box.h"
#include "core/scanner_state.h"
#include "device/sheet/sheet_state.h"
#include "device/sheet/si_dll.h"
#include "device/sheet/sorvel_params.h"
#include "device/sheet/sorvel_tables.h"
#include "device/sheet/zqn_dll.h"
#include "platform/folders.h"
#include "vexa/params.h"
#include "vexa/scanner.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }

// The SI family's open order: library, device names, family code, and
// whether a library that does not load lets the open go on.
struct OpenStep {
  int32_t library;
  // Unused places are null, and InitSi stops at the first one. A row with four names has no null
  // and ends with the array.
  const char* names[4];
  int32_t family;
  // True for 165 and 150, so a computer without them goes on to the next row. False for 160 and
  // 760: there the loader's code ends the open, and without a 160 library the 760 row is not
  // tried.
  bool skip_missing;
  const char* success;
  const char* failure;
};

// Rows are tried from top to bottom and the first name that opens wins, so moving a row can change
// which library drives a device. The 165 and 760 rows report kLT160 as well, so the family code
// alone does not tell which library is loaded.
constexpr OpenStep kOpenOrder[] = {
    {165, {"LT165"}, kLT160, true, "Succuss SI_OpenInterface LT165", "Failed SI_OpenInterface LT165"},
    {150, {"LT150", "LT155", "LT155", "155"}, kLT150, true, "Succuss SI_OpenInterface LT150",
     "Failed SI_OpenInterface LT150"},
    {160, {"LT160", "160", "SORVEL160"}, kLT160, false, "Success SI_OpenInterface LT160",
     "Failed SI_OpenInterface LT160"},
    {760, {"SORVEL760"}, kLT160, false, "Success SI_OpenInterface LT1100", "Failed SI_OpenInterface LT1100"},
};

// At most this many calibration rounds of an LT165M open.
constexpr int kLT165MCalibrationRounds = 3;

void ShowOk(const char* text) { ShowMessageBox(text, "OK", platform::kMbOk); }

// One LT165M calibration: the operator's white sheet, the calibration and
// its check. The check's answer (0 calibrated, 1 still needed), or a ZQN
// code.
int32_t CalibrateLT165MOnce(int32_t mode, int32_t device) {
  if (mode <= 1) ShowOk("Unit needs calibration, Insert white sheet of paper.");
  int32_t r = ZQNCalibrate(device);
  // The check runs only after a calibration that returned 0. Otherwise the calibration's own ZQN
  // code goes back, still untranslated.
  if (r == 0) r = ZQNCalibrationCheck(device);
  return r;
}

// Unloads without looking at iSorvelLoaded, because InitLT165M raises that flag only at its end
// and can fail with the library already loaded. An open device has to be closed before this call,
// since its handle is forgotten here.
void ReleaseZqn() {
  SheetState& st = GetSheetState();
  funcUnLoadLT165MDLL(7);
  st.iSorvelLoaded.store(0);
  st.hZQNDevice.store(0);
}

int32_t InitLT165M() {
  SheetState& st = GetSheetState();
  ScannerState& ss = GetScannerState();
  st.hZQNDevice.store(0);
  if (st.iSorvelLoaded.load()) {
    funcUnLoadLT165MDLL(7);
    st.iSorvelLoaded.store(0);
  }
  if (int32_t r = funcLoadLT165MDLL(165, nullptr); r != 1) return r;
  int32_t device = ZQNDeviceInit(nullptr, nullptr);
  if (device == -1) {
    ReleaseZqn();
    return -125;
  }
  st.hZQNDevice.store(device);
  if (LogOn()) LogMessage("Success SI_OpenInterface LT165M");
  platform::OutputDebugString(("Before ZQNCalibrationCheck(" + std::to_string(device) + ")").c_str());
  int32_t r = ZQNCalibrationCheck(device);
  platform::OutputDebugString(
      ("After ZQNCalibrationCheck iResult " + std::to_string(r) + " (" + std::to_string(1) + ")").c_str());
  // Each calibration that did not take is followed by a reconnect and a new
  // check; the rounds are bounded, and the device is closed before it is
  // opened again.
  for (int round = 0; r == 1 && round < kLT165MCalibrationRounds; ++round) {
    // The answer is dropped: the check after the reconnect decides whether another round runs.
    CalibrateLT165MOnce(1, device);
    ZQNDeviceClose(device);
    device = ZQNDeviceInit(nullptr, nullptr);
    if (device == -1) {
      ReleaseZqn();
      return -125;
    }
    st.hZQNDevice.store(device);
    r = ZQNCalibrationCheck(device);
  }
  // Reached whatever the last check said. A device that still answers 1 after the third round is
  // opened all the same.
  st.iSorvelLoaded.store(1);
  ss.iApiInitialized.store(1);
  return kLT165M;
}

void ReleaseSi() {
  SheetState& st = GetSheetState();
  if (st.iSorvelLoaded.load()) funcUnLoadSorvelDLL(7);
  st.iSorvelLoaded.store(0);
}

int32_t InitSi() {
  SheetState& st = GetSheetState();
  ScannerState& ss = GetScannerState();
  const OpenStep* opened = nullptr;
  for (const OpenStep& step : kOpenOrder) {
    // The previous row's library loaded but none of its names opened, so it is released before the
    // next one is loaded.
    if (&step != &kOpenOrder[0] && st.iSorvelLoaded.load()) {
      funcUnLoadSorvelDLL(7);
      st.iSorvelLoaded.store(0);
    }
    int32_t r = funcLoadSorvelDLL(step.library, nullptr);
    if (r != 1) {
      if (step.skip_missing) continue;
      return r;
    }
    st.iSorvelLoaded.store(1);
    ss.iApiInitialized.store(0);
    for (const char* name : step.names) {
      if (!name) break;
      if (sidll::SI_OpenInterface(name) == 0) {
        opened = &step;
        break;
      }
    }
    if (LogOn()) LogMessage(opened ? step.success : step.failure);
    if (opened) break;
  }
  // The last row's library is still loaded when all its names were refused, so it has to go before
  // the failure is returned.
  if (!opened) {
    ReleaseSi();
    return -126;
  }
  LogMessage("SorvelInit : 1");
  // The result is not looked at: after a failed calibration the operator has seen the message and
  // the open goes on.
  SorvelCalibrate(0);
  // Stored before the property calls below, which answer -125 unless the current family is 150 or
  // 160.
  ss.iScannerType.store(opened->family);
  ss.iApiInitialized.store(1);
  SorvelSetParam(14, 1600);
  // Property 8 at 1 or 2 sets parameter 23 to 1. A 0, or a negative status from the read, sets it
  // to 0.
  const int32_t v = SorvelGetParamTest(8);
  VEXASetParam(23, (v == 1 || v == 2) ? 1 : 0);
  VEXASetParam(119, 0);
  VEXASetParam(126, 0);
  LogMessage("SorvelInit : 5");
  return ss.iScannerType.load();
}

// Reads a text property (225, 227) for the serial number: logs the read
// and returns the library's text when the read gave a non-empty text.
std::string ReadSerialProperty(int32_t number, const char* label) {
  SIProperty block;
  std::memset(&block, 0, sizeof block);
  block.wNumber = static_cast<uint16_t>(number);
  const int32_t r = sidll::SI_GetProperty(&block);
  std::string line = std::string(label) + " iStatus " + std::to_string(r);
  std::string text;
  if (r == 0) {
    line += "  type " + std::to_string(block.wKind) + ", itemType " + std::to_string(block.wItemType);
    // For a text property lValue is an address, so it is followed only for this kind and type and
    // when it is not null. The assignment copies the characters into the string.
    if (block.wKind == SI_KIND_SINGLE && block.wItemType == SI_ITEM_TEXT && block.lValue != 0)
      text = reinterpret_cast<const char*>(block.lValue);
    line += text.empty() ? "  String Zero Length" : "  String (" + text + ")";
    if (block.wKind != SI_KIND_SINGLE || block.wItemType != SI_ITEM_TEXT) text.clear();
  }
  LogMessage(line.c_str());
  return text;
}

// Copies at most the API's 50 characters and the NUL into the caller's
// buffer of VEXA_SERIAL_SIZE bytes.
void CopySerial(char* serial, const std::string& text) {
  // A text of 200 characters gives n = 50 and puts the NUL at serial[50], the last byte of the
  // buffer.
  const size_t n = text.size() < VEXA_SERIAL_SIZE - 1 ? text.size() : VEXA_SERIAL_SIZE - 1;
  std::memcpy(serial, text.data(), n);
  serial[n] = '\0';
}

}  // namespace

// The initialized flag drops first and comes back only at the end of a successful open, so a
// failed open leaves it at 0.
int32_t SorvelInit() {
  GetScannerState().iApiInitialized.store(0);
  const int32_t model = VEXAGetParam(167);
  if (model == kLT165M) return InitLT165M();
  return InitSi();
}

int32_t SorvelExit() {
  if (LogOn()) LogMessage("SorvelExit Called");
  SheetState& st = GetSheetState();
  ScannerState& ss = GetScannerState();
  if (ss.iApiInitialized.load() == 0) return -100;
  // Cleared before the close, so a second call answers -100 even when this close fails.
  ss.iApiInitialized.store(0);
  if (CurrentScannerModel() == kLT165M) {
    if (!st.iSorvelLoaded.load()) return 0;
    const int32_t r = ZQNDeviceClose(st.hZQNDevice.load());
    ReleaseZqn();
    // Translated without the reconnect: the device is being closed.
    return r != 0 ? LT165MTranslate(r) : 0;
  }
  if (!st.iSorvelLoaded.load()) return 0;
  const int32_t r = sidll::SI_CloseInterface();
  ReleaseSi();
  return r != 0 ? -100 : 0;
}

int32_t SorvelCalibrate(int32_t mode) {
  const int32_t model = CurrentScannerModel();
  if (model == kLT165M) {
    const int32_t r = CalibrateLT165MOnce(mode, GetSheetState().hZQNDevice.load());
    return funcLT165MConvertStatus(r);
  }
  if (model != kLT150 && model != kLT160) return 0;
  int32_t calibrated = 0;
  const int32_t r = sidll::SI_IsCalibrated(&calibrated);
  LogPrintf("Sorvel SI_IsCalibrated %d, iMode %d", r, mode);
  // In mode 0 a failed query (r not 0) counts like a calibrated unit: no message, no calibration,
  // and 0 as the answer.
  if (mode == 0 && (r != 0 || calibrated != 0)) return 0;
  if (mode <= 1) ShowOk("Unit needs calibration, Insert calibration card.");
  if (sidll::SI_Calibrate(0, 0) == 0) return 0;
  if (mode <= 1) ShowOk("Calibration Failed");
  return -518;
}

int32_t LTGetScannerSerialNumber(char* serial, int32_t* count1, int32_t* count2) {
  if (LogOn()) LogMessage("LTGetScannerSerialNumber");
  if (count1) *count1 = 0;
  if (count2) *count2 = 0;
  if (CurrentScannerModel() == kLT165M) {
    if (!serial) return -126;
    return ZQNDeviceSN(GetSheetState().hZQNDevice.load(), serial, 20);
  }
  static constexpr char kNoSerial[] = "NO OVX SN";
  std::string text = kNoSerial;
  const std::string usb = ReadSerialProperty(225, "SIP_USB_SERIAL_NUMBER");
  if (!usb.empty()) {
    text = usb;
    if (LogOn()) LogPrintf("USB Serial Number %s", usb.c_str());
  }
  // A USB serial shorter than 10 characters, or none, gives way to property 227 if that has a
  // text. With 9 characters and an empty 227 the USB serial stays.
  if (usb.size() < 10) {
    const std::string old = ReadSerialProperty(227, "SIP_SERIAL_NUMBER");
    if (!old.empty()) {
      text = old;
      if (LogOn()) LogPrintf("OLD Serial Number %s", old.c_str());
    }
  }
  if (serial) CopySerial(serial, text);
  // The caller's buffer holds the placeholder text when the answer is -126.
  return text == kNoSerial ? -126 : 0;
}

namespace internal {
void ResetSheetState() {
  SheetState& st = GetSheetState();
  funcUnLoadSorvelDLL(7);
  funcUnLoadLT165MDLL(7);
  st.iSorvelLoaded.store(0);
  st.hZQNDevice.store(0);
  st.ocrReader.store(&::ReadOCRMICRImage);
  std::lock_guard<std::mutex> lock(st.name_mutex);
  st.szSorvelDLL = "OVLT150.DLL";
}
}  // namespace internal

}  // namespace vexa
