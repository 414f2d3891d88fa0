#include "services/monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/params.h"
#include "platform/folders.h"
#include "platform/local_time.h"
#include "services/api_errors.h"
#include "services/monitor_calls.h"
#include "services/tavik_dll.h"
#include "vexa/params.h"

namespace vexa {
namespace {

// The longest record; longer text is cut.
constexpr size_t kRecordMax = 510;
// The room of the texts the scanner queries fill.
constexpr size_t kTextRoom = 256;

// The layer's state: one instance for the process.
struct MonitorState {
  std::mutex mutex;        // guards szLogPath and iLogFd
  std::string szLogPath;   // chosen by TavikLoad; empty before it
  int iLogFd = -1;         // the open record log, or -1
  // Atomic because the report calls read it without the mutex.
  std::atomic<bool> bAgentActive{false};
};

// Built at the first call, which the language makes safe between threads, so no order of static
// initialization matters.
MonitorState& M() {
  static MonitorState state;
  return state;
}

bool LogOn() { return LogLevel() >= 1; }
// Level 2 adds lines for reported errors, special documents and documents with defects to the load
// and exit lines of level 1.
bool LogSteps() { return LogLevel() >= 2; }

// ---- modes -------------------------------------------------------------

int32_t Mode() { return VEXAGetParam(186); }
bool InShortModes(int32_t mode) { return mode >= 1 && mode <= 3; }
bool Bit4(int32_t mode) { return (mode & 4) != 0; }
// The I and D records' time-first form.
bool TimeFirst(int32_t mode) { return !InShortModes(mode) && Bit4(mode); }

// ---- text helpers ------------------------------------------------------

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf answers the length the whole text would have had, so the count is held to 63 to stay
  // inside the buffer. A negative answer means an error and gives an empty string.
  return n < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

std::string Num(int64_t value) { return std::to_string(value); }

// Callers may pass null texts, and building a std::string from null is undefined.
const char* OrEmpty(const char* text) { return text ? text : ""; }

// "%04d|%02d|%02d|%02d|%02d|%02d" of the local time now.
std::string TimeGroup() {
  // One reading of the clock serves all six fields, so they cannot straddle a change of second.
  const platform::LocalDateTime t = platform::LocalTime();
  return Format("%04d|%02d|%02d|%02d|%02d|%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

size_t CountOf(const char* text, char c) {
  size_t n = 0;
  for (const char* p = OrEmpty(text); *p; ++p)
    if (*p == c) ++n;
  return n;
}

// Cells that are not blank.
size_t NonBlank(const char* text) {
  size_t n = 0;
  for (const char* p = OrEmpty(text); *p; ++p)
    if (*p != ' ') ++n;
  return n;
}

// The optical cells and their confidence digits, counted over the shorter
// of the two texts.
struct OcrCounts {
  int64_t record_high = 0;  // non-blank cells with a digit above '1'
  int64_t record_low = 0;   // cells with a digit of '1' or lower, blanks included
  int64_t agent_high = 0;   // non-blank cells with a digit of '3' or higher
  int64_t agent_low = 0;    // non-blank cells with a digit below '3'
};

// For line "12 4" and digits "9113", record_high is 2 (first and last cell), record_low 2 (the '2'
// and the blank), agent_high 2 and agent_low 1. A blank with a digit above '1' is counted nowhere.
OcrCounts CountOcr(const char* line, const char* confidence) {
  OcrCounts c;
  const char* l = OrEmpty(line);
  const char* q = OrEmpty(confidence);
  for (size_t i = 0; l[i] != '\0' && q[i] != '\0'; ++i) {
    const bool blank = l[i] == ' ';
    if (!blank && q[i] > '1') ++c.record_high;
    if (q[i] <= '1') ++c.record_low;
    if (!blank && q[i] >= '3') ++c.agent_high;
    if (!blank && q[i] < '3') ++c.agent_low;
  }
  return c;
}

// ---- the record log file ---------------------------------------------

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a result of 0 counts as failure, or the loop might never end.
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAllAt(int fd, char* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // End of file before size bytes is a failure too, so a file that shrank after its size was
    // taken is not used half read.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// "a.log" gives ".", "/a.log" gives "/" and "/t/a.log" gives "/t".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Cuts a log longer than cap to its tail from the first I record that
// begins a line. The tail is written to a new file of the same folder and
// renamed over the log. Without memory, or on any failure, the log stays as
// it is.
void TrimRecordLog(const std::string& path, int64_t cap) {
  // A cap of 0 or less turns trimming off.
  if (cap <= 0) return;
  const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return;
  struct stat st;
  // Past this test the file has at least cap + 1 bytes, so the read offset below cannot be
  // negative.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= cap) {
    ::close(in);
    return;
  }
  // The tail and the one byte before it, which tells whether the tail's
  // first byte begins a line.
  const uint64_t room = static_cast<uint64_t>(cap) + 1;
  std::vector<char> tail;
  try {
    tail.resize(room);
  } catch (const std::bad_alloc&) {
    ::close(in);
    return;
  }
  const bool read = ReadAllAt(in, tail.data(), room, st.st_size - static_cast<off_t>(room));
  ::close(in);
  if (!read) return;
  // With cap 10 and a file of 25 bytes, room is 11 and reading starts at offset 14: tail[0] is
  // byte 14 and the tail proper is bytes 15 to 24. Hence the + 1 wherever the tail's text is used.
  const size_t keep = TrimKeepOffset(tail.data() + 1, static_cast<size_t>(cap), tail[0] == '\n');

  // The temporary file must be in the log's own folder, since rename does not work across file
  // systems. mkstemp puts the real name in place of the X's.
  std::string temp = path + ".XXXXXX";
  const int out = ::mkstemp(temp.data());
  if (out < 0) return;
  const size_t size = static_cast<size_t>(cap) - keep;
  // Flushed before the rename, so the log's name does not come to stand for content that is not
  // yet on disk.
  bool ok = WriteAll(out, tail.data() + 1 + keep, size) && ::fsync(out) == 0;
  // close stands first in the expression so that it runs even when the write has failed.
  ok = (::close(out) == 0) && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return;
  }
  // Flushing the folder makes the rename itself lasting. A failure here is ignored because the log
  // is already replaced.
  const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Opens the log for appending (creating it), after the cap's trim.
// Holds M().mutex.
void OpenRecordLogLocked() {
  if (M().szLogPath.empty()) return;
  // Trimming must come before the open: it puts a new file under the name, and a descriptor opened
  // earlier would go on writing to the old one. A log that stays open is therefore not trimmed as
  // it grows.
  TrimRecordLog(M().szLogPath, VEXAGetParam(188));
  M().iLogFd = ::open(M().szLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// ---- path choice -------------------------------------------------------

std::string TempFolderOr(const std::string& fallback_folder) {
  const std::string temp = platform::TempFolder();
  return temp.empty() ? fallback_folder : temp;
}

// The partner host's log, or empty when it names none.
std::string PartnerLogPath() {
  funcDebugMessage("Setting up Nyrdale Log File");
  const char* home = std::getenv("BRINDLE_HOME");
  if (home == nullptr) {
    funcDebugMessage("BRINDLE_HOME is NULL, Reverting back to OVX_RM.log");
    return std::string();
  }
  // With BRINDLE_HOME as /a/b this is /a/b/../NyrHwlOrvanta/settings.ini, a folder beside the home
  // folder.
  const std::string settings = std::string(home) + "/../NyrHwlOrvanta/settings.ini";
  funcDebugMessage("Nyrdale Mode");
  funcDebugMessage(settings.c_str());
  std::FILE* f = std::fopen(settings.c_str(), "rb");
  if (f == nullptr) {
    funcDebugMessage("Could Not Open settings.ini");
    return std::string();
  }
  char text[kPartnerSettingsRead];
  // The text gets no terminator, so its length n has to go along with it.
  const size_t n = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  const std::string value = FindPartnerLogPath(text, n);
  // Without this an empty value would give a log named just ".log".
  if (value.empty()) return std::string();
  const std::string path = value + ".log";
  funcDebugMessage(path.c_str());
  return path;
}

// The record log's file for the mode.
std::string ChooseRecordLogPath(int32_t mode) {
  if (mode < 4) {
    // The system's "c:\temp\vexaapi.txt" (mode 3) and "vexaapi.txt" of the
    // temporary folder are both the user's own temporary folder here; with
    // none, the system's "c:\vexaapi.txt" is the user's Windows folder.
    return TempFolderOr(platform::WindowsFolder() + "/") + "vexaapi.txt";
  }
  std::string path = PartnerLogPath();
  if (path.empty()) {
    // Folder and name are joined without a separator, so each folder text must end with its own.
    path = TempFolderOr(platform::SystemName(".\\")) + "OVX_RM.log";
    funcDebugMessage(path.c_str());
  }
  return path;
}

// ---- the scanner's texts -----------------------------------------------

struct ScannerTexts {
  char serial[kTextRoom] = {};
  int32_t documents = 0;
  char vendor[kTextRoom] = {};
  char product[kTextRoom] = {};
  char release[kTextRoom] = {};
};

ScannerTexts QueryScanner() {
  ScannerTexts t;
  MonitorCalls& calls = GetMonitorCalls();
  int32_t run_time = 0;
  // An entry of the call table may be null; its fields then keep their initial empty text and 0.
  // The run time is asked for only because the call has a place for it.
  if (calls.GetScannerSerialNumber) calls.GetScannerSerialNumber(t.serial, &t.documents, &run_time);
  uint8_t adapter = 0, target = 0;
  if (calls.GetScannerInfo) calls.GetScannerInfo(&adapter, &target, t.vendor, t.product, t.release, 0);
  // A query that fills all 256 bytes may leave no terminator, and these texts are read as C
  // strings later.
  t.serial[kTextRoom - 1] = t.vendor[kTextRoom - 1] = t.product[kTextRoom - 1] = t.release[kTextRoom - 1] = '\0';
  return t;
}

int32_t ApiVersion() {
  MonitorCalls& calls = GetMonitorCalls();
  return calls.GetApiVersion ? calls.GetApiVersion() : 0;
}

void WriteIRecord(int32_t mode) {
  const bool serial_first = InShortModes(mode);
  if (!serial_first && !TimeFirst(mode)) return;
  const ScannerTexts t = QueryScanner();
  const std::string time = TimeGroup();
  std::string rec = "I";
  // For serial S1 the record begins "IS1|2016|03|" in modes 1 to 3 and "I2016|03|" in the
  // time-first modes, where S1 follows the seconds.
  rec += serial_first ? std::string(t.serial) + "|" + time + "|" : time + "|" + std::string(t.serial) + "|";
  rec += Num(VEXAGetParam(167)) + "|" + Num(ApiVersion()) + "|" + Num(GetDeviceLibraryFileVersion()) + "|";
  rec += std::string(t.release) + "|" + Num(t.documents) + "|";
  TavikLogWrite(rec.c_str());
}

// ---- the agent's document properties -----------------------------------

void Property(const char* section, const char* key, const std::string& value) {
  TavikWriteData(section, key, value.c_str());
}

}  // namespace

// ---- readers of outside data -------------------------------------------

std::string FindPartnerLogPath(const char* text, size_t size) {
  static constexpr char kKey[] = "Log Output Path=";
  static constexpr size_t kKeyLength = sizeof kKey - 1;
  if (text == nullptr) return std::string();
  // Stops at the first zero byte, or at the given size or the read limit, whichever comes first.
  const size_t length = ::strnlen(text, std::min(size, kPartnerSettingsRead));
  // The key must begin within the first 490 bytes.
  for (size_t pos = 0; pos < 490 && pos < length; ++pos) {
    if (pos + kKeyLength > length || std::memcmp(text + pos, kKey, kKeyLength) != 0) continue;
    size_t end = pos + kKeyLength;
    while (end < length) {
      const unsigned char c = static_cast<unsigned char>(text[end]);
      // A space, a control character or a byte from 0x80 up ends the value: "Log Output Path=/a/b
      // c" gives "/a/b". The first key found decides, even when its value is empty.
      if (c <= 0x20 || c >= 0x80) break;
      ++end;
    }
    return std::string(text + pos + kKeyLength, end - pos - kKeyLength);
  }
  return std::string();
}

int32_t ScanFileVersion(const uint8_t* data, size_t size) {
  static constexpr char kKey[] = "FileVersion";
  static constexpr size_t kKeyChars = sizeof kKey - 1;
  if (data == nullptr) return 0;
  // Moves by one 16-bit unit and compares low bytes only. The bound is written as a sum because
  // size - 22 would wrap around for short input.
  for (size_t i = 0; i + 2 * kKeyChars <= size; i += 2) {
    size_t k = 0;
    while (k < kKeyChars && data[i + 2 * k] == static_cast<uint8_t>(kKey[k])) ++k;
    if (k < kKeyChars) continue;
    int32_t v = 0, digits = 0, d = -1;
    // The key takes 22 bytes and its terminator and padding 4. Digits are then gathered to the end
    // of the data, not just to the end of the value, with everything else skipped: "4, 9, 2, 1"
    // gives v 492 and d 1, so 49201.
    for (size_t p = i + 26; p < size; p += 2) {
      if (data[p] < '0' || data[p] > '9') continue;
      if (digits < 3) {
        v = v * 10 + (data[p] - '0');
        ++digits;
      } else {
        d = data[p] - '0';
        break;
      }
    }
    // With fewer than four digits, or three leading zeros, the search moves on to the next key.
    // The largest answer is 99909, so nothing overflows.
    if (d >= 0 && v != 0) return v * 100 + d;
  }
  return 0;
}

size_t TrimKeepOffset(const char* tail, size_t size, bool first_begins_line) {
  if (tail == nullptr) return size;
  for (size_t i = 0; i < size; ++i) {
    // The byte before the tail is not in it, so the caller has to tell whether the first byte
    // begins a line. In "x\nDa\nIb" the answer is 5.
    const bool begins_line = i == 0 ? first_begins_line : tail[i - 1] == '\n';
    if (tail[i] == 'I' && begins_line) return i;
  }
  return size;
}

// ---- entry points ------------------------------------------------------

void TavikLogWrite(const char* text) {
  if (text == nullptr) return;
  // Held through opening, writing and flushing, so records of different threads do not mix and the
  // descriptor is not closed during a write.
  std::lock_guard<std::mutex> lock(M().mutex);
  // "EXIT" is a command, not a record. The path stays, so a later record opens the log again, with
  // a new trim.
  if (std::strcmp(text, "EXIT") == 0) {
    if (M().iLogFd >= 0) ::close(M().iLogFd);
    M().iLogFd = -1;
    return;
  }
  // A failed open is tried again at the next record; this one is dropped.
  if (M().iLogFd < 0) OpenRecordLogLocked();
  if (M().iLogFd < 0) return;
  // 510 characters and the line end make at most 512 bytes.
  std::string line(text, ::strnlen(text, kRecordMax));
  line += "\r\n";
  if (WriteAll(M().iLogFd, line.data(), line.size())) ::fsync(M().iLogFd);
}

// Answers 0 with the agent running, 1 when parameter 182 turns the agent off and 2 when it cannot
// be bound. The record log works in all three cases.
int32_t TavikLoad() {
  // Must come before the mode is read: it selects the time-first records and the partner's log
  // path.
  if (std::getenv("BRINDLE_HOME") != nullptr) VEXASetParam(186, 4);
  const int32_t mode = Mode();
  const std::string path = ChooseRecordLogPath(mode);
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    M().szLogPath = path;
  }
  // Lowered first, so that during a repeated load no report goes to the agent before it is bound.
  M().bAgentActive.store(false);
  WriteIRecord(mode);
  if (VEXAGetParam(182) == 0) return 1;

  const char* tavik_path = funcQV810GetString(177);
  int32_t bound;
  // An empty path counts as none and reaches the loader as null.
  if (tavik_path != nullptr && *tavik_path != '\0') {
    const std::string file(tavik_path);
    if (LogOn()) LogPrintf("TavikLoad(%s)", file.c_str());
    bound = TavikDllLoad(file.c_str());
  } else {
    if (LogOn()) LogMessage("TavikLoad(NULL)");
    bound = TavikDllLoad(nullptr);
  }
  if (bound != 0) {
    if (LogOn()) LogMessage("TavikLoad FAILED");
    return 2;
  }

  M().bAgentActive.store(true);
  const ScannerTexts t = QueryScanner();
  const std::string model = "Qv" + Num(VEXAGetParam(167));
  TavikInitialize(t.vendor, "Stravo Scanner", model.c_str());
  TavikSetSerialNumber(t.serial);
  Property("WorkstationID", "ScannerFirmwareVersion", t.release);
  Property("WorkstationID", "ScannerAPIVersion", Num(ApiVersion()));
  Property("WorkstationID", "LifetimeDocumentCount", Num(t.documents));
  Property("WorkstationID", "SecondaryApiVersion", Num(GetDeviceLibraryFileVersion()));
  if (LogOn()) LogMessage("Tavik initialized");
  return 0;
}

int32_t TavikExit() {
  if (LogOn()) LogMessage("TavikExit");
  // exchange reads and clears the flag in one step, so of two exits at once only one shuts the
  // agent down.
  if (M().bAgentActive.exchange(false)) TavikShutDown();
  const int32_t mode = Mode();
  if (mode != 0) {
    // A Q record leaves the log open, while "EXIT" closes it. Mode 0 does neither.
    if (Bit4(mode)) TavikLogWrite(("Q" + TimeGroup() + "|").c_str());
    else TavikLogWrite("EXIT");
  }
  if (LogOn()) LogMessage("TavikExit Done");
  return 0;
}

int32_t TavikReportError(int32_t code, const char* codeLine) {
  // This code is left out everywhere: no record, no property, no log line.
  if (code == -212) return 0;
  const ApiErrorEntry& entry = LookUpApiError(code);
  if (LogSteps()) LogPrintf("Tavik Error (%d) => %s", code, entry.pcText);

  const int32_t mode = Mode();
  const bool plain = mode == 1 || mode == 2;
  const bool timed = mode == 3 || Bit4(mode);
  if (plain || timed) {
    // Widened before the sign is changed, because the lowest int32_t has no positive counterpart
    // in 32 bits.
    std::string number = Num(code < 0 ? -static_cast<int64_t>(code) : static_cast<int64_t>(code));
    // The suffix is taken from the first test that holds, so order matters. With parameter 7 at 2
    // or more, two '@' give 217.2 even beside three ':', which alone would give 217.3. Below 2 it
    // is 217.1 whatever the line holds.
    if (code == -217) {
      if (VEXAGetParam(7) < 2) number += ".1";
      else if (codeLine == nullptr) number += ".2";
      else if (CountOf(codeLine, '@') > 1) number += ".2";
      else if (CountOf(codeLine, ':') > 2) number += ".3";
      else if (CountOf(codeLine, ';') > 2) number += ".3";
      else number += ".4";
    }
    const std::string rec = plain ? "E" + number + "|" : "E" + TimeGroup() + "|" + number + "|";
    TavikLogWrite(rec.c_str());
  }

  if (M().bAgentActive.load()) {
    // A code outside the table gets fixed values here, not those of the entry the lookup returned.
    const bool known = IsApiErrorCode(code);
    TavikBeginDocument();
    Property("Exception", "BeginException", "");
    Property("Exception", "Severity", known ? Num(entry.iSeverity) : std::string("10"));
    Property("Exception", "Class", "0");
    // Keeps its sign, unlike the number in the E record.
    Property("Exception", "APIError", Num(code));
    Property("Exception", "APIText", known ? std::string(entry.pcText) : std::string("Unknown Error"));
    Property("Exception", "EndException", "");
    TavikEndDocument();
  }
  return 0;
}

int32_t TavikReportDocument(const DocStatus* docStatus, int32_t quality, int32_t threshold,
                            const char* ocrLine, const char* ocrConfidence, const char* deviceLine,
                            const char* finalLine, int32_t endorsementScore, int32_t correctionFlags) {
  // A null status reads as 0 in every slot. Slot 10 then falls under the too-light limit below, so
  // such a document is reported as too light.
  const DocStatus zero{};
  const int32_t* s = (docStatus ? docStatus : &zero)->slot;
  const int64_t width = s[23] / 256;   // C division: truncated toward zero
  const int64_t height = s[23] % 256;  // the remainder takes the dividend's sign
  const OcrCounts ocr = CountOcr(ocrLine, ocrConfidence);
  // Rejects ('@') are not blank and so are included here; the high-confidence count sent to the
  // agent takes them off again.
  const int64_t final_returned = static_cast<int64_t>(NonBlank(finalLine));
  const int64_t final_rejects = static_cast<int64_t>(CountOf(finalLine, '@'));

  const int32_t mode = Mode();
  const bool short_form = InShortModes(mode);
  const bool long_form = TimeFirst(mode);
  if (short_form || long_form) {
    // Texts are written in mode 2, or with bit 2 set in the time-first modes. Otherwise four empty
    // fields take their place, so the fields after them keep their positions.
    const bool texts = short_form ? mode == 2 : (mode & 2) != 0;
    std::string rec = long_form ? "D" + TimeGroup() + "|" : std::string("D");
    const int64_t numbers[19] = {
        final_returned, final_rejects, ocr.record_high + ocr.record_low, ocr.record_low, width, height,
        s[24],          quality,       threshold,                         s[11],          s[20], s[10],
        s[25],          s[4],          s[5],                              s[6],           s[7],  s[1],
        s[31],
    };
    for (int64_t n : numbers) rec += Num(n) + "|";
    if (texts) {
      rec += std::string(OrEmpty(deviceLine)) + "|" + OrEmpty(ocrLine) + "|" + OrEmpty(ocrConfidence) + "|" +
             OrEmpty(finalLine) + "|";
    } else {
      rec += "||||";
    }
    // Only the time-first form has these two fields. They come last, so the cut at 510 characters
    // reaches them before anything else.
    if (long_form) rec += Num(endorsementScore) + "|" + Num(correctionFlags) + "|";
    TavikLogWrite(rec.c_str());
  }

  // Leaves before the document is begun, so begin and end calls stay paired.
  if (!M().bAgentActive.load()) return 0;
  // q starts from the caller's quality and gains 256 for a compressed size out of range and for a
  // too light image; it decides DocWithDefects below. TotalImageQuality is sent without these
  // additions.
  int64_t q = quality;
  TavikBeginDocument();
  Property("MICRReadsStatics", "NumberOfScannerMICRRejectCharacter", Num(final_rejects));
  Property("MICRReadsStatics", "NumberOfCodelineCharacterReturned", Num(final_returned));
  Property("MICRReadsStatics", "NumberOfVeltorMICRRejectCharacter",
           Num(static_cast<int64_t>(CountOf(deviceLine, '@'))));
  Property("MICRReadsStatics", "NumberOfMisreadSuspects", "0");
  Property("OEMDocInfo", "MicrResultStatus", Num(s[9]));
  Property("OEMDocInfo", "NumMicrCharsHighConfidence", Num(final_returned - final_rejects));
  Property("OEMDocInfo", "NumOcrCharsHighConfidence", Num(ocr.agent_high));
  Property("OEMDocInfo", "NumOcrCharsLowConfidence", Num(ocr.agent_low));
  Property("OEMDocInfo", "ImageDpi", Num(s[24]));
  Property("OEMDocInfo", "TotalImageQuality", Num(quality));
  Property("OEMDocInfo", "ImageThresholdUsed", Num(threshold));

  const char* kFront = "IQAStaticFront";
  Property(kFront, "ImageHeight", Num(height));
  Property(kFront, "ImageWidth", Num(width));
  // In the image tests "1" reports the defect and "2" its absence; "0" is sent where no test is
  // made. Heights are in tenths of an inch, so under 10 is less than one inch.
  Property(kFront, "UnderSizeImage", height < 10 ? "1" : "2");
  Property(kFront, "OverSizeImage", "2");
  // Size 0 is taken as no figure at all, not as an image that is too small.
  if (s[11] == 0) {
    Property(kFront, "BelowMinimumCompressedImageSize", "0");
    Property(kFront, "AboveMaximumCompressedImageSize", "0");
  } else {
    Property(kFront, "CompressedImageSize", Num(s[11]));
    // 1023 is below, 1024 to 65536 is in range and 65537 is above, so at most one of the two can
    // add to q.
    const bool below = s[11] < 1024;
    const bool above = s[11] > 65536;
    if (below) q += 256;
    Property(kFront, "BelowMinimumCompressedImageSize", below ? "1" : "2");
    if (above) q += 256;
    Property(kFront, "AboveMaximumCompressedImageSize", above ? "1" : "2");
  }
  Property(kFront, "FrontRearImageMismatch", "2");
  if ((VEXAGetParam(146) & 0x200000) == 0) Property(kFront, "HorizontalStreaks", "0");
  else Property(kFront, "HorizontalStreaks", s[20] != 0 ? "1" : "2");
  // Unlike the too-light test, this one adds nothing to q.
  Property(kFront, "ImageTooDark", s[10] > VEXAGetParam(154) ? "1" : "2");
  const bool too_light = s[10] < 3;
  if (too_light) q += 256;
  Property(kFront, "ImageTooLight", too_light ? "1" : "2");
  Property(kFront, "PercentageBlackPixels", Num(s[10]));
  Property(kFront, "FramingError", "2");
  if (s[25] != 0) {
    Property(kFront, "ExcessiveDocumentSkew", "1");
    Property(kFront, "ExcessiveDocumentSkewAngle", Num(s[25]));
  } else {
    Property(kFront, "ExcessiveDocumentSkew", "2");
  }
  Property(kFront, "TornAndFoldedDocumentEdges", "0");
  const int32_t corner_limit = VEXAGetParam(153);
  // One corner over the limit is enough; a figure equal to the limit passes.
  if (s[4] > corner_limit || s[5] > corner_limit || s[6] > corner_limit || s[7] > corner_limit) {
    Property(kFront, "TornAndFoldedDocumentCorners", "1");
    const int64_t dpi = s[24];
    // Guards the division. Without a usable resolution the defect is still reported, but no sizes
    // are.
    if (dpi > 0) {
      static constexpr const char* kCorners[4] = {"TL", "TR", "BL", "BR"};
      for (int i = 0; i < 4; ++i) {
        // Adding half of dpi rounds to the nearest whole number: 100 at 200 dpi gives (700 + 100)
        // / 200 = 4. The 64-bit product cannot overflow.
        const std::string value = Num((static_cast<int64_t>(s[4 + i]) * 7 + dpi / 2) / dpi);
        Property(kFront, ("TornAndFoldedDocumentCornersWidth" + std::string(kCorners[i])).c_str(), value);
        Property(kFront, ("TornAndFoldedDocumentCornersHeight" + std::string(kCorners[i])).c_str(), value);
      }
    }
  } else {
    Property(kFront, "TornAndFoldedDocumentCorners", "2");
  }
  if (s[1] > VEXAGetParam(151)) {
    Property(kFront, "ExcessiveSpotNoise", "1");
    Property(kFront, "ExcessiveSpotNoiseNormalizedSpotNoise", Num(s[1]));
  } else {
    Property(kFront, "ExcessiveSpotNoise", "2");
  }
  if (q < 200) {
    Property(kFront, "DocWithDefects", "0");
  } else {
    Property(kFront, "DocWithDefects", "1");
    Property("ExtendedInfo", "BeginExtendedInfo", "");
    // Starts at 0, so negative corner figures count as 0.
    int32_t deepest = 0;
    for (int i = 4; i <= 7; ++i) deepest = std::max(deepest, s[i]);
    char details[256];
    // Width 62, height 28, 200 dpi, q 300 and threshold 90 begin the text as "62x28x200Q300T90".
    // Slot 20 is the one value in hexadecimal.
    std::snprintf(details, sizeof details,
                  "%" PRId64 "x%" PRId64 "x%dQ%" PRId64 "T%dC%dS%xD%dS%dB%dS%dM%" PRId64, width, height, s[24], q,
                  threshold, s[11], static_cast<unsigned>(s[20]), s[10], s[25], deepest, s[1], final_rejects);
    Property("ExtendedInfo", "ExtendedDetails", details);
    Property("ExtendedInfo", "Number1", "100");
    if (LogSteps()) LogPrintf("TAVIK LINE %s", details);
  }
  TavikEndDocument();
  return 0;
}

int32_t TavikReportSpecialDoc(int32_t threshold, int32_t minimum, int32_t contrast, int32_t options) {
  if (LogSteps()) LogPrintf("Tavik Special Doc %d,%d,%d,%d", threshold, minimum, contrast, options);
  if (Mode() >= 4) {
    const std::string rec = "S" + TimeGroup() + "|" + Num(threshold) + "|" + Num(minimum) + "|" + Num(contrast) +
                            "|" + Num(options) + "|";
    TavikLogWrite(rec.c_str());
  }
  return 0;
}

int32_t GetDeviceLibraryFileVersion() {
  // A relative name, so the answer depends on the process's current folder.
  const int fd = ::open("libQv6Dll.so", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return 0;
  }
  std::vector<uint8_t> bytes;
  try {
    // The whole file is held in memory for the search; if that fails, the version is 0, the same
    // answer as for a missing file.
    bytes.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return 0;
  }
  const bool read = ReadAllAt(fd, reinterpret_cast<char*>(bytes.data()), bytes.size(), 0);
  ::close(fd);
  return read ? ScanFileVersion(bytes.data(), bytes.size()) : 0;
}

void TavikLogData(const char* a, const char* b, const char* c) {
  char line[256];
  // Null must be replaced here, since passing it to %s is undefined. Longer text is cut to 255
  // characters. The line goes to the debug log, not the record log.
  std::snprintf(line, sizeof line, "Data %s--%s--%s", a ? a : "(null)", b ? b : "(null)", c ? c : "(null)");
  LogMessage(line);
}

std::string TavikRecordLogPath() {
  // The string is copied under the lock, so the caller's copy stays good when a later load changes
  // the path.
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().szLogPath;
}

bool TavikAgentActive() { return M().bAgentActive.load(); }

bool TavikRecordLogOpen() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().iLogFd >= 0;
}

MonitorCalls& GetMonitorCalls() {
  // Filled with the defaults once, at first use. The caller gets the table itself, so an entry
  // replaced through the reference stays replaced for the process.
  static MonitorCalls calls = DefaultMonitorCalls();
  return calls;
}

namespace internal {
// Clears path, descriptor and flag without calling the agent's shutdown, and leaves the call table
// as it is.
void ResetMonitor() {
  std::lock_guard<std::mutex> lock(M().mutex);
  if (M().iLogFd >= 0) ::close(M().iLogFd);
  M().iLogFd = -1;
  M().szLogPath.clear();
  M().bAgentActive.store(false);
}
}  // namespace internal

}  // namespace vexa
