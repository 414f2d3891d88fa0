#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace vexa::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct ClockState {
  // The tick count is kept continuous across a change of speed: the base
  // tick and the real time at which the current speed took effect.
  std::mutex mutex;
  uint64_t base_tick = 0;
  int64_t base_real_us = 0;
  uint32_t speed = 1;
};

ClockState& State() {
  static ClockState state;
  return state;
}

int64_t RealMicros() {
  static const Clock::time_point start = Clock::now();
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// Caller holds the mutex.
uint64_t TicksNowLocked(ClockState& s) {
  int64_t elapsed_us = RealMicros() - s.base_real_us;
  if (elapsed_us < 0) elapsed_us = 0;
  return s.base_tick + static_cast<uint64_t>(elapsed_us) * s.speed / 1000;
}

}  // namespace

uint32_t TickCount() {
  // Start well above zero: the system treats a tick of 0 as "never".
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<uint32_t>(TicksNowLocked(s) + 10000);
}

void Sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  uint32_t speed = ClockSpeed();
  uint64_t us = static_cast<uint64_t>(ms) * 1000 / speed;
  if (us == 0) us = 1;
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void SetClockSpeed(uint32_t factor) {
  if (factor < 1) factor = 1;
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  uint64_t now_tick = TicksNowLocked(s);
  s.base_real_us = RealMicros();
  s.base_tick = now_tick;
  s.speed = factor;
}

uint32_t ClockSpeed() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.speed;
}

}  // namespace vexa::platform
