// Minimal log until the full writer lands: every line goes to the debugger
// output only.
#include "api/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/clock.h"
#include "platform/folders.h"

namespace vexa {
namespace {
// Unsigned, with 2 as the initial level; callers compare it with 1, 2 or 3 before they build a
// line.
std::atomic<uint32_t> g_level{2};
std::atomic<int32_t> g_file{0};
}  // namespace

void LogMessage(const char* text) {
  char line[400];
  // At most 399 characters fit. A tick count of up to eight digits takes 8 places and the
  // separator 4, so 387 remain for the text. Null text leaves just the stamp.
  std::snprintf(line, sizeof line, "%8d -- %s", static_cast<int>(platform::TickCount()), text ? text : "");
  LogWrite(line);
}

void LogPrintf(const char* format, ...) {
  // Longer output is cut here to 399 characters, and LogMessage cuts again to fit its stamp.
  char text[400];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  LogMessage(text);
}

void LogWrite(const char* line) { platform::OutputDebugString(line); }
void MicrVerifyLog(const char*) {}
uint32_t LogLevel() { return g_level.load(); }
void SetLogLevel(uint32_t level) { g_level.store(level); }
int32_t LogFileSwitch() { return g_file.load(); }
void SetLogFileSwitch(int32_t value) { g_file.store(value); }

}  // namespace vexa
