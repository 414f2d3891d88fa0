// Helpers of the core and API tests (the vexa_test_support library, linked
// into those test executables only).
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/param_rules.h"
#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"

namespace vexa::testing_support {
namespace {
// Guards the captured lines. They are global because the callback is a plain function and gets no
// pointer to a SinkCapture, so all instances share one list.
std::mutex g_sink_mutex;
std::vector<std::string> g_sink_lines;

// The argument is the address of a zero-terminated text. It is copied into a string, so the sender
// may reuse its buffer after the call.
int32_t KeepText(uintptr_t address) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink_lines.emplace_back(reinterpret_cast<const char*>(address));
  return 7;
}
}  // namespace

// TMPDIR takes its value from the folder, so the folder member must be constructed first.
TempDirEnv::TempDirEnv(bool trailing_slash)
    : dir_("vexa-test"), tmpdir_("TMPDIR", dir_.path() + (trailing_slash ? "/" : "")) {
  // Without a folder of its own a test would write into the caller's.
  if (dir_.path().empty()) std::abort();
}

std::string TempDirEnv::Read(const std::string& name) const { return testing_env::ReadText(dir_.File(name)); }

bool TempDirEnv::Exists(const std::string& name) const {
  std::error_code ec;
  // Looks at the name itself without following a link, so a dangling symbolic link counts as
  // existing. A failed lookup gives false and does not throw.
  return std::filesystem::exists(std::filesystem::symlink_status(dir_.File(name), ec));
}

SinkCapture::SinkCapture() {
  Clear();
  stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
  stImageCallBack[0].dwCalled.store(0);
  // Stored last, so the entry already has its event and a zero call count when the callback
  // becomes visible.
  stImageCallBack[0].CB.store(KeepText);
}

SinkCapture::~SinkCapture() { stImageCallBack[0].CB.store(nullptr); }

// Returns a copy made under the lock, so callers such as Contains can search it while more lines
// arrive.
std::vector<std::string> SinkCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  return g_sink_lines;
}

bool SinkCapture::Contains(const std::string& text) const {
  for (const std::string& line : Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void SinkCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink_lines.clear();
}

namespace {
// The numeric values and defaults as they were before any test ran.
struct StartValues {
  int32_t value[kParamTableSize];
  int32_t def[kParamTableSize];
  StartValues() {
    for (int i = 0; i < kParamTableSize; ++i) {
      value[i] = stParamTable[i].iValue.load();
      def[i] = stParamTable[i].iDefault.load();
    }
  }
};
// Filled during static initialisation, before main starts the tests.
const StartValues g_start_values;

void RestoreStart() {
  for (int i = 0; i < kParamTableSize; ++i) {
    stParamTable[i].iValue.store(g_start_values.value[i]);
    stParamTable[i].iDefault.store(g_start_values.def[i]);
  }
  ScannerState& st = GetScannerState();
  st.iScannerType.store(-1);
  st.iApiInitialized.store(0);
  st.iScannerModel.store(kQV610);
  st.iCurrentScannerModel.store(-1);
  uint32_t level = LogLevel();
  // Logging is off while the strings go through their normal setter, so that restoring them adds
  // no log lines.
  SetLogLevel(0);
  for (int i = 0; i < kStringParamEntries; ++i) {
    funcQV810SetString(stStringParamTable[i].id, stStringParamTable[i].szStart);
  }
  SetLogLevel(level);
  GetParamStoreFlags().iUpdateCfg.store(0);
  GetParamStoreFlags().iCfgAutoWrite.store(0);
  GetParamDeviceCalls() = DefaultParamDeviceCalls();
  ResetParamIdentification();
  SetLogLevel(2);
  SetLogFileSwitch(0);
}
}  // namespace

ParamStateReset::ParamStateReset() { RestoreStart(); }
ParamStateReset::~ParamStateReset() { RestoreStart(); }

void ResetLog(int32_t file_switch, uint32_t level) {
  // Changes the log state directly: a descriptor of 0 or more is open, and setting it to -1 after
  // closing keeps a second call from closing it again.
  LogState& s = GetLogState();
  if (s.fd >= 0) {
    ::close(s.fd);
    s.fd = -1;
  }
  s.bBusy.store(false);
  SetLogFileSwitch(file_switch);
  SetLogLevel(level);
}

}  // namespace vexa::testing_support
