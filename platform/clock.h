// Tick count and sleep: the system's GetTickCount and Sleep.
//
// TickCount() is milliseconds of the monotonic clock as an unsigned 32-bit
// count that wraps like the system's. A speed factor (1 by default) makes the
// tick count advance that many times faster and every Sleep() that many times
// shorter, together, so that the system's long waits and time-outs keep their
// logic but run in milliseconds in tests.
#pragma once

#include <cstdint>

namespace vexa::platform {

// Milliseconds since an arbitrary start, scaled by the speed factor.
uint32_t TickCount();

// Sleeps for ms milliseconds of tick-count time (ms / speed of real time).
// Sleep(0) yields.
void Sleep(uint32_t ms);

// Sets the speed factor (at least 1). Tests only.
void SetClockSpeed(uint32_t factor);
uint32_t ClockSpeed();

}  // namespace vexa::platform
