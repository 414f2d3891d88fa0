/*
 * Tells memory names from file names and converts addresses to and from their decimal text.
 */
#include "image/memory_name.h"

#include <cinttypes>
#include <cstdio>

namespace vexa {

bool IsMemoryName(const char* name) {
  return name != nullptr && name[0] == 'M' && name[1] == 'D' && name[2] == ':';
}

MemoryNameKind ParseMemoryName(const char* name, uintptr_t* address) {
  if (!IsMemoryName(name)) return MemoryNameKind::kFileName;
  const char* p = name + 3;
  // The blanks the standard conversion skips.
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  if (*p < '0' || *p > '9') return MemoryNameKind::kBadMemory;
  uintptr_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uintptr_t digit = static_cast<uintptr_t>(*p - '0');
    // Tested before multiplying, so the sum cannot wrap: UINTPTR_MAX itself passes and one more is
    // refused.
    if (value > (UINTPTR_MAX - digit) / 10) return MemoryNameKind::kBadMemory;
    value = value * 10 + digit;
  }
  if (negative || value == 0) return MemoryNameKind::kBadMemory;
  // A null address pointer asks for the kind alone.
  if (address) *address = value;
  return MemoryNameKind::kMemoryName;
}

std::string FormatMemoryName(const void* p) {
  // A 64-bit address has at most 20 digits, so prefix, digits and terminator take 24 of these 27
  // bytes.
  char text[3 + 24];
  std::snprintf(text, sizeof text, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(p));
  return text;
}

}  // namespace vexa
