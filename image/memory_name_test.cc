/*
 * Pins down the text form of memory names: what is formatted parses back to the same address, odd
 * spellings are sorted into the three kinds, and the overflow limit is exact.
 */
#include "image/memory_name.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace vexa {
namespace {

TEST(MemoryName, FormatsAndParsesAtPointerWidth) {
  // An address above 32 bits survives the round trip on 64-bit builds.
  const uintptr_t high = sizeof(uintptr_t) == 8 ? static_cast<uintptr_t>(0x7ffd12345678ULL) : 0x87654321u;
  const std::string name = FormatMemoryName(reinterpret_cast<const void*>(high));
  char expected[40];
  std::snprintf(expected, sizeof expected, "MD:%" PRIuPTR, high);
  EXPECT_EQ(name, expected);
  uintptr_t back = 0;
  EXPECT_EQ(ParseMemoryName(name.c_str(), &back), MemoryNameKind::kMemoryName);
  EXPECT_EQ(back, high);
}

TEST(MemoryName, ReadsLikeTheStandardConversion) {
  // The last field matters only for kMemoryName; the other rows leave it 0. Lower-case "md:" and a
  // missing colon make a plain file name, not a bad memory name.
  struct Case {
    const char* name;
    MemoryNameKind kind;
    uintptr_t address;
  } cases[] = {
      {"MD:12345", MemoryNameKind::kMemoryName, 12345},
      {"MD:  \t77", MemoryNameKind::kMemoryName, 77},
      {"MD:+88", MemoryNameKind::kMemoryName, 88},
      {"MD:99abc", MemoryNameKind::kMemoryName, 99},
      {"MD:", MemoryNameKind::kBadMemory, 0},
      {"MD:abc", MemoryNameKind::kBadMemory, 0},
      {"MD:0", MemoryNameKind::kBadMemory, 0},
      {"MD:-4096", MemoryNameKind::kBadMemory, 0},
      {"MD:-0", MemoryNameKind::kBadMemory, 0},
      {"MD:99999999999999999999999", MemoryNameKind::kBadMemory, 0},
      {"md:1234", MemoryNameKind::kFileName, 0},
      {"MD1234", MemoryNameKind::kFileName, 0},
      {"image.tif", MemoryNameKind::kFileName, 0},
      {"", MemoryNameKind::kFileName, 0},
  };
  for (const Case& c : cases) {
    uintptr_t address = 0;
    EXPECT_EQ(ParseMemoryName(c.name, &address), c.kind) << c.name;
    if (c.kind == MemoryNameKind::kMemoryName) {
      EXPECT_EQ(address, c.address) << c.name;
    }
  }
  // A null name is classified as a file name before the address pointer is looked at, so both may
  // be null.
  EXPECT_EQ(ParseMemoryName(nullptr, nullptr), MemoryNameKind::kFileName);
}

TEST(MemoryName, LargestAddressFitsOneMoreDoesNot) {
  const std::string max = "MD:" + std::to_string(UINTPTR_MAX);
  uintptr_t address = 0;
  EXPECT_EQ(ParseMemoryName(max.c_str(), &address), MemoryNameKind::kMemoryName);
  EXPECT_EQ(address, UINTPTR_MAX);
  std::string over = max;
  // The largest value ends in 5 at 32 as well as 64 bits, so raising the last character needs no
  // carry.
  over.back() = static_cast<char>(over.back() + 1);  // ...615 -> ...616
  EXPECT_EQ(ParseMemoryName(over.c_str(), &address), MemoryNameKind::kBadMemory);
}

}  // namespace
}  // namespace vexa
