// Hands arbitrary bytes to VEXAInit as the diagnostics text of the
// simulated first-generation library, so that the readers of that text run
// whole at initialisation: the version check at log level 2 (the library's
// and the firmware's version lines), the USB 1.1 check and, on a QV640, the
// dual-MICR search. The version check's verdict must be the one the text
// gives, worked out here from the bytes.
//
// Input: byte 0 chooses the model (low 3 bits) and how the device answers
// (bit 3: it fills the whole buffer without a terminator); the rest is the
// text. Everything the initialisation writes goes into a private temporary
// folder.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "api/api_init.h"
#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "platform/clock.h"
#include "services/statistics.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace {

using namespace vexa;

// The models VEXAInit opens on the simulated library (the QV655 has no
// identification row and would be tried for seconds).
constexpr int32_t kModels[8] = {610, 15, 618, 620, 630, 640, 840, 3600};

std::string g_base;

void RemoveBase() {
  std::error_code ec;
  if (!g_base.empty()) std::filesystem::remove_all(g_base, ec);
}

bool Setup() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexa-versionfuzz-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return false;
  g_base = tmpl;
  std::atexit(RemoveBase);
  ::setenv("TMPDIR", (g_base + "/").c_str(), 1);
  ::setenv("VEXA_WINDIR", g_base.c_str(), 1);
  ::setenv("VEXA_SIM_MODEL", "", 1);
  ::unsetenv("VEXA_SIM_DECK");
  for (int32_t model : kModels) {
    const std::string root = g_base + "/usb" + std::to_string(model);
    if (!sim::qv6::WriteUsbTree(root, model)) return false;
  }
  platform::SetClockSpeed(1000);
  return true;
}

// Every process-wide value back as at start.
void Fresh() {
  { testing_support::ParamStateReset reset; }
  internal::ResetApiInit();
  internal::ResetStatistics();
  ResetIdentification();
  GetQv6IdentState().iDualMICR.store(0);
  GetQv6InitState().iInitStatus.store(0);
  GetQv6InitState().iConnectedOnce.store(0);
  sim::qv6::Reset();
  sim::qv6::FollowPlatformClock();
  sim::qv6::SetDeck({});
  funcQV810SetString(135, "NOINI");
}

// The verdict of the version check on this diagnostics text for the model
// the initialisation reports.
const char* Verdict(const std::string& text, bool terminated, int32_t model) {
  // What funcGetScannerDiagnostics hands over: the device's 4,096-byte fill
  // up to its first NUL, cut to 4,095 bytes.
  std::vector<char> buf(4097, '\0');
  std::memcpy(buf.data(), text.data(), std::min(text.size(), terminated ? size_t{4095} : size_t{4096}));
  buf[4095] = '\0';
  std::string diag(buf.data());
  const char* library = "Qv6Dll.dll. Version  4.9.2.1";
  std::vector<const char*> fw = {"FW version: 2.0.2.14", "FW version: 2.0.2.16", "FW version: 1.2.0.8"};
  if (model == 840) fw = {"FW version: 1.0.3.0"};
  else if (model == 3600) fw = {"FW version: 2014.10.17.0"};
  else if (model == 15) fw = {"FW version: 1.1.2.11", "FW version: 1.1.2.14"};
  else if (model == 630 || model == 618) fw = {"FW version: 1.0.3.2"};
  bool library_ok = false, firmware_ok = false;
  size_t start = 0;
  while (start <= diag.size()) {
    size_t end = start;
    while (end < diag.size() && static_cast<unsigned char>(diag[end]) >= 32) ++end;
    const std::string line = diag.substr(start, end - start);
    if (!line.empty()) {
      library_ok = library_ok || MatchVersionText(line.c_str(), library);
      for (const char* f : fw) firmware_ok = firmware_ok || MatchVersionText(line.c_str(), f);
    }
    start = end + 1;
  }
  if (!library_ok) return "QV6DLL.DLL Unexpected Version";
  if (!firmware_ok) return "OVX Firmware Unexpected Version";
  return "FW and DLL as Expected";
}

bool IsVerdict(const std::string& message) {
  return message == "QV6DLL.DLL Unexpected Version" || message == "OVX Firmware Unexpected Version" ||
         message == "FW and DLL as Expected";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) std::abort();
  if (size < 1 || size > 6000) return 0;
  const int32_t model = kModels[data[0] & 7];
  const bool terminated = (data[0] & 8) == 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  Fresh();
  ::setenv("VEXA_USB_ROOT", (g_base + "/usb" + std::to_string(model)).c_str(), 1);
  sim::qv6::SetModel(model);
  sim::qv6::SetDiagnosticsText(text, terminated);
  testing_support::SinkCapture sink;
  SetLogLevel(2);
  const int32_t r = VEXAInit();
  const int32_t reported = VEXAGetParam(167);
  if (r != 1) std::abort();  // the diagnostics text never stops the initialisation
  VEXAExit();

  // The verdict is the last line of the version check that names one.
  std::string last;
  for (const std::string& line : sink.Lines()) {
    const size_t cut = line.find(" -- ");
    if (cut != std::string::npos && IsVerdict(line.substr(cut + 4))) last = line.substr(cut + 4);
  }
  if (last != Verdict(text, terminated, reported)) std::abort();
  sim::qv6::ClearCallLog();
  return 0;
}
