/*
 * Builds small images with known bytes, encodes them and reads the header, palette and rows back
 * by offset. Counting supplies the images and Get32 reads the little-endian header fields.
 */
#include "sim/docgen/dib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vexa::docgen {
namespace {

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to unsigned before the shift, as a byte of 128 or more would otherwise
  // be shifted into the sign bit of an int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A width x height image of the given depth whose row bytes count up from 1.
Image Counting(int width, int height, int bits, int dpi) {
  // Rows are unpadded; an odd width at 4 bits takes a last half-used byte, so 3 pixels need 2.
  const size_t stride = bits == 4 ? (width + 1) / 2 : static_cast<size_t>(width) * bits / 8;
  ImageRecord r{};
  r.width = static_cast<int16_t>(width);
  r.height = static_cast<int16_t>(height);
  r.bits = static_cast<int16_t>(bits);
  r.resolution = static_cast<int16_t>(dpi);
  Image img;
  img.bytes.resize(sizeof r);
  std::memcpy(img.bytes.data(), &r, sizeof r);
  // The largest image here has 18 pixel bytes, so no value repeats and none is 0. A swapped row,
  // or padding mistaken for pixels, therefore shows.
  for (size_t i = 0; i < stride * height; ++i) img.bytes.push_back(static_cast<uint8_t>(i + 1));
  return img;
}

TEST(PackedDib, HeaderPaletteAndBottomUpPaddedRows) {
  // Each width leaves a row that needs padding: 2 bytes become 4, 5 become 8 and 9 become 12.
  struct Case {
    int bits, width;
    uint32_t colours;
    size_t row_bytes;
  } cases[] = {{4, 3, 16, 4}, {8, 5, 256, 8}, {24, 3, 0, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const int height = 2;
    const Image img = Counting(c.width, height, c.bits, 200);
    const std::vector<uint8_t> dib = EncodePackedDib(img);
    const size_t header = 40 + 4 * c.colours;
    ASSERT_EQ(dib.size(), header + c.row_bytes * height);
    EXPECT_EQ(Get32(dib, 0), 40u);
    EXPECT_EQ(Get32(dib, 4), static_cast<uint32_t>(c.width));
    EXPECT_EQ(Get32(dib, 8), static_cast<uint32_t>(height));
    EXPECT_EQ(dib[12] | dib[13] << 8, 1);
    EXPECT_EQ(dib[14] | dib[15] << 8, c.bits);
    EXPECT_EQ(Get32(dib, 20), c.row_bytes * height);
    EXPECT_EQ(Get32(dib, 24), 7874u);  // 200 dpi in pixels per metre
    EXPECT_EQ(Get32(dib, 32), c.colours);
    // The palette's last entry is white.
    if (c.colours > 0) {
      const size_t last = 40 + 4 * (c.colours - 1);
      EXPECT_EQ(dib[last], 255);
      EXPECT_EQ(dib[last + 1], 255);
      EXPECT_EQ(dib[last + 2], 255);
      EXPECT_EQ(dib[last + 3], 0);
    }
    const size_t stride = img.stride();
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = img.rows() + stride * y;
      const uint8_t* dst = dib.data() + header + c.row_bytes * (height - 1 - y);
      // Within each group of three the index is mirrored: bytes 0, 1, 2 come from 2, 1, 0 and byte
      // 3 comes from 5.
      for (size_t i = 0; i < stride; ++i) {
        // 24 bits: red, green, blue become blue, green, red.
        const size_t from = c.bits == 24 ? i / 3 * 3 + 2 - i % 3 : i;
        EXPECT_EQ(dst[i], src[from]) << "row " << y << " byte " << i;
      }
      for (size_t i = stride; i < c.row_bytes; ++i) EXPECT_EQ(dst[i], 0) << "row " << y << " pad " << i;
    }
  }
}

TEST(PackedDib, RefusesOtherDepthsAndEmptyImages) {
  EXPECT_TRUE(EncodePackedDib(Image{}).empty());
  // The 1-bit image is well formed, so its depth alone is the reason for the refusal.
  EXPECT_TRUE(EncodePackedDib(Counting(16, 2, 1, 200)).empty());
}

}  // namespace
}  // namespace vexa::docgen
