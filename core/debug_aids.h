// Debugging aids beside the log: a busy delay calibrated against the tick
// count, and two dump writers that append to files of the current folder
// ("debug.dat" raw, "kwidebug.dat" as a text file). Nothing in the system
// calls them; they are there for a developer who needs a short spin or a
// dump of a buffer while chasing a device or decoder fault.
//
// The dump files are opened for every call and closed again, created when
// missing (mode 0600), never through a symlink. They are not guarded
// against concurrent writers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vexa {

// CalibratedDelay(calibrate, n)
//
// calibrate != 0: waits for the tick count to change, then counts the
// tick-count queries made while it moves through the next 500 milliseconds
// (the query that saw the change included), stores that count / 500, at
// least 1, as the queries per millisecond and returns it. n is not used.
//
// calibrate == 0: makes n x (the stored queries per millisecond)
// tick-count queries, about n milliseconds on the machine it was
// calibrated on, and returns the tick count the last query gave. Without a
// calibration, or for n <= 0, it makes a single query and returns it.
//
// Notes:
//   1. A spin, not a sleep: it holds the processor the whole time, and its
//      length follows the speed of the tick-count query, not the clock. For
//      a wait, use platform::Sleep.
//   2. Calibrating takes 500 ms of tick-count time (shorter under the
//      clock's test speed factor).
uint32_t CalibratedDelay(int32_t calibrate, int32_t n);

// AppendDebugDump(data, n)
//
// Appends the n bytes at data, as they are, to "debug.dat" in the current
// folder (created when missing).
//
// Returns 1 when all n bytes were written (n = 0 only creates the file);
// 0, writing nothing, for n < 0 or no data, and 0 when the file cannot be
// opened or a write falls short.
int32_t AppendDebugDump(const void* data, int32_t n);

// AppendKwiDebugDump(text, n, status, room)
//
// Writes "B iStatus = %d  dwTime0 = %ld\n" (status, the tick count as a
// signed 32-bit number) with its terminator into the caller's text buffer
// at position n, then appends the whole text, up to its terminator, to
// "kwidebug.dat" in the current folder (created when missing). The file is
// a text file: every line end of the text is written as CR LF.
//
// room is the size of the caller's buffer in bytes. The stamp is written
// only when it fits whole behind position n, terminator included.
//
// Returns 1 when the text was appended; 0, changing nothing, for no text,
// n < 0 or a stamp that does not fit the room; 0 when the file cannot be
// opened or a write falls short (the buffer then holds the stamp).
int32_t AppendKwiDebugDump(char* text, int32_t n, int32_t status, size_t room);

// The aids' state: the stored calibration and the tick source they query.
using DebugTickSource = uint32_t (*)();
struct DebugAidsState {
  std::atomic<uint32_t> iCallsPerMs{0};  // 0: not calibrated
  std::atomic<DebugTickSource> tickCount{nullptr};  // nullptr: platform::TickCount; tests count queries
};
DebugAidsState& GetDebugAidsState();

}  // namespace vexa
