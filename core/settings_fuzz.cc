// Fuzz target: the settings readers on a settings file made from the input,
// read into the parameter store: VEXAReadConfig (the main reader, then the
// overlay found in the temporary folder), the "SCSI" and "SCANNER" reader
// and the whole-table reader, for each scanner family and both read paths.
//
// Input: the whole input is the settings file; its first byte also chooses
// the family (bits 0-1), the read path (bit 2: the whole-file cache), an
// overlay that is the same file (bit 3), and what the first-generation
// device configuration call answers (bits 4-5). A first line of one
// character holds no key, so it changes nothing of what the file says.
//
// Checks: the results are the readers' results; the values the main reader
// holds within their ranges ("JPEG Quality", "Double feed: delay", "Rear
// Threshold", "Image Too Long Size", "Image Too Short Size") end inside
// them; the code-line window ends with its start before its end.
// Every file lives in the current folder or private folders under it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/param_rules.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/settings.h"
#include "core/settings_cache.h"
#include "core/settings_ini.h"
#include "core/special_docs.h"
#include "core/testing/test_support.h"
#include "vexa/params.h"
#include "vexa/scanner.h"

namespace {

using namespace vexa;

constexpr size_t kMaxText = 16 * 1024;
const char kFileName[] = "vexascan.ini";
std::string g_temp;  // the private temporary folder

int32_t g_config_result = 0;
int32_t SetConfig(const char*) { return g_config_result; }
int32_t SetDeviceParam(const char*, int32_t, int32_t) { return 0; }
int32_t Zero() { return 0; }
uint32_t ZeroFlag() { return 0; }
int32_t Info(uint8_t*, uint8_t*, char*, char*, char*, int32_t) { return 0; }
int32_t Serial(char*, int32_t*, int32_t*) { return 0; }
int32_t SorvelSet(int32_t, int32_t) { return -552; }
int32_t SorvelGet(int32_t) { return -552; }
void Release() {}

// The device calls of the store and rules: recorders, as in the tests, so
// that the settings layer runs alone.
void InstallDeviceCalls() {
  ParamDeviceCalls& d = GetParamDeviceCalls();
  d.funcQV610SetCONFIG = SetConfig;
  d.funcQV610SetDeviceParam = SetDeviceParam;
  d.funcQV610Disable = Zero;
  d.funcQV610GetOptionWord = Zero;
  d.funcQV610GetStatusFlag = ZeroFlag;
  d.CheckPrintCarriage = Zero;
  d.ClearHN3600HaltFlag = Zero;
  d.funcQV610StatusCheck = Zero;
  d.GetScannerInfo = Info;
  d.QV610GetScannerSerialNumber = Serial;
  d.QV910GetUVCapable = Zero;
  d.funcQV910Disable = Zero;
  d.QV910CheckPrintCarriage = Zero;
  d.QV910GetStatusCode = Zero;
  d.QV910StatusCheck = Zero;
  d.SorvelSetApiParam = SorvelSet;
  d.SorvelGetApiParam = SorvelGet;
  d.OVXScanReleaseMemory = Release;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

bool WriteWhole(const std::string& name, const uint8_t* data, size_t size) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  return ok;
}

std::string MakeFolder(const char* name) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::abort();
  const std::string path = std::string(cwd) + "/" + name;
  mkdir(path.c_str(), 0700);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_temp = MakeFolder("temp");
  setenv("TMPDIR", (g_temp + "/").c_str(), 1);
  setenv("VEXA_WINDIR", MakeFolder("windir").c_str(), 1);
  setenv("VEXA_OVERLAY_DEFAULT_DIR", MakeFolder("overlay").c_str(), 1);
  unsetenv("OVXALTINI");
  unsetenv("VEXA_DEBUG_OUTPUT");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxText) return 0;
  const uint8_t select = size > 0 ? data[0] : 0;
  static const int32_t kFamilies[] = {kQV610, kQV910, kLT150, kPK15};
  static const int32_t kModels[] = {kQV640, kQV910, kLT150, kPK15};
  static const int32_t kConfigResults[] = {0, -619, -622, -5};
  const int32_t family = kFamilies[select & 3];
  g_config_result = kConfigResults[(select >> 4) & 3];

  if (!WriteWhole(kFileName, data, size)) return 0;
  const std::string overlay = g_temp + "/OVXAlt.ini";
  if (select & 8) {
    if (!WriteWhole(overlay, data, size)) return 0;
  } else {
    unlink(overlay.c_str());
  }

  testing_support::ParamStateReset reset;
  InstallDeviceCalls();
  testing_support::ResetLog(0, 0);
  internal::ResetSettingsState();
  SetSpecialDocuments({});
  SetCurrentScannerType(family);
  SetCurrentScannerModel(kModels[select & 3]);
  VEXASetParam(250, (select & 4) ? 1 : 0);
  DropIniCache();

  const int32_t read = VEXAReadConfig(kFileName);
  if (IsSheetFamily(family)) {
    Check(read == 1);
  } else if (read < 0) {
    // Only the first-generation device configuration fails.
    Check(IsFirstGenerationFamily(family) && g_config_result != 0 && g_config_result != -622);
    Check(read == (g_config_result == -619 ? -235 : -233));
  } else {
    Check(read == 1 || read == 2);
    auto stored = [](int32_t id) { return funcQV810GetParam(id); };
    Check(stored(110) >= 5 && stored(110) <= 95);
    Check(stored(133) >= 30 && stored(133) <= 50);
    Check(stored(200) == 0 || (stored(200) >= 200 && stored(200) <= 900));
    Check(stored(244) >= 80 && stored(244) <= 900);
    Check(stored(246) >= 66 && stored(246) <= 166);
    Check(VEXAGetParam(14) < VEXAGetParam(71));
  }
  Check(SpecialDocumentCount() >= 0 && SpecialDocumentCount() <= kMaxSpecialDocuments);

  int32_t hint = 0;
  uint8_t adapter = 0, target = 0;
  const int32_t adapters = funcReadSCSIConfig(kFileName, (g_temp + "/config").c_str(), &hint, &adapter, &target);
  Check(adapters == ReadIniInt("SCSI", "Adapters", 4, kFileName));
  Check(funcKRMGetIniFile(kFileName, &adapter, &target) == 1);
  // The string parameters hold at most 255 characters and their end.
  for (int32_t id : {135, 136, 137, 158, 177}) {
    const char* text = funcQV810GetString(id);
    Check(text == nullptr || std::char_traits<char>::length(text) <= 255);
  }

  // A log the file switched on is not kept from one input to the next.
  testing_support::ResetLog(0, 0);
  unlink((g_temp + "/vexaapi.log").c_str());
  SetSpecialDocuments({});
  return 0;
}
