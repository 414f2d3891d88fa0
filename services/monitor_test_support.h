// The fixture of the monitoring tests: a temporary folder of its own, a
// first-generation family marked open (so the parameter rules store and
// answer), scanner queries that give fixed texts, a fixed local time, and
// the simulated agent library at its defaults.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "platform/local_time.h"
#include "platform/testing/test_env.h"
#include "services/monitor.h"
#include "services/monitor_calls.h"
#include "services/tavik_dll.h"
#include "sim/tavik/taviksim.h"

namespace vexa::monitor_testing {

// 2026-03-05 07:08:09, as the records write it.
inline constexpr const char* kTime = "2026|03|05|07|08|09";
inline platform::LocalDateTime FixedTime() { return platform::LocalDateTime{2026, 3, 5, 7, 8, 9}; }

inline int32_t FakeSerial(char* serial, int32_t* documents, int32_t* run_time) {
  std::strcpy(serial, "SN1000042");
  *documents = 1000;
  *run_time = 3600;
  return 610;
}
inline int32_t FakeInfo(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release, int32_t) {
  *adapter = 0;
  *target = 0;
  std::strcpy(vendor, "PLM SpA");
  std::strcpy(product, "Scanner QV610");
  std::strcpy(release, "1.07");
  return 610;
}
inline int32_t FakeApiVersion() { return 1611; }

// The lines of a file's text, each without its CR LF; a last line without
// CR LF keeps what it has, marked with a trailing "<no CR LF>".
inline std::vector<std::string> RecordLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class MonitorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("BRINDLE_HOME");
    ::unsetenv("VEXA_SIM_AGENT_TRACE");
    SetCurrentScannerType(610);
    SetCurrentScannerModel(610);
    funcQV810SetParam(167, 610);
    internal::ResetMonitor();
    internal::ResetTavikDll();
    platform::SetFixedLocalTime(FixedTime());
    GetMonitorCalls() = MonitorCalls{&FakeSerial, &FakeInfo, &FakeApiVersion};
    sim::tavik::Reset();
  }
  void TearDown() override {
    internal::ResetMonitor();
    internal::ResetTavikDll();
    platform::ClearFixedLocalTime();
    GetMonitorCalls() = DefaultMonitorCalls();
    sim::tavik::Reset();
  }

  void SetMode(int32_t mode) { funcQV810SetParam(186, mode); }
  // Makes the agent bind from the simulated library at the next TavikLoad.
  void EnableAgent(const char* library = VEXA_TEST_TAVIK_LIBRARY) {
    funcQV810SetParam(182, 1);
    funcQV810SetString(177, library);
  }
  std::string LogText(const char* name = "vexaapi.txt") const { return tmp_.Read(name); }
  std::string Path(const std::string& name) const { return tmp_.path() + "/" + name; }

  testing_support::ParamStateReset params_;
  testing_support::TempDirEnv tmp_;
  testing_env::EnvGuard brindle_{"BRINDLE_HOME"};
  testing_env::EnvGuard trace_{"VEXA_SIM_AGENT_TRACE"};
};

}  // namespace vexa::monitor_testing
