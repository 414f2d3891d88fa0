// Special documents end to end on the simulated first-generation scanner:
// an entry defined through the API whose Routing is the deck's routing is
// processed by its own binarisation, checked against the raw gray front
// the scan hands out (option 0x80) with libtiff reading the front TIFF.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/scanner_state.h"
#include "core/special_docs.h"
#include "image/binarise/binarise_edge.h"
#include "pipeline/pipeline_state.h"
#include "pipeline/testing/qv6_sim_fixture.h"
#include "sim/docgen/deck.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

std::vector<std::vector<int32_t>> g_special;
int32_t RecordSpecial(int32_t t, int32_t m, int32_t c, int32_t o) {
  g_special.push_back({t, m, c, o});
  return 0;
}

// Page 1 of a 1-bit TIFF as black pixels; empty when it does not read.
struct Bits {
  int width = 0, height = 0;
  std::vector<uint8_t> black;
};
Bits ReadTiff(const std::string& path) {
  Bits b;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return b;
  uint32_t w = 0, h = 0;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  std::vector<uint8_t> row(TIFFScanlineSize(tif));
  std::vector<uint8_t> black(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, row.data(), y) != 1) {
      TIFFClose(tif);
      return b;
    }
    for (uint32_t x = 0; x < w; ++x)
      black[static_cast<size_t>(y) * w + x] = (photometric == PHOTOMETRIC_MINISWHITE) == ((row[x / 8] & (0x80 >> (x % 8))) != 0);
  }
  TIFFClose(tif);
  b.width = static_cast<int>(w);
  b.height = static_cast<int>(h);
  b.black = std::move(black);
  return b;
}

class SpecialScanSim : public testing_qv6sim::PipelineSimTest {
 protected:
  void SetUp() override {
    saved_ = SpecialDocumentsSnapshot();
    PipelineSimTest::SetUp();
  }
  void Prepare() override {
    ResetPipelineStateForTest();
    g_special.clear();
    GetPipelineState().calls.ReportSpecialDoc = &RecordSpecial;
  }
  void AfterTest() override {
    ResetPipelineStateForTest();
    SetSpecialDocuments(saved_);
  }
  // Fresh, then the QV630 opened with the default code-line method ("KW")
  // and the deck in the feeder.
  void Open(const std::string& deck_text) {
    Fresh();
    docgen::Deck deck;
    docgen::DeckError error;
    ASSERT_TRUE(docgen::ParseDeck(deck_text, &deck, &error)) << error.line << ": " << error.message;
    ASSERT_NO_FATAL_FAILURE(Attach(kQV630));
    ASSERT_EQ(VEXAInit(), 1);
    sim::qv6::SetDeck(deck.documents);
  }
  // One scan with the front TIFF to a file and the raw gray front into
  // gray_ (option 0x80).
  int32_t Scan() {
    front_tiff_ = tmp_.path() + "/front" + std::to_string(++scans_) + ".tif";
    gray_.assign(8 << 20, 0);
    return OVXScan(front_tiff_.c_str(), nullptr, reinterpret_cast<const char*>(gray_.data()), nullptr, line_,
                   &quality_, &contrast_, &status_);
  }
  const ImageRecord* Gray() const { return reinterpret_cast<const ImageRecord*>(gray_.data()); }

  std::vector<SpecialDocumentEntry> saved_;
  std::string front_tiff_;
  int scans_ = 0;
  std::vector<uint8_t> gray_;
};

TEST_F(SpecialScanSim, EntriesBinariseTheDocumentsOfTheirRouting) {
  struct Case {
    const char* what;
    int32_t t, c;
    int32_t contrast;
    int threshold;  // the fixed threshold of the front TIFF, -1 edge detection at c, -2 gray area
  } cases[] = {
      {"fixed threshold step 8", 2, 8, 8, 128},
      {"edge detection at 700", 1, 700, 700, -1},
      {"gray area", 3, 10, 128, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open("routing=021000021 account=123456789 serial=1001 endorse=no\n"
         "routing=267084131 account=5512340 serial=213 endorse=no\n");
    ASSERT_GE(VEXASetParam(156, 0x80), 0);
    ASSERT_EQ(OVXSSDE(1, 1, "021000021", "", c.t, 0, c.c, 0x2, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(contrast_, c.contrast);
    EXPECT_EQ(g_special, (std::vector<std::vector<int32_t>>{{c.t, 0, c.c, 0x2}}));
    const Bits b = ReadTiff(front_tiff_);
    const ImageRecord* gray = Gray();
    ASSERT_EQ(gray->bits, 8);
    if (c.threshold >= 0) {
      ASSERT_EQ(b.width, gray->width);
      ASSERT_EQ(b.height, gray->height);
      const uint8_t* px = ImageRecordRowsConst(gray);
      size_t differ = 0;
      for (size_t i = 0; i < b.black.size(); ++i) differ += (b.black[i] != 0) != (px[i] <= c.threshold);
      EXPECT_EQ(differ, 0u);
    } else if (c.threshold == -1) {
      std::vector<uint8_t> want(8 + static_cast<size_t>(gray->height) * ((gray->width + 7) / 8));
      auto* rec = reinterpret_cast<ImageRecord*>(want.data());
      ASSERT_GE(funcConvGrayImageEdgeDetectBWEX(gray, "", c.c, 83, rec), 0);
      ASSERT_EQ(b.width, rec->width);
      ASSERT_EQ(b.height, rec->height);
      const int stride = (rec->width + 7) / 8;
      size_t differ = 0;
      for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
          differ += (b.black[static_cast<size_t>(y) * b.width + x] != 0) !=
                    ((ImageRecordRows(rec)[y * stride + x / 8] & (0x80 >> (x % 8))) != 0);
      EXPECT_EQ(differ, 0u);
    } else {
      EXPECT_EQ(b.width, gray->width);
    }
    // The next document is not special: the contrast search binarises it.
    g_special.clear();
    ASSERT_EQ(Scan(), 0);
    EXPECT_TRUE(g_special.empty());
    EXPECT_GE(contrast_, 200);
  }
}

TEST_F(SpecialScanSim, RejectEntryRefusesTheDocument) {
  Open("routing=021000021 account=123456789 serial=1001 endorse=no\n");
  ASSERT_EQ(SetSpecialDocument(1, 1, "021000021", "123456789", 2, 0, 8, 0x800), 0);
  EXPECT_EQ(Scan(), -237);
}

}  // namespace
}  // namespace vexa
