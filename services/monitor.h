// The remote-monitoring layer: the record log and the monitoring agent.
//
// The record log is a size-capped text file of one-line, pipe-delimited
// records: I at start-up, E per reported error, D per finished document, S
// per special-document match, Q at shut-down. Every field ends in '|'; a
// record is cut to 510 characters and ends with CR LF. Which records are
// written, and in which form, follows the monitoring mode (parameter 186,
// read afresh for every record):
//
//   record  written when the mode                          form
//   I       is 1, 2 or 3                                   serial first
//   I       is below 1 or above 3 and has the bit 4        time first
//   E       is 1 or 2                                      without time
//   E       is 3, or has the bit 4                         with time
//   D       is 1, 2 or 3                                   without time; code-line
//                                                          texts only in mode 2
//   D       is below 1 or above 3 and has the bit 4        with time and tail; texts
//                                                          when the mode has the bit 2
//   S       is 4 or more                                   with time
//   Q       is non-zero and has the bit 4                  with time; the log stays open
//   "EXIT"  is non-zero without the bit 4                  closes the log
//
// The time group is six fields of the local time (platform::LocalTime):
// year, month, day, hour, minute, second ("%04d|%02d|%02d|%02d|%02d|%02d").
//
// The log's file: in modes below 4 "vexaapi.txt" in the temporary folder;
// in modes of 4 and more (forced when $BRINDLE_HOME exists) the value of
// "Log Output Path=" in the partner host's settings file
// "$BRINDLE_HOME/../NyrHwlOrvanta/settings.ini", with ".log" added, else
// "OVX_RM.log" in the temporary folder. The file opens with the first record
// and stays open; it is never opened through a symlink, and each record is
// written with one write and committed (fsync) at once. When it opens and is
// longer than the cap (parameter 188, bytes; 0 or less for none), it is cut
// to its last cap bytes from the first I record that begins a line (empty
// when there is none); the cut tail goes to a temporary file in the same
// folder that is renamed over the log, so a crash leaves the old log or the
// new one, never neither.
//
// The agent (services/tavik_dll.h) receives the same events as named
// properties while the agent-active flag is set: from a TavikLoad that bound
// it ("Tavik Enable", parameter 182) to TavikExit. A record is committed
// before the agent hears of it.
//
// Called from the API's calling thread; the log and the flag are guarded
// all the same (a mutex and an atomic), and no agent call is made while the
// log's lock is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vexa/quality.h"

namespace vexa {

// Starts the layer: chooses the log's file, writes the I record, and with
// "Tavik Enable" set binds the agent library ("Tavik Path", string
// parameter 177, used as given; empty for the default library) and greets
// the agent. 1 when the agent is not enabled, 2 when its library could not
// be bound ("TavikLoad FAILED" is logged; the record log goes on), 0 when
// it was bound.
int32_t TavikLoad();

// Sends ShutDown to an active agent and clears the flag; writes the Q
// record, or closes the log, by the mode. 0.
int32_t TavikExit();

// A failed scan. code: the API status (-212, feeder empty, leaves no trace);
// codeLine: the final code line, passed with a double feed (-217), or null.
// 0.
int32_t TavikReportError(int32_t code, const char* codeLine);

// A finished document. docStatus: its quality results (null counts as all
// zero); quality: its quality score; threshold: the threshold or contrast
// of the front image; ocrLine and ocrConfidence: the optical code line and
// its confidence digits; deviceLine: the scanner's code line; finalLine: the
// final code line (null texts count as empty); endorsementScore: the rear
// endorsement count times 10, or 99; correctionFlags: what was done to the
// document. 0.
int32_t TavikReportDocument(const DocStatus* docStatus, int32_t quality, int32_t threshold,
                            const char* ocrLine, const char* ocrConfidence, const char* deviceLine,
                            const char* finalLine, int32_t endorsementScore, int32_t correctionFlags);

// A document that matched a special-document entry: its Threshold, Min,
// Contrast and Options values. Logged; an S record in modes of 4 and more.
// 0.
int32_t TavikReportSpecialDoc(int32_t threshold, int32_t minimum, int32_t contrast, int32_t options);

// Appends one record (cut to 510 characters, CR LF added), or closes the
// log for the text "EXIT". A record that cannot be written is dropped; the
// next one tries again. Null is ignored.
void TavikLogWrite(const char* text);

// The version number of the first-generation device library file,
// "libQv6Dll.so" in the current folder, from the "FileVersion" text of its
// version resource (4.9.2.1 gives 49201); 0 when the file cannot be read or
// holds no version.
int32_t GetDeviceLibraryFileVersion();

// Logs "Data %s--%s--%s" (a trace aid; the line is cut to 255 characters;
// null texts show as "(null)").
void TavikLogData(const char* a, const char* b, const char* c);

// The file the record log writes to, as the last TavikLoad chose it.
std::string TavikRecordLogPath();

// True while the agent is active.
bool TavikAgentActive();

// True while the record log's file is open.
bool TavikRecordLogOpen();

// The readers of outside data, for the tests and the fuzz target.
//
// FindPartnerLogPath: the value of the key "Log Output Path=" in the first
// bytes of the partner host's settings file (at most 511 of them; the text
// ends at the first zero byte): the key is looked for at each position
// below 490, and the value is the run of bytes after it up to the first
// byte of 0x20 or less or 0x80 or more, or the end of the text. Empty when
// the key is missing or its value is empty.
inline constexpr size_t kPartnerSettingsRead = 511;
std::string FindPartnerLogPath(const char* text, size_t size);

// ScanFileVersion: the version number in a library file's bytes: at each
// even offset, the UTF-16LE key "FileVersion" (the low bytes of its eleven
// characters, at every second byte); 26 bytes after the key's start, every
// second byte, the first three decimal digits give v and the next one d,
// and the result is v * 100 + d. The first key whose v is not 0 and whose
// four digits lie within the bytes gives the result; 0 when none does.
int32_t ScanFileVersion(const uint8_t* data, size_t size);

// TrimKeepOffset: where a log cut to its tail begins: the offset in tail of
// the first 'I' that begins a line (the first byte begins one when
// first_begins_line is true, that is when the byte before the tail is a line
// end); size when there is none.
size_t TrimKeepOffset(const char* tail, size_t size, bool first_begins_line);

namespace internal {
// Closes the log, clears the path and the agent-active flag, as in a new
// process. Tests only.
void ResetMonitor();
}  // namespace internal

}  // namespace vexa
