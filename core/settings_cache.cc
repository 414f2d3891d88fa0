#include "core/settings_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/profile.h"

namespace vexa {
namespace {

// Bytes compare as signed values: 0x80 and above count as below 32.
inline bool Low(char c) { return static_cast<signed char>(c) < 32; }

bool HasLow(std::string_view s) {
  for (char c : s) {
    if (Low(c)) return true;
  }
  return false;
}

std::string_view ValueAt(std::string_view contents, size_t begin) {
  size_t end = begin;
  while (end < contents.size() && !Low(contents[end])) ++end;
  return contents.substr(begin, end - begin);
}

// The index of a loaded file: for every section name, the runs of lines
// under each header of that name in file order; for every run, the first
// line of each key with where its value starts. A line's key is the text
// before its first "=" without trailing spaces, which is exactly what the
// byte scan matches for a key that holds no "=", no byte below 32 and no
// trailing space. Other keys and section names holding "]" or a byte below
// 32 are answered by the byte scan itself.
struct CacheIndex {
  std::unordered_map<std::string, std::vector<uint32_t>> headers;
  std::vector<std::unordered_map<std::string, uint32_t>> runs;
};

CacheIndex BuildIndex(std::string_view b) {
  CacheIndex index;
  std::unordered_map<std::string, uint32_t>* run = nullptr;
  size_t close = 0;  // the first "]" at or after the position looked at
  for (size_t p = 0; p < b.size(); ++p) {
    if (Low(b[p]) || (p > 0 && !Low(b[p - 1]))) continue;  // not a line start
    if (b[p] == '[') {
      run = nullptr;
      if (close <= p) {
        close = p + 1;
        while (close < b.size() && b[close] != ']') ++close;
      }
      if (close >= b.size()) continue;
      std::string_view name = b.substr(p + 1, close - p - 1);
      if (HasLow(name)) continue;
      index.headers[std::string(name)].push_back(static_cast<uint32_t>(index.runs.size()));
      index.runs.emplace_back();
      run = &index.runs.back();
      continue;
    }
    if (!run) continue;
    size_t q = p;
    while (q < b.size() && !Low(b[q]) && b[q] != '=') ++q;
    if (q >= b.size() || b[q] != '=') continue;
    size_t k = q;
    while (k > p && b[k - 1] == ' ') --k;
    run->try_emplace(std::string(b.substr(p, k - p)), static_cast<uint32_t>(q + 1));
  }
  return index;
}

bool IndexCanAnswer(std::string_view section, std::string_view key) {
  return section.find(']') == std::string_view::npos && !HasLow(section) &&
         key.find('=') == std::string_view::npos && !HasLow(key) &&
         (key.empty() || key.back() != ' ');
}

std::optional<std::string> IndexLookup(const CacheIndex& index, std::string_view contents,
                                       std::string_view section, std::string_view key) {
  auto h = index.headers.find(std::string(section));
  if (h == index.headers.end()) return std::nullopt;
  std::string k(key);
  for (uint32_t r : h->second) {
    auto it = index.runs[r].find(k);
    if (it != index.runs[r].end()) return std::string(ValueAt(contents, it->second));
  }
  return std::nullopt;
}

struct IniCache {
  std::mutex mu;
  bool loaded = false;
  std::string name;
  uint64_t generation = 0;
  std::string contents;
  CacheIndex index;
};

IniCache& Cache() {
  static IniCache cache;
  return cache;
}

bool ReadFile(const char* file, std::string* out) {
  int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > platform::kMaxProfileFileSize) {
    close(fd);
    return false;
  }
  try {
    out->assign(static_cast<size_t>(st.st_size), '\0');
  } catch (const std::bad_alloc&) {
    close(fd);
    return false;
  }
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = read(fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out->resize(got);
  return true;
}

// Looks [section] key up in file, loading the file when the cache holds
// another one (or none, or a profile write happened since).
std::optional<std::string> Lookup(const char* section, const char* key, const char* file) {
  if (!section || !key || !file) return std::nullopt;
  IniCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mu);
  uint64_t generation = platform::ProfileWriteGeneration();
  if (!c.loaded || c.name != file || c.generation != generation) {
    c.loaded = false;
    c.name.clear();
    c.contents.clear();
    c.index = CacheIndex();
    std::string contents;
    if (!ReadFile(file, &contents)) return std::nullopt;
    try {
      c.index = BuildIndex(contents);
    } catch (const std::bad_alloc&) {
      c.index = CacheIndex();
      return std::nullopt;  // the next read tries again
    }
    c.contents = std::move(contents);
    c.name = file;
    c.generation = generation;
    c.loaded = true;
  }
  if (IndexCanAnswer(section, key)) return IndexLookup(c.index, c.contents, section, key);
  return internal::CachedLookupScan(c.contents, section, key);
}

int32_t CopyOut(std::string_view text, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  size_t n = text.size() < static_cast<size_t>(size) - 1 ? text.size() : static_cast<size_t>(size) - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace

namespace internal {

std::optional<std::string> CachedLookupScan(std::string_view b, std::string_view section,
                                            std::string_view key) {
  const size_t size = b.size();
  size_t pos = 0;
  while (true) {
    // Find "[" at the start of the file or after a byte below 32, then the
    // name exactly and "]".
    size_t header = std::string_view::npos;
    for (; pos < size; ++pos) {
      if (b[pos] != '[' || (pos > 0 && !Low(b[pos - 1]))) continue;
      if (pos + 1 + section.size() < size && b.substr(pos + 1, section.size()) == section &&
          b[pos + 1 + section.size()] == ']') {
        header = pos;
        break;
      }
    }
    if (header == std::string_view::npos) return std::nullopt;
    pos = header + section.size() + 2;
    while (true) {
      while (pos < size && !Low(b[pos])) ++pos;  // the rest of the line
      while (pos < size && Low(b[pos])) ++pos;   // its line end
      if (pos >= size) return std::nullopt;
      if (b[pos] == '[') break;  // the section ends; look for another of the name
      if (b.substr(pos, key.size()) == key) {
        size_t q = pos + key.size();
        while (q < size && b[q] == ' ') ++q;
        if (q < size && b[q] == '=') return std::string(ValueAt(b, q + 1));
      }
    }
  }
}

std::optional<std::string> CachedLookupIndexed(std::string_view contents, std::string_view section,
                                               std::string_view key) {
  if (!IndexCanAnswer(section, key)) return CachedLookupScan(contents, section, key);
  CacheIndex index = BuildIndex(contents);
  return IndexLookup(index, contents, section, key);
}

}  // namespace internal

int32_t ReadIniIntCached(const char* section, const char* key, int32_t def, const char* file) {
  std::optional<std::string> value = Lookup(section, key, file);
  if (!value) return def;
  errno = 0;
  long long n = std::strtoll(value->c_str(), nullptr, 10);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

int32_t ReadIniStringCached(const char* section, const char* key, const char* def, char* buffer,
                            int32_t size, const char* file) {
  std::optional<std::string> value = Lookup(section, key, file);
  if (value) return CopyOut(*value, buffer, size);
  return CopyOut(def ? def : "", buffer, size);
}

void DropIniCache() {
  IniCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.loaded = false;
  c.name.clear();
  c.contents.clear();
  c.index = CacheIndex();
}

}  // namespace vexa
