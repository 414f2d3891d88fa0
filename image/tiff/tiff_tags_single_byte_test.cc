// TiffReadTag of BYTE and ASCII tags of count 1: the byte stands first in
// the entry's value field in either byte order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/tiff/tiff_tags.h"
#include "image/tiff/tiff_test_util.h"

namespace vexa {
namespace {

// A page of four entries: 256 SHORT 8, 257 SHORT 1, then the tag under
// test (ASCII or BYTE, count 1, value field "x" and three zero bytes), 273
// LONG 62; the strip is one byte.
std::vector<uint8_t> SingleBytePage(bool big, uint16_t type) {
  std::vector<uint8_t> b(63, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    b[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    b[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + (big ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = b[1] = big ? 'M' : 'I';
  put16(2, 42);
  put32(4, 8);
  put16(8, 4);
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {{256, 3, 8}, {257, 3, 1}, {269, type, 0}, {273, 4, 62}};
  for (size_t i = 0; i < 4; ++i) {
    const size_t e = 10 + 12 * i;
    put16(e, entries[i].tag);
    put16(e + 2, entries[i].type);
    put32(e + 4, 1);
    if (entries[i].type == 3) put16(e + 8, static_cast<uint16_t>(entries[i].value));
    else put32(e + 8, entries[i].value);
  }
  b[10 + 12 * 2 + 8] = 'x';  // the byte, left-aligned in the value field
  return b;
}

TEST(TiffReadTagSingleByte, TakesTheFirstByteOfTheValueFieldInEitherOrder) {
  tifftest::TempFolder folder;
  for (const bool big : {false, true}) {
    for (const uint16_t type : {uint16_t{1}, uint16_t{2}}) {
      const std::string path = folder.Path("byte.tif");
      tifftest::WriteFileBytes(path, SingleBytePage(big, type));
      char out[16];
      std::memset(out, 0x5a, sizeof out);
      ASSERT_EQ(TiffReadTag(path.c_str(), 1, 269, out, sizeof out), 0) << big << " " << type;
      EXPECT_EQ(TiffLastTagType(), type);
      EXPECT_EQ(TiffLastTagCount(), 1u);
      EXPECT_EQ(out[0], 'x') << (big ? "big-endian" : "little-endian") << " type " << type;
      EXPECT_EQ(out[1], '\0');
      EXPECT_EQ(out[2], 0x5a);  // nothing behind the terminator
    }
  }
}

}  // namespace
}  // namespace vexa
