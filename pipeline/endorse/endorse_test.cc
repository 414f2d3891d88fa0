/*
 * Checks the endorsement bitmap from opening to hand-over, by driving the calls and then looking
 * at the shared state or at the finished DIB or BMP. The fixture closes that state around each of
 * its tests, because it is process-wide and a bitmap left open would make the next start fail. Ink
 * places single pixels in the open buffer, and Pixel and InkRows read them back; DibRowsTopFirst
 * undoes the DIB layout so that finished rows can be compared in drawing order. The last test
 * covers the counter format and needs no bitmap.
 */
#include "pipeline/endorse/endorse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/param_rules.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "image/memory_name.h"
#include "pipeline/endorse/endorse_state.h"
#include "pipeline/endorse/printer_fonts.h"
#include "vexa/params.h"

namespace vexa {
namespace {

using testing_support::ParamStateReset;
using testing_support::TempDirEnv;

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Rows are width / 8 bytes with the leftmost pixel in the top bit: on 224 pixels, (2, 5) is byte
// 56, mask 0x04.
bool Pixel(const EndorseState& st, int32_t r, int32_t c) {
  return st.buffer[static_cast<size_t>(r) * (st.width / 8) + c / 8] & (0x80 >> (c % 8));
}

// Rows [first, last] that hold ink in the open bitmap; {-1, -1} for none.
std::pair<int32_t, int32_t> InkRows(const EndorseState& st) {
  // One inked pixel settles a row, so the inner loop stops there; last keeps moving down with each
  // inked row.
  int32_t first = -1, last = -1;
  for (int32_t r = 0; r < st.rows; ++r)
    for (int32_t c = 0; c < st.width; ++c)
      if (Pixel(st, r, c)) {
        if (first < 0) first = r;
        last = r;
        break;
      }
  return {first, last};
}

// A multi-line print head of `lines` lines on a QV640, as its serial number
// reports it (parameter 215).
class MultiLineHead {
 public:
  explicit MultiLineHead(int lines) {
    // Gives a single character, so the line count has to be 0 to 9.
    digit_ = static_cast<char>('0' + lines);
    SetCurrentScannerModel(640);
    GetParamDeviceCalls().QV610GetScannerSerialNumber = [](char* serial, int32_t*, int32_t*) -> int32_t {
      // The third character carries the line count: four lines give "AB4X1234".
      std::snprintf(serial, 32, "AB%cX1234", digit_);
      return 610;
    };
    // Done after the model and the serial number call are in place, so that parameter 215 is
    // worked out from them.
    ResetParamIdentification();
  }
  // The body runs before reset_ is destroyed, so the identification is dropped first and the
  // parameter state is restored after it.
  ~MultiLineHead() { ResetParamIdentification(); }

 private:
  ParamStateReset reset_;
  // Static because the serial number lambda captures nothing and so cannot reach a member of the
  // object.
  static inline char digit_ = '0';
};

class Endorse : public ::testing::Test {
 protected:
  void SetUp() override { Close(); }
  void TearDown() override { Close(); }
  // Sets the fields directly instead of ending the bitmap, so it works in any state and writes no
  // output.
  static void Close() {
    EndorseState& st = GetEndorseState();
    st.open = false;
    st.buffer.clear();
    st.pattern = 0;
  }
  // Sets pixel (r, c) of the open bitmap through an image paste at a byte
  // boundary.
  static void Ink(int32_t r, int32_t c) {
    EndorseState& st = GetEndorseState();
    st.buffer[static_cast<size_t>(r) * (st.width / 8) + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
  }
};

TEST_F(Endorse, HeightByHeadType) {
  // With a multi-line head present every type would report 160 rows, and the table would mean
  // nothing.
  ASSERT_EQ(VEXAGetParam(215), 0);
  struct Case {
    int32_t type, height;
  } cases[] = {
      {3, 24},   {10, 24},  {710, 24}, {810, 24}, {15, 16},  {610, 16},  {615, 16},  {618, 16},
      {620, 16}, {630, 16}, {640, 16}, {655, 16}, {724, 16}, {840, 16},  {910, 16},  {3600, 16},
      {641, 160}, {642, 160}, {644, 160}, {611, 0}, {0, 0},  {645, 0},   {-1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(EndorsementHeadHeight(c.type), c.height) << c.type;
}

TEST_F(Endorse, StartByTypeAndWidth) {
  struct Case {
    int32_t type, width, result, out_width, out_rows;
  } cases[] = {
      {610, 1216, 1, 1216, 16}, {610, 80, 1, 224, 16}, {610, 1000, 1, 1024, 16}, {610, 101, 1, 128, 16},
      {810, 224, 1, 224, 24},   {3, 0, 1, 224, 24},    {641, 300, 1, 320, 160},  {644, 1216, 1, 1216, 160},
      {611, 300, -701, 0, 0},   {0, 300, -701, 0, 0},
  };
  for (const Case& c : cases) {
    // A successful case leaves the bitmap open, which would turn the next case into -702.
    Close();
    ASSERT_EQ(CheckEndorsementStart(c.type, c.width), c.result) << c.type << " " << c.width;
    if (c.result != 1) continue;
    const EndorseState& st = GetEndorseState();
    EXPECT_EQ(st.width, c.out_width) << c.type;
    EXPECT_EQ(st.rows, c.out_rows) << c.type;
    // The 32 spare bytes are part of the buffer: 224 x 16 gives 28 * 16 + 32 = 480.
    EXPECT_EQ(st.buffer.size(), static_cast<size_t>(c.out_width / 8 * c.out_rows + 32));
  }
  Close();
  ASSERT_EQ(CheckEndorsementStart(610, 300), 1);
  EXPECT_EQ(CheckEndorsementStart(610, 300), -702);
  // A bitmap is open here, yet the unknown type is reported first.
  EXPECT_EQ(CheckEndorsementStart(611, 300), -701);
}

TEST_F(Endorse, MultiLineHeadOpensEveryTypeAt160Rows) {
  MultiLineHead head(4);
  ASSERT_EQ(VEXAGetParam(215), 4);
  ASSERT_EQ(CheckEndorsementStart(630, 1216), 1);
  EXPECT_EQ(GetEndorseState().rows, 160);
  // A system-font height below 24 becomes 40 with the multi-line head.
  ASSERT_EQ(CheckEndorsementText(630, 12, 0, 0, 0, 0, "", "I"), 1);
  // A letter drawn at height 12 from the top would end well above row 24; ink below it shows that
  // 40 was used.
  EXPECT_GT(InkRows(GetEndorseState()).second, 24);
}

TEST_F(Endorse, DrawingNeedsAnOpenBitmap) {
  // A valid 8 x 1 one-bit image, so that the closed bitmap is the sole reason for the refusal.
  // Text calls report this as -706, the other drawing calls as -702.
  ImageRecord img{8, 1, 1, 200};
  EXPECT_EQ(CheckEndorsementText(610, -20, 0, 0, 0, 0, "", "A"), -706);
  EXPECT_EQ(CheckEndorsementStaticText(610, 12, "A"), -706);
  EXPECT_EQ(CheckEndorsementImage(610, 0, 0, &img), -702);
  EXPECT_EQ(CheckEndorsementInvert(0), -702);
  EXPECT_EQ(CheckEndorsementDoubleWidth(0), -702);
  // The name is not used, since the closed state is found before any output.
  EXPECT_EQ(CheckEndorsementEnd(610, "MD:1"), -702);
  EXPECT_EQ(CheckEndorsementEndhDIB(610), nullptr);
}

TEST_F(Endorse, BigPrinterFontDrawsFourLinesOfFortyRows) {
  ASSERT_EQ(CheckEndorsementStart(644, 1216), 1);
  ASSERT_EQ(CheckEndorsementStaticText(644, 40, "123\nABC"), 1);
  const EndorseState& st = GetEndorseState();
  // Ink is counted by 40-row bands: the first line, the second line, and everything from row 80
  // down, which two lines of text must leave empty.
  int32_t top_ink = 0, second_ink = 0, below = 0;
  for (int32_t r = 0; r < st.rows; ++r)
    for (int32_t c = 0; c < st.width; ++c)
      if (Pixel(st, r, c)) (r < 40 ? top_ink : r < 80 ? second_ink : below)++;
  EXPECT_GT(top_ink, 100);
  EXPECT_GT(second_ink, 100);
  EXPECT_EQ(below, 0);
  // The second line starts with the glyph of 'A' at the left edge.
  const uint8_t* a = printer_fonts::kBigGlyphs + ('A' - 32) * 160;
  // Compares pixel by pixel with the font table. A glyph is 40 rows of 4 bytes, hence the 160
  // above, and row gr of the second line is bitmap row 40 + gr.
  for (int32_t gr = 0; gr < 40; ++gr)
    for (int32_t i = 0; i < printer_fonts::kBigWidths['A']; ++i)
      EXPECT_EQ(Pixel(st, 40 + gr, i), (a[gr * 4 + i / 8] & (0x80 >> (i % 8))) != 0) << gr << "," << i;
}

TEST_F(Endorse, SmallPrinterFontDrawsOneLineAtRowsFourToFifteen) {
  ASSERT_EQ(CheckEndorsementStart(610, 224), 1);
  ASSERT_EQ(CheckEndorsementStaticText(610, 12, "123\nABC"), 1);
  const EndorseState& st = GetEndorseState();
  const auto ink = InkRows(st);
  EXPECT_GE(ink.first, 4);
  EXPECT_LE(ink.second, 15);
  int32_t right = -1;
  for (int32_t r = 0; r < st.rows; ++r)
    for (int32_t c = 0; c < st.width; ++c)
      if (Pixel(st, r, c)) right = std::max(right, c);
  // Three digits cover columns 0 to 26. The lower bound, 18, shows that the third digit was drawn
  // as well.
  EXPECT_LT(right, 3 * 9);  // three digits of 9 pixels, no ABC
  EXPECT_GE(right, 2 * 9);
  // Sixteen rows are too few for the big font.
  EXPECT_EQ(CheckEndorsementStaticText(610, 40, "123"), -706);
}

TEST_F(Endorse, PrinterFontDropsWholeGlyphsAtTheRightEdge) {
  ASSERT_EQ(CheckEndorsementStart(610, 224), 1);
  ASSERT_EQ(CheckEndorsementStaticText(610, 12, std::string(40, '8').c_str()), 1);
  const EndorseState& st = GetEndorseState();
  // 224 / 9 is 24, so columns 216 to 223 have to stay blank rather than hold part of a 25th digit.
  const int32_t fit = 224 / 9;  // whole digit cells
  for (int32_t r = 0; r < st.rows; ++r) {
    for (int32_t c = fit * 9; c < 224; ++c) EXPECT_FALSE(Pixel(st, r, c)) << r << "," << c;
    // Every character is the same digit, so the last whole cell has to match the first, pixel for
    // pixel.
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(Pixel(st, r, (fit - 1) * 9 + i), Pixel(st, r, i)) << r << "," << i;
  }
}

TEST_F(Endorse, StaticTextLeavesTheCallersTextAlone) {
  // The literal is split because "\x013" would be read as a single hex escape that takes in the 3.
  char text[] = "1\t2\x01" "3";
  ASSERT_EQ(CheckEndorsementStart(610, 224), 1);
  ASSERT_EQ(CheckEndorsementStaticText(610, 12, text), 1);
  EXPECT_STREQ(text, "1\t2\x01" "3");
}

TEST_F(Endorse, ImagePasteRoundsToTheNearestByteAndStaysInTheRow) {
  ASSERT_EQ(CheckEndorsementStart(610, 224), 1);
  // The header followed by two rows of (220 + 7) / 8 = 28 bytes, all ink.
  std::vector<uint8_t> rec(sizeof(ImageRecord) + 28 * 2, 0xFF);
  auto* img = reinterpret_cast<ImageRecord*>(rec.data());
  *img = ImageRecord{220, 2, 1, 200};
  // x = 4 rounds to byte 1: 28 bytes of the image meet 27 bytes of row.
  ASSERT_EQ(CheckEndorsementImage(610, 4, 0, img), 1);
  const EndorseState& st = GetEndorseState();
  EXPECT_EQ(st.buffer[0], 0);
  EXPECT_EQ(st.buffer[1], 0xFF);
  EXPECT_EQ(st.buffer[27], 0xFF);
  EXPECT_EQ(st.buffer[28 * 2], 0);  // row 2 untouched
  EXPECT_EQ(st.buffer[28 + 0], 0);  // row 1 starts at byte 1 too
  // The same record is used again with one field changed, so each refusal comes from a single
  // cause.
  img->bits = 8;
  EXPECT_EQ(CheckEndorsementImage(610, 0, 0, img), -706);
  img->bits = 1;
  EXPECT_EQ(CheckEndorsementImage(610, 8, 0, img), -706);  // 8 + 220 > 224
  EXPECT_EQ(CheckEndorsementImage(610, -1, 0, img), -706);
  EXPECT_EQ(CheckEndorsementImage(610, 0, 0, nullptr), -706);
}

TEST_F(Endorse, InvertAndDoubleWidth) {
  ASSERT_EQ(CheckEndorsementStart(610, 224), 1);
  EndorseState& st = GetEndorseState();
  Ink(0, 0);
  Ink(0, 3);
  ASSERT_EQ(CheckEndorsementDoubleWidth(0), 0);
  // Pixel 0 fills 0 and 1, pixel 3 fills 6 and 7: 11000011 in binary.
  EXPECT_EQ(st.buffer[0], 0xC3);  // pixels 0, 1 and 6, 7
  ASSERT_EQ(CheckEndorsementInvert(0), 0);
  EXPECT_EQ(st.buffer[0], 0x3C);
  EXPECT_EQ(st.buffer[28 * 16 - 1], 0xFF);
  // Set by hand, as no font text was drawn; 16 pixels are two bytes.
  st.textWidth = 16;
  ASSERT_EQ(CheckEndorsementInvert(1), 0);  // the first two bytes only
  EXPECT_EQ(st.buffer[0], 0xC3);
  // Byte 2 lies past the text width and keeps the value from the full inversion.
  EXPECT_EQ(st.buffer[2], 0xFF);
}

// The finished rows of a DIB, top row first, unpadded.
std::vector<std::vector<uint8_t>> DibRowsTopFirst(platform::HGLOBAL h, int32_t* w, int32_t* hgt) {
  auto* p = static_cast<const uint8_t*>(platform::GlobalLock(h));
  *w = static_cast<int32_t>(Get32(p + 4));
  *hgt = static_cast<int32_t>(Get32(p + 8));
  const uint8_t* bits = p + 40 + 8;
  // Rows are padded to 4 bytes: a turned bitmap 16 or 24 pixels wide still takes 4 bytes a row.
  const size_t stride = static_cast<size_t>((*w + 31) / 32 * 4);
  std::vector<std::vector<uint8_t>> rows;
  // The last stored row is the top one, so reading backwards gives the drawing order.
  for (int32_t r = *hgt - 1; r >= 0; --r)
    rows.emplace_back(bits + r * stride, bits + r * stride + (*w + 7) / 8);
  platform::GlobalUnlock(h);
  return rows;
}

TEST_F(Endorse, FinishingByType) {
  struct Case {
    int32_t type, rows;
    bool turned, inverted;
  } cases[] = {{810, 24, true, false}, {710, 24, true, false}, {3, 24, true, true},
               {10, 24, true, false},  {724, 16, true, false}};
  // Type 724 differs from the others in the list: it has 16 rows like the shifted heads, but it is
  // turned.
  for (const Case& c : cases) {
    Close();
    ASSERT_EQ(CheckEndorsementStart(c.type, 224), 1);
    Ink(0, 0);  // top left
    Ink(2, 5);
    platform::HGLOBAL h = CheckEndorsementEndhDIB(c.type);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<const uint8_t*>(platform::GlobalLock(h));
    EXPECT_EQ(p[14], 1);
    EXPECT_EQ(Get32(p + 40), 0u);           // palette 0 black
    EXPECT_EQ(Get32(p + 44), 0xFFFFFFFFu);  // 1 white
    platform::GlobalUnlock(h);
    int32_t w = 0, hgt = 0;
    auto rows = DibRowsTopFirst(h, &w, &hgt);
    platform::GlobalFree(h);
    // The turn exchanges the sizes, so the old row count is the new width.
    ASSERT_EQ(w, c.rows) << c.type;
    ASSERT_EQ(hgt, 224) << c.type;
    // A quarter turn counter-clockwise: (r, c) goes to (223 - c, r).
    auto at = [&](int32_t r, int32_t col) { return ((rows[r][col / 8] >> (7 - col % 8)) & 1) != 0; };
    // The pixel drawn at (0, 0) lands at (223, 0) and the one at (2, 5) at (218, 2). Ink is a 1
    // bit except for type 3, which is inverted.
    EXPECT_EQ(at(223, 0), !c.inverted) << c.type;
    EXPECT_EQ(at(218, 2), !c.inverted) << c.type;
    // Two places without ink, to show that the background follows the inversion as well.
    EXPECT_EQ(at(0, 0), c.inverted) << c.type;
    EXPECT_EQ(at(223, 1), c.inverted) << c.type;
  }
}

TEST_F(Endorse, SixteenRowHeadsShiftTheBottomRowsWhenRowFifteenIsBlank) {
  // One head of 16 rows and one of 160, as the shift works on the first 16 rows of both.
  for (int32_t type : {610, 642}) {
    for (bool row15 : {false, true}) {
      Close();
      ASSERT_EQ(CheckEndorsementStart(type, 224), 1);
      Ink(3, 0);
      Ink(5, 1);
      Ink(14, 2);
      // Ink in row 15 blocks the shift, so every row then has to stay where it was drawn.
      if (row15) Ink(15, 7);
      int32_t w = 0, h = 0;
      platform::HGLOBAL dib = CheckEndorsementEndhDIB(type);
      ASSERT_NE(dib, nullptr);
      auto rows = DibRowsTopFirst(dib, &w, &h);
      platform::GlobalFree(dib);
      ASSERT_EQ(w, 224);
      ASSERT_EQ(h, EndorsementHeadHeight(type));
      auto ink = [&](int32_t r, int32_t c) { return ((rows[r][c / 8] >> (7 - c % 8)) & 1) == 0; };  // inverted
      EXPECT_TRUE(ink(3, 0)) << type;  // row 3 keeps its content
      // Row 3 is copied down, not moved, so after a shift its pixel shows in rows 3 and 4.
      EXPECT_EQ(ink(4, 0), !row15) << type;
      EXPECT_EQ(ink(5, 1), row15) << type;
      EXPECT_EQ(ink(6, 1), !row15) << type;
      EXPECT_EQ(ink(14, 2), row15) << type;
      // Row 14 ends in row 15, the last row the shift reaches.
      EXPECT_EQ(ink(15, 2), !row15) << type;
      EXPECT_EQ(ink(15, 7), row15) << type;
      EXPECT_FALSE(ink(0, 100));
    }
  }
}

TEST_F(Endorse, EndWritesABmpAndClosesEvenOnAFailedWrite) {
  TempDirEnv tmp;
  ASSERT_EQ(CheckEndorsementStart(610, 1216), 1);
  Ink(3, 0);
  const std::string path = tmp.path() + "/e.bmp";
  ASSERT_EQ(CheckEndorsementEnd(610, path.c_str()), 1);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // 1216 pixels are 152 bytes a row, which needs no padding: 62 + 152 * 16 = 2494 bytes.
  ASSERT_EQ(bmp.size(), 62u + 152 * 16);
  // Width and height follow the 14-byte file header and the 4-byte size field, at offsets 18 and
  // 22.
  EXPECT_EQ(Get32(bmp.data() + 18), 1216u);
  EXPECT_EQ(Get32(bmp.data() + 22), 16u);
  // ImageMagick reads it as a 1-bit 1216 x 16 image at 200 dpi.
  const std::string cmd = "identify -units PixelsPerInch -format '%w %h %z %x' '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[128] = {};
  ASSERT_NE(fgets(out, sizeof out, p), nullptr);
  pclose(p);
  // The comparison stops after the first two digits of the resolution, so the way its decimals are
  // printed does not matter.
  EXPECT_EQ(std::string(out).substr(0, 12), "1216 16 1 20") << out;

  ASSERT_EQ(CheckEndorsementStart(610, 224), 1);
  EXPECT_EQ(CheckEndorsementEnd(610, (tmp.path() + "/no/such/e.bmp").c_str()), -704);
  EXPECT_EQ(CheckEndorsementStart(610, 224), 1);  // the failed write closed it
  EXPECT_EQ(CheckEndorsementEnd(611, path.c_str()), -701);
  // The unknown type in the call before was refused without closing, so this start finds the
  // bitmap still open.
  EXPECT_EQ(CheckEndorsementStart(610, 224), -702);  // still open
  // Filled with a value that a blank bitmap does not contain, so bytes left unwritten would show.
  std::vector<uint8_t> mem(62 + 28 * 16, 0xAA);
  EXPECT_EQ(CheckEndorsementEnd(610, FormatMemoryName(mem.data()).c_str()), 1);
  EXPECT_EQ(mem[0], 'B');
  // The last of the 510 bytes, so the rows were written to their very end.
  EXPECT_EQ(mem[61 + 28 * 16], 0xFF);  // blank rows, inverted
}

TEST(CounterFormat, RuleAndFormatting) {
  // Accepted formats hold at most one %d, with an optional zero and width. A second conversion,
  // another type, a minus flag or an unfinished % is refused. The sign counts towards the width:
  // -5 in %04d gives -005.
  struct Case {
    const char* format;
    bool ok;
    int32_t counter;
    const char* text;
  } cases[] = {
      {"No %06d", true, 41, "No 000041"}, {"%04d", true, 1, "0001"},     {"%d", true, -5, "-5"},
      {"%5d|", true, 42, "   42|"},     {"%04d", true, -5, "-005"},   {"plain", true, 7, "plain"},
      {"", true, 7, ""},                {"%d %d", false, 0, ""},      {"%s", false, 0, ""},
      {"No %", false, 0, ""},           {"No %06", false, 0, ""},     {"%5x", false, 0, ""},
      {"%-5d", false, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckCounterFormat(c.format), c.ok) << c.format;
    // A refused format has no text to compare and is not passed on to FormatCounter.
    if (!c.ok) continue;
    char out[256];
    FormatCounter(c.format, c.counter, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.format;
  }
  // Room for three characters and the terminator, so 000012 is cut to 000.
  char small[4];
  FormatCounter("%06d", 12, small, sizeof small);
  EXPECT_STREQ(small, "000");
}

}  // namespace
}  // namespace vexa
