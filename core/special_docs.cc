/*
 * Fills, guards and hands out one shared table of special-document records, and rewrites a
 * settings file's plain records in enciphered form. ReadSpecialDocuments tries the enciphered keys
 * first and falls back to the plain ones when that yields no record. Both readers build a local
 * vector without holding the mutex, then move it into the table under the lock.
 * EncryptSpecialDocuments goes from file to file and leaves the table alone, so its result shows
 * up only after another read. The exported functions at the end compare an access number before
 * they read the table.
 */
#include "core/special_docs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "core/log.h"
#include "core/settings_ini.h"
#include "core/special_docs_cipher.h"
#include "platform/profile.h"
#include "vexa/settings.h"
#include "vexa/status.h"

namespace vexa {
namespace {

struct SpecialDocumentState {
  std::mutex mu;
  std::vector<SpecialDocumentEntry> entries;
};

SpecialDocumentState& State() {
  static SpecialDocumentState state;
  return state;
}

// Takes a long long so that the limits apply before narrowing: 5000 becomes 2000 and -3 becomes 0.
int32_t HoldCount(long long n) {
  if (n < 0) return 0;
  if (n > kMaxSpecialDocuments) return kMaxSpecialDocuments;
  return static_cast<int32_t>(n);
}

std::string Key(int32_t i, const char* name) { return std::to_string(i) + name; }

void CopyPattern(char (&dst)[16], std::string_view src) {
  std::memset(dst, 0, sizeof dst);
  size_t n = src.size() < sizeof dst - 1 ? src.size() : sizeof dst - 1;
  std::memcpy(dst, src.data(), n);
}

platform::RecordCipherSettings Cipher() {
  bool malformed = false;
  platform::RecordCipherSettings cipher = platform::RecordCipher(&malformed);
  if (malformed && LogLevel() >= 1) {
    LogMessage("Special document cipher settings malformed, defaults used");
  }
  return cipher;
}

// Copies the view because strtoll needs a terminating zero, which a slice of a line lacks. Text
// without a leading number gives 0, and a value beyond long long stops at its limit, which Clamp32
// or HoldCount then cuts further.
long long ParseNumber(std::string_view s) {
  std::string text(s);
  return std::strtoll(text.c_str(), nullptr, 10);
}

int32_t Clamp32(long long n) {
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

int32_t SpecialDocumentCount() {
  std::lock_guard<std::mutex> lock(State().mu);
  return static_cast<int32_t>(State().entries.size());
}

// The range test and the copy share one lock, so the index is judged against the same table it is
// read from.
bool GetSpecialDocumentEntry(int32_t index, SpecialDocumentEntry* out) {
  std::lock_guard<std::mutex> lock(State().mu);
  const auto& e = State().entries;
  if (!out || index < 0 || static_cast<size_t>(index) >= e.size()) return false;
  *out = e[static_cast<size_t>(index)];
  return true;
}

std::vector<SpecialDocumentEntry> SpecialDocumentsSnapshot() {
  std::lock_guard<std::mutex> lock(State().mu);
  return State().entries;
}

void SetSpecialDocuments(std::vector<SpecialDocumentEntry> entries) {
  if (entries.size() > static_cast<size_t>(kMaxSpecialDocuments)) {
    entries.resize(kMaxSpecialDocuments);
  }
  std::lock_guard<std::mutex> lock(State().mu);
  State().entries = std::move(entries);
}

namespace internal {

// Threshold is settled first because it picks the range for Contrast: 12 stays with method 2 but
// becomes 600 with method 1. Bad first-try values get a default, while a bad second try is
// switched off.
void CheckSpecialDocument(SpecialDocumentEntry* e, bool keep_second_method_4) {
  if (!InRange(e->Threshold, 1, 3)) e->Threshold = 1;
  if (!InRange(e->Min, 0, 255)) e->Min = 0;
  if (e->Threshold == 1) {
    if (!InRange(e->Contrast, 200, 1024)) e->Contrast = 600;
  } else if (!InRange(e->Contrast, 2, 13)) {
    e->Contrast = 10;
  }
  const bool known = e->SecondThreshold == 0 || e->SecondThreshold == 1 ||
                     e->SecondThreshold == 2 || (keep_second_method_4 && e->SecondThreshold == 4);
  if (!known) e->SecondThreshold = 0;
  // Stands before the switch so that method 3 ends with no second try whatever SecondContrast
  // holds. SecondContrast keeps its value when the second try is off.
  if (e->Threshold == 3) e->SecondThreshold = 0;
  switch (e->SecondThreshold) {
    case 1:
      if (!InRange(e->SecondContrast, 200, 900)) e->SecondThreshold = 0;
      break;
    case 2:
      if (!InRange(e->SecondContrast, 2, 13)) e->SecondThreshold = 0;
      break;
    case 4:
      if (!InRange(e->SecondContrast, 4, 20)) e->SecondThreshold = 0;
      break;
    default:
      break;
  }
}

// Walks the lines with one cursor that moves only when the current line carries the key asked for.
// A missing line leaves its field at zero and the following keys still match, but a line whose key
// was already passed holds the cursor for good: with "1Min" ahead of "1Threshold", Min is taken
// and nothing after it.
std::vector<SpecialDocumentEntry> ParseEncryptedRecords(std::string_view plain) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= plain.size()) {
    size_t end = plain.find('\n', start);
    if (end == std::string_view::npos) end = plain.size();
    lines.push_back(plain.substr(start, end - start));
    start = end + 1;
  }
  std::string_view first = lines.empty() ? std::string_view() : lines[0];
  // Skips six characters, the length of "Count=", without comparing them: "Count=12" gives 12, and
  // a line of six characters or fewer gives 0.
  int32_t count = first.size() > 6 ? HoldCount(ParseNumber(first.substr(6))) : 0;
  std::vector<SpecialDocumentEntry> entries(static_cast<size_t>(count), SpecialDocumentEntry{});
  size_t line = 1;
  // When the lines run out the loop ends, and the remaining entries stay all zero without passing
  // CheckSpecialDocument, so their Threshold is 0.
  for (int32_t i = 1; i <= count && line < lines.size(); ++i) {
    SpecialDocumentEntry& e = entries[static_cast<size_t>(i - 1)];
    // Takes the current line when it begins with the key and "=", giving the
    // text after "=".
    auto take = [&](const char* name) -> std::optional<std::string_view> {
      if (line >= lines.size()) return std::nullopt;
      std::string key = Key(i, name) + "=";
      std::string_view l = lines[line];
      if (l.substr(0, key.size()) != key) return std::nullopt;
      ++line;
      return l.substr(key.size());
    };
    auto pattern = [&](const char* name, char (&dst)[16]) {
      // A pattern of 16 or more characters still uses up its line but is dropped, not cut, so the
      // field stays empty.
      if (auto v = take(name); v && v->size() < 16) CopyPattern(dst, *v);
    };
    auto number = [&](const char* name, int32_t* dst) {
      if (auto v = take(name)) *dst = Clamp32(ParseNumber(*v));
    };
    pattern("Routing", e.Routing);
    pattern("Account", e.Account);
    number("Threshold", &e.Threshold);
    number("Min", &e.Min);
    number("Options", &e.Options);
    number("Contrast", &e.Contrast);
    number("SecondThreshold", &e.SecondThreshold);
    number("SecondContrast", &e.SecondContrast);
    number("LeftEdge", &e.LeftEdge);
    number("TopEdge", &e.TopEdge);
    number("RightEdge", &e.RightEdge);
    number("BottomEdge", &e.BottomEdge);
    CheckSpecialDocument(&e, false);
  }
  return entries;
}

}  // namespace internal

int32_t ReadEncryptedSpecialDocuments(const char* file) {
  const char* section = kSpecialDocumentSection;
  char value[80];
  ReadIniString(section, "1Encrypt", "", value, sizeof value, file);
  if (value[0] == '\0') {
    if (LogLevel() >= 1) LogMessage("No Encrypted Records");
    return 0;
  }
  std::string symbols;
  std::string plain;
  std::vector<SpecialDocumentEntry> entries;
  try {
    for (int32_t i = 1; i <= kMaxEncryptKeys; ++i) {
      if (i > 1) ReadIniString(section, Key(i, "Encrypt").c_str(), "", value, sizeof value, file);
      // A gap ends the set: with keys 1, 2 and 4, key 4 is not read.
      if (value[0] == '\0') break;
      symbols += value;
    }
    if (!DecodeSpecialDocumentText(symbols, Cipher(), &plain)) {
      if (LogLevel() >= 1) LogPrintf("Encrypted Special Documents of %s unreadable", file ? file : "");
      return 0;
    }
    if (plain.size() <= 10) return 0;
    entries = internal::ParseEncryptedRecords(plain);
  } catch (const std::bad_alloc&) {
    return 0;  // the table stays; the plain keys are read instead
  }
  const int32_t count = static_cast<int32_t>(entries.size());
  if (LogLevel() >= 1) {
    LogPrintf("Reading %d Encrypted Special Documents from %s", count, file ? file : "");
  }
  // A decoded count of 0 also gets here and empties the table; the 0 returned then sends
  // ReadSpecialDocuments on to the plain keys.
  std::lock_guard<std::mutex> lock(State().mu);
  State().entries = std::move(entries);
  return count;
}

void ReadSpecialDocuments(const char* file) {
  if (ReadEncryptedSpecialDocuments(file) > 0) return;
  const char* section = kSpecialDocumentSection;
  const int32_t raw = ReadIniInt(section, "Count", 0, file);
  if (raw == 0) return;  // the table read before stays
  if (LogLevel() >= 1) LogPrintf("Reading %d Special Documents from %s", raw, file ? file : "");
  // A negative count passes the test for 0 above and becomes 0 here, so the move at the end
  // installs an empty table.
  const int32_t count = HoldCount(raw);
  std::vector<SpecialDocumentEntry> entries;
  try {
    entries.assign(static_cast<size_t>(count), SpecialDocumentEntry{});
  } catch (const std::bad_alloc&) {
    // Without memory the list stays empty, the loop does nothing and the table is replaced by an
    // empty one.
    entries.clear();
  }
  for (int32_t i = 1; i <= static_cast<int32_t>(entries.size()); ++i) {
    SpecialDocumentEntry& e = entries[static_cast<size_t>(i - 1)];
    // The default of nine '=' keeps a record whose routing key is absent from getting an empty
    // pattern.
    ReadIniString(section, Key(i, "Routing").c_str(), "=========", e.Routing, sizeof e.Routing, file);
    ReadIniString(section, Key(i, "Accout").c_str(), "", e.Account, sizeof e.Account, file);
    if (e.Account[0] == '\0') {
      ReadIniString(section, Key(i, "Account").c_str(), "", e.Account, sizeof e.Account, file);
    }
    e.Threshold = ReadIniInt(section, Key(i, "Threshold").c_str(), 1, file);
    e.Min = ReadIniInt(section, Key(i, "Min").c_str(), 0, file);
    e.Options = ReadIniInt(section, Key(i, "Options").c_str(), 0, file);
    e.Contrast = ReadIniInt(section, Key(i, "Contrast").c_str(), 600, file);
    e.SecondThreshold = ReadIniInt(section, Key(i, "SecondThreshold").c_str(), 0, file);
    e.SecondContrast = ReadIniInt(section, Key(i, "SecondContrast").c_str(), 0, file);
    e.LeftEdge = ReadIniInt(section, Key(i, "LeftEdge").c_str(), 0, file);
    e.TopEdge = ReadIniInt(section, Key(i, "TopEdge").c_str(), 0, file);
    e.RightEdge = ReadIniInt(section, Key(i, "RightEdge").c_str(), 0, file);
    e.BottomEdge = ReadIniInt(section, Key(i, "BottomEdge").c_str(), 0, file);
    internal::CheckSpecialDocument(&e, true);
  }
  std::lock_guard<std::mutex> lock(State().mu);
  State().entries = std::move(entries);
}

// Collects the key changes first and writes them in one call at the end, so an error return before
// that call leaves the file as it was. Numbers are taken over without range checks; those are
// applied when the records are read back.
int32_t EncryptSpecialDocuments(const char* file, int32_t wipe) {
  const char* section = kSpecialDocumentSection;
  const int32_t count = HoldCount(ReadIniInt(section, "Count", 0, file));
  if (count == 0) return 0;
  try {
    std::string plain = "Count=" + std::to_string(count) + "\n";
    std::vector<platform::ProfileChange> changes;
    char text[16];
    auto line = [&](int32_t i, const char* name, const std::string& value) {
      plain += Key(i, name) + "=" + value + "\n";
    };
    auto number = [&](int32_t i, const char* name, int32_t def) {
      line(i, name, std::to_string(ReadIniInt(section, Key(i, name).c_str(), def, file)));
    };
    // The lines must follow the order in which ParseEncryptedRecords asks for them, since its
    // cursor does not search. The number defaults match those of ReadSpecialDocuments, so an
    // absent key reads back with the same value.
    for (int32_t i = 1; i <= count; ++i) {
      ReadIniString(section, Key(i, "Routing").c_str(), "", text, sizeof text, file);
      if (text[0] == '\0') return VEXA_ERR_BAD_VALUE;
      line(i, "Routing", text);
      ReadIniString(section, Key(i, "Accout").c_str(), "", text, sizeof text, file);
      if (text[0] == '\0') ReadIniString(section, Key(i, "Account").c_str(), "", text, sizeof text, file);
      // Written as "Account" whichever spelling supplied it, because the parser looks for that one
      // alone.
      line(i, "Account", text);
      number(i, "Threshold", 1);
      number(i, "Min", 0);
      number(i, "Options", 0);
      number(i, "Contrast", 600);
      number(i, "SecondThreshold", 0);
      number(i, "SecondContrast", 0);
      number(i, "LeftEdge", 0);
      number(i, "TopEdge", 0);
      number(i, "RightEdge", 0);
      number(i, "BottomEdge", 0);
      if (wipe) {
        // An empty string blanks a key, while the nullopt further down removes it. Routing is
        // known to be there because its text was just read; the account keys are tested first so
        // that wiping adds no new key.
        changes.push_back({Key(i, "Routing"), std::string()});
        for (const char* name : {"Accout", "Account"}) {
          if (IniKeyPresent(section, Key(i, name).c_str(), file)) {
            changes.push_back({Key(i, name), std::string()});
          }
        }
      }
    }
    plain += "\n\n\n\n";

    std::string symbols;
    if (!EncodeSpecialDocumentText(plain, Cipher(), &symbols)) return VEXA_ERR_BAD_VALUE;
    // Rounds up: 130 symbols give (130 + 63) / 64 = 3 keys, holding 64, 64 and 2 symbols.
    const size_t keys = (symbols.size() + kSymbolsPerEncryptKey - 1) / kSymbolsPerEncryptKey;
    if (keys > static_cast<size_t>(kMaxEncryptKeys)) return VEXA_ERR_BAD_VALUE;
    for (size_t k = 0; k < keys; ++k) {
      changes.push_back({Key(static_cast<int32_t>(k + 1), "Encrypt"),
                         symbols.substr(k * kSymbolsPerEncryptKey, kSymbolsPerEncryptKey)});
    }
    // Keys of an earlier, longer set would be read on after the new ones.
    char stale[2];
    // Stops at the first absent or blank key, where the reader would stop too. The two-byte buffer
    // is enough to tell whether a key has text.
    for (int32_t k = static_cast<int32_t>(keys) + 1; k <= kMaxEncryptKeys + 1; ++k) {
      std::string name = Key(k, "Encrypt");
      ReadIniString(section, name.c_str(), "", stale, sizeof stale, file);
      if (stale[0] == '\0') break;
      changes.push_back({name, std::nullopt});
    }
    if (!WriteIniStrings(section, changes, file)) return VEXA_ERR_DISK_WRITE;
  } catch (const std::bad_alloc&) {
    return VEXA_ERR_NO_MEMORY;
  }
  return count;
}

}  // namespace vexa

// The access entries. Both answer 0 and do nothing unless access is the
// access number (a setting of the platform layer).

VEXA_API int32_t VEXAGetSpecialDocumentCount(uint32_t access) {
  if (access != vexa::platform::RecordCipher().access_number) return 0;
  return vexa::SpecialDocumentCount();
}

// For a table read from a file, index 0 is the record whose keys are numbered 1. Routing and
// account each need room for 16 bytes, as the whole arrays are copied; a null pointer skips its
// value. The order differs from the struct: options follows contrast, and second_contrast comes
// before second_threshold.
VEXA_API int32_t VEXAGetSpecialDocument(uint32_t access, int32_t index, char* routing,
                                        char* account, int32_t* threshold, int32_t* min,
                                        int32_t* contrast, int32_t* options,
                                        int32_t* second_contrast, int32_t* second_threshold,
                                        int32_t* left_edge, int32_t* top_edge,
                                        int32_t* right_edge, int32_t* bottom_edge) {
  if (access != vexa::platform::RecordCipher().access_number) return 0;
  vexa::SpecialDocumentEntry e;
  if (!vexa::GetSpecialDocumentEntry(index, &e)) return VEXA_ERR_BAD_PARAMETER;
  if (routing) std::memcpy(routing, e.Routing, sizeof e.Routing);
  if (account) std::memcpy(account, e.Account, sizeof e.Account);
  if (threshold) *threshold = e.Threshold;
  if (min) *min = e.Min;
  if (contrast) *contrast = e.Contrast;
  if (options) *options = e.Options;
  if (second_contrast) *second_contrast = e.SecondContrast;
  if (second_threshold) *second_threshold = e.SecondThreshold;
  if (left_edge) *left_edge = e.LeftEdge;
  if (top_edge) *top_edge = e.TopEdge;
  if (right_edge) *right_edge = e.RightEdge;
  if (bottom_edge) *bottom_edge = e.BottomEdge;
  return 0;
}
