/*
 * Decodes coded strips into images band by band and compares the pixels, the band positions and
 * the error fields with what the page calls for. The usual path is a page coded by libtiff or by
 * our own encoder, a record filled by MemoryDecoder, a few fields changed by the test, and
 * RunBands, which gathers results, bands and image. A memory source is only an address in the
 * record, so the strip has to outlive the decode. Scaled and turned views are checked against
 * ReferenceView, a slow model that works pixel by pixel.
 */
#include "image/codec/bilevel_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "image/codec/bilevel_encoder.h"
#include "image/codec/bilevel_test_support.h"
#include "image/codec/bilevel_view.h"

namespace vexa {
namespace {

using testing_support::Page;

class BandOracle : public ::testing::TestWithParam<Page> {};

// libtiff's strips, decoded by bands at 1:1, give libtiff's pixels.
TEST_P(BandOracle, LibtiffStripsDecodeToThePage) {
  const Page& p = GetParam();
  // Pairs the codec libtiff writes with the mode that reads it back. Both Group 3 forms share one
  // compression tag and differ only in the 2-D option, so the mode has to be told apart here by
  // hand.
  struct Case {
    testing_support::LibtiffCodec codec;
    int32_t mode;
  } cases[] = {
      {{COMPRESSION_CCITTFAX4, 0}, kBilevelDecodeT6},
      {{COMPRESSION_CCITTFAX3, 0}, kBilevelDecodeT4OneD},
      {{COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING}, kBilevelDecodeT4TwoD},
      {{COMPRESSION_CCITTRLE, 0}, kBilevelDecodeByteAligned},
      {{COMPRESSION_PACKBITS, 0}, kBilevelDecodePackBits},
      {{COMPRESSION_NONE, 0}, kBilevelDecodeUncompressed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::vector<uint8_t> strip = testing_support::LibtiffEncode(p, c.codec);
    BilevelDecoder d = testing_support::MemoryDecoder(strip, p.width, p.height, c.mode);
    const auto got = testing_support::RunBands(d);
    EXPECT_EQ(got.results.back(), kBilevelBandsDone);
    EXPECT_EQ(got.errorCode, 0);
    // The output width has to be a multiple of 8, so the image can be wider than the page; the
    // page is widened to the image's size before the rows are compared.
    EXPECT_EQ(got.image.rows, testing_support::Widened(p, got.image.width, got.image.height).rows);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, BandOracle, ::testing::ValuesIn(testing_support::OracleTable()),
                         testing_support::PageName);

TEST(BilevelDecodeBand, BandsOf32Or16RowsAndAnExactLastBand) {
  // The widths lie on both sides of the limit: 2048 still gets 32 rows a band, 2056 gets 16. With
  // 100 rows that makes 3 bands of 32 or 6 bands of 16, and in both cases 4 rows are left for the
  // last band.
  for (int32_t w : {1728, 2048, 2056, 5000}) {
    const Page p = testing_support::Noise(w, 100, 2, 0.1);
    const auto strip = testing_support::OurEncode(p, kBilevelModeT6);
    BilevelDecoder d = testing_support::MemoryDecoder(strip, p.width, p.height, kBilevelDecodeT6);
    const auto got = testing_support::RunBands(d);
    // The limit applies to the width rounded up to whole bytes, not to the page width itself.
    const int32_t per = (w + 7) / 8 * 8 <= 2048 ? 32 : 16;
    ASSERT_GE(got.bands.size(), 2u);
    for (size_t i = 0; i + 1 < got.bands.size(); ++i) EXPECT_EQ(got.bands[i].rows, per) << w;
    EXPECT_EQ(got.bands.back().rows, 100 - per * static_cast<int32_t>(got.bands.size() - 1));
    EXPECT_EQ(got.bands.back().y + got.bands.back().rows, 100);
    EXPECT_EQ(got.image.rows, testing_support::Widened(p, got.image.width, 100).rows);
  }
}

TEST(BilevelDecodeBand, DataEndingEarlyIsAGoodDecodeWithWhiteRows) {
  const Page p = testing_support::TextLike(1728, 195, 3);
  const auto strip = testing_support::OurEncode(p, kBilevelModeT6);
  // The strip codes 195 rows while the record promises 200, so the data runs out at row 195 and
  // the last 5 rows stay white.
  BilevelDecoder d = testing_support::MemoryDecoder(strip, 1728, 200, kBilevelDecodeT6);
  const auto got = testing_support::RunBands(d);
  EXPECT_EQ(got.results.back(), kBilevelBandsDone);
  EXPECT_EQ(got.errorCode, kBilevelRowEnd);
  EXPECT_EQ(got.errorRow, 195);
  EXPECT_GE(got.errorRow + 16, 200);  // the callers' rule: a good decode
  EXPECT_EQ(got.image.rows, testing_support::Widened(p, 1728, 200).rows);
}

// Encodes rows, then overwrites everything behind them with a bad code.
std::vector<uint8_t> StripWithBadCodeAfter(const Page& p, int32_t goodRows) {
  // The encoder writes straight into this buffer through its address, so the vector must not be
  // resized until the encoder is closed. Twice the raw page plus 64 KiB leaves room for rows that
  // grow when coded.
  std::vector<uint8_t> out(p.stride() * p.height * 2 + 65536, 0);
  BilevelEncoder e{};
  std::strcpy(e.targetName, kBilevelMemoryTarget);
  e.mode = kBilevelModeT6;
  e.width = p.width;
  e.dataOffset = reinterpret_cast<uintptr_t>(out.data());
  EXPECT_EQ(BilevelEncodeOpen(&e), kBilevelEncodeOk);
  for (int32_t y = 0; y < goodRows; ++y) BilevelEncodeRow(&e, p.row(y));
  // The bit position just behind the last row: bytes already put out, bytes still in the output
  // buffer, and bits not yet packed into a byte. It is taken before the close, so that whatever
  // the close writes lies behind it and is overwritten too.
  const size_t bits = static_cast<size_t>(e.byteCount + e.outputPosition) * 8 + e.pendingBits;
  EXPECT_EQ(BilevelEncodeClose(&e), kBilevelEncodeOk);
  // Keeps the byte in which the rows end and at least 63 more. With bits = 805 the size is 100 +
  // 64 = 164 bytes, and the first bit replaced is bit 5 of byte 100, mask 0x04.
  out.resize(bits / 8 + 64);
  // 0000001 0: an extension code that is no code, then ones.
  const char* bad = "00000010";
  // Bits are both set and cleared, because the bytes behind the rows may already hold output of
  // the encoder. The bits before the start position belong to the last good row and stay as they
  // are.
  for (size_t i = 0; i < out.size() * 8 - bits; ++i) {
    const size_t at = bits + i;
    const bool one = i < 8 ? bad[i] == '1' : true;
    if (one)
      out[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
    else
      out[at / 8] &= static_cast<uint8_t>(~(0x80 >> (at % 8)));
  }
  return out;
}

TEST(BilevelDecodeBand, BadCodeStopsDecodingAtItsRow) {
  const Page p = testing_support::TextLike(512, 2000, 4);
  const auto strip = StripWithBadCodeAfter(p, 100);
  BilevelDecoder d = testing_support::MemoryDecoder(strip, 512, 2000, kBilevelDecodeT6);
  const auto got = testing_support::RunBands(d);
  // The last result is kBilevelBandsDone even though the data is bad, so a caller has to look at
  // errorCode and errorRow as well. Here 100 + 16 is far below 2000, which makes it a failed
  // decode by the callers' rule.
  EXPECT_EQ(got.results.back(), kBilevelBandsDone);
  EXPECT_EQ(got.errorCode, kBilevelRowBad);
  EXPECT_EQ(got.errorRow, 100);
  // Rows from the error row on are delivered white, so only the first 100 rows are copied into the
  // expected page.
  Page expected = testing_support::Blank(512, 2000, "");
  std::memcpy(expected.rows.data(), p.rows.data(), p.stride() * 100);
  EXPECT_EQ(got.image.rows, expected.rows);
}

TEST(BilevelDecodeStart, RefusesBadGeometry) {
  const Page p = testing_support::Noise(1700, 10, 5);
  const auto strip = testing_support::OurEncode(p, kBilevelModeT6);
  // Each case spoils one property of a geometry that would otherwise start. Fields that the start
  // would set itself need their flag: KeepView for the origin, ChunkSize for the chunk, ByteBound
  // for the byte count. The turned case fails because rotation 1 swaps the sides, so an output
  // height of 7 becomes an unturned width of 7.
  struct Case {
    const char* what;
    void (*change)(BilevelDecoder&);
  } cases[] = {
      {"output width 1700", [](BilevelDecoder& d) { d.outputWidth = 1700; }},
      {"output width 0", [](BilevelDecoder& d) { d.outputWidth = 0; }},
      {"output height 0", [](BilevelDecoder& d) { d.outputHeight = 0; }},
      {"width 0", [](BilevelDecoder& d) { d.width = 0; }},
      {"height 0", [](BilevelDecoder& d) { d.height = 0; }},
      {"mode 12", [](BilevelDecoder& d) { d.mode = 12; }},
      {"origin y beyond", [](BilevelDecoder& d) { d.originY = 10; d.flags |= kBilevelFlagKeepView; }},
      {"chunk above 16384", [](BilevelDecoder& d) { d.chunkSize = 20000; d.flags |= kBilevelFlagChunkSize; }},
      {"scale 0", [](BilevelDecoder& d) { d.xScale = 0; }},
      {"turned height below 8", [](BilevelDecoder& d) { d.rotation = 1; d.outputHeight = 7; }},
      {"nothing to read", [](BilevelDecoder& d) { d.byteBound = 0; d.flags |= kBilevelFlagByteBound; }},
  };
  for (const Case& c : cases) {
    BilevelDecoder d = testing_support::MemoryDecoder(strip, 1700, 10, kBilevelDecodeT6);
    // 1700 is not a multiple of 8, so the valid base is 1704. It is set before the change, so that
    // a case may replace it.
    d.outputWidth = 1704;
    c.change(d);
    // Or-ed in, not assigned, to keep the flags a case has set.
    d.flags |= kBilevelFlagStart;
    EXPECT_EQ(BilevelDecodeBand(&d), kBilevelCannotStart) << c.what;
    // A refused start has to leave nothing allocated, since a caller that gets kBilevelCannotStart
    // has no band loop to finish.
    EXPECT_EQ(d.bandBuffer, nullptr) << c.what;
    EXPECT_EQ(d.inputBuffer, nullptr) << c.what;
  }
}

TEST(BilevelDecodeBand, HalfScaleDrawsEvenRowsOrOrsPairs) {
  Page p = testing_support::Blank(64, 8, "");
  // A different column for each row shows in the output which source rows went into an output row.
  for (int y = 0; y < 8; ++y) p.set(y * 8, y);  // row y: pixel 8y
  const auto strip = testing_support::OurEncode(p, kBilevelModeT6);
  BilevelDecoder d = testing_support::MemoryDecoder(strip, 64, 8, kBilevelDecodeT6);
  // With the accumulator as in ReferenceView, it starts at 2047 and gains 1024 a row. Row 0 makes
  // 3071, is drawn and leaves 1023; row 1 makes 2047 and is dropped; row 2 makes 3071 and is
  // drawn. So output row k shows source row 2k, whose pixel is at 16k.
  d.yScale = 1024;
  d.outputHeight = 4;
  auto got = testing_support::RunBands(d);
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x < 64; ++x) EXPECT_EQ(got.image.pixel(x, k), x == 16 * k) << k << " " << x;
  d = testing_support::MemoryDecoder(strip, 64, 8, kBilevelDecodeT6);
  d.yScale = 1024;
  // With OR, row 0 fills output row 0 alone, then rows 1 and 2, 3 and 4, 5 and 6 go in pairs. Row
  // 7 is left over and needs a fifth output row, which it never completes.
  d.outputHeight = 5;
  d.options = kBilevelOptionOrRows;
  got = testing_support::RunBands(d);
  EXPECT_TRUE(got.image.pixel(0, 0));
  for (int k = 1; k < 4; ++k) {
    EXPECT_TRUE(got.image.pixel(8 * (2 * k - 1), k)) << k;
    EXPECT_TRUE(got.image.pixel(8 * 2 * k, k)) << k;
  }
  EXPECT_TRUE(got.image.pixel(56, 4));  // the last, partly filled row counts
}

TEST(BilevelDecodeBand, DoubleScaleRepeatsEveryRow) {
  const Page p = testing_support::Noise(64, 40, 6);
  const auto strip = testing_support::OurEncode(p, kBilevelModeT6);
  BilevelDecoder d = testing_support::MemoryDecoder(strip, 64, 40, kBilevelDecodeT6);
  // Each source row adds 4096, which is worth two output rows of 2048, so output row y shows
  // source row y / 2.
  d.yScale = 4096;
  d.outputHeight = 80;
  const auto got = testing_support::RunBands(d);
  for (int y = 0; y < 80; ++y)
    ASSERT_EQ(std::memcmp(got.image.row(y), p.row(y / 2), 8), 0) << y;
}

TEST(BilevelDecodeBand, QuarterTurnBandsAreStripsFromTheRight) {
  const Page p = testing_support::Noise(1600, 800, 7, 0.05);
  const auto strip = testing_support::OurEncode(p, kBilevelModeT6);
  BilevelDecoder d = testing_support::MemoryDecoder(strip, 1600, 800, kBilevelDecodeT6);
  d.rotation = 1;
  // The output size is that of the turned view, so the sides of the 1600 x 800 page are swapped.
  d.outputWidth = 800;
  d.outputHeight = 1600;
  const auto got = testing_support::RunBands(d);
  // Bands are cut before the turn: 800 unturned rows at 32 a band give 25. Turned clockwise, the
  // top of the page lies at the right, so the first band is at x = 768 and the last at x = 0.
  ASSERT_EQ(got.bands.size(), 25u);
  for (size_t i = 0; i < got.bands.size(); ++i) {
    EXPECT_EQ(got.bands[i].width, 32);
    EXPECT_EQ(got.bands[i].rows, 1600);
    EXPECT_EQ(got.bands[i].x, 800 - 32 * static_cast<int32_t>(i + 1));
  }
  // Source row r becomes output column 799 - r.
  for (int32_t r : {0, 1, 417, 799})
    for (int32_t c : {0, 5, 1599}) EXPECT_EQ(got.image.pixel(799 - r, c), p.pixel(c, r)) << r << " " << c;
}

// The plain reference of a view: every output row built from whole source
// rows by the column mapping of the view, the rows chosen by the fixed-point
// vertical accumulator, then the turn by pixels.
Page ReferenceView(const Page& p, uint32_t xs, uint32_t ys, uint32_t ox, uint32_t oy, int32_t unW,
                   int32_t unH, uint32_t options, int rotation) {
  std::vector<int32_t> map(p.width + 1);
  // The map has width + 1 entries because the end of a run may equal the width. Positions are
  // rounded to the nearest output pixel: at scale 700 and origin 13, column 16 gives (1024 + 3 *
  // 700) / 2048 = 1. Columns before the origin are handled first, since i - ox is unsigned and
  // would wrap.
  for (int32_t i = 0; i <= p.width; ++i)
    map[i] = i < static_cast<int32_t>(ox)
                 ? 0
                 : static_cast<int32_t>(std::min<int64_t>((1024 + static_cast<int64_t>(i - ox) * xs) / 2048, unW));
  // Scales one source row run by run, because whether a thin run survives depends on where both of
  // its ends land, not on single pixels.
  auto scaled = [&](int32_t y) {
    std::vector<bool> row(unW, false);
    for (int32_t x = 0; x < p.width;) {
      if (!p.pixel(x, y)) {
        ++x;
        continue;
      }
      int32_t e = x;
      while (e < p.width && p.pixel(e, y)) ++e;
      // A run that ends at or before the origin is not visible. One that crosses the origin is
      // kept and starts at output column 0, which is what the map gives for its start.
      if (e > static_cast<int32_t>(ox)) {
        const int32_t a = map[x];
        int32_t b = map[e];
        // At scale 128 a run over columns 0 to 2 has its start and its end (column 3) both mapped
        // to 0 and would vanish; this option gives it one pixel. A run clamped to the right edge
        // has a == unW and stays out.
        if ((options & kBilevelOptionKeepThin) && a == b && a < unW) b = a + 1;
        for (int32_t k = a; k < b && k < unW; ++k) row[k] = true;
      }
      x = e;
    }
    return row;
  };
  Page u = testing_support::Blank(unW, unH, "");
  // When reducing, the accumulator starts one short of a full output row, so the first source row
  // is always drawn. At 1:1 and above it starts at 0, since each source row brings at least 2048
  // by itself.
  uint32_t acc = ys < 2048 ? 2047 : 0;
  int32_t outRow = 0;
  std::vector<bool> last;
  for (int32_t src = static_cast<int32_t>(oy); src < p.height && outRow < unH;) {
    if (acc < 2048) {
      acc += ys;
      last = scaled(src++);
      // Without OR, a source row that does not complete an output row is dropped. With OR it is
      // merged into the current output row, which advances only once the accumulator reaches 2048.
      if ((options & kBilevelOptionOrRows) || acc >= 2048) {
        for (int32_t x = 0; x < unW; ++x)
          if (last[x]) u.set(x, outRow);
        if (acc >= 2048) acc -= 2048, ++outRow;
      }
    }
    // Repeats the last row while enlarging. At 2500 the accumulator stands at 452, 904, 1356 and
    // 1808 after the first four rows; the fifth makes 4308, is drawn, leaves 2260 and is drawn a
    // second time, leaving 212.
    if (acc >= 2048 && outRow < unH) {
      for (int32_t x = 0; x < unW; ++x)
        if (last[x]) u.set(x, outRow);
      acc -= 2048;
      ++outRow;
    }
  }
  if (rotation == 0) return u;
  const bool swap = rotation != 2;
  Page t = testing_support::Blank(swap ? unH : unW, swap ? unW : unH, "");
  // Moves each black pixel to its turned place. In a 16 x 8 view the top left pixel goes to (7, 0)
  // for rotation 1, to (15, 7) for 2 and to (0, 15) for 3.
  for (int32_t r = 0; r < unH; ++r)
    for (int32_t c = 0; c < unW; ++c) {
      if (!u.pixel(c, r)) continue;
      if (rotation == 1) t.set(unH - 1 - r, c);
      if (rotation == 2) t.set(unW - 1 - c, unH - 1 - r);
      if (rotation == 3) t.set(r, unW - 1 - c);
    }
  return t;
}

TEST(BilevelDecodeBand, ScalesAndTurnsEqualThePlainReference) {
  const Page p = testing_support::CheckLike(100, 9);  // 600 x 275
  const auto strip = testing_support::OurEncode(p, kBilevelModeT6);
  struct View {
    uint32_t xs, ys, ox, oy, options;
  } views[] = {
      {128, 128, 0, 0, 0},         {128, 128, 0, 0, kBilevelOptionOrRows | kBilevelOptionKeepThin},
      {700, 900, 13, 7, 0},        {1024, 1024, 0, 0, kBilevelOptionOrRows},
      {2048, 2048, 37, 50, 0},     {2048, 2048, 0, 0, kBilevelOptionKeepThin},
      {3000, 2500, 101, 3, 0},     {8192, 8192, 500, 200, 0},
      {1500, 4096, 0, 100, kBilevelOptionOrRows},
  };
  for (const View& v : views) {
    for (uint32_t rotation = 0; rotation < 4; ++rotation) {
      SCOPED_TRACE(::testing::Message() << "scales " << v.xs << "/" << v.ys << " origin " << v.ox << ","
                                        << v.oy << " options " << v.options << " rotation " << rotation);
      // Unturned output size: about what the view covers, whole bytes.
      int32_t unW = std::max<int32_t>(8, static_cast<int32_t>((p.width - v.ox) * int64_t{v.xs} / 2048) / 8 * 8);
      // The height is cut to a multiple of 8 as well, because for rotations 1 and 3 it becomes the
      // output width. For the view 700/900 at 13,7 the size is 200 x 112, from 200.6 x 117.8.
      int32_t unH = std::max<int32_t>(8, static_cast<int32_t>((p.height - v.oy) * int64_t{v.ys} / 2048) / 8 * 8);
      unW = std::min(unW, 2400);
      unH = std::min(unH, 1200);
      BilevelDecoder d = testing_support::MemoryDecoder(strip, p.width, p.height, kBilevelDecodeT6);
      d.xScale = v.xs;
      d.yScale = v.ys;
      d.originX = v.ox;
      d.originY = v.oy;
      d.options = v.options;
      d.rotation = rotation;
      // Without this flag the start would run BilevelUpdateView, while this test needs the scales
      // and the origin used exactly as set above.
      d.flags = kBilevelFlagKeepView;
      const bool swap = rotation == 1 || rotation == 3;
      d.outputWidth = static_cast<uint32_t>(swap ? unH : unW);
      d.outputHeight = static_cast<uint32_t>(swap ? unW : unH);
      const auto got = testing_support::RunBands(d);
      ASSERT_EQ(got.results.back(), kBilevelBandsDone);
      const Page want = ReferenceView(p, v.xs, v.ys, v.ox, v.oy, unW, unH, v.options, static_cast<int>(rotation));
      ASSERT_EQ(got.image.width, want.width);
      ASSERT_EQ(got.image.height, want.height);
      EXPECT_EQ(got.image.rows, want.rows);
    }
  }
}

TEST(BilevelDecodeBand, FileSourcesWithOffsetsBitReversalAndSmallChunks) {
  const Page p = testing_support::TextLike(2550, 400, 8);
  std::vector<uint8_t> strip = testing_support::OurEncode(p, kBilevelModeT6);
  // Only the file gets the bit-reversed bytes. The plain copy just serves to fill the record,
  // whose source is then changed to the file.
  std::vector<uint8_t> reversed = strip;
  ReverseBitOrder(reversed.data(), reversed.size());
  const std::string path = testing_support::TempTiff("src");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The strip lies behind 777 filler bytes, an offset that is not on a block boundary, so a read
  // that ignores the offset decodes filler and fails.
  std::vector<uint8_t> file(777 + reversed.size(), 0x5A);
  std::memcpy(file.data() + 777, reversed.data(), reversed.size());
  ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  // 0 stands for the default chunk of 8192 bytes; the other two need the flag to be taken from the
  // record.
  for (int32_t chunk : {0, 1024, 16384}) {
    BilevelDecoder d = testing_support::MemoryDecoder(strip, p.width, p.height, kBilevelDecodeT6);
    d.fileHandle = fd;
    d.source = 777;
    d.compressedSize = 0;
    d.bitReversal = 1;
    if (chunk != 0) {
      d.chunkSize = chunk;
      d.flags |= kBilevelFlagChunkSize;
    }
    const auto got = testing_support::RunBands(d);
    EXPECT_EQ(got.errorCode, 0) << chunk;
    EXPECT_EQ(got.image.rows, testing_support::Widened(p, got.image.width, p.height).rows) << chunk;
  }
  ::close(fd);
  std::remove(path.c_str());
}

TEST(BilevelDecodeBand, StripModeDecodesEachStripOnItsOwn) {
  for (const Page& p : {testing_support::TextLike(300, 100, 10), testing_support::Noise(2000, 150, 12, 0.5)}) {
  // Every strip is coded as a page of its own, so its first row refers to a white row and not to
  // the last row of the strip before. At 32 rows a strip, 100 rows make four strips, the last one
  // of 4 rows.
  const int32_t rps = p.width > 1000 ? 64 : 32;  // strips of 70 kB, larger than the window
  std::vector<std::vector<uint8_t>> strips;
  std::vector<uintptr_t> offsets;
  std::vector<int32_t> counts;
  for (int32_t top = 0; top < p.height; top += rps) {
    Page part = testing_support::Blank(p.width, std::min(rps, p.height - top), "");
    std::memcpy(part.rows.data(), p.row(top), part.rows.size());
    strips.push_back(testing_support::OurEncode(part, kBilevelModeT6));
  }
  for (const auto& s : strips) {
    offsets.push_back(reinterpret_cast<uintptr_t>(s.data()));
    counts.push_back(static_cast<int32_t>(s.size()));
  }
  // Origin 40 begins inside a strip: row 8 of the second strip at 32 rows each, row 40 of the
  // first at 64. The rows of that strip above the origin still have to be decoded, as each T.6 row
  // is coded against the one before.
  for (uint32_t originY : {0u, 40u}) {
    // The table also holds the reading progress (current strip, pending bytes, read position), so
    // each decode gets a fresh one. The record keeps its address, so it has to live until RunBands
    // returns.
    BilevelStripTable table{rps, static_cast<int32_t>(strips.size()) - 1, 0, 0, offsets.data(), counts.data(), 1, 0};
    BilevelDecoder d = testing_support::MemoryDecoder(strips[0], p.width, p.height, kBilevelStripMode + kBilevelDecodeT6);
    d.source = reinterpret_cast<uintptr_t>(&table);
    d.originY = originY;
    d.outputHeight = p.height - originY;
    d.flags = kBilevelFlagKeepView;
    const auto got = testing_support::RunBands(d);
    Page want = testing_support::Blank(got.image.width, p.height - originY, "");
    for (int32_t y = 0; y < want.height; ++y)
      for (int32_t x = 0; x < p.width; ++x)
        if (p.pixel(x, y + originY)) want.set(x, y);
    EXPECT_EQ(got.image.rows, want.rows) << originY << " " << p.width;
  }
  }
}

// Bad data never reads outside the strip (its exact size is the memory
// bound) and ends with the codec's end-of-data or bad-data number.
TEST(BilevelDecodeBand, TruncatedAndCorruptStripsStopCleanly) {
  const Page p = testing_support::CheckLike(200, 11);
  const auto full = testing_support::OurEncode(p, kBilevelModeT6);
  for (size_t keep : {size_t{1}, size_t{3}, full.size() / 3, full.size() - 4}) {
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(keep));
    BilevelDecoder d = testing_support::MemoryDecoder(cut, p.width, p.height, kBilevelDecodeT6);
    const auto got = testing_support::RunBands(d);
    EXPECT_EQ(got.results.back(), kBilevelBandsDone) << keep;
    // A cut can fall inside a code or between two, so either error number is accepted.
    EXPECT_TRUE(got.errorCode == kBilevelRowEnd || got.errorCode == kBilevelRowBad) << keep;
    EXPECT_LT(got.errorRow, p.height) << keep;
  }
  // The fixed seed makes the damage the same on every run. Each trial flips 1 to 5 bits.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> bad = full;
    for (int k = 0; k < 1 + trial % 5; ++k) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
    // The strip is T.6 data, so for the other modes it is foreign data from the first byte on.
    for (int32_t mode : {kBilevelDecodeT6, kBilevelDecodeT4OneD, kBilevelDecodeT4TwoD, kBilevelDecodeHybrid,
                         kBilevelDecodeT6Plain, kBilevelDecodePackBits, kBilevelDecodeByteRuns}) {
      for (uint32_t rotation : {0u, 3u}) {
        BilevelDecoder d = testing_support::MemoryDecoder(bad, p.width, p.height, mode);
        d.rotation = rotation;
        d.xScale = d.yScale = 700 + 300 * (trial % 4);
        // The swapped sides are those of the turned view, and the new width is cut to whole bytes,
        // for example 550 to 544, or the start would refuse it.
        if (rotation) std::swap(d.outputWidth, d.outputHeight), d.outputWidth = d.outputWidth / 8 * 8;
        const auto got = testing_support::RunBands(d);
        // Only the orderly end is required. Flipped bits can still form valid codes, so an error
        // is not certain to be reported.
        ASSERT_EQ(got.results.back(), kBilevelBandsDone) << trial << " " << mode;
      }
    }
  }
}

TEST(BilevelDecodeBand, AbsurdRowsAreBadData) {
  struct Case {
    const char* what;
    std::string bits;
    int32_t mode;
  } cases[] = {
      // Horizontal: white 63 + black 63 in a row of 100.
      {"horizontal past the width", "001 00110100 000001100111", kBilevelDecodeT6},
      // VR3 from b1 = the width of an all-white reference.
      {"vertical past the reference end", "0000011", kBilevelDecodeT6},
      // EOL, white 128 in a row of 100.
      {"one-dimensional run past the width", "000000000001 10010 00110101", kBilevelDecodeT4OneD},
      // Make-up codes of 2560 that never end a row.
      {"endless make-up", "000000011111 000000011111 000000011111 000000011111", kBilevelDecodeByteAligned},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data;
    int n = 0;
    // Packs the digits from the high bit down and skips the spaces that separate the codes. Unused
    // bits of the last byte stay 0: "0000011" becomes 0x06.
    for (char ch : c.bits) {
      if (ch != '0' && ch != '1') continue;
      if (n % 8 == 0) data.push_back(0);
      if (ch == '1') data.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
    data.insert(data.end(), 64, 0xFF);  // garbage behind, not EOLs
    BilevelDecoder d = testing_support::MemoryDecoder(data, 100, 10, c.mode);
    const auto got = testing_support::RunBands(d);
    EXPECT_EQ(got.results.back(), kBilevelBandsDone) << c.what;
    // The one-dimensional T.4 case is expected to report the end of the data instead of a bad
    // code; the 0xFF bytes behind it hold no further EOL.
    EXPECT_EQ(got.errorCode, c.mode == kBilevelDecodeT4OneD ? kBilevelRowEnd : kBilevelRowBad) << c.what;
    EXPECT_EQ(got.errorRow, 0) << c.what;
  }
}

// In coding mode 0 a row that fails among the first 8 rows once the input
// position has passed the first chunk (a row longer than the window holds,
// which meets the EOL patterns behind it) is passed over as a blank row.
// Elsewhere the failure stops decoding at its row.
TEST(BilevelDecodeBand, Mode0PassesOverEarlyRowsThatRunPastTheWindow) {
  {
    const Page p = testing_support::Noise(400, 3, 13, 0.5);
    const auto strip = testing_support::OurEncode(p, kBilevelModeT4OneD);
    BilevelDecoder d = testing_support::MemoryDecoder(strip, 400, 20, kBilevelDecodeT4OneD);
    const auto got = testing_support::RunBands(d);
    // Row 3 is among the first 8 rows, but three short rows stay well inside the first 8192-byte
    // chunk, so the failure stops decoding and is not passed over.
    EXPECT_EQ(got.errorCode, kBilevelRowEnd);
    EXPECT_EQ(got.errorRow, 3);
    EXPECT_EQ(got.image.rows, testing_support::Widened(p, 400, 20).rows);
  }
  // Rows of 64000 alternating pixels take about 36000 bytes each (4.5 bits
  // a pixel); the window holds 43008. With the strip at file offset 4000
  // (the window keeps the data at its offset within a 4096-byte block), row
  // 1 starts too late in the window to fit and meets the EOL patterns
  // behind it: it is passed over, and row 2 is found at its EOL again.
  Page p = testing_support::Blank(64000, 3, "");
  std::fill(p.rows.begin(), p.rows.end(), 0xAA);
  const auto strip = testing_support::OurEncode(p, kBilevelModeT4OneD);
  const std::string path = testing_support::TempTiff("wide");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Row 0 ends near byte 4000 + 36000 = 40000, inside the window of 43008, which leaves about 3000
  // bytes for row 1, far fewer than it needs.
  std::vector<uint8_t> file(4000 + strip.size(), 0);
  std::memcpy(file.data() + 4000, strip.data(), strip.size());
  ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  BilevelDecoder d = testing_support::MemoryDecoder(strip, 64000, 3, kBilevelDecodeT4OneD);
  d.fileHandle = fd;
  d.source = 4000;
  d.compressedSize = 0;
  const auto got = testing_support::RunBands(d);
  ::close(fd);
  std::remove(path.c_str());
  EXPECT_EQ(got.results.back(), kBilevelBandsDone);
  // A row that is passed over leaves errorCode at 0; it shows only as a white row in the image.
  EXPECT_EQ(got.errorCode, 0);
  const std::vector<uint8_t> white(p.stride(), 0);
  EXPECT_EQ(std::memcmp(got.image.row(0), p.row(0), p.stride()), 0);
  EXPECT_EQ(std::memcmp(got.image.row(1), white.data(), p.stride()), 0);
  EXPECT_EQ(std::memcmp(got.image.row(2), p.row(2), p.stride()), 0);
}

TEST(BilevelBandPlacement, ByRotation) {
  BilevelDecoder d{};
  d.outputWidth = 800;
  d.outputHeight = 600;
  d.bandRows = 32;
  d.outputRowsDone = 64;
  BilevelBand b{};
  // outputRowsDone already counts the current band, so the band covers unturned rows 32 to 63.
  // That is y = 64 - 32 for rotation 0, x = 800 - 64 for 1, y = 600 - 64 for 2 and x = 64 - 32 for
  // 3.
  const BilevelBand want[] = {{0, 800, 32, 0, 32}, {1, 32, 600, 736, 0}, {2, 800, 32, 0, 536}, {3, 32, 600, 32, 0}};
  for (uint32_t r = 0; r < 4; ++r) {
    d.rotation = r;
    BilevelBandPlacement(&d, &b);
    // Comparing bytes is sound because the struct is five 32-bit values without padding, as the
    // static_assert in the header ensures.
    EXPECT_EQ(std::memcmp(&b, &want[r], sizeof b), 0) << r;
  }
}

}  // namespace
}  // namespace vexa
