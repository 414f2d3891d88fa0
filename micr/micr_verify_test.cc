/*
 * Checks how a caller's code line is repaired from an image of the document, and how a gray record
 * is first reduced to a 1-bit strip of its lowest 160 rows at 200 dpi. Records are built in byte
 * vectors, an 8-byte header followed by the rows. The strip tests call MicrGrayBand directly.
 * Other tests put a ScriptedReader in place before the call, which supplies the reading and
 * records what it was given, while the last test reads rendered fronts without one. Parameters and
 * the strip allocator are shared state, so a test that swaps the allocator has to put it back.
 */
#include "micr/micr_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/bitmap/crop.h"
#include "image/bitmap/dib.h"
#include "micr/micr_verify_test_util.h"
#include "micr/ocr_docgen_test_util.h"
#include "platform/globalmem.h"
#include "sim/docgen/document.h"

namespace vexa {
namespace {

// Rows are packed without padding: w bytes at 8 bits, (w + 1) / 2 at 4 bits, and any depth other
// than 8 gets the 4-bit layout. For 4 bits the level's high nibble is copied into both halves: 200
// is 0xC8, which gives 12 * 17 = 0xCC. Width and height must fit in 16 bits.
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
  // The strip starts at 300 - 160 = 140, so this black pixel must leave no trace in it.
  ImageRecordRows(r)[139 * 20 + 5] = 0;
  // The filler shows that white pixels are written as zero bits and not just left alone.
  std::vector<uint8_t> block(static_cast<size_t>(MicrBandBlockBytes(20)), 0xCC);
  auto* band = reinterpret_cast<ImageRecord*>(block.data());
  ASSERT_EQ(MicrGrayBand(r, 96, band), 0);
  EXPECT_EQ(band->width, 20);
  EXPECT_EQ(band->height, 160);
  EXPECT_EQ(band->bits, 1);
  EXPECT_EQ(band->resolution, 200);
  const uint8_t* rows = ImageRecordRows(band);
  // The leftmost pixel sits in the top bit, so pixel 3 is 0x80 >> 3 = 0x10.
  EXPECT_EQ(rows[0], 0x10);  // 95 < 96: black
  // 20 pixels take 3 bytes, so this covers the remaining bytes of all 160 rows.
  for (int i = 1; i < 3 * 160; ++i) ASSERT_EQ(rows[i], 0) << i;
}

// At 100 dpi the lowest 80 rows are taken and each pixel becomes two by two, which again gives 160
// rows. Of 100 rows, the strip therefore starts at row 20.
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
  // The single black pixel covers two columns, the top two bits.
  EXPECT_EQ(rows[0], 0xC0);
  EXPECT_EQ(rows[3], 0xC0);  // row 1 of the strip repeats row 0
  // The third strip row comes from source row 21, which is white.
  EXPECT_EQ(rows[6], 0x00);
}

// The strip's width is a 16-bit field. 2 * 16384 = 32768 no longer fits, while 2 * 16383 = 32766
// does.
TEST(MicrGrayBand, RefusesA100DpiRecordTooWideToDouble) {
  std::vector<uint8_t> rec = Gray(16384, 2, 8, 100, 255);
  std::vector<uint8_t> block(static_cast<size_t>(MicrBandBlockBytes(2 * 16384)), 0xCC);
  auto* band = reinterpret_cast<ImageRecord*>(block.data());
  EXPECT_EQ(MicrGrayBand(reinterpret_cast<ImageRecord*>(rec.data()), 96, band), -102);
  // The refusal must come before anything is written to the block, its header included.
  EXPECT_EQ(block[0], 0xCC);
  std::vector<uint8_t> widest = Gray(16383, 2, 8, 100, 255);
  ASSERT_EQ(MicrGrayBand(reinterpret_cast<ImageRecord*>(widest.data()), 96, band), 0);
  EXPECT_EQ(band->width, 32766);
}

// A reading that fails leaves the caller's line as it was, whatever text the
// reader left in its buffers; the reader is reached with the record itself
// (1 bit) or with the strip cut from the bottom of a gray record.
TEST(MicrVerify, FailedReadingLeavesTheLine) {
  // The answers are nonzero results of the reader, which the verify call must hand back unchanged.
  // A 100 dpi record of 400 by 200 reaches the reader as 800 by 160, since both directions are
  // doubled after the cut.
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
    // The bitonal vector starts as zeros, so its header is filled in here; for the gray records
    // this repeats what Gray set.
    r->width = 400;
    r->height = 200;
    r->bits = static_cast<int16_t>(c.bits);
    r->resolution = static_cast<int16_t>(c.dpi);
    char line[100] = "T021000021T 1234567890U";
    // The scripted text differs from the line in its digits, so a merge done in spite of the
    // failure would show.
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
    // A 1-bit record is passed on by pointer, while a gray one must arrive as a separate strip.
    EXPECT_EQ(call.record == r, c.bits == 1);
  }
  std::vector<uint8_t> rec = Gray(400, 200, 8, 200, 200);
  // A resolution of 300 dpi is refused; rec only lends its memory as room for a strip.
  std::vector<uint8_t> other = Gray(400, 200, 8, 300, 200);
  EXPECT_NE(MicrGrayBand(reinterpret_cast<ImageRecord*>(other.data()), 96,
                         reinterpret_cast<ImageRecord*>(rec.data())), 0);
}


// The image forms verify the caller's line against what the reader gives,
// with the generic merge (max -4) on every model.
class ImageVerify : public micrtest::VerifyTest {};

// Eight pixels to a byte, rows rounded up to whole bytes: 400 pixels take 50. Zero bits are white,
// so the page is blank and the text has to come from the scripted reader.
std::vector<uint8_t> Bitonal(int w, int h) {
  std::vector<uint8_t> r(8 + static_cast<size_t>((w + 7) / 8) * h, 0);
  auto* rec = reinterpret_cast<ImageRecord*>(r.data());
  rec->width = static_cast<int16_t>(w);
  rec->height = static_cast<int16_t>(h);
  rec->bits = 1;
  rec->resolution = 200;
  return r;
}

TEST_F(ImageVerify, ReadingRepairsTheLineOnEveryModel) {
  for (int32_t model : {610, 630, 166}) {
    SCOPED_TRACE(model);
    funcQV810SetParam(167, model);
    micrtest::ScriptedReader reader(0, ":021000021: 1234<", "44444444444444444");
    std::vector<uint8_t> bitonal = Bitonal(400, 200);
    char line[64] = ":0210@0021: 12@4<";
    EXPECT_EQ(VerifyMICRWithImage(reinterpret_cast<ImageRecord*>(bitonal.data()), line), 0);
    EXPECT_STREQ(line, ":021000021: 1234<");
    std::vector<uint8_t> gray = Gray(400, 200, 8, 200, 255);
    // The first call repaired its line in place, so the gray form needs a damaged copy of its own.
    char gray_line[64] = ":0210@0021: 12@4<";
    EXPECT_EQ(VerifyMICRWithGrayImage(reinterpret_cast<ImageRecord*>(gray.data()), gray_line), 0);
    EXPECT_STREQ(gray_line, ":021000021: 1234<");
  }
}

TEST_F(ImageVerify, ExFormFillsTheCallersBuffers) {
  // The text ends in two blanks with a 0 digit for each. Trimming must shorten text and digits
  // together, from 19 cells to 17, so that each digit still belongs to its character.
  micrtest::ScriptedReader reader(0, ":021000021: 1234<  ", "4444444444444444400");
  std::vector<uint8_t> gray = Gray(400, 200, 4, 100, 255);
  char line[64] = ":0210@0021: 1234<";
  char text[256] = {}, digits[256] = {}, verified[256] = {};
  // 77 is a marker that shows the call itself writes the zero.
  int32_t word = 77;
  EXPECT_EQ(VerifyMICRWithGrayImageEx(reinterpret_cast<ImageRecord*>(gray.data()), line, text, digits, verified, 96,
                                      &word),
            0);
  EXPECT_EQ(word, 0);
  EXPECT_STREQ(line, ":021000021: 1234<");
  EXPECT_STREQ(verified, ":021000021: 1234<");
  EXPECT_STREQ(text, ":021000021: 1234<");  // trailing blanks trimmed by the merge
  EXPECT_STREQ(digits, "44444444444444444");
  ASSERT_EQ(reader.calls().size(), 1u);
  // The 100 dpi record is doubled from 400 pixels before it is read.
  EXPECT_EQ(reader.calls()[0].width, 800);
  // A record it does not take still clears the word.
  word = 77;
  std::vector<uint8_t> colour = Gray(40, 20, 8, 200, 255);
  // Only the header says 24 bits; the vector holds 800 pixel bytes where such a record would need
  // 2400. The call must therefore refuse by depth before it touches the pixels.
  reinterpret_cast<ImageRecord*>(colour.data())->bits = 24;
  EXPECT_EQ(VerifyMICRWithGrayImageEx(reinterpret_cast<ImageRecord*>(colour.data()), line, text, digits, verified, 96,
                                      &word),
            1);
  EXPECT_EQ(word, 0);
}

// Has the signature of GlobalAlloc so that it can be stored as the strip allocator.
platform::HGLOBAL NoMemory(uint32_t, size_t) { return nullptr; }

TEST_F(ImageVerify, EdgeCases) {
  micrtest::ScriptedReader reader(0, ":021000021: 1234<", "44444444444444444");
  const char* kLine = ":0210@0021: 1234<";
  // No strip memory: -106, the line unchanged, nothing read.
  {
    GetMicrState().strip_allocator.store(&NoMemory);
    std::vector<uint8_t> gray = Gray(400, 200, 8, 200, 255);
    char line[64];
    std::strcpy(line, kLine);
    EXPECT_EQ(VerifyMICRWithGrayImage(reinterpret_cast<ImageRecord*>(gray.data()), line), -106);
    EXPECT_STREQ(line, kLine);
    // Without this, the later gray call in this test would also end with -106.
    GetMicrState().strip_allocator.store(&platform::GlobalAlloc);
  }
  // A 24-bit record: nothing read, the line unchanged.
  {
    std::vector<uint8_t> colour(8 + 40 * 3 * 20, 255);
    auto* r = reinterpret_cast<ImageRecord*>(colour.data());
    r->width = 40;
    r->height = 20;
    r->bits = 24;
    r->resolution = 200;
    char line[64];
    std::strcpy(line, kLine);
    EXPECT_EQ(VerifyMICRWithGrayImage(r, line), 1);
    EXPECT_STREQ(line, kLine);
  }
  // Both refusals above must happen before the reader is called.
  EXPECT_TRUE(reader.calls().empty());
  // Counted before the successful call, so that a strip left allocated would show as one block
  // more.
  const size_t blocks = platform::GlobalBlocksAlive();
  std::vector<uint8_t> gray = Gray(400, 200, 8, 200, 255);
  char line[64];
  std::strcpy(line, kLine);
  EXPECT_EQ(VerifyMICRWithGrayImage(reinterpret_cast<ImageRecord*>(gray.data()), line), 0);
  EXPECT_EQ(platform::GlobalBlocksAlive(), blocks);  // the strip is freed
  char* null_line = nullptr;
  // A null line and a null record both give 1, the same answer as a depth that is not taken.
  EXPECT_EQ(VerifyMICRWithImage(reinterpret_cast<ImageRecord*>(gray.data()), null_line), 1);
  EXPECT_EQ(VerifyMICRWithGrayImage(nullptr, line), 1);
}

// Both nibbles of a 4-bit record compare 16 v with the threshold.
TEST(MicrGrayBand, NibblesOnTheEightBitScale) {
  // With exactly 160 rows nothing is cut off, so the first strip row is the first record row.
  std::vector<uint8_t> rec = Gray(4, 160, 4, 200, 255);
  auto* r = reinterpret_cast<ImageRecord*>(rec.data());
  ImageRecordRows(r)[0] = 0x56;  // 5 black, 6 white
  ImageRecordRows(r)[1] = 0x65;  // 6 white, 5 black
  std::vector<uint8_t> block(static_cast<size_t>(MicrBandBlockBytes(4)), 0);
  auto* band = reinterpret_cast<ImageRecord*>(block.data());
  ASSERT_EQ(MicrGrayBand(r, 96, band), 0);
  // 5 * 16 = 80 is below 96 and black, 6 * 16 = 96 is not and stays white. Black, white, white,
  // black gives the bits 1001, or 0x90.
  EXPECT_EQ(ImageRecordRows(band)[0], 0x90);
}

// A generated front, cropped as the device bitmaps are, as an 8- or 4-bit
// record.
std::vector<uint8_t> CroppedFront(const std::string& code_line, docgen::Depth depth, uint64_t seed) {
  docgen::DocumentSpec docSpec;
  docSpec.codeLine = code_line;
  docSpec.dpi = 200;
  docSpec.depth = depth;
  docSpec.seed = seed;
  docSpec.hasRear = false;
  // The crop looks for the document's lower edge in the lowest 20 rows
  // only (the document rides on the track there).
  docSpec.marginInches = 0.1;
  const docgen::Image img = docgen::Render(docSpec, docgen::Side::kFront, nullptr);
  const int w = img.width(), h = img.height(), bits = img.bits();
  // Rows in the rendered image are packed, while the bitmap's rows are DibStride bytes apart and
  // stored bottom up. Row y therefore goes to h - 1 - y, and both copies need the two row sizes
  // kept apart.
  const size_t row = bits == 8 ? static_cast<size_t>(w) : static_cast<size_t>(w + 1) / 2;
  platform::HGLOBAL block = CreateDIB(w, h, bits);
  auto* dib = static_cast<uint8_t*>(platform::GlobalLock(block));
  const uint64_t stride = DibStride(w, bits);
  for (int y = 0; y < h; ++y)
    std::memcpy(DibBits(dib) + static_cast<size_t>(h - 1 - y) * stride, img.bytes.data() + 8 + y * row, row);
  EXPECT_EQ(DIBCrop8(1, 80, dib, 1, platform::GlobalSize(block)), 0);
  // The crop works inside the same block, so size and stride have to be read again from its
  // header; the old w and h no longer describe it.
  const int cw = DibWidth(dib), ch = DibHeight(dib);
  const size_t crow = bits == 8 ? static_cast<size_t>(cw) : static_cast<size_t>(cw + 1) / 2;
  std::vector<uint8_t> out = Gray(cw, ch, bits, 200, 255);
  const uint64_t cstride = DibStride(cw, bits);
  for (int y = 0; y < ch; ++y)
    std::memcpy(out.data() + 8 + y * crow, DibBits(dib) + static_cast<size_t>(ch - 1 - y) * cstride, crow);
  // The rows are already copied into out, and dib must not be used after this.
  platform::GlobalUnlock(block);
  platform::GlobalFree(block);
  return out;
}

// Lines are compared without blanks, so a repair that spaces the fields differently still passes.
std::string NoBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

TEST_F(ImageVerify, GeneratedFrontsRepairTheLine) {
  const std::string truth = ":021000021: 123456789< 1234";
  // Two rejects and one character the magnetic reader dropped.
  std::string magnetic = truth;
  // Counted from 0, position 5 loses a 0, position 13 the 2 and position 25 the 3, so each of the
  // three digit groups has one gap to fill from the image.
  magnetic[5] = ' ';
  magnetic[13] = '@';
  magnetic[25] = '@';
  for (docgen::Depth depth : {docgen::Depth::kGray8, docgen::Depth::kGray4}) {
    SCOPED_TRACE(depth == docgen::Depth::kGray8 ? "8 bits" : "4 bits");
    // No scripted reader is set up in this test, so the characters must really be found in the
    // rendered picture.
    std::vector<uint8_t> gray = CroppedFront(truth, depth, 11);
    auto* record = reinterpret_cast<ImageRecord*>(gray.data());
    EXPECT_LT(record->width, 1300);  // the background is cut off
    char line[256];
    std::strcpy(line, magnetic.c_str());
    EXPECT_EQ(VerifyMICRWithGrayImage(record, line), 0);
    EXPECT_EQ(NoBlanks(line), NoBlanks(truth));
  }
  // The edge-detect binarisation of the same front.
  std::vector<uint8_t> bitonal = ocrtest::MakeFront(truth, 200, docgen::DocSize::kPersonal, 11,
                                                    ocrtest::Binarise::kEdgeDetect);
  // Stops here if no front was made, because the data is used as a record below.
  ASSERT_FALSE(bitonal.empty());
  char line[256];
  std::strcpy(line, magnetic.c_str());
  EXPECT_EQ(VerifyMICRWithImage(reinterpret_cast<ImageRecord*>(bitonal.data()), line), 0);
  EXPECT_EQ(NoBlanks(line), NoBlanks(truth));
  // A white page: no code line found, the line stays.
  std::vector<uint8_t> white = Gray(1200, 550, 8, 200, 255);
  // The call before left a repaired line, so the damaged text is put back to show that a failed
  // reading changes nothing.
  std::strcpy(line, magnetic.c_str());
  EXPECT_NE(VerifyMICRWithGrayImage(reinterpret_cast<ImageRecord*>(white.data()), line), 0);
  EXPECT_EQ(std::string(line), magnetic);
}

}  // namespace
}  // namespace vexa
