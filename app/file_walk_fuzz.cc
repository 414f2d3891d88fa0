// Device texts split into lines, and file names against a pattern, on any
// bytes: the first byte chooses how much of the rest is the pattern.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/file_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const auto lines = vexa::app::SplitDeviceText(text, size);
  size_t total = 0;
  for (const std::string& line : lines) {
    if (line.empty()) __builtin_trap();
    for (char c : line)
      if (static_cast<signed char>(c) < 32) __builtin_trap();
    total += line.size() + 2;
  }
  if (vexa::app::ClipboardText(lines).size() != total) __builtin_trap();
  if (size > 0) {
    const size_t cut = data[0] % size;
    const std::string pattern(text + 1, cut > 0 ? cut - 1 : 0), name(text + cut, size - cut);
    const int m = vexa::app::MatchFilePattern(pattern.c_str(), name.c_str());
    if (m != 0 && m != 1) __builtin_trap();
  }
  return 0;
}
