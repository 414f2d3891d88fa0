#include "micr/micr_verify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "micr/micr_verify_test_util.h"

namespace vexa {
namespace {

std::vector<uint8_t> Gray(int w, int h, int bits, int dpi, uint8_t level) {
  int row = bits == 8 ? w : (w + 1) / 2;
  std::vector<uint8_t> r(8 + static_cast<size_t>(row) * h, bits == 8 ? level : static_cast<uint8_t>((level >> 4) * 17));
  auto* rec = reinterpret_cast<ImageRecord*>(r.data());
  rec->width = static_cast<int16_t>(w);
  rec->height = static_cast<int16_t>(h);
  rec->bits = static_cast<int16_t>(bits);
  rec->resolution = static_cast<int16_t>(dpi);
  return r;
}

TEST(MicrGrayBand, TakesTheLastRowsAt200Dpi) {
  std::vector<uint8_t> rec = Gray(20, 300, 8, 200, 255);
  auto* r = reinterpret_cast<ImageRecord*>(rec.data());
  // One dark pixel in the first band row (row 140) and one above the band.
  ImageRecordRows(r)[140 * 20 + 3] = 95;
  ImageRecordRows(r)[139 * 20 + 5] = 0;
  std::vector<uint8_t> block(static_cast<size_t>(MicrBandBlockBytes(20)), 0xCC);
  auto* band = reinterpret_cast<ImageRecord*>(block.data());
  ASSERT_EQ(MicrGrayBand(r, 96, band), 0);
  EXPECT_EQ(band->width, 20);
  EXPECT_EQ(band->height, 160);
  EXPECT_EQ(band->bits, 1);
  EXPECT_EQ(band->resolution, 200);
  const uint8_t* rows = ImageRecordRows(band);
  EXPECT_EQ(rows[0], 0x10);  // 95 < 96: black
  for (int i = 1; i < 3 * 160; ++i) ASSERT_EQ(rows[i], 0) << i;
}

TEST(MicrGrayBand, DoublesA100DpiRecord) {
  std::vector<uint8_t> rec = Gray(10, 100, 4, 100, 255);
  auto* r = reinterpret_cast<ImageRecord*>(rec.data());
  ImageRecordRows(r)[20 * 5 + 0] = 0x0F;  // row 20 = first band row; pixel 0 black (0 < 96)
  std::vector<uint8_t> block(static_cast<size_t>(MicrBandBlockBytes(20)), 0);
  auto* band = reinterpret_cast<ImageRecord*>(block.data());
  ASSERT_EQ(MicrGrayBand(r, 96, band), 0);
  EXPECT_EQ(band->width, 20);
  EXPECT_EQ(band->height, 160);
  const uint8_t* rows = ImageRecordRows(band);
  EXPECT_EQ(rows[0], 0xC0);
  EXPECT_EQ(rows[3], 0xC0);  // row 1 of the strip repeats row 0
  EXPECT_EQ(rows[6], 0x00);
}

TEST(MicrGrayBand, RefusesA100DpiRecordTooWideToDouble) {
  std::vector<uint8_t> rec = Gray(16384, 2, 8, 100, 255);
  std::vector<uint8_t> block(static_cast<size_t>(MicrBandBlockBytes(2 * 16384)), 0xCC);
  auto* band = reinterpret_cast<ImageRecord*>(block.data());
  EXPECT_EQ(MicrGrayBand(reinterpret_cast<ImageRecord*>(rec.data()), 96, band), -102);
  EXPECT_EQ(block[0], 0xCC);
  std::vector<uint8_t> widest = Gray(16383, 2, 8, 100, 255);
  ASSERT_EQ(MicrGrayBand(reinterpret_cast<ImageRecord*>(widest.data()), 96, band), 0);
  EXPECT_EQ(band->width, 32766);
}

// A reading that fails leaves the caller's line as it was, whatever text the
// reader left in its buffers; the reader is reached with the record itself
// (1 bit) or with the strip cut from the bottom of a gray record.
TEST(MicrVerify, FailedReadingLeavesTheLine) {
  struct Case {
    const char* label;
    int bits, dpi;
    int32_t answer;
    int read_width, read_height;  // of what the reader is given
  } cases[] = {
      {"bitonal", 1, 200, 1, 400, 200},  {"bitonal, no code line found", 1, 200, 4, 400, 200},
      {"gray 8 bits", 8, 200, 2, 400, 160}, {"gray 4 bits", 4, 200, 6, 400, 160},
      {"gray at 100 dpi", 8, 100, 3, 800, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> rec = c.bits == 1 ? std::vector<uint8_t>(8 + 50 * 200, 0) : Gray(400, 200, c.bits, c.dpi, 200);
    auto* r = reinterpret_cast<ImageRecord*>(rec.data());
    r->width = 400;
    r->height = 200;
    r->bits = static_cast<int16_t>(c.bits);
    r->resolution = static_cast<int16_t>(c.dpi);
    char line[100] = "T021000021T 1234567890U";
    micrtest::ScriptedReader reader(c.answer, "T999999999T 0000000000U", "99999999999999999999999");
    const int32_t result = c.bits == 1 ? VerifyMICRWithImage(r, line) : VerifyMICRWithGrayImage(r, line);
    EXPECT_EQ(result, c.answer);
    EXPECT_STREQ(line, "T021000021T 1234567890U");
    ASSERT_EQ(reader.calls().size(), 1u);
    const micrtest::ReaderCall& call = reader.calls()[0];
    EXPECT_EQ(call.bits, 1);
    EXPECT_EQ(call.resolution, 200);
    EXPECT_EQ(call.width, c.read_width);
    EXPECT_EQ(call.height, c.read_height);
    EXPECT_EQ(call.record == r, c.bits == 1);
  }
  std::vector<uint8_t> rec = Gray(400, 200, 8, 200, 200);
  std::vector<uint8_t> other = Gray(400, 200, 8, 300, 200);
  EXPECT_NE(MicrGrayBand(reinterpret_cast<ImageRecord*>(other.data()), 96,
                         reinterpret_cast<ImageRecord*>(rec.data())), 0);
}

}  // namespace
}  // namespace vexa
