// The simulated monitoring agent: one object behind "Reserved1", the ten
// forwarding entry points, the call log and the trace file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "services/tavik_agent.h"
#include "sim/tavik/taviksim.h"

// Turns calls on the exported C functions into log entries, trace lines and set answers. An entry
// point calls the same-named method of the one SimAgent, which passes through Record before it
// answers; Reserved1 calls Record itself. The control functions and the agent share the state
// behind S(), guarded by its mutex. That mutex is not recursive, so Record, StatusWord and the
// hook must be called without holding it.
#define TAVIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace vexa::sim::tavik {
namespace {

void SteadySleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The initial values here are repeated in Reset; a new field needs both places.
struct SimState {
  std::mutex mutex;
  std::vector<AgentCall> log;
  bool no_object = false;
  StatusAnswer status = StatusAnswer::kTrue;
  uint32_t slow_ms = 0;
  std::function<void()> begin_hook;
  SleepFn sleep = &SteadySleep;
};

// Built on first use, so it is ready even for a call made during static initialisation.
SimState& S() {
  static SimState state;
  return state;
}

// The copy lets the log outlive the caller's buffer, and a std::string must not be built from
// null.
std::string Text(const char* text) { return text ? std::string(text) : std::string("(null)"); }

void AppendTrace(const std::string& line) {
  const char* file = std::getenv("VEXA_SIM_AGENT_TRACE");
  if (file == nullptr || *file == '\0') return;
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link. A failed open only
  // loses the trace line; the call is still logged.
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string out = line + "\n";
  size_t done = 0;
  // A write may take only part: if 12 of 20 bytes go out, the next round sends 8 from offset 12.
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Logs one call and traces it; then the slow-call fault.
void Record(AgentCall call) {
  SleepFn sleep;
  uint32_t slow;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Must come before the move below empties the call. Tracing under the lock keeps this
    // process's lines in log order.
    AppendTrace(call.Line());
    S().log.push_back(std::move(call));
    sleep = S().sleep;
    slow = S().slow_ms;
  }
  // Sleeps on copies taken under the lock, so other threads can log calls or change the faults
  // meanwhile.
  if (slow > 0) sleep(slow);
}

uint32_t StatusWord() {
  std::lock_guard<std::mutex> lock(S().mutex);
  switch (S().status) {
    case StatusAnswer::kTrue: return 1;
    case StatusAnswer::kFalse: return 0;
    case StatusAnswer::kHighBitsOnly: return 0x100;
  }
  // Reached only if the status holds a value outside the enum.
  return 0;
}

class SimAgent final : public TavikAgent {
 public:
  void Initialize(const char* vendor, const char* family, const char* model) override {
    Record({"Initialize", {Text(vendor), Text(family), Text(model)}});
  }
  void SetSerialNumber(const char* serial) override { Record({"SetSerialNumber", {Text(serial)}}); }
  uint32_t GetStatus() override {
    Record({"GetStatus", {}});
    // Read after Record's sleep, so an answer changed during a slow call is the one returned.
    return StatusWord();
  }
  void BeginDocument() override {
    Record({"BeginDocument", {}});
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(S().mutex);
      // Running a copy after the lock is released lets the hook use the control functions, even to
      // replace itself.
      hook = S().begin_hook;
    }
    if (hook) hook();
  }
  void WriteData(const char* section, const char* key, const char* value) override {
    Record({"WriteData", {Text(section), Text(key), Text(value)}});
  }
  void EndDocument() override { Record({"EndDocument", {}}); }
  void ShutDown() override { Record({"ShutDown", {}}); }
  uint32_t TrackIsIdle() override {
    Record({"TrackIsIdle", {}});
    return StatusWord();
  }
  int32_t SetOptionsFile(int32_t options_file) override {
    Record({"SetOptionsFile", {std::to_string(options_file)}});
    return options_file;
  }
  void SetOption(int32_t option, int32_t value) override {
    Record({"SetOption", {std::to_string(option), std::to_string(value)}});
  }
};

SimAgent& Agent() {
  static SimAgent agent;
  return agent;
}

}  // namespace

// Nothing is escaped, so a '|' inside an argument looks like a separator; an empty argument still
// adds its bar.
std::string AgentCall::Line() const {
  std::string line = method;
  for (const std::string& a : args) line += "|" + a;
  return line;
}

std::vector<AgentCall> CallLog() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().log;
}

void ClearCallLog() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().log.clear();
}

std::vector<std::string> CallLines() {
  std::vector<std::string> lines;
  // CallLog returns a copy, so the lock is already free while the lines are built.
  for (const AgentCall& c : CallLog())
    if (c.method != "Reserved1") lines.push_back(c.Line());
  return lines;
}

// A call already past Record's locked block still sleeps with the old settings.
void Reset() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().log.clear();
  S().no_object = false;
  S().status = StatusAnswer::kTrue;
  S().slow_ms = 0;
  S().begin_hook = nullptr;
  S().sleep = &SteadySleep;
}

void SetNoObject(bool on) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().no_object = on;
}

void SetStatusAnswer(StatusAnswer answer) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().status = answer;
}

void SetSlowCalls(uint32_t ms) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().slow_ms = ms;
}

void SetBeginDocumentHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().begin_hook = std::move(hook);
}

void UseSleep(SleepFn sleep) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Keeps the pointer non-null, which Record relies on when it calls it unchecked.
  S().sleep = sleep ? sleep : &SteadySleep;
}

}  // namespace vexa::sim::tavik

using vexa::TavikAgent;
using vexa::sim::tavik::Agent;

// The entry points. "Reserved1" hands out the object; the ten others are the
// same methods as plain functions on that one object.
TAVIK_EXPORT TavikAgent* Reserved1(int32_t layout) {
  bool refuse;
  {
    std::lock_guard<std::mutex> lock(vexa::sim::tavik::S().mutex);
    // Taken before Record, so a change made during its sleep does not affect this call.
    refuse = vexa::sim::tavik::S().no_object;
  }
  vexa::sim::tavik::Record({"Reserved1", {std::to_string(layout)}});
  // Comes after Record, so refused requests are logged too.
  if (refuse || layout != vexa::kTavikAgentLayout) return nullptr;
  return &Agent();
}
TAVIK_EXPORT void Initialize(const char* vendor, const char* family, const char* model) {
  Agent().Initialize(vendor, family, model);
}
TAVIK_EXPORT void SetSerialNumber(const char* serial) { Agent().SetSerialNumber(serial); }
TAVIK_EXPORT uint32_t GetStatus() { return Agent().GetStatus(); }
TAVIK_EXPORT void BeginDocument() { Agent().BeginDocument(); }
TAVIK_EXPORT void WriteData(const char* section, const char* key, const char* value) {
  Agent().WriteData(section, key, value);
}
TAVIK_EXPORT void EndDocument() { Agent().EndDocument(); }
TAVIK_EXPORT void ShutDown() { Agent().ShutDown(); }
TAVIK_EXPORT uint32_t TrackIsIdle() { return Agent().TrackIsIdle(); }
TAVIK_EXPORT int32_t SetOptionsFile(int32_t options_file) { return Agent().SetOptionsFile(options_file); }
#ifndef TAVIK_SIM_WITHOUT_SET_OPTION
// Leaving this out removes only the plain function; the object's method stays.
TAVIK_EXPORT void SetOption(int32_t option, int32_t value) { Agent().SetOption(option, value); }
#endif
