// Fuzz target of the profile file layer on a file made from the input: the
// reads of the sections and keys the file names (and some it does not) into
// caller buffers of exactly the size given, the integer reads, then writes
// of a key (replaced, added, in a new section, removed, several at once, to
// the Windows profile) read back through the same calls.
//
// Checks: a read copies at most size - 1 characters and a terminator and
// answers what the reading rules give for the file's text; what was written
// reads back; a write leaves every key of other sections, and the other keys
// of its own section, as they were; a refused write leaves the file as it
// was; a removed key reads as missing. Every file lives in a private
// temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/folders.h"
#include "platform/profile.h"

namespace {

namespace profile = vexa::platform;

constexpr size_t kMaxText = 8 * 1024;
// The private folder of the files: on a memory file system when there is
// one (every write is flushed to its disk), else under the current folder;
// removed at exit.
std::string g_folder;
std::string g_file;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool WriteWhole(const char* name, std::string_view text) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = text.empty() || write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

std::string ReadWhole(const char* name) {
  std::string out;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

struct Name {
  std::string section, key;
};

// The keys the text holds with the section each stands in (a few of them),
// the same keys in other sections, and names the text does not hold.
std::vector<Name> Names(std::string_view text) {
  std::vector<Name> names = {{"ACQ. SETUP", "k"}, {"Setup", "MICR: Font"}, {"fuzz: none", "fuzz: none"}};
  std::string section = "fuzz: before any section";
  size_t pos = 0;
  while (pos < text.size() && names.size() < 14) {
    size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') ++end;
    std::string_view line = text.substr(pos, end - pos);
    std::string_view t = Trim(line);
    if (!t.empty() && t.front() == '[') {
      const size_t close = t.find(']');
      if (close != std::string_view::npos) section = std::string(t.substr(1, close - 1));
    } else if (const size_t eq = line.find('='); eq != std::string_view::npos) {
      names.push_back({section, std::string(line.substr(0, eq))});
    }
    pos = end + 1;
  }
  const size_t found = names.size();
  for (size_t i = 3; i + 2 < found; i += 3) names.push_back({names[i].section, names[i + 2].key});
  names.push_back({section, "k"});
  return names;
}

// Reads [section] key through the file layer with a buffer of exactly size
// bytes and checks the copy against the value the text gives.
std::string ReadChecked(const std::string& section, const std::string& key, uint32_t size,
                        const std::optional<std::string>& want) {
  static const char kDefault[] = "fuzz default";
  std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
  std::memset(buffer.get(), 0x5a, size == 0 ? 1 : size);
  const uint32_t n =
      profile::GetPrivateProfileString(section.c_str(), key.c_str(), kDefault, buffer.get(), size, g_file.c_str());
  if (size == 0) {
    Check(n == 0 && buffer[0] == 0x5a);
    return {};
  }
  const std::string full = want ? *want : kDefault;
  Check(n < size && buffer[n] == '\0');
  Check(n == std::min<size_t>(full.size(), size - 1) && std::memcmp(buffer.get(), full.data(), n) == 0);
  const int32_t number = profile::GetPrivateProfileInt(section.c_str(), key.c_str(), -77, g_file.c_str());
  Check(number == (want ? profile::internal::ProfileInt(*want, -77) : -77));
  return std::string(buffer.get(), n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  struct stat st;
  std::string pattern = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : ".";
  pattern += "/vexa-profile-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  g_folder = pattern;
  g_file = g_folder + "/settings.ini";
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
  });
  // The Windows profile goes into the private folder too.
  const std::string windir = g_folder + "/windir";
  mkdir(windir.c_str(), 0700);
  setenv("VEXA_WINDIR", windir.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxText) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!WriteWhole(g_file.c_str(), text)) return 0;
  const std::vector<Name> names = Names(text);
  static const uint32_t kSizes[] = {0, 1, 2, 3, 5, 8, 16, 300};
  const uint8_t pick = size > 0 ? data[size / 2] : 0;

  struct Seen {
    std::string section, key;
    std::optional<std::string> value;
  };
  std::vector<Seen> before;
  for (size_t i = 0; i < names.size(); ++i) {
    const Name& n = names[i];
    const std::optional<std::string> want = profile::internal::ProfileLookup(text, n.section, n.key);
    ReadChecked(n.section, n.key, kSizes[(i + pick) % 8], want);
    ReadChecked(n.section, n.key, 300, want);
    before.push_back({n.section, n.key, want});
  }

  // A value without line ends or surrounding blanks and quotes: it reads
  // back as written.
  std::string value;
  for (size_t i = 0; i < size && value.size() < 24; ++i) {
    const char ch = static_cast<char>(data[i]);
    if (ch > ' ' && ch < 127 && ch != '"' && ch != '\'') value += ch;
  }
  if (value.empty()) value = "v";
  const std::string& section = names[(pick >> 1) % names.size()].section;
  const std::string& key = names[(pick >> 4) % names.size()].key;
  const bool valid_names = !section.empty() && section.find_first_of("\r\n]") == std::string::npos &&
                           section.find('\0') == std::string::npos && !Trim(key).empty() &&
                           key.find_first_of("\r\n=") == std::string::npos && key.find('\0') == std::string::npos &&
                           Trim(key).front() != '[';
  const bool wrote = profile::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), g_file.c_str());
  if (section.find('\0') == std::string::npos && key.find('\0') == std::string::npos) Check(wrote == valid_names);
  const std::string after = ReadWhole(g_file.c_str());
  if (!wrote) {
    Check(after == text);
    return 0;
  }
  Check(ReadChecked(section, key, 300, value) == value);
  for (const Seen& b : before) {
    const bool same_key = SameName(b.section, section) && SameName(b.key, key);
    if (same_key) continue;
    const std::optional<std::string> now = profile::internal::ProfileLookup(after, b.section, b.key);
    Check(now == b.value);
    ReadChecked(b.section, b.key, 300, now);
  }

  // Several changes at once: the last change of a key wins; a removed key
  // reads as missing.
  const bool key_is_added = SameName(key, "fuzz added"), key_is_gone = SameName(key, "fuzz gone");
  std::vector<profile::ProfileChange> changes{
      {key, std::string("first")}, {"fuzz added", std::string("1")}, {key, value + "x"}, {"fuzz gone", std::nullopt}};
  Check(profile::WritePrivateProfileStrings(section.c_str(), changes, g_file.c_str()));
  if (!key_is_gone) Check(ReadChecked(section, key, 300, value + "x") == value + "x");
  if (!key_is_added && !key_is_gone) Check(ReadChecked(section, "fuzz added", 300, std::string("1")) == "1");
  ReadChecked(section, "fuzz gone", 16, std::nullopt);
  Check(profile::WritePrivateProfileString(section.c_str(), key.c_str(), nullptr, g_file.c_str()));
  const std::string removed = ReadWhole(g_file.c_str());
  Check(!profile::internal::ProfileLookup(removed, section, key));
  ReadChecked(section, key, 300, std::nullopt);

  // Refused writes change nothing.
  Check(!profile::WritePrivateProfileString(section.c_str(), "a=b", "v", g_file.c_str()));
  Check(!profile::WritePrivateProfileString(section.c_str(), key.c_str(), "two\nlines", g_file.c_str()));
  Check(!profile::WritePrivateProfileString("a]b", "k", "v", g_file.c_str()));
  Check(ReadWhole(g_file.c_str()) == removed);

  // The Windows profile.
  const std::string win = profile::WindowsFolder() + "/win.ini";
  WriteWhole(win.c_str(), text);
  Check(profile::WriteProfileString(section.c_str(), key.c_str(), value.c_str()));
  char back[64];
  profile::GetPrivateProfileString(section.c_str(), key.c_str(), "", back, sizeof back, win.c_str());
  Check(value.compare(0, sizeof back - 1, back) == 0);
  return 0;
}
