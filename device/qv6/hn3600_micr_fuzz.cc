// Merges arbitrary pairs of device readings and walks them for the second
// pass: the merged line stays within 127 characters, NUL-terminated, made of
// the characters of the two readings, and the counts stay within it.
#include <cstdint>
#include <cstring>
#include <string>

#include "device/qv6/hn3600_micr.h"
#include "device/qv6/hn3600_pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t split = data[0] % (size);
  std::string u(reinterpret_cast<const char*>(data + 1), split > 0 ? split - 1 : 0);
  std::string k(reinterpret_cast<const char*>(data + (split > 0 ? split : 1)), size - (split > 0 ? split : 1));
  u = u.substr(0, strnlen(u.c_str(), u.size()));
  k = k.substr(0, strnlen(k.c_str(), k.size()));
  const vexa::PipeMergeResult r = vexa::MergeHn3600Readings(u.c_str(), k.c_str());
  const size_t n = strnlen(r.text, sizeof r.text);
  if (n >= sizeof r.text) __builtin_trap();
  for (size_t i = 0; i < n; ++i)
    if (u.find(r.text[i]) == std::string::npos && k.find(r.text[i]) == std::string::npos && r.text[i] != ';')
      __builtin_trap();
  if (r.repaired < 0 || r.left < 0 || r.repaired > 127 + static_cast<int32_t>(u.size() + k.size())) __builtin_trap();
  (void)vexa::PipeNeedsSecondPass(u.c_str(), k.c_str(), 1, 1, 0);
  (void)vexa::PipeKrmBetter(u.c_str(), k.c_str());
  return 0;
}
