// The common log of the system.
//
// LogMessage stamps a text with the tick count ("%8d -- %s") and hands it to
// LogWrite, which passes every line to the debug sink (the user callback for
// event -1, or the debugger output) and, while file logging (parameter 166)
// is at least 1, appends it to "vexaapi.log" in the temporary folder.
// Callers decide what to log by comparing LogLevel() (parameter 165) with
// 1 (entry points), 2 (paths, versions, steps) or 3 (detailed traces).
#pragma once

#include <cstdint>

namespace vexa {

// Stamps text with the tick count and writes it. Text is never a format.
void LogMessage(const char* text);

// Formats like printf into a line and passes it to LogMessage. Texts from
// outside (file names, settings, code lines) go in as "%s" arguments.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one finished line without a stamp ("EXIT" closes the log file).
void LogWrite(const char* line);

// Appends "%8ld %s" with CR LF to "vexaapi.log" in the current folder.
void MicrVerifyLog(const char* text);

// The log level, parameter 165 (unsigned; initial value 2).
uint32_t LogLevel();
void SetLogLevel(uint32_t level);

// The file-logging switch, parameter 166 (initial value 0).
int32_t LogFileSwitch();
void SetLogFileSwitch(int32_t value);

}  // namespace vexa
