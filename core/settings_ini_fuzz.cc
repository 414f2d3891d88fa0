// Fuzz target: the settings readers' read functions (ReadIniString,
// ReadIniInt, IniKeyPresent) on a file made from the input, through both
// read paths (the private-profile rules and the whole-file cache, chosen by
// parameter 250), into caller buffers of exactly the size given.
//
// Checks: a string read copies at most size - 1 characters and a
// terminator, nothing for a size of 0 or below, and answers what the rules
// of its path give for the file's text (or the default); the integer read
// and the presence test agree with it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scanner_state.h"
#include "core/settings_cache.h"
#include "core/settings_ini.h"
#include "platform/profile.h"
#include "vexa/params.h"

namespace {

constexpr size_t kMaxText = 8 * 1024;
const char kFileName[] = "ini.txt";
const char kDefault[] = "dflt";

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Name {
  std::string section, key;
};

// The keys the text holds (as they stand, and without the blanks around
// them) with the section each stands in, the same keys in other sections,
// and names the text does not hold.
std::vector<Name> Names(std::string_view text) {
  std::vector<Name> names = {{"ACQ. SETUP", "Count"}, {"OVXSCAN EXCEPTION", "1Encrypt"}, {"none", "none"}};
  std::string section = "none";
  size_t pos = 0;
  while (pos < text.size() && names.size() < 14) {
    size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') ++end;
    std::string_view line = text.substr(pos, end - pos);
    const size_t open = line.find('[');
    if (open != std::string_view::npos && line.find(']', open) != std::string_view::npos) {
      section = std::string(line.substr(open + 1, line.find(']', open) - open - 1));
    } else if (const size_t eq = line.find('='); eq != std::string_view::npos) {
      std::string_view k = line.substr(0, eq);
      names.push_back({section, std::string(k)});
      while (!k.empty() && (k.front() == ' ' || k.front() == '\t')) k.remove_prefix(1);
      while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.remove_suffix(1);
      if (k.size() != eq) names.push_back({section, std::string(k)});
    }
    pos = end + 1;
  }
  const size_t found = names.size();
  for (size_t i = 3; i + 2 < found; i += 3) names.push_back({names[i].section, names[i + 2].key});
  return names;
}

int32_t CachedInt(const std::string& value) {
  const long long n = std::strtoll(value.c_str(), nullptr, 10);
  return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A scanner family is open, so that parameter 250 chooses the read path.
  vexa::SetCurrentScannerType(vexa::kQV610);
  vexa::SetCurrentScannerModel(vexa::kQV610);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  if (size > kMaxText) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    const int fd = open(kFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool ok = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!ok) return 0;
  }
  const std::vector<Name> names = Names(text);
  static const int32_t kSizes[] = {-1, 0, 1, 2, 3, 4, 7, 16, 80, 300};
  const uint8_t pick = size > 0 ? data[size / 3] : 0;

  for (const bool cached : {false, true}) {
    Check(VEXASetParam(250, cached ? 1 : 0) >= 0);
    Check(IniReadsUseCache() == cached);
    // The cache keeps its file until a read names another: the file was
    // rewritten behind its back.
    DropIniCache();
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& section = names[i].section;
      const std::string& key = names[i].key;
      const std::optional<std::string> value =
          cached ? internal::CachedLookupScan(text, section, key)
                 : platform::internal::ProfileLookup(text, section, key);
      const std::string answer = value ? *value : kDefault;
      for (int pass = 0; pass < 2; ++pass) {
        const int32_t room = pass == 0 ? kSizes[(i + pick) % 10] : 300;
        const size_t bytes = room > 0 ? static_cast<size_t>(room) : 1;
        std::unique_ptr<char[]> buffer(new char[bytes]);
        std::memset(buffer.get(), 0x5a, bytes);
        const int32_t n = ReadIniString(section.c_str(), key.c_str(), kDefault, buffer.get(), room, kFileName);
        if (room <= 0) {
          Check(n == 0 && buffer[0] == 0x5a);
          continue;
        }
        Check(n >= 0 && n < room && buffer[n] == '\0');
        Check(static_cast<size_t>(n) == std::min(answer.size(), static_cast<size_t>(room - 1)));
        Check(std::memcmp(buffer.get(), answer.data(), static_cast<size_t>(n)) == 0);
      }
      const int32_t number = ReadIniInt(section.c_str(), key.c_str(), -77, kFileName);
      if (!value) Check(number == -77);
      else Check(number == (cached ? CachedInt(*value) : platform::internal::ProfileInt(*value, -77)));
      Check(IniKeyPresent(section.c_str(), key.c_str(), kFileName) == value.has_value());
    }
    // No file at all.
    char none[4];
    Check(ReadIniString("ACQ. SETUP", "Count", "xyz", none, sizeof none, "NOINI") == 3);
    Check(std::strcmp(none, "xyz") == 0);
    Check(ReadIniInt("ACQ. SETUP", "Count", 5, "NOINI") == 5);
  }
  return 0;
}
