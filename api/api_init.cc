#include "api/api_init.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "api/scanner_info.h"
#include "core/log.h"
#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/settings.h"
#include "core/settings_ini.h"
#include "core/settings_search.h"
#include "core/usb_detect.h"
#include "device/qv6/qv610_diag.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6dll.h"
#include "device/qv9/qv910_calls.h"
#include "device/sheet/sorvel_params.h"
#include "micr/micr_decode.h"
#include "pipeline/memory/scan_memory.h"
#include "platform/clock.h"
#include "services/monitor.h"
#include "services/statistics.h"
#include "vexa/params.h"
#include "vexa/scanner.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }
bool LogSteps() { return LogLevel() >= 2; }

std::string StringParam(int32_t id) {
  const char* s = funcQV810GetString(id);
  return s ? std::string(s) : std::string();
}

// The family of a model found on the bus; -125 for none or an unknown one.
int32_t FamilyOfModel(int32_t model) {
  switch (model) {
    case kPK15: case kQV610: case kQV615: case kQV618: case kQV620: case kQV630:
    case kQV640: case kQV655: case kQV710: case kQV710R: case kQV840: case kHN3600:
      return kQV610;
    case kLT150: case kLT160: case kLT165M:
      return model;
    case kQV910:
      return kQV910;
    default:
      return kNoScanner;
  }
}

// Marks the API initialised and reports the model as parameter 167 when
// the family's own steps did not.
void MarkInitialised() {
  ScannerState& ss = GetScannerState();
  ss.iApiInitialized.store(1);
  if (VEXAGetParam(167) <= 0) {
    ss.iCurrentScannerModel.store(ss.iScannerModel.load());
    VEXASetParam(167, ss.iScannerModel.load());
  }
}

// The first generation, once identified: every text parameter read looks
// the model up (ScannerType), and the settings reads did so before the
// identification set parameter 167. The model is looked up once more, so
// that the serial-number query and the scan entries see the identified
// model rather than the one reported before it.
void LookUpIdentifiedModel() { ScannerType(); }

// What an open must find out afresh: the model as last looked up and as
// reported (parameter 167) go back to their start values, so that the
// family's own steps report the scanner opened now rather than one opened
// before, and the identification starts anew. iScannerModel stays: the
// identification or the family's open writes it, and until then a second
// open of the same scanner knows its model.
void ForgetLastScanner() {
  GetScannerState().iCurrentScannerModel.store(-1);
  if (ParamEntry* reported = FindParamEntry(167)) reported->iValue.store(0);
  ResetIdentification();
}

// What the close leaves behind for the next open: the identification of the
// scanner just closed, and the magnetic decoder's profile of its model.
void ForgetClosedScanner() {
  ResetIdentification();
  ForgetMicrModelSetUp();
}

// The expected version texts of the device library and its firmware,
// checked at log level 2 against the diagnostics text.
void CheckVersions(const char* library_message, const char* firmware_message) {
  const char* library = "Qv6Dll.dll. Version  4.9.2.1";
  const int32_t reported = VEXAGetParam(167);
  static const char* const kQV840Fw[] = {"FW version: 1.0.3.0"};
  static const char* const kHN3600Fw[] = {"FW version: 2014.10.17.0"};
  static const char* const kPK15Fw[] = {"FW version: 1.1.2.11", "FW version: 1.1.2.14"};
  static const char* const kQV630Fw[] = {"FW version: 1.0.3.2"};
  static const char* const kQV910Fw[] = {"FW version: 2016.02.05.0"};
  static const char* const kOtherFw[] = {"FW version: 2.0.2.14", "FW version: 2.0.2.16", "FW version: 1.2.0.8"};
  const char* const* fw = kOtherFw;
  size_t fw_count = 3;
  if (CurrentScannerType() == kQV910) {
    library = "QV9DLL version: 2016.01.27.0";
    fw = kQV910Fw, fw_count = 1;
  } else if (reported == kQV840) {
    fw = kQV840Fw, fw_count = 1;
  } else if (reported == kHN3600) {
    fw = kHN3600Fw, fw_count = 1;
  } else if (reported == kPK15) {
    fw = kPK15Fw, fw_count = 2;
  } else if (reported == kQV630 || reported == kQV618) {
    fw = kQV630Fw, fw_count = 1;
  }

  constexpr int32_t kSize = 4096;
  std::unique_ptr<char[]> text(new (std::nothrow) char[kSize + 1]);
  if (!text) return;
  std::memset(text.get(), 0, kSize + 1);
  funcGetScannerDiagnostics(text.get(), kSize);
  for (int32_t i = 0; i < kSize; ++i)
    if (static_cast<unsigned char>(text[i]) < 32) text[i] = '\0';
  bool library_ok = false, firmware_ok = false;
  for (int32_t i = 0; i < kSize;) {
    const char* line = text.get() + i;
    size_t n = std::strlen(line);
    if (n == 0) {
      ++i;
      continue;
    }
    LogPrintf("%s", line);
    if (!library_ok) library_ok = MatchVersionText(line, library) != 0;
    for (size_t k = 0; k < fw_count && !firmware_ok; ++k) firmware_ok = MatchVersionText(line, fw[k]) != 0;
    i += static_cast<int32_t>(n);
  }
  if (!library_ok) LogMessage(library_message);
  else if (!firmware_ok) LogMessage(firmware_message);
  else LogMessage("FW and DLL as Expected");
}

// The first-generation identification after the status query: model,
// parameter 167 and the serial-number text.
void IdentifyFirstGeneration() {
  char serial[kApiSerialMax + 1] = {};
  int32_t count1 = 0, count2 = 0;
  QV610GetScannerSerialNumberSized(serial, sizeof serial, &count1, &count2);
  SetApiSerialNumberText(serial);
}

// The "KW" decoding needs the device re-opened on some models and, without
// a MICR font, unless the settings name E13B. read_font: read the font from
// the settings file;
// false on the fallback path, which always re-opens. The last open's result.
int32_t ReopenForMicrMethod(int32_t model, const std::string& ini, const std::string& cfg, bool read_font,
                            int32_t last) {
  auto kw = [] { return StringParam(159).rfind("KW", 0) == 0; };
  if (kw() && (model == 610 || model == 615 || model == 150 || model == 160)) {
    funcQV810SetString(159, "KW");
    funcQV610Exit();
    last = funcQV610Init(ini.c_str(), cfg.c_str());
  }
  // The stored font: on the fallback path no family is open yet, and
  // VEXAGetParam would answer -125 for it.
  if (kw() && funcQV810GetParam(2) == 0) {
    int32_t font = 0;
    if (read_font) {
      font = ReadIniInt("ACQ. SETUP", "MICR: font", 65535, ini.c_str());
      if (font == 65535) font = ReadIniInt("ACQ. SETUP", "MICR: Font", 65535, ini.c_str());
      if (font == 65535) font = ReadIniInt("Setup", "MICR: Font", 1, ini.c_str());
    }
    if (read_font && font == 1) {
      VEXASetParam(2, 1);
    } else {
      funcQV810SetString(159, "KW");
      funcQV610Exit();
      last = funcQV610Init(ini.c_str(), cfg.c_str());
    }
  }
  return last;
}

// Up to 5 type queries, 1 ms apart. The model output, or the
// last failure (the device is then closed).
int32_t QueryType(int32_t* model_out) {
  int32_t r = -5, model = -5, type = -5;
  for (int i = 0; i < 5; ++i) {
    r = QV610GetScannerType(&model, &type);
    if (r >= 0) break;
    platform::Sleep(1);
  }
  GetScannerState().iCurrentScannerModel.store(model);
  *model_out = model;
  if (r < 0) funcQV610Exit();
  return r;
}

// The status query after the first-generation open: double feed, cover open and jam
// still count as success.
int32_t FirstGenerationStatus() {
  int32_t s = VEXAStatus();
  if (s < 0 && s != -217 && s != -219 && s != -220) {
    SetCurrentScannerType(kNoScanner);
    return s;
  }
  return 0;
}

void MultiLineHeadDelay() {
  if (VEXAGetParam(215) > 0 && VEXAGetParam(226) == 0) {
    if (LogSteps()) LogMessage("Delay 3 Second for 4L Cartridge");
    platform::Sleep(3000);
  }
}

int32_t InitSheet(const std::string& ini, const std::string& cfg, bool* opened) {
  ScannerState& ss = GetScannerState();
  int32_t r = SorvelInit();
  *opened = r >= 0;
  if (r < 0) return r;
  ss.iScannerType.store(r);
  ss.iCurrentScannerModel.store(r);
  ss.iScannerModel.store(r);
  uint8_t adapter = 0, target = 0;
  int32_t g = funcQV810GetIniFile(ini.c_str(), cfg.c_str(), &adapter, &target);
  if (g < 0) return g;
  if (LogSteps()) LogMessage("After funcQV810GetIniFile");
  platform::Sleep(32);
  int32_t s = VEXAStatus();
  if (s < 0) {
    ss.iScannerType.store(kNoScanner);
    return s;
  }
  funcQV810SetString(159, "KW");
  MarkInitialised();
  return 1;
}

int32_t InitQV910(const std::string& ini, const std::string& cfg, bool* opened) {
  ScannerState& ss = GetScannerState();
  int32_t r = QV910Init(ini.c_str(), cfg.c_str());
  *opened = r >= 0;
  if (r < 0) return r;
  ss.iScannerType.store(r);
  ss.iCurrentScannerModel.store(r);
  ss.iScannerModel.store(r);
  uint8_t adapter = 0, target = 0;
  int32_t g = funcQV810GetIniFile(ini.c_str(), cfg.c_str(), &adapter, &target);
  if (g < 0) return g;
  if (LogSteps()) LogMessage("After funcQV910GetIniFile");
  QV910SetCONFIG();
  platform::Sleep(32);
  int32_t s = VEXAStatus();
  if (s < 0) {
    ss.iScannerType.store(kNoScanner);
    return s;
  }
  MarkInitialised();
  if (LogSteps()) CheckVersions("QV9DLL.DLL Unexpected Version", "QV910 Firmware Unexpected Version");
  int32_t t = TavikLoad();
  if (LogSteps()) LogPrintf("TavikInit => %d", t);
  return 1;
}

// The first generation. *opened is false when the open failed and the
// fallback runs.
int32_t InitFirstGeneration(const std::string& ini, const std::string& cfg, bool* opened) {
  int32_t r = funcQV610Init(ini.c_str(), cfg.c_str());
  if (r >= 0) {
    int32_t model = -5;
    int32_t t = QueryType(&model);
    if (t < 0) {
      *opened = true;
      return t;
    }
    r = ReopenForMicrMethod(model, ini, cfg, true, r);
  }
  if (LogSteps()) LogMessage("After funcQV610Init");
  *opened = r >= 0;
  if (r < 0) return r;

  uint8_t adapter = 0, target = 0;
  int32_t g = funcQV810GetIniFile(ini.c_str(), cfg.c_str(), &adapter, &target);
  if (g < 0) return g;
  if (LogSteps()) LogMessage("After funcQV810GetIniFile");
  if (int32_t s = FirstGenerationStatus(); s < 0) return s;
  IdentifyFirstGeneration();
  if (VEXAGetParam(134) != 0) {
    int32_t st = StatisticsOpen(CurrentScannerType());
    if (st < 0) return st;
  }
  int32_t t = TavikLoad();
  if (LogSteps()) LogPrintf("TavikInit => %d", t);
  funcQV610CheckUSB11();
  funcPK15CheckScanBox();
  if (LogSteps()) CheckVersions("QV6DLL.DLL Unexpected Version", "OVX Firmware Unexpected Version");
  MarkInitialised();
  LookUpIdentifiedModel();
  MultiLineHeadDelay();
  return 1;
}

// After a failed open: the probe of the SCSI-era models, then the first-generation open
// once more.
int32_t InitFallback(const std::string& ini, const std::string& cfg, int32_t adapters, uint8_t adapter,
                     uint8_t target) {
  ScannerState& ss = GetScannerState();
  ss.iScannerType.store(kNoScanner);
  int32_t info = funcGetSCSIInfo(adapter, target);
  if (LogSteps()) LogPrintf("After funcGetSCSIInfo %d", info);
  if (info <= 0) {
    if (LogSteps()) LogMessage("UnknownScanner Type");
    for (int32_t a = 0; a < adapters && a < 256; ++a) {
      for (int32_t t = 0; t <= 7; ++t) {
        int32_t r = funcGetSCSIInfo(a, t);
        if (LogSteps()) LogPrintf("funcGetSCSIInfo(%d,%d) => %d", a, t, r);
      }
    }
  }
  if (LogSteps()) LogMessage("Before funcVEXASetAdapterTarget");
  funcVEXASetAdapterTarget(nullptr, adapter, target);
  ss.iScannerType.store(funcGetSCSIInfo(adapter, target));
  if (LogSteps()) LogMessage("After funcGetSCSIInfo");
  if (LogOn()) LogPrintf("Mid iScannerType %d", ss.iScannerType.load());

  int32_t r = funcQV610Init(ini.c_str(), cfg.c_str());
  if (r < 0) return r;
  int32_t model = -5;
  int32_t t = QueryType(&model);
  if (t < 0) return t;
  r = ReopenForMicrMethod(model, ini, cfg, false, r);
  if (r < 0) return r;
  ss.iScannerType.store(kQV610);
  uint8_t a = 0, tg = 0;
  int32_t g = funcQV810GetIniFile(ini.c_str(), cfg.c_str(), &a, &tg);
  if (g < 0) return g;
  if (int32_t s = FirstGenerationStatus(); s < 0) return s;
  IdentifyFirstGeneration();
  if (VEXAGetParam(134) != 0) {
    int32_t st = StatisticsOpen(ss.iScannerType.load());
    if (st < 0) return st;
  }
  TavikLoad();
  funcQV610CheckUSB11();
  MultiLineHeadDelay();
  MarkInitialised();
  LookUpIdentifiedModel();
  return 1;
}

}  // namespace

int32_t MatchVersionText(const char* text, const char* expected) {
  if (!text || !expected) return 0;
  const size_t tl = std::strlen(text), el = std::strlen(expected);
  if (el > tl) return 0;
  for (size_t start = 0; start + el <= tl; ++start) {
    size_t i = 0;
    while (i < el &&
           ((static_cast<unsigned char>(text[start + i]) ^ static_cast<unsigned char>(expected[i])) & 0x1F) == 0)
      ++i;
    if (i == el) return 1;
  }
  return 0;
}

int32_t funcVEXASetAdapterTarget(const char*, int32_t adapter, int32_t target) {
  if (funcQV810SetParam(103, adapter & 0xFF) < 0) return -552;
  if (funcQV810SetParam(102, target & 0xFF) < 0) return -552;
  return 0;
}

std::string CutFileNameText(const char* name) {
  if (!name) return std::string();
  const bool whole = VEXAGetParam(104) != 0;
  std::string out;
  for (size_t i = 0; name[i] && out.size() < 255; ++i) {
    if (!whole && name[i] == ' ') break;
    out += name[i];
  }
  return out;
}

ApiState& GetApiState() {
  static ApiState state;
  return state;
}

int32_t funcApiSetFlag(int32_t value) {
  const int32_t answer = value == 1 ? 1 : 0;
  GetApiState().iApiFlag.store(answer);
  return answer;
}

int32_t funcApiAnswerOne() { return 1; }

int32_t funcApiCheckScannerInfo() {
  if (GetScannerState().iApiInitialized.load() != 1) return -100;
  uint8_t adapter = 0, target = 0;
  char vendor[VEXA_SCANNER_TEXT_SIZE] = {}, product[VEXA_SCANNER_TEXT_SIZE] = {},
       release[VEXA_SCANNER_TEXT_SIZE] = {};
  VEXAGetScannerInfo(&adapter, &target, vendor, product, release, 0);
  return 1;
}

namespace internal {
void ResetApiInit() {
  GetScannerState().iApiInitialized.store(0);
  GetApiState().iApiFlag.store(0);
  SetApiSerialNumberText("");
}
}  // namespace internal

}  // namespace vexa

using namespace vexa;

int32_t VEXAInit() {
  ScannerState& ss = GetScannerState();
  if (LogOn()) LogPrintf("VEXAInit Version %d, Date %s QV6DLL Version %s", kApiVersion, kApiDate, QV6GetVersion());
  if (ss.iApiInitialized.load() == 1) return -114;
  ForgetLastScanner();

  // The settings file.
  std::string ini = StringParam(135), cfg = StringParam(136), dll = StringParam(137);
  if (FindMainSettingsFile() < 0) return -557;
  ini = StringParam(135);
  if (LogSteps()) {
    LogPrintf("ini %s", ini.c_str());
    LogPrintf("Cfg %s", cfg.c_str());
    LogPrintf("DLL %s", dll.c_str());
  }
  SetApiSerialNumberText("");

  // The "SCSI" and "SCANNER" keys. The family hint must be in place
  // before the adapter settings are stored, so they are stored again here.
  int32_t family = ss.iScannerType.load();
  uint8_t adapter = 0, target = 0;
  const int32_t adapters = funcReadSCSIConfig(ini.c_str(), cfg.c_str(), &family, &adapter, &target);
  if (adapters < 0) return adapters;
  ss.iScannerType.store(family);
  VEXASetParam(101, adapters);
  VEXASetParam(103, adapter);
  VEXASetParam(102, target);

  // The model on the bus and its family.
  int32_t vendor = 0, product = 0;
  const int32_t model = DetectUsbScanner(&vendor, &product);
  if (LogSteps()) LogPrintf("OVXUSB %d  HIGH SPEED INIT %d", model, VEXAGetParam(250));
  if (VEXAGetParam(250) != 0 && (model == kQV640 || model == kQV910 || model == kHN3600)) {
    if (LogSteps()) LogMessage("Disabling FIRMWARE Loading High Speed Init");
    VEXASetParam(201, 0);
  }
  family = FamilyOfModel(model);
  ss.iScannerType.store(family);
  if (family == kQV910) ss.iScannerModel.store(kQV910);
  if (family == kNoScanner) {
    if (LogSteps())
      LogPrintf("iGetAvailScanner  %d, iOVXProductVID %x, iOVXProductPID %x", model, vendor, product);
    return -125;
  }

  bool opened = false;
  int32_t r;
  if (IsSheetFamily(family)) {
    r = InitSheet(ini, cfg, &opened);
  } else if (family == kQV910) {
    r = InitQV910(ini, cfg, &opened);
  } else {
    r = InitFirstGeneration(ini, cfg, &opened);
  }
  if (opened) return r;
  return InitFallback(ini, cfg, adapters, adapter, target);
}

int32_t VEXAInitPath(const char* library_folder, const char* settings_file, const char* config_folder) {
  if (LogOn()) LogMessage("VEXAInitPath Called");
  auto take = [](int32_t id, const char* text) {
    if (text && *text && std::strlen(text) <= 256) funcQV810SetString(id, text);
  };
  take(137, library_folder);
  take(135, settings_file);
  take(136, config_folder);
  return VEXAInit();
}

int32_t VEXAExit() {
  ScannerState& ss = GetScannerState();
  if (LogOn()) LogMessage("VEXAExit Called");
  if (ss.iApiInitialized.load() == 0) return -100;
  const int32_t model = CurrentScannerModel();
  const int32_t family = CurrentScannerType();

  if (model == kQV840 && VEXAGetParam(32) == 1 && VEXAGetParam(49) == 1) {
    if (LogOn()) LogMessage("Before OVXSetPocket");
    SetPocketStatus(0);
    if (LogOn()) LogMessage("after OVXSetPocket");
  }
  if (model == kHN3600 && (VEXAGetParam(224) & 0x80)) {
    if (LogOn()) LogMessage("before funcQV610Disable()");
    funcQV610Disable();
  }
  if (LogOn()) LogMessage("before OVXScanReleaseMemory");
  OVXScanReleaseMemory();

  if (VEXAGetParam(134) != 0) {
    // A failed save keeps everything open, so that a later exit tries again.
    int32_t s = StatisticsSave(family);
    if (s < 0) return s;
  }
  if (LogOn()) LogMessage("before TavikExit()");
  TavikExit();
  if (LogOn()) {
    LogMessage("after TavikExit()");
    LogMessage("before funcQV610Exit()");
  }

  int32_t result = 0;
  if (IsFirstGenerationFamily(family)) result = funcQV610Exit();
  else if (IsSheetFamily(family)) result = SorvelExit();
  else if (family == kQV910) result = QV910Exit();

  ss.iApiInitialized.store(0);
  GetApiState().iApiFlag.store(0);
  ForgetClosedScanner();
  if (LogOn()) LogMessage("VEXAExit -- done");
  LogWrite("EXIT");
  return result;
}

int32_t VEXAStatus() {
  if (LogOn()) LogMessage("VexaStatus Called");
  const int32_t family = CurrentScannerType();
  if (IsSheetFamily(family)) return SorvelStatus();
  if (family == kQV910) return QV910GetStatusCode();
  int32_t r = IsFirstGenerationFamily(family) ? funcQV610Status() : -124;
  if (LogSteps()) LogPrintf("VexaStatus %d", r);
  return r;
}

int32_t VEXAStatusDelay(int32_t step, int32_t total) {
  if (LogOn()) LogMessage("VexaStatusDelay Called");
  if (step < 16) step = 16;
  if (step > 500) step = 500;
  if (total < step) total = step;
  int32_t r = VEXAStatus();
  while (r == 0 && total > 0) {
    platform::Sleep(static_cast<uint32_t>(step));
    total -= step;
    r = VEXAStatus();
  }
  return r;
}

int32_t VEXASetParamString(int32_t id, const char* text) {
  if (LogOn()) LogPrintf("VEXASetParamString(%d,%s)", id, text ? text : "");
  return funcQV810SetString(id, text ? text : "");
}

const char* VEXAGetParamString(int32_t id) {
  if (LogOn()) LogPrintf("VEXAGetParamString(%d)", id);
  return funcQV810GetString(id);
}

int32_t VEXAReadConfig(const char* file) {
  if (LogOn()) LogPrintf("VEXAReadConfig(%s)", file ? file : "(null)");
  std::string name;
  if (!file) {
    if (GetScannerState().iApiInitialized.load() != 1) return -103;
    name = StringParam(135);
  } else {
    name = CutFileNameText(file);
  }
  if (CurrentScannerType() <= 0) return -125;
  uint8_t adapter = 0, target = 0;
  return funcQV810GetIniFile(name.c_str(), StringParam(136).c_str(), &adapter, &target);
}

int32_t VEXAWriteConfig(const char* file) {
  if (LogOn()) LogPrintf("VEXAWriteConfig(%s)", file ? file : "(null)");
  if (!file) return -103;
  (void)CutFileNameText(file);
  if (CurrentScannerType() <= 0) return -125;
  return 1;
}

int32_t GetApiVersion() { return kApiVersion; }

int32_t GetApiDate(char* buffer) {
  if (!buffer) return -102;
  std::memcpy(buffer, kApiDate, sizeof kApiDate);
  return static_cast<int32_t>(sizeof kApiDate - 1);
}

int32_t GetScannerSupportedMask() { return kScannerSupportedMask; }
