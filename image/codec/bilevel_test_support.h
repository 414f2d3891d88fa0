// Test pages and the libtiff oracle for the bilevel codec tests: synthetic
// 1-bit pages, and libtiff's own CCITT and PackBits codecs fed through a
// minimal one-strip TIFF in a temporary file.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/codec/bilevel_encoder.h"
#include "image/codec/bilevel_test_pages.h"

namespace vexa::testing_support {

// A unique temporary file name under the test's temporary folder.
inline std::string TempTiff(const char* tag) {
  static int counter = 0;
  return ::testing::TempDir() + "bilevel_" + std::to_string(::getpid()) + "_" + tag + "_" +
         std::to_string(counter++) + ".tif";
}

inline void QuietLibtiff() {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}

// libtiff compression settings of one of our coding modes.
struct LibtiffCodec {
  uint16_t compression;
  uint32_t group3Options;  // T4Options for COMPRESSION_CCITTFAX3
};

inline void SetupStrip(TIFF* t, int32_t w, int32_t h, LibtiffCodec c, uint16_t fillOrder) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(h));
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.compression == COMPRESSION_CCITTFAX3)
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.group3Options);
}

// The strip libtiff's encoder writes for the page.
inline std::vector<uint8_t> LibtiffEncode(const Page& p, LibtiffCodec c) {
  QuietLibtiff();
  const std::string path = TempTiff("enc");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  if (t == nullptr) return {};
  SetupStrip(t, p.width, p.height, c, FILLORDER_MSB2LSB);
  std::vector<uint8_t> copy = p.rows;
  EXPECT_GE(TIFFWriteEncodedStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size())), 0);
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "rc");  // no strip chopping
  std::vector<uint8_t> strip;
  if (t != nullptr) {
    uint64_t* counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    strip.resize(counts[0]);
    TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(t);
  }
  std::remove(path.c_str());
  return strip;
}

// libtiff's decoding of a strip of ours; empty when libtiff refuses it.
inline std::vector<uint8_t> LibtiffDecode(const std::vector<uint8_t>& strip, int32_t w, int32_t h,
                                          LibtiffCodec c, uint16_t fillOrder = FILLORDER_MSB2LSB) {
  QuietLibtiff();
  const std::string path = TempTiff("dec");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) return {};
  SetupStrip(t, w, h, c, fillOrder);
  std::vector<uint8_t> copy = strip;
  if (copy.empty()) copy.push_back(0);
  TIFFWriteRawStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "rc");  // no strip chopping
  std::vector<uint8_t> rows((static_cast<size_t>(w) + 7) / 8 * h);
  tmsize_t got = -1;
  if (t != nullptr) {
    got = TIFFReadEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(t);
  }
  std::remove(path.c_str());
  if (got != static_cast<tmsize_t>(rows.size())) return {};
  return rows;
}

// Our encoder's strip of the page in the given mode, written to memory.
inline std::vector<uint8_t> OurEncode(const Page& p, int32_t mode, int32_t k = 4,
                                      int32_t minRowBits = 0, int32_t bitReversal = 0) {
  std::vector<uint8_t> out(p.stride() * p.height * 2 + 65536);
  BilevelEncoder e{};
  std::strcpy(e.targetName, kBilevelMemoryTarget);
  e.mode = mode;
  e.width = p.width;
  e.dataOffset = reinterpret_cast<uintptr_t>(out.data());
  e.memoryCapacity = out.size();
  e.k = k;
  e.minRowBits = minRowBits;
  e.bitReversal = bitReversal;
  EXPECT_EQ(BilevelEncodeOpen(&e), kBilevelEncodeOk);
  for (int32_t y = 0; y < p.height; ++y) BilevelEncodeRow(&e, p.row(y));
  EXPECT_EQ(BilevelEncodeClose(&e), kBilevelEncodeOk);
  EXPECT_EQ(e.dataOffset, reinterpret_cast<uintptr_t>(out.data()) + e.byteCount);
  out.resize(static_cast<size_t>(e.byteCount));
  return out;
}

}  // namespace vexa::testing_support

namespace vexa::testing_support {

// The oracle table: every page both codecs are checked on.
inline std::vector<Page> OracleTable() {
  std::vector<Page> t;
  uint32_t seed = 1;
  for (int32_t w : {1, 7, 8, 9, 1728, 2550, 5000}) {
    Page p = Noise(w, 40, seed++);
    p.name = "noise_w" + std::to_string(w);
    t.push_back(std::move(p));
  }
  t.push_back(Noise(1728, 120, seed++, 0.03));
  t.back().name = "sparse_noise";
  t.push_back(TextLike(1728, 240, seed++));
  t.back().name = "text_1728";
  t.push_back(TextLike(2550, 160, seed++));
  t.back().name = "text_2550";
  t.push_back(Blank(1728, 60, "white"));
  t.push_back(Blank(1, 1, "white_1x1"));
  t.push_back(AllBlack(1728, 60));
  t.push_back(AllBlack(9, 3));
  t.back().name = "black_9";
  t.push_back(Column(1728, 30, 0));
  t.back().name = "column_left";
  t.push_back(Column(1728, 30, 1727));
  t.back().name = "column_right";
  t.push_back(Column(7, 5, 6));
  t.back().name = "column_7";
  t.push_back(Noise(2550, 1, seed++));
  t.back().name = "one_row";
  t.push_back(TextLike(96, 20000, seed++));
  t.back().name = "rows_20000";
  t.push_back(CheckLike(200, seed++));
  t.push_back(DocgenCheck(200));
  return t;
}

inline std::string PageName(const ::testing::TestParamInfo<Page>& info) { return info.param.name; }

}  // namespace vexa::testing_support

#include "image/codec/bilevel_row_decoder.h"

namespace vexa::testing_support {

// Paints a change list into a row (test reference, pixel by pixel).
inline void PaintChanges(const int32_t* list, int32_t width, uint8_t* row) {
  for (int32_t i = 0; list[i] < width; i += 2) {
    const int32_t end = std::min(list[i + 1], width);
    for (int32_t x = list[i]; x < end; ++x) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
}

struct RowDecode {
  std::vector<uint8_t> rows;
  std::vector<int32_t> results;  // one per row, until the first non-zero
};

// Decodes a strip row by row with the row decoder alone.
inline RowDecode DecodeRows(const std::vector<uint8_t>& strip, int32_t w, int32_t h, int32_t mode) {
  RowDecode out;
  out.rows.assign((static_cast<size_t>(w) + 7) / 8 * h, 0);
  int32_t* ref = BilevelAllocChangeList(w);
  int32_t* cur = BilevelAllocChangeList(w);
  BilevelBitReader r{strip.data(), static_cast<int32_t>(strip.size()), 0, 0, 0};
  for (int32_t y = 0; y < h; ++y) {
    std::swap(ref, cur);
    const int32_t rc = BilevelDecodeRow(mode, ref, cur, w, y, &r);
    out.results.push_back(rc);
    if (rc != kBilevelRowOk) break;
    PaintChanges(cur, w, out.rows.data() + (static_cast<size_t>(w) + 7) / 8 * y);
  }
  BilevelFreeChangeList(ref);
  BilevelFreeChangeList(cur);
  return out;
}

}  // namespace vexa::testing_support

#include "image/codec/bilevel_decoder.h"

namespace vexa::testing_support {

struct BandDecode {
  Page image;                      // outputWidth x outputHeight, assembled from the bands
  std::vector<int32_t> results;    // every BilevelDecodeBand result
  std::vector<BilevelBand> bands;  // placement of every band
  int32_t errorCode = 0;
  int32_t errorRow = 0;
};

// Runs a prepared decoder to the end and assembles the bands by their
// placement (clipped to the output).
inline BandDecode RunBands(BilevelDecoder& d) {
  BandDecode out;
  const int32_t W = static_cast<int32_t>(d.outputWidth);
  const int32_t H = static_cast<int32_t>(d.outputHeight);
  d.flags |= kBilevelFlagStart;
  bool first = true;
  for (int guard = 0; guard < 1000000; ++guard) {
    const int32_t r = BilevelDecodeBand(&d);
    out.results.push_back(r);
    if (first) {
      // The output size may be rounded at start (turned views).
      out.image = Blank(static_cast<int32_t>(d.outputWidth), static_cast<int32_t>(d.outputHeight), "out");
      first = false;
    }
    if (r != kBilevelBandReady) break;
    BilevelBand b{};
    BilevelBandPlacement(&d, &b);
    out.bands.push_back(b);
    const int32_t stride = (d.rotation == 1 || d.rotation == 3) ? b.width / 8 : static_cast<int32_t>(d.rowBytes);
    const int32_t rows = (d.rotation == 1 || d.rotation == 3) ? static_cast<int32_t>(d.outputHeight) : b.rows;
    const int32_t cols = (d.rotation == 1 || d.rotation == 3) ? b.width : static_cast<int32_t>(d.outputWidth);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < cols; ++x) {
        const int32_t ox = b.x + x, oy = b.y + y;
        if (ox < 0 || oy < 0 || ox >= out.image.width || oy >= out.image.height) continue;
        if ((d.bandBuffer[y * stride + x / 8] >> (7 - x % 8)) & 1) out.image.set(ox, oy);
      }
  }
  (void)W;
  (void)H;
  out.errorCode = d.errorCode;
  out.errorRow = d.errorRow;
  return out;
}

// A decoder over a strip in memory, 1:1, the output as wide as the page
// (rounded up to whole bytes) and as tall.
inline BilevelDecoder MemoryDecoder(const std::vector<uint8_t>& strip, int32_t w, int32_t h, int32_t mode) {
  BilevelDecoder d{};
  d.fileHandle = -1;
  d.source = reinterpret_cast<uintptr_t>(strip.data());
  d.compressedSize = static_cast<uint32_t>(strip.size());
  d.width = static_cast<uint32_t>(w);
  d.height = static_cast<uint32_t>(h);
  d.mode = mode;
  d.outputWidth = static_cast<uint32_t>((w + 7) / 8 * 8);
  d.outputHeight = static_cast<uint32_t>(h);
  d.xScale = d.yScale = 2048;
  return d;
}

// The page's pixels within an output of whole bytes.
inline Page Widened(const Page& p, int32_t w, int32_t h) {
  Page q = Blank(w, h, p.name);
  for (int32_t y = 0; y < std::min(h, p.height); ++y)
    for (int32_t x = 0; x < std::min(w, p.width); ++x)
      if (p.pixel(x, y)) q.set(x, y);
  return q;
}

}  // namespace vexa::testing_support
