// The common log of the system.
//
// LogMessage stamps a text with the tick count ("%8d -- %s") and hands it to
// LogWrite, which passes every line to the debug sink (funcDebugMessage: the
// user callback for event -1, or the debugger output) and, while file logging
// (parameter 166) is at least 1, appends it to "vexaapi.log" in the temporary
// folder, cut to 400 characters and ended with CR LF. Callers decide what to
// log by comparing LogLevel() (parameter 165) with 1 (entry points), 2 (paths,
// versions, steps) or 3 (detailed traces); the writers never look at it.
//
// The log file is bounded: a line that would take it past
// platform::LogMaxBytes() (64 MiB unless $VEXA_LOG_MAX_BYTES says otherwise)
// first turns it over: the file is renamed "vexaapi.log.1", replacing an
// older one, and a new "vexaapi.log" is started for the line. So a caller
// that loops over bad input, each refusal logging a line, uses at most twice
// the limit on disk (a line longer than the limit gets a file of its own).
// The limit is read each time the file is opened. Neither the log file nor
// its ".1" name is ever followed as a symlink.
//
// LogWrite is called from the API thread, pipeline workers and device
// callback threads. One busy flag serialises the use of the log file: a
// writer that finds it taken sleeps 1 ms up to 100 times and then leaves the
// file out (the line still reached the sink). The turnover happens under the
// same flag, so every line that reaches the file lands in exactly one of the
// two files, in the order the writers took the flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vexa {

// Stamps text with the tick count and writes it. Text is never a format.
// The stamped line is at most 399 characters; a longer text is cut.
void LogMessage(const char* text);

// Formats like printf into a line and passes it to LogMessage. Texts from
// outside (file names, settings, code lines) go in as "%s" arguments.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one finished line without a stamp. The line "EXIT" is written and
// then closes the log file; the next line opens it again for appending.
void LogWrite(const char* line);

// Appends "%8ld %s" and CR LF (tick count, text) to "vexaapi.log" in the
// current folder, opening and closing the file for the one line. Its callers
// call it when parameter 117 has the bit of value 2 set.
void MicrVerifyLog(const char* text);

// The log level, parameter 165 (unsigned; initial value 2).
uint32_t LogLevel();
void SetLogLevel(uint32_t level);

// The file-logging switch, parameter 166 (initial value 0). Switching it off
// does not close the file; lines stop reaching it.
int32_t LogFileSwitch();
void SetLogFileSwitch(int32_t value);

// The log writer's state, for this folder and its tests.
struct LogState {
  std::atomic<uint32_t> iLogLevel{2};
  std::atomic<int32_t> iLogFile{0};  // the file-logging switch
  std::atomic<bool> bBusy{false};    // held while a writer owns the file
  // The open log file; these are only touched under bBusy. fd is -1 while the
  // file is closed; path, size and limit are set each time it is opened.
  int fd = -1;
  std::string path;        // the name it was opened under
  uint64_t size = 0;       // its length in bytes
  uint64_t max_bytes = 0;  // the turnover limit, platform::LogMaxBytes()
};
LogState& GetLogState();

// The maximum number of characters of a line that reach the log file.
inline constexpr int kLogLineMax = 400;

}  // namespace vexa
