#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// Writes all n bytes unless the system refuses; the number written.
size_t WriteAll(int fd, const char* data, size_t n) {
  size_t written = 0;
  while (written < n) {
    ssize_t w = ::write(fd, data + written, n - written);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;  // write errors are not reported
    }
    written += static_cast<size_t>(w);
  }
  return written;
}

// "vexaapi.log" in the temporary folder, or "./vexaapi.log" without one.
std::string LogFilePath() {
  std::string folder = platform::TempFolder();
  if (folder.empty()) return "./vexaapi.log";
  if (folder.back() != '/') folder += '/';
  return folder + "vexaapi.log";
}

// Opens the log file under path and notes its length and the turnover limit
// in force. Under the busy flag.
void OpenLog(LogState& s, const std::string& path) {
  s.fd = OpenLogFile(path);
  if (s.fd < 0) return;
  struct stat st;
  s.size = ::fstat(s.fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  s.max_bytes = platform::LogMaxBytes();
  s.path = path;
}

void CloseLog(LogState& s) {
  ::close(s.fd);
  s.fd = -1;
}

// Turns the open log file over: it is renamed with ".1" and a new file is
// opened under its name. rename() replaces an older ".1" file and neither
// follows a symlink of either name (one planted at ".1" is replaced, not
// written through); the new file is opened like the first. When either step
// fails the file is left closed: the line does not reach the file and the
// next line tries again, so the limit holds even then. Under the busy flag,
// so no other writer's line can fall between the two files.
void TurnOver(LogState& s) {
  const std::string path = s.path;
  const bool renamed = ::rename(path.c_str(), (path + ".1").c_str()) == 0;
  CloseLog(s);
  if (renamed) OpenLog(s, path);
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

  if (s.fd < 0) OpenLog(s, LogFilePath());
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
    // A line that would take a non-empty file past the limit goes into a new
    // one.
    if (s.size > 0 && s.size + n > s.max_bytes) TurnOver(s);
    if (s.fd >= 0) {
      s.size += WriteAll(s.fd, out, n);
      if (std::strcmp(line, "EXIT") == 0) CloseLog(s);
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
