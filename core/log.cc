#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/callback_table.h"
#include "platform/clock.h"
#include "platform/folders.h"

namespace vexa {
namespace {

// How long a writer waits for the busy flag: 100 sleeps of 1 ms.
constexpr int kBusyWaits = 100;

bool TakeBusy(LogState& s) {
  if (!s.bBusy.exchange(true, std::memory_order_acquire)) return true;
  for (int i = 0; i < kBusyWaits; ++i) {
    platform::Sleep(1);
    if (!s.bBusy.exchange(true, std::memory_order_acquire)) return true;
  }
  return false;
}

// Opens a log file for appending; creates it (truncated) when that fails.
// Symlinks are never followed, so nobody can point the log elsewhere.
int OpenLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd;
}

void WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // write errors are not reported
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

LogState& GetLogState() {
  static LogState state;
  return state;
}

void LogMessage(const char* text) {
  // "%8d -- %s" into a 400-byte line; a text that does not fit is cut.
  char line[kLogLineMax];
  int n = std::snprintf(line, sizeof line, "%8d -- ", static_cast<int32_t>(platform::TickCount()));
  size_t used = n < 0 ? 0 : static_cast<size_t>(n);
  size_t room = sizeof line - 1 - used;
  size_t len = text ? std::strlen(text) : 0;
  if (len > room) len = room;
  if (len > 0) std::memcpy(line + used, text, len);
  line[used + len] = '\0';
  LogWrite(line);
}

void LogPrintf(const char* format, ...) {
  char text[kLogLineMax];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  LogMessage(text);
}

void LogWrite(const char* line) {
  if (line == nullptr) line = "";
  funcDebugMessage(line);

  LogState& s = GetLogState();
  if (s.iLogFile.load() < 1) return;
  if (!TakeBusy(s)) return;

  if (s.fd < 0) {
    std::string folder = platform::TempFolder();
    std::string path;
    if (folder.empty()) {
      path = "./vexaapi.log";
    } else {
      path = folder;
      if (path.back() != '/') path += '/';
      path += "vexaapi.log";
    }
    s.fd = OpenLogFile(path);
  }
  if (s.fd >= 0) {
    // The text, cut to its first 400 characters, then CR LF. Written in one
    // call without a buffer of our own, so the line is with the system at
    // once.
    char out[kLogLineMax + 3];
    size_t n = std::strlen(line);
    if (n > static_cast<size_t>(kLogLineMax)) n = kLogLineMax;
    std::memcpy(out, line, n);
    out[n++] = '\r';
    out[n++] = '\n';
    WriteAll(s.fd, out, n);
    if (std::strcmp(line, "EXIT") == 0) {
      ::close(s.fd);
      s.fd = -1;
    }
  }
  s.bBusy.store(false, std::memory_order_release);
}

void MicrVerifyLog(const char* text) {
  int fd = OpenLogFile("vexaapi.log");
  if (fd < 0) return;
  char line[512];
  int len = std::snprintf(line, sizeof line, "%8ld %s\n", static_cast<long>(static_cast<int32_t>(platform::TickCount())),
                          text ? text : "");
  if (len < 0) len = 0;
  if (len >= static_cast<int>(sizeof line)) {
    // A cut line still ends with its line end.
    len = sizeof line - 1;
    line[len - 1] = '\n';
  }
  // The file is a text file: every line end is CR LF, as the system writes it.
  char out[2 * sizeof line];
  size_t n = 0;
  for (int i = 0; i < len; ++i) {
    if (line[i] == '\n') out[n++] = '\r';
    out[n++] = line[i];
  }
  WriteAll(fd, out, n);
  ::close(fd);
}

uint32_t LogLevel() { return GetLogState().iLogLevel.load(); }
void SetLogLevel(uint32_t level) { GetLogState().iLogLevel.store(level); }
int32_t LogFileSwitch() { return GetLogState().iLogFile.load(); }
void SetLogFileSwitch(int32_t value) { GetLogState().iLogFile.store(value); }

}  // namespace vexa
