/*
 * Answers where files go and how large the log may grow by reading environment variables on each
 * call, with a fallback when a variable is missing or empty. Nothing is cached, so a change to the
 * environment takes effect at the next call.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexa::platform {

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  if (env && *env) {
    std::string dir(env);
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  std::string dir = "/tmp/vexa-" + std::to_string(static_cast<unsigned long>(getuid()));
  // An existing entry is accepted here only so that the checks below can judge it. They use lstat,
  // which reports a symlink itself and not its target.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return std::string();
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::string();
  // Any permission for group or others refuses the folder: 0755 & 0077 is 0055, so the result is
  // empty.
  if ((st.st_mode & 0077) != 0) return std::string();
  return dir + '/';
}

std::string WindowsFolder() {
  const char* env = std::getenv("VEXA_WINDIR");
  if (env && *env) return std::string(env);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/vexa";
}

std::string SystemName(const std::string& name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

uint64_t LogMaxBytes() {
  const char* env = std::getenv("VEXA_LOG_MAX_BYTES");
  if (env == nullptr || *env == '\0') return kDefaultLogMaxBytes;
  uint64_t value = 0;
  for (const char* p = env; *p; ++p) {
    if (*p < '0' || *p > '9') return kDefaultLogMaxBytes;
    unsigned digit = static_cast<unsigned>(*p - '0');
    // Tests before multiplying, so value never wraps. At 1844674407370955161 a next digit 5 still
    // fits and gives UINT64_MAX, while a 6 lowers the limit to 1844674407370955160 and the default
    // is returned.
    if (value > (UINT64_MAX - digit) / 10) return kDefaultLogMaxBytes;
    value = value * 10 + digit;
  }
  return value == 0 ? kDefaultLogMaxBytes : value;
}

void OutputDebugString(const char* text) {
  if (!text) return;
  const char* env = std::getenv("VEXA_DEBUG_OUTPUT");
  // Only presence counts, so an empty value also turns the output on.
  if (!env) return;
  // Debugger viewers show each message on a line of its own; on a terminal
  // the line end has to be added.
  std::fputs(text, stderr);
  size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
}

}  // namespace vexa::platform
