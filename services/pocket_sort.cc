/*
 * Picks an output pocket for a scanned document by comparing its code line with stored patterns.
 * Loading a text parses it into entries under the state mutex and, once the mutex is free, sets or
 * clears the pocket-select callback, so the latest successful load decides which patterns apply.
 * In a callback, control runs from reading the code line, through a first-match search under the
 * mutex, to the pocket call after the mutex is released. The mutex is not recursive, so code that
 * holds it must not call a function here that locks it again.
 */
#include "services/pocket_sort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/log.h"
#include "vexa/script.h"
#include "vexa/status.h"

namespace vexa {
namespace {

constexpr int32_t kParamSorter = 32;
constexpr int32_t kParamModel = 167;
constexpr int32_t kParamSortMode = 218;
constexpr int32_t kSortModeOff = 6;
constexpr int32_t kSortModeOn = 8;
constexpr int32_t kCodeLineSize = 100;  // funcQV610GetMICR's buffer here

// The state of the pocket sorting: the sort table and the pocket-sort list.
struct PocketSortState {
  std::mutex lock;
  // Sort table, shared by OVXSetSortTable and the settings-string sort
  // patterns. capacity is the table's size in entries: items of the last
  // OVXSetSortTable, grown to 100 by a sort pattern. Only the entries that
  // were written are stored (table, in order); the rest up to capacity are
  // empty. Each user has its own count, both kept within capacity.
  std::vector<SortPatternEntry> table;
  int32_t table_capacity = 0;
  // Holds the requested item count, which can exceed what is stored: 5 items with a text of one
  // entry gives 5 here and one element in table.
  int32_t table_count = 0;   // entries of OVXSetSortTable
  // Also the index ScriptSortAdd writes next, so sort patterns overwrite OVXSetSortTable's entries
  // from index 0 upward.
  int32_t script_count = 0;  // sort patterns of the settings-string interface
  int32_t default_pocket = 0;
  // 0 or 1 is itself the pocket for a code line that contains '@' or has fewer than 5 characters;
  // 2 sends such a line through the patterns like any other.
  int32_t error_mode = 0;
  std::vector<PocketSortEntry> list;
};

// Built on first use, which C++ makes thread-safe, so a callback on another thread can be the
// first caller.
PocketSortState& S() {
  static PocketSortState state;
  return state;
}

int32_t GetParam(int32_t id) {
  const PocketSortCalls& c = GetPocketSortCalls();
  return c.GetParam != nullptr ? c.GetParam(id) : 0;
}

void SetParam(int32_t id, int32_t value) {
  const PocketSortCalls& c = GetPocketSortCalls();
  if (c.SetParam != nullptr) c.SetParam(id, value);
}

void SetPocketCallback(ImageCallBackFn fn) {
  const PocketSortCalls& c = GetPocketSortCalls();
  if (c.SetCallBack != nullptr) c.SetCallBack(kPocketSelectEvent, fn);
}

// The document's code line (NUL-terminated, at most 99 characters) and its
// id on the HN3600.
int32_t ReadCodeLine(char (&line)[kCodeLineSize]) {
  // Terminated before the call so that a missing or silent GetMICR leaves an empty line, and again
  // at the last byte afterwards, because the matchers walk to the NUL.
  line[0] = '\0';
  const PocketSortCalls& c = GetPocketSortCalls();
  const int32_t id = c.GetMICR != nullptr ? c.GetMICR(line, kCodeLineSize) : 0;
  line[kCodeLineSize - 1] = '\0';
  return id;
}

int32_t SendToPocket(int32_t doc_id, int32_t pocket) {
  const PocketSortCalls& c = GetPocketSortCalls();
  // The model is read again for each document, so the choice of pocket call follows the
  // parameter's current value.
  if (GetParam(kParamModel) == 3600) {
    return c.HN3600SetPocket != nullptr ? c.HN3600SetPocket(doc_id, pocket) : VEXA_ERR_UNSUPPORTED_FUNCTION;
  }
  return c.SetPocket != nullptr ? c.SetPocket(pocket) : VEXA_ERR_UNSUPPORTED_FUNCTION;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The unsigned cast keeps bytes from 0x80 up out of the control range where char is signed and
// they would be negative.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool IsPatternChar(char c) {
  return IsDigit(c) || c == '<' || c == ':' || c == ';' || c == '=' || c == '>' || c == '?';
}

// One walk of line for pattern; any_digit: '?' takes a digit, else any
// character. True when the counter reaches the pattern's length.
bool Found(const char* pattern, const char* line, bool any_digit) {
  const size_t n = std::strlen(pattern);
  if (n == 0) return true;
  size_t at = 0;
  for (const char* p = line; *p != '\0'; ++p) {
    const char want = pattern[at];
    if (*p == want || (want == '?' && (!any_digit || IsDigit(*p)))) {
      if (++at == n) return true;
    } else {
      at = 0;
    }
  }
  return false;
}

// The sort-table text parsed into at most items entries. text holds size
// bytes (no NUL among them).
std::vector<SortPatternEntry> ParseSortTable(const char* text, size_t size, int32_t items) {
  std::vector<SortPatternEntry> out;
  size_t pos = 0;
  // Moves pos past the next comma (or to the end).
  auto past_comma = [&] {
    while (pos < size && text[pos] != ',') ++pos;
    // Steps over the comma itself. Line ends do not stop the skip, so a record short of a comma
    // continues into the next line.
    if (pos < size) ++pos;
  };
  auto pattern = [&](char (&dest)[32], bool stop_at_control) {
    size_t kept = 0;
    while (pos < size && text[pos] != ',' && !(stop_at_control && IsControl(text[pos]))) {
      // Characters outside the pattern set are passed over without ending the pattern: a1-b<2 is
      // kept as 1<2. Those beyond 31 are consumed but not stored, so pos still reaches the
      // delimiter.
      if (IsPatternChar(text[pos]) && kept < sizeof dest - 1) dest[kept++] = text[pos];
      ++pos;
    }
    dest[kept] = '\0';
  };
  // Both bounds matter: items may be far larger than the text, and storage then grows only with
  // the entries the text yields. A line end left after the last record still makes an entry if
  // items allows, but its empty pattern 1 cannot match in SortTableEntryMatches.
  for (int32_t j = 0; j < items && pos < size; ++j) {
    SortPatternEntry e{};
    while (pos < size && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
    bool negative = false;
    if (pos < size && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    int64_t number = 0;
    while (pos < size && IsDigit(text[pos])) {
      // Digits stop counting once the value reaches 1000000, so it never passes 9999999 and a long
      // digit run cannot overflow or wrap round to 1.
      if (number < 1000000) number = number * 10 + (text[pos] - '0');
      ++pos;
    }
    // Any other number, a minus sign or a missing number gives pocket 0 instead of an error. 01
    // and 1x both give 1, since the text after the digits is skipped up to the comma.
    e.pocket = !negative && number == 1 ? 1 : 0;
    past_comma();
    pattern(e.pattern1, false);
    past_comma();
    // A control character ends pattern 2, so the final comma of a line may be left out. In
    // 12,34\r\n0,56 the pattern is 34, the \r is stepped over below, and the \n is skipped as a
    // blank before the next pocket.
    pattern(e.pattern2, true);
    while (pos < size && text[pos] != ',' && !IsControl(text[pos])) ++pos;
    if (pos < size) ++pos;
    out.push_back(e);
  }
  return out;
}

// The pocket-sort list text parsed: the entry count, or -609. Fills out
// when it is given.
int32_t ParsePocketSortList(const char* text, size_t size, std::vector<PocketSortEntry>* out) {
  size_t pos = 0;
  int32_t count = 0;
  // A pattern: up to the next comma, at most 16 characters; a seventeenth
  // is taken as the comma. False when the text ends first.
  auto pattern = [&](char (&dest)[17]) {
    size_t kept = 0;
    while (pos < size && text[pos] != ',' && kept < sizeof dest - 1) dest[kept++] = text[pos++];
    dest[kept] = '\0';
    // Running out of text is a failure even when the pattern is complete, so the last entry needs
    // its closing delimiter too.
    if (pos >= size) return false;
    ++pos;  // the comma, or the seventeenth character
    return true;
  };
  while (pos < size) {
    PocketSortEntry e{};
    int64_t number = 0;
    while (pos < size && text[pos] != ',') {
      if (IsDigit(text[pos])) {
        if (number < 1000000) number = number * 10 + (text[pos] - '0');
      } else {
        // A non-digit restarts the number, which lets x1 read as 1 while 1x reads as 0. An empty
        // field is also 0.
        number = 0;
      }
      ++pos;
    }
    if (pos >= size) return VEXA_ERR_POCKET_LIST;  // ends inside the pocket field
    ++pos;
    if (number != 0 && number != 1) return VEXA_ERR_POCKET_LIST;
    e.pocket = static_cast<int32_t>(number);
    // Control characters after an entry are skipped next, so that a trailing line end does not
    // open a further entry. A trailing space is not a control character and does open one, which
    // then fails for want of commas.
    if (!pattern(e.pattern1) || !pattern(e.pattern2)) return VEXA_ERR_POCKET_LIST;
    while (pos < size && IsControl(text[pos])) ++pos;
    if (out != nullptr) out->push_back(e);
    ++count;
  }
  return count;
}

void LogTablePieces(const char* text, size_t size) {
  for (size_t at = 0; at < size; at += 255) {
    // The text goes through "%s", so percent signs in it are not read as format directives. An
    // empty text logs nothing.
    LogPrintf("%s", std::string(text + at, std::min<size_t>(255, size - at)).c_str());
  }
}

}  // namespace

// Returned by reference so that entries can be replaced. The state mutex does not cover this
// table, so replace them while no callback is running.
PocketSortCalls& GetPocketSortCalls() {
  static PocketSortCalls calls = DefaultPocketSortCalls();
  return calls;
}

bool SortTableEntryMatches(const SortPatternEntry& entry, const char* line) {
  // Found accepts an empty pattern at once, so without this test an entry with no pattern 1 could
  // match every line and hide the entries after it.
  if (line == nullptr || entry.pattern1[0] == '\0') return false;
  return Found(entry.pattern1, line, true) && Found(entry.pattern2, line, true);
}

bool PocketSortEntryMatches(const PocketSortEntry& entry, const char* line) {
  if (line == nullptr) return false;
  const size_t n1 = std::strlen(entry.pattern1), n2 = std::strlen(entry.pattern2);
  size_t a = 0, b = 0;
  for (const char* p = line; *p != '\0'; ++p) {
    if (a < n1) a = (*p == entry.pattern1[a] || entry.pattern1[a] == '?') ? a + 1 : 0;
    if (b < n2) b = (*p == entry.pattern2[b] || entry.pattern2[b] == '?') ? b + 1 : 0;
    if (a == n1 && b == n2) return true;
  }
  return false;
}

int32_t SortTableCallback(uintptr_t) {
  char line[kCodeLineSize];
  const int32_t doc_id = ReadCodeLine(line);
  int32_t pocket;
  {
    PocketSortState& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    pocket = s.default_pocket;
    if ((s.error_mode == 0 || s.error_mode == 1) && (std::strchr(line, '@') != nullptr || std::strlen(line) < 5)) {
      pocket = s.error_mode;
    } else {
      // Neither number is enough alone. The count can exceed the stored entries when the text was
      // short, and the vector can exceed the count when sort patterns were added: one item
      // followed by two patterns gives size 2, count 1, and only index 0 is searched.
      const size_t n = std::min(s.table.size(), static_cast<size_t>(s.table_count));
      for (size_t i = 0; i < n; ++i) {
        if (SortTableEntryMatches(s.table[i], line)) {
          if (LogLevel() >= 1) LogPrintf("Sort Index %d [%s]", static_cast<int>(i), line);
          pocket = s.table[i].pocket;
          break;
        }
      }
    }
  }
  return SendToPocket(doc_id, pocket);
}

int32_t PocketSortCallback(uintptr_t) {
  char line[kCodeLineSize];
  const int32_t doc_id = ReadCodeLine(line);
  // OVXPocketSortFind locks and unlocks the mutex itself, so it is called here without the lock.
  // While the sorter parameter is not 1, no pocket call is made.
  if (GetParam(kParamSorter) == 1) SendToPocket(doc_id, OVXPocketSortFind(line));
  return 0;
}

bool ScriptSortEntryMatches(const SortPatternEntry& entry, const char* line) {
  if (line == nullptr) return false;
  // strnlen keeps the length inside the array even if a caller's entry fills all 32 bytes without
  // a NUL.
  const size_t n1 = strnlen(entry.pattern1, sizeof entry.pattern1);
  const size_t n2 = strnlen(entry.pattern2, sizeof entry.pattern2);
  size_t a = 0, b = 0;
  for (const char* p = line; *p != '\0'; ++p) {
    if (a < n1) a = *p == entry.pattern1[a] ? a + 1 : 0;
    if (b < n2) b = *p == entry.pattern2[b] ? b + 1 : 0;
    if (a == n1 && b == n2) return true;
  }
  return false;
}

void ScriptSortReset() {
  PocketSortState& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // Only the count is cleared. The entries stay in the table, and later patterns overwrite them
  // from index 0.
  s.script_count = 0;
}

int32_t ScriptSortAdd(const SortPatternEntry& entry) {
  PocketSortState& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.script_count >= kScriptSortPatterns) return 1;
  try {
    const size_t at = static_cast<size_t>(s.script_count);
    if (s.table.size() <= at) s.table.resize(at + 1, SortPatternEntry{});
    s.table[at] = entry;
    s.table[at].pattern1[sizeof entry.pattern1 - 1] = '\0';
    s.table[at].pattern2[sizeof entry.pattern2 - 1] = '\0';
  } catch (const std::bad_alloc&) {
    return VEXA_ERR_NO_MEMORY;
  }
  // Raised only after the entry is stored, so a failed allocation leaves the capacity and the
  // count as they were.
  s.table_capacity = std::max(s.table_capacity, kScriptSortPatterns);
  ++s.script_count;
  return 0;
}

int32_t ScriptSortCallback(uintptr_t) {
  char line[kCodeLineSize];
  ReadCodeLine(line);
  int32_t pocket = 0;
  {
    PocketSortState& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    const SortPatternEntry empty{};
    for (int32_t i = 0; i < s.script_count; ++i) {
      const size_t at = static_cast<size_t>(i);
      const SortPatternEntry& e = at < s.table.size() ? s.table[at] : empty;
      if (ScriptSortEntryMatches(e, line)) {
        if (LogLevel() >= 1) LogPrintf("Index %d [%s]", static_cast<int>(i), line);
        pocket = e.pocket;
        break;
      }
    }
  }
  const PocketSortCalls& c = GetPocketSortCalls();
  // The document id is not needed, because this path uses SetPocket whatever the model is.
  return c.SetPocket != nullptr ? c.SetPocket(pocket) : VEXA_ERR_UNSUPPORTED_FUNCTION;
}

namespace internal {

SortTableView SortTable() {
  PocketSortState& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  return SortTableView{s.table_capacity, s.table_count, s.script_count, s.default_pocket, s.error_mode, s.table};
}

std::vector<PocketSortEntry> PocketSortList() {
  PocketSortState& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.list;
}

// Clears stored state only; the installed callback and the scanner parameters stay as they are.
void ResetPocketSort() {
  PocketSortState& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.table.clear();
  s.table_capacity = 0;
  s.table_count = 0;
  s.script_count = 0;
  s.default_pocket = 0;
  s.error_mode = 0;
  s.list.clear();
}

}  // namespace internal
}  // namespace vexa

using namespace vexa;

int32_t OVXSetSortTable(int32_t enable, int32_t default_pocket, int32_t error_mode, int32_t items, const char* text,
                        int32_t length) {
  const size_t size = text != nullptr && length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
  if (LogLevel() >= 2) {
    LogPrintf("OVXSetSortTable Enable%d, Default%d, Error%d, Items%d, MaxSize%d", enable, default_pocket, error_mode,
              items, length);
    LogTablePieces(text, size);
  }
  // Handled before the model check, so sorting can be switched off on any model. The stored table
  // and settings stay, and a later enabling call with items 0 uses them again.
  if (enable == 0) {
    SetParam(kParamSorter, 0);
    SetParam(kParamSortMode, kSortModeOff);
    SetPocketCallback(nullptr);
    return 0;
  }
  const int32_t model = GetParam(kParamModel);
  // Checked before anything is stored, so an unsupported model leaves the table, the parameters
  // and the callback untouched.
  if (model != 840 && model != 3600) return VEXA_ERR_SORT_MODEL;
  {
    PocketSortState& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (default_pocket == 0 || default_pocket == 1) s.default_pocket = default_pocket;
    if (error_mode >= 0 && error_mode <= 2) s.error_mode = error_mode;
    // With items 0 or less the existing table is kept and the call only updates settings and takes
    // over the callback.
    if (items > 0) {
      s.table.clear();
      s.table.shrink_to_fit();
      s.table_capacity = 0;
      s.table_count = 0;
      // The sort patterns share the storage just cleared, so their count must fall with it. At 68
      // bytes an entry, 31580641 items come to 2147483588 bytes and pass the check below; one more
      // gives 2147483656 and fails, with the old table already gone.
      s.script_count = 0;
      // The table's byte size must fit a signed 32-bit count.
      if (static_cast<uint64_t>(items) * sizeof(SortPatternEntry) > INT32_MAX) return VEXA_ERR_NO_MEMORY;
      try {
        s.table = ParseSortTable(text, size, items);
      } catch (const std::bad_alloc&) {
        s.table.clear();
        return VEXA_ERR_NO_MEMORY;
      }
      s.table_capacity = items;
      s.table_count = items;
    }
  }
  // Reached with the mutex released and the table complete. The callback is installed last, so it
  // finds both parameters already set.
  SetParam(kParamSorter, 1);
  SetParam(kParamSortMode, kSortModeOn);
  SetPocketCallback(SortTableCallback);
  return 0;
}

// Replaces the pocket-sort list: the old one is cleared first, so any result other than a positive
// count leaves it empty and removes the callback. The sorter parameter is not changed here, yet
// PocketSortCallback sends documents only while it is 1.
int32_t LoadPocketSortList(const char* text, int32_t length) {
  PocketSortState& s = S();
  int32_t result;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.list.clear();
    if (length < 0 || (text == nullptr && length > 0)) {
      result = VEXA_ERR_BAD_PARAMETER;
    } else {
      const size_t size = length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
      // The first pass only counts and validates, so a malformed text never leaves part of its
      // entries in the list. The second pass fills the space reserved from that count.
      result = ParsePocketSortList(text, size, nullptr);
      if (result > 0) {
        try {
          s.list.reserve(static_cast<size_t>(result));
          ParsePocketSortList(text, size, &s.list);
        } catch (const std::bad_alloc&) {
          s.list.clear();
          result = VEXA_ERR_NO_MEMORY;
        }
      }
    }
  }
  SetPocketCallback(result > 0 ? PocketSortCallback : nullptr);
  return result;
}

int32_t LoadPocketSortFile(const char* name) {
  if (name == nullptr) return 0;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  // Here 0 means the file did not open and the previous list and callback remain. An empty file
  // also answers 0, but it goes through LoadPocketSortList and clears them.
  if (fd < 0) return 0;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return VEXA_ERR_READ_WRITE;
  }
  // Leaves room for the 100 extra zero bytes and keeps the size within the int32_t length passed
  // on below.
  if (st.st_size > INT32_MAX - 100) {
    ::close(fd);
    return VEXA_ERR_NO_MEMORY;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  std::vector<char> buffer;
  try {
    buffer.assign(size + 100, '\0');
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return VEXA_ERR_NO_MEMORY;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer.data() + done, size - done);
    // An interrupted read is retried and a short one continues from done. If the file ends before
    // the size fstat gave, the load fails with the old list intact.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done < size) return VEXA_ERR_READ_WRITE;
  return LoadPocketSortList(buffer.data(), static_cast<int32_t>(size));
}

int32_t OVXPocketSortFind(const char* code_line) {
  if (code_line == nullptr) return 0;
  if (LogLevel() >= 1) LogPrintf("OVXPocketSortFind [%s]", code_line);
  PocketSortState& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  for (size_t i = 0; i < s.list.size(); ++i) {
    if (PocketSortEntryMatches(s.list[i], code_line)) {
      if (LogLevel() >= 1) LogPrintf("Index %d [%s]", static_cast<int>(i), code_line);
      return s.list[i].pocket;
    }
  }
  return 0;
}
