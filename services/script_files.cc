#include "services/script_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vexa/script.h"
#include "vexa/status.h"

namespace vexa {
namespace {

constexpr const char* kFlags = "-+ #0";
constexpr const char* kIntegerConversions = "diuoxX";

// One walk of pattern. Fills the literal text before and after the one
// conversion and the conversion's own format ("%07d"), made only of the
// characters checked here. False when the pattern is not valid.
bool Split(const char* pattern, std::string* head, std::string* conversion, std::string* tail) {
  head->clear();
  conversion->clear();
  tail->clear();
  std::string* literal = head;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p != '%') {
      *literal += *p;
      continue;
    }
    ++p;
    if (*p == '%') {
      *literal += '%';
      continue;
    }
    if (!conversion->empty()) return false;  // a second conversion
    std::string made = "%";
    while (*p != '\0' && std::strchr(kFlags, *p) != nullptr) made += *p++;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 3) return false;  // a width beyond any name's length
      made += *p++;
    }
    if (*p == '\0' || std::strchr(kIntegerConversions, *p) == nullptr) return false;
    made += *p;
    *conversion = made;
    literal = tail;
  }
  return true;
}

}  // namespace

bool ScriptPatternValid(const char* pattern) {
  if (pattern == nullptr) return true;
  std::string head, conversion, tail;
  return Split(pattern, &head, &conversion, &tail);
}

std::string ScriptFormatIndex(const char* pattern, int32_t index) {
  if (pattern == nullptr) return "";
  std::string head, conversion, tail;
  if (!Split(pattern, &head, &conversion, &tail)) return "";
  if (conversion.empty()) return head;
  char number[1024];
  // conversion is "%", flags, a width of at most three digits and one
  // integer conversion, all checked by Split: a format of our own.
  const char last = conversion.back();
  int n;
  if (last == 'd' || last == 'i') {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    n = std::snprintf(number, sizeof number, conversion.c_str(), static_cast<int>(index));
  } else {
    n = std::snprintf(number, sizeof number, conversion.c_str(), static_cast<unsigned>(index));
#pragma GCC diagnostic pop
  }
  if (n < 0) return "";
  return head + number + tail;
}

int32_t ScriptOutputName(const char* folder, const char* prefix, const char* pattern, int32_t index,
                         std::string* out) {
  out->clear();
  if (pattern == nullptr || *pattern == '\0') return 0;
  if (!ScriptPatternValid(pattern)) return VEXA_ERR_BAD_PARAMETER;
  std::string name = folder != nullptr ? folder : "";
  name += prefix != nullptr ? prefix : "";
  name += ScriptFormatIndex(pattern, index);
  if (name.size() > kScriptNameMax) return VEXA_ERR_BAD_FILE_NAME;
  *out = name;
  return 0;
}

}  // namespace vexa

int32_t ScriptFileSize(const char* name) {
  if (name == nullptr) return -1;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!ok) return -1;
  return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}
