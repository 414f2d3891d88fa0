// Edits arbitrary configuration text: the edit never writes past the limit
// and a successful edit leaves a terminated text within it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/qv6/qv6_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The limit runs from 1 to 200, so the buffer given to the edit is never empty.
  const size_t limit = 1 + data[0] % 200;
  const size_t split = data[1] % 16;
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string section = rest.substr(0, split < rest.size() ? split : rest.size());
  std::string tail = rest.substr(section.size());
  // Key and value each take a quarter of what follows the section: 40 bytes give 10, 10 and a text
  // of 20.
  std::string key = tail.substr(0, tail.size() / 4);
  std::string value = tail.substr(key.size(), tail.size() / 4);
  std::string text = tail.substr(key.size() + value.size());
  // A NUL would end the string early at c_str().
  for (std::string* s : {&section, &key, &value})
    for (char& c : *s)
      if (c == '\0') c = ' ';
  // The 64 bytes past the limit keep a known pattern that shows any overrun.
  std::vector<char> buf(limit + 64, '\x5a');
  size_t n = text.size() < limit ? text.size() : limit;
  std::memcpy(buf.data(), text.data(), n);
  // A text that fills the limit stays unterminated, so that input is tried too.
  if (n < limit) buf[n] = '\0';
  int32_t r = vexa::WriteIniTextValue(section.c_str(), key.c_str(), value.c_str(), buf.data(),
                                      static_cast<int32_t>(limit));
  for (size_t i = limit; i < buf.size(); ++i)
    if (buf[i] != '\x5a') __builtin_trap();  // written past the limit
  if (r == 0 && std::memchr(buf.data(), '\0', limit) == nullptr) __builtin_trap();
  return 0;
}
