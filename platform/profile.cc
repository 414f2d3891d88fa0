/*
 * Reads and edits INI-style profile files, and builds record cipher settings from built-in
 * defaults and environment variables. A read goes through Load, which answers from a one-file
 * cache or parses the file anew; Find then looks up the key, and CopyOut or ProfileInt shapes the
 * answer. A write checks its input, edits the whole text in memory under a process-wide mutex and
 * swaps the file in by rename. Parse and ProfileEdit both rely on Classify, so they agree on what
 * a section or key line is. The write counter links the two sides, as raising it makes the cached
 * copy stale.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/folders.h"

namespace vexa::platform {
namespace {

// Raised after each successful write. The cache compares it besides the file's stat data, so a
// write from this process is noticed even if size and modification time come out the same.
std::atomic<uint64_t> g_write_generation{0};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, whatever the C locale. Parse stores names in this form and Find looks
// them up in it, so both must go on using the same folding.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Must fold like Lower: ProfileEdit finds its section with this, while reads use the lowered name.
// If the two differed, a write could miss a section that reads find.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v.remove_prefix(1);
    v.remove_suffix(1);
  }
  return v;
}

// One line of a profile text: [begin, end) is the text, next the start of
// the following line (after its line end).
struct Line {
  size_t begin, end, next;
};

// Splits text into lines; CR LF counts as one line end.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    size_t next = end;
    if (next < text.size()) {
      if (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') next += 2;
      else next += 1;
    }
    // "a\r\nb" gives {0, 1, 3} and {3, 4, 4}. next equals end only for a last line without a line
    // end, which ProfileEdit relies on.
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

enum class LineKind { kOther, kSection, kKey };

struct LineInfo {
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section name or key, trimmed
  std::string_view value;  // key value, trimmed and unquoted
  size_t value_pos = 0;    // where the raw value starts (after "=" and blanks)
};

// Takes one line without its line end; line_begin is its offset in the whole text and only shifts
// value_pos. Semicolons have no special meaning, so "; a=1" is a key named "; a".
LineInfo Classify(std::string_view line, size_t line_begin) {
  LineInfo info;
  std::string_view t = Trim(line);
  if (t.empty()) return info;
  if (t.front() == '[') {
    size_t close = t.find(']');
    if (close == std::string_view::npos) return info;
    info.kind = LineKind::kSection;
    info.name = Trim(t.substr(1, close - 1));
    return info;
  }
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return info;
  info.kind = LineKind::kKey;
  info.name = Trim(line.substr(0, eq));
  size_t v = eq + 1;
  while (v < line.size() && IsBlank(line[v])) ++v;
  // For "  Left = 12" at offset 20, '=' is at 7 and v stops at 9, so value_pos is 29. ProfileEdit
  // keeps the text before that point and replaces the rest.
  info.value_pos = line_begin + v;
  info.value = Unquote(Trim(line.substr(eq + 1)));
  return info;
}

// A parsed profile file: the first section of each name, the first value of
// each key in it.
struct ParsedProfile {
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections;
};

std::shared_ptr<ParsedProfile> Parse(std::string_view text) {
  auto parsed = std::make_shared<ParsedProfile>();
  // Points into the map, which is fine while sections are added because unordered_map keeps its
  // elements in place when it rehashes. While it is null, keys are skipped: before the first
  // section and inside a repeated one.
  std::unordered_map<std::string, std::string>* current = nullptr;
  for (const Line& l : SplitLines(text)) {
    LineInfo info = Classify(text.substr(l.begin, l.end - l.begin), l.begin);
    if (info.kind == LineKind::kSection) {
      auto [it, inserted] = parsed->sections.try_emplace(Lower(info.name));
      current = inserted ? &it->second : nullptr;  // later sections of a name are not read
    } else if (info.kind == LineKind::kKey && current) {
      current->try_emplace(Lower(info.name), std::string(info.value));
    }
  }
  return parsed;
}

// Reads a regular file of at most kMaxProfileFileSize bytes.
bool ReadWholeFile(const char* file, std::string* out, struct stat* st_out) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer. The type and size are then
  // checked on the descriptor, so they belong to the file actually opened.
  int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxProfileFileSize) {
    close(fd);
    return false;
  }
  std::string data;
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  data.resize(got);
  *out = std::move(data);
  if (st_out) *st_out = st;
  return true;
}

// The parsed copy of the last file read, kept while the file is unchanged
// (same identity, size and modification time) and no profile write happened.
struct ProfileCache {
  std::mutex mu;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime = {0, 0};
  uint64_t generation = 0;
  std::shared_ptr<ParsedProfile> parsed;
};

ProfileCache& Cache() {
  static ProfileCache cache;
  return cache;
}

// Null makes the callers fall back to their default. The lock is not held while reading and
// parsing, so two threads may parse the same file, and the last to finish stays cached. The shared
// pointer keeps a returned copy alive after the cache moves on.
std::shared_ptr<ParsedProfile> Load(const char* file) {
  if (!file || !*file) return nullptr;
  ProfileCache& c = Cache();
  struct stat st;
  if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.parsed && c.name == file && c.dev == st.st_dev && c.ino == st.st_ino &&
        c.size == st.st_size && c.mtime.tv_sec == st.st_mtim.tv_sec &&
        c.mtime.tv_nsec == st.st_mtim.tv_nsec && c.generation == g_write_generation.load()) {
      return c.parsed;
    }
  }
  // Taken before the file is read. If a write finishes meanwhile, the copy is stored under the
  // older number and the next Load reads the file again.
  uint64_t generation = g_write_generation.load();
  std::string text;
  // st is filled again from the open descriptor, so the identity kept in the cache belongs to the
  // bytes read, even if the path was replaced after the stat above.
  if (!ReadWholeFile(file, &text, &st)) return nullptr;
  std::shared_ptr<ParsedProfile> parsed;
  try {
    parsed = Parse(text);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(c.mu);
  c.name = file;
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  c.size = st.st_size;
  c.mtime = st.st_mtim;
  c.generation = generation;
  c.parsed = parsed;
  return parsed;
}

// The result points into p, so the caller must hold the parsed profile for as long as it uses the
// string.
const std::string* Find(const ParsedProfile& p, const char* section, const char* key) {
  auto s = p.sections.find(Lower(Trim(section)));
  if (s == p.sections.end()) return nullptr;
  auto k = s->second.find(Lower(Trim(key)));
  if (k == s->second.end()) return nullptr;
  return &k->second;
}

uint32_t CopyOut(std::string_view text, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  // One byte is kept for the terminating zero: "abcdef" with size 4 gives "abc" and the answer 3.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// A line end would split the written line in two, and the forbidden character, ']' for a section
// or '=' for a key, would end the name early when read back.
bool ValidName(const char* s, char forbidden) {
  if (!s || !*s) return false;
  for (const char* p = s; *p; ++p) {
    if (*p == '\r' || *p == '\n' || *p == forbidden) return false;
  }
  return true;
}

// Writes a temporary file in the target's own directory and renames it over the target. rename
// works only within one file system and replaces the name in one step, so a reader opens either
// the old text or the new. On failure the temporary file is removed and the target keeps its
// contents.
bool WriteFileReplacing(const std::string& target, const std::string& text, mode_t mode) {
  std::string dir = ".";
  std::string base = target;
  size_t slash = target.rfind('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : target.substr(0, slash);
    base = target.substr(slash + 1);
  }
  std::string tmpl = dir + "/." + base + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(name.data(), target.c_str()) != 0) ok = false;
  if (!ok) unlink(name.data());
  return ok;
}

// The first line end found sets the style of added lines. Text without one, such as that of a new
// file, gets CR LF.
std::string LineEndOf(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') return "\n";
    if (text[i] == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? "\r\n" : "\r";
  }
  return "\r\n";
}

}  // namespace

namespace internal {

std::optional<std::string> ProfileLookup(std::string_view text, std::string_view section,
                                         std::string_view key) {
  std::shared_ptr<ParsedProfile> parsed = Parse(text);
  const std::string* value = Find(*parsed, std::string(section).c_str(), std::string(key).c_str());
  if (!value) return std::nullopt;
  return *value;
}

// Works in two passes: the first records edits by line index in the first section of that name,
// the second copies the text and applies them. Untouched lines are copied byte for byte. Setting y
// to 2 in section A of "[A]\nx=1\n\n[B]\n" puts "y=2" after "x=1", ahead of the blank line.
std::string ProfileEdit(std::string_view text, std::string_view section,
                        const std::vector<ProfileChange>& changes) {
  section = Trim(section);
  const std::string eol = LineEndOf(text);
  // The last change of each key wins; keys are added in the order of their
  // first change.
  std::unordered_map<std::string, size_t> last;
  std::vector<std::string> order;
  for (size_t i = 0; i < changes.size(); ++i) {
    std::string k = Lower(Trim(changes[i].key));
    auto [it, inserted] = last.try_emplace(k, i);
    if (inserted) order.push_back(k);
    else it->second = i;
  }
  std::vector<Line> lines = SplitLines(text);
  std::string out;
  out.reserve(text.size() + changes.size() * 24);
  bool in_section = false, section_done = false;
  size_t insert_after = std::string::npos;  // the section's last non-blank line
  std::vector<std::pair<size_t, std::string>> edits;  // line index -> replacement text
  for (size_t i = 0; i < lines.size() && !section_done; ++i) {
    const Line& l = lines[i];
    std::string_view line = text.substr(l.begin, l.end - l.begin);
    LineInfo info = Classify(line, l.begin);
    if (info.kind == LineKind::kSection) {
      // Any further section line ends the search, even one of the same name, because reads use
      // only the first.
      if (in_section) section_done = true;
      else if (SameName(info.name, section)) {
        in_section = true;
        insert_after = i;
      }
      continue;
    }
    if (!in_section) continue;
    if (info.kind == LineKind::kKey) {
      auto it = last.find(Lower(info.name));
      if (it != last.end()) {
        const ProfileChange& c = changes[it->second];
        std::string replacement;
        // For a removal the replacement stays empty, line end included, so the line vanishes.
        // insert_after does not move either, so added keys follow a line that is kept.
        if (c.value) {
          // The key's spelling, the spacing around '=' and the line's own end are kept. Quotes
          // around the old value are dropped with it.
          replacement.assign(text.substr(l.begin, info.value_pos - l.begin));
          replacement += *c.value;
          replacement.append(text.substr(l.end, l.next - l.end));
          insert_after = i;
        }
        edits.emplace_back(i, std::move(replacement));
        // A new value replaces the first line of the name (the one read);
        // a removal takes every line of the name in the section, so that a
        // later one does not come to be read in its place.
        if (c.value) last.erase(it);
        continue;
      }
    }
    if (!Trim(line).empty()) insert_after = i;
  }
  std::string added;
  for (const std::string& k : order) {
    auto it = last.find(k);
    // Keys still in last were not met in the section, or are removals, which add nothing.
    if (it == last.end() || !changes[it->second].value) continue;
    added += std::string(Trim(changes[it->second].key)) + "=" + *changes[it->second].value + eol;
  }
  size_t e = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (e < edits.size() && edits[e].first == i) {
      out += edits[e].second;
      ++e;
    } else {
      out.append(text.substr(l.begin, l.next - l.begin));
    }
    if (i == insert_after && !added.empty()) {
      if (l.next == l.end) out += eol;  // the file's last line had no line end
      out += added;
      added.clear();
    }
  }
  // Text is still pending only if the section was not found, so a new one goes at the end.
  // Removals alone leave added empty and create no section.
  if (!added.empty()) {
    if (!out.empty() && !IsLineEnd(out.back())) out += eol;
    out += "[" + std::string(section) + "]" + eol + added;
  }
  return out;
}

// Takes an optional sign and the digits after it, stopping at the first other character: "12px"
// gives 12 and "abc" gives 0. Only an empty value gives def.
int32_t ProfileInt(std::string_view value, int32_t def) {
  if (value.empty()) return def;
  size_t i = 0;
  bool negative = false;
  if (value[i] == '+' || value[i] == '-') {
    negative = value[i] == '-';
    ++i;
  }
  int64_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + (value[i] - '0');
    // Capping after each digit keeps n from overflowing however long the number is. The cap is one
    // above INT32_MAX so that "-2147483648" still comes out exactly after negation.
    if (n > static_cast<int64_t>(INT32_MAX) + 1) n = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  return static_cast<int32_t>(n);
}

}  // namespace internal

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                 char* buffer, uint32_t size, const char* file) {
  if (!buffer || size == 0) return 0;
  std::shared_ptr<ParsedProfile> parsed = (section && key) ? Load(file) : nullptr;
  const std::string* value = parsed ? Find(*parsed, section, key) : nullptr;
  if (value) return CopyOut(*value, buffer, size);
  return CopyOut(def ? def : "", buffer, size);
}

int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t def,
                             const char* file) {
  std::shared_ptr<ParsedProfile> parsed = (section && key) ? Load(file) : nullptr;
  const std::string* value = parsed ? Find(*parsed, section, key) : nullptr;
  if (!value) return def;
  return internal::ProfileInt(*value, def);
}

bool WritePrivateProfileStrings(const char* section, const std::vector<ProfileChange>& changes,
                                const char* file) {
  if (!file || !*file || !ValidName(section, ']')) return false;
  bool removes_only = true;
  for (const ProfileChange& c : changes) {
    // ValidName stops at the first zero byte, so the whole key is searched for one further in.
    if (!ValidName(c.key.c_str(), '=') || c.key.find('\0') != std::string::npos) return false;
    std::string_view k = Trim(c.key);
    if (k.empty() || k.front() == '[') return false;  // would read as a section line
    if (c.value) {
      removes_only = false;
      if (c.value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
    }
  }
  static std::mutex write_mu;  // one read-modify-write at a time in this process
  std::lock_guard<std::mutex> lock(write_mu);

  std::string target(file);
  std::string text;
  mode_t mode = 0644;
  struct stat st;
  if (stat(file, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    char* real = realpath(file, nullptr);  // write through a symlink, not over it
    if (!real) return false;
    target = real;
    std::free(real);
    if (!ReadWholeFile(target.c_str(), &text, &st)) return false;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  } else if (removes_only) {
    return true;  // nothing to remove from a missing file
  }
  std::string edited;
  try {
    edited = internal::ProfileEdit(text, section, changes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (edited.size() > kMaxProfileFileSize) return false;
  if (!WriteFileReplacing(target, edited, mode)) return false;
  // Raised only after the rename; if it came earlier, a Load in between could store the old text
  // under the new number.
  g_write_generation.fetch_add(1);
  return true;
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file) {
  if (!key) return false;
  // A null value becomes nullopt and removes the key, while an empty string writes "key=" with
  // nothing after it.
  ProfileChange change{key, value ? std::optional<std::string>(value) : std::nullopt};
  if (value && std::strlen(value) != change.value->size()) return false;
  return WritePrivateProfileStrings(section, {change}, file);
}

bool WriteProfileString(const char* section, const char* key, const char* value) {
  std::string file = WindowsFolder() + "/win.ini";
  return WritePrivateProfileString(section, key, value, file.c_str());
}

uint64_t ProfileWriteGeneration() { return g_write_generation.load(); }

std::string OverlayDefaultFolder() {
  // Unset and empty both give the built-in path. Trailing slashes are dropped, but "/" alone
  // stays.
  const char* env = std::getenv("VEXA_OVERLAY_DEFAULT_DIR");
  std::string dir = (env && *env) ? env : "/etc/orvanta/ini";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

namespace {

RecordCipherSettings MakeDefaultCipher() {
  RecordCipherSettings c{};
  c.access_number = 0x5DEC0DE5u;
  static const char* const kTokens[] = {
      "\n", "=", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "Routing", "Account",
      "Second", "Threshold", "Contrast", "Min", "Options", "Left", "Top", "Right", "Bottom",
      "Edge", "Count", "-", "?", " ", ":", ";", "<", ">"};
  static_assert(sizeof kTokens / sizeof kTokens[0] == 32);
  c.token_count = 32;
  for (int i = 0; i < 32; ++i) c.tokens[i] = kTokens[i];
  static const uint8_t kCodes[32] = {4,  0,  25, 24, 3,  18, 12, 28, 2,  13, 26,
                                     1,  9,  8,  7,  14, 20, 15, 11, 6,  23, 29,
                                     21, 5,  17, 10, 30, 16, 31, 19, 27, 22};
  static const uint8_t kOrder[64] = {
      11, 7,  62, 16, 3,  40, 59, 8,  61, 51, 9,  18, 43, 57, 4,  15, 21, 48, 13, 46, 45, 19,
      24, 32, 37, 54, 26, 22, 38, 2,  39, 10, 52, 41, 23, 34, 50, 60, 33, 17, 42, 63, 5,  35,
      20, 28, 25, 12, 58, 55, 36, 27, 0,  53, 1,  44, 6,  30, 56, 47, 49, 14, 31, 29};
  std::memcpy(c.codes, kCodes, sizeof kCodes);
  std::memcpy(c.order, kOrder, sizeof kOrder);
  std::memcpy(c.alphabet, "ZCnUQqY0eGTc3shvzKI7x6r-MmHlPEyiV4o91R8tgLdSbjfFBWua_OXJNwpA25kD", 64);
  return c;
}

// Comma-separated unsigned numbers; false unless there are exactly n, each
// below n and all different (a permutation).
bool ParsePermutation(const char* text, uint8_t* out, int n) {
  std::vector<bool> seen(static_cast<size_t>(n), false);
  int count = 0;
  const char* p = text;
  while (true) {
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p - '0');
      // Checked at each digit, which keeps v from overflowing and from indexing past the end of
      // seen.
      if (v >= n) return false;
      ++p;
    }
    while (*p == ' ') ++p;
    if (count >= n || seen[static_cast<size_t>(v)]) return false;
    seen[static_cast<size_t>(v)] = true;
    out[count++] = static_cast<uint8_t>(v);
    if (*p == '\0') break;
    if (*p != ',') return false;
    ++p;
  }
  // n different numbers below n must be 0 to n - 1 in some order. With n = 3, "2,0,1" passes,
  // "2,0" is too short, and "2,0,2" has already failed on the repeat.
  return count == n;
}

bool ParseTokens(const char* text, RecordCipherSettings* c) {
  std::vector<std::string> tokens(1);
  for (const char* p = text; *p; ++p) {
    if (*p == ',') {
      tokens.emplace_back();
      continue;
    }
    char ch = *p;
    if (ch == '\\') {
      // Steps onto the escaped character. A backslash at the end lands on the terminating zero and
      // fails, so the loop does not run past the text.
      ++p;
      if (*p == 'n') ch = '\n';
      else if (*p == ',' || *p == '\\') ch = *p;
      else return false;
    }
    tokens.back() += ch;
  }
  if (tokens.size() > 32) return false;
  for (const std::string& t : tokens) {
    if (t.empty() || t.size() > 10) return false;
  }
  // c changes only from here on, once all tokens have passed. Entries beyond the count are
  // emptied, so a shorter list leaves no default token behind.
  c->token_count = static_cast<int>(tokens.size());
  for (int i = 0; i < 32; ++i) c->tokens[i] = i < c->token_count ? tokens[i] : std::string();
  return true;
}

bool ParseAlphabet(const char* text, char* out) {
  if (std::strlen(text) != 64) return false;
  bool seen[128] = {};
  for (int i = 0; i < 64; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    // The bound of 127 is tested before seen is indexed, which keeps ch inside the array.
    if (ch <= ' ' || ch >= 127 || ch == '"' || ch == '\'' || seen[ch]) return false;
    seen[ch] = true;
  }
  std::memcpy(out, text, 64);
  return true;
}

bool ParseAccess(const char* text, uint32_t* out) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success. Base 0 follows the prefix,
  // so "0x10" is 16, "010" is 8 and "10" is 10.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > UINT32_MAX || text[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

const RecordCipherSettings& DefaultRecordCipher() {
  static const RecordCipherSettings c = MakeDefaultCipher();
  return c;
}

// Each variable overrides its own part of the defaults. A malformed one leaves that part at its
// default and sets the flag, while the others still apply; unset or empty ones do not count as
// malformed.
RecordCipherSettings RecordCipher(bool* malformed) {
  RecordCipherSettings c = DefaultRecordCipher();
  bool bad = false;
  auto env = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
  };
  if (const char* v = env("VEXA_SPECIAL_DOC_ACCESS")) {
    if (!ParseAccess(v, &c.access_number)) bad = true;
  }
  if (const char* v = env("VEXA_SPECIAL_DOC_TOKENS")) {
    RecordCipherSettings t = c;
    if (ParseTokens(v, &t)) {
      c.token_count = t.token_count;
      for (int i = 0; i < 32; ++i) c.tokens[i] = t.tokens[i];
    } else {
      bad = true;
    }
  }
  if (const char* v = env("VEXA_SPECIAL_DOC_CODES")) {
    uint8_t codes[32];
    if (ParsePermutation(v, codes, 32)) std::memcpy(c.codes, codes, sizeof codes);
    else bad = true;
  }
  if (const char* v = env("VEXA_SPECIAL_DOC_ORDER")) {
    uint8_t order[64];
    if (ParsePermutation(v, order, 64)) std::memcpy(c.order, order, sizeof order);
    else bad = true;
  }
  if (const char* v = env("VEXA_SPECIAL_DOC_ALPHABET")) {
    char alphabet[64];
    if (ParseAlphabet(v, alphabet)) std::memcpy(c.alphabet, alphabet, sizeof alphabet);
    else bad = true;
  }
  if (malformed) *malformed = bad;
  return c;
}

}  // namespace vexa::platform
