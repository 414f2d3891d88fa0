// Control interface of the simulated monitoring agent library.
//
// For tests only; the binding never calls it. The simulated library
// (libtavikscannerdll.so) exports the agent library's eleven entry points
// with C linkage; "Reserved1" hands out its one agent object
// (services/tavik_agent.h) and the ten others forward to that object. The
// agent keeps a log of every method call it receives (texts copied during
// the call) and, when $VEXA_SIM_AGENT_TRACE names a file, appends one line
// per call to it: the method name and each argument, separated by '|'
// ("WriteData|WorkstationID|ScannerAPIVersion|1611", "ShutDown").
//
// Every simulated fault is named here, off by default, and deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

#define TAVIKSIM_API __attribute__((visibility("default")))

namespace vexa::sim::tavik {

// One call the library received: the method (or entry-point) name and its
// arguments as texts (numbers in decimal, a null text as "(null)").
struct AgentCall {
  std::string method;
  std::vector<std::string> args;
  // The call as a trace line: method and arguments joined by '|'.
  TAVIKSIM_API std::string Line() const;
};

// Every call since the last Reset or ClearCallLog, "Reserved1" included.
TAVIKSIM_API std::vector<AgentCall> CallLog();
TAVIKSIM_API void ClearCallLog();
// The methods of the log only, as trace lines.
TAVIKSIM_API std::vector<std::string> CallLines();

// Clears the log and every fault; the sleep goes back to the steady clock.
TAVIKSIM_API void Reset();

// Fault: "Reserved1" hands out no object (it also refuses any layout value
// other than the one of services/tavik_agent.h, without this fault).
TAVIKSIM_API void SetNoObject(bool on);

// What GetStatus and TrackIsIdle answer: true (1, the default), false (0),
// or a word with a zero low byte and higher bits set (0x100), which a
// caller reading the whole word would take for true.
enum class StatusAnswer { kTrue, kFalse, kHighBitsOnly };
TAVIKSIM_API void SetStatusAnswer(StatusAnswer answer);

// Fault: every method sleeps this many milliseconds before it returns (0,
// the default, for none), on the sleep installed by UseSleep.
TAVIKSIM_API void SetSlowCalls(uint32_t ms);

// Fault: a hook that runs inside BeginDocument, after the call was logged
// (an empty function for none).
TAVIKSIM_API void SetBeginDocumentHook(std::function<void()> hook);

// The sleep of the slow-call fault; null goes back to the steady clock.
// FollowPlatformClock installs the system's platform sleep, so its speed
// factor also speeds the agent up.
using SleepFn = void (*)(uint32_t ms);
TAVIKSIM_API void UseSleep(SleepFn sleep);
inline void FollowPlatformClock() { UseSleep(&vexa::platform::Sleep); }

}  // namespace vexa::sim::tavik
