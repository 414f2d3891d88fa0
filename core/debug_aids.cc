#include "core/debug_aids.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"

namespace vexa {
namespace {

// The calibration window, in milliseconds of tick-count time.
constexpr uint32_t kCalibrationMs = 500;

uint32_t Tick() {
  const DebugTickSource source = GetDebugAidsState().tickCount.load();
  return source != nullptr ? source() : platform::TickCount();
}

// Opens a dump file of the current folder for appending, creating it when
// missing; symlinks are never followed.
int OpenDumpFile(const char* name) {
  return ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Writes all n bytes; false when a write fails or falls short.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

DebugAidsState& GetDebugAidsState() {
  static DebugAidsState state;
  return state;
}

uint32_t CalibratedDelay(int32_t calibrate, int32_t n) {
  DebugAidsState& s = GetDebugAidsState();
  if (calibrate != 0) {
    // Start on a change of the tick count, so that the window is whole.
    const uint32_t first = Tick();
    uint32_t start;
    do {
      start = Tick();
    } while (start == first);
    uint64_t count = 1;  // the query that saw the change
    while (static_cast<uint32_t>(Tick() - start) < kCalibrationMs) ++count;
    uint64_t perMs = count / kCalibrationMs;
    if (perMs < 1) perMs = 1;
    if (perMs > UINT32_MAX) perMs = UINT32_MAX;
    s.iCallsPerMs.store(static_cast<uint32_t>(perMs));
    return static_cast<uint32_t>(perMs);
  }
  const uint64_t perMs = s.iCallsPerMs.load();
  const uint64_t queries = n > 0 ? static_cast<uint64_t>(n) * perMs : 0;
  if (queries == 0) return Tick();
  uint32_t now = 0;
  for (uint64_t i = 0; i < queries; ++i) now = Tick();
  return now;
}

int32_t AppendDebugDump(const void* data, int32_t n) {
  if (n < 0 || (data == nullptr && n > 0)) return 0;
  const int fd = OpenDumpFile("debug.dat");
  if (fd < 0) return 0;
  const bool written = WriteAll(fd, static_cast<const char*>(data), static_cast<size_t>(n));
  ::close(fd);
  return written ? 1 : 0;
}

int32_t AppendKwiDebugDump(char* text, int32_t n, int32_t status, size_t room) {
  if (text == nullptr || n < 0 || static_cast<size_t>(n) >= room) return 0;
  // The tick count as the system prints it with %ld: a signed 32-bit number.
  char stamp[80];
  const int len = std::snprintf(stamp, sizeof stamp, "B iStatus = %d  dwTime0 = %ld\n", static_cast<int>(status),
                                static_cast<long>(static_cast<int32_t>(Tick())));
  if (len < 0 || static_cast<size_t>(len) >= room - static_cast<size_t>(n)) return 0;
  std::memcpy(text + n, stamp, static_cast<size_t>(len) + 1);

  const size_t length = ::strnlen(text, room);
  // A text file: LF becomes CR LF, as the system's text mode writes it.
  std::string out;
  out.reserve(length + length / 16 + 2);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') out.push_back('\r');
    out.push_back(text[i]);
  }
  const int fd = OpenDumpFile("kwidebug.dat");
  if (fd < 0) return 0;
  const bool written = WriteAll(fd, out.data(), out.size());
  ::close(fd);
  return written ? 1 : 0;
}

}  // namespace vexa
