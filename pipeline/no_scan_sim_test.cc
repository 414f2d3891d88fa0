// The supplied-image scan against OVXScan on the simulated first-generation
// scanner: the gray images a scan captured (option 0x80) and its device line
// given back to OVXNoScan give the same front TIFF, quality and contrast;
// without a line the line is read from the front (E13B), or stays empty and
// the CMC7 read gives the final line (300 dpi).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/scanner_state.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "pipeline/testing/qv6_sim_fixture.h"
#include "sim/docgen/deck.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using testing_qv6sim::Compact;

// The rows of a bilevel TIFF as libtiff decodes them; empty when it does
// not decode.
std::vector<uint8_t> TiffRows(const std::string& path, uint32_t* width, uint32_t* height) {
  std::vector<uint8_t> rows;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return rows;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, height);
  // The byte count of one decoded row, with the last byte padded: a bilevel row 1,700 pixels wide
  // takes 213 bytes. The vector is therefore rows of equal stride with no header.
  const size_t row = static_cast<size_t>(TIFFScanlineSize(tif));
  rows.resize(row * *height);
  for (uint32_t y = 0; y < *height; ++y)
    if (TIFFReadScanline(tif, rows.data() + y * row, y) != 1) {
      // Drops the rows already decoded, so that a damaged file gives an empty result and not a
      // partly zero image; the break still passes through TIFFClose.
      rows.clear();
      break;
    }
  TIFFClose(tif);
  return rows;
}

class NoScanSim : public testing_qv6sim::PipelineSimTest {
 protected:
  // Returns void because the ASSERT macros return from the function they stand in. The parsed
  // documents stay in deck_, where the tests find the expected code line.
  void Open(const std::string& deck_text) {
    docgen::Deck deck;
    docgen::DeckError error;
    ASSERT_TRUE(docgen::ParseDeck(deck_text, &deck, &error)) << error.line << ": " << error.message;
    deck_ = deck.documents;
    PipelineSimTest::Open(kQV630, deck_);
  }

  // One scan with the raw gray images into the two records.
  void ScanRaw(const std::string& tiff) {
    // Both records are cleared before each scan, so that no pixels of the previous document can
    // pass for a new capture.
    front_.assign(kRoom, 0);
    rear_.assign(kRoom, 0);
    // The two JPEG name arguments carry the addresses of the records. This needs bit 0x80 in
    // parameter 156, which both tests set before they call ScanRaw.
    ASSERT_EQ(OVXScan(tiff.c_str(), nullptr, reinterpret_cast<const char*>(front_.data()),
                      reinterpret_cast<const char*>(rear_.data()), line_, &quality_, &contrast_, &status_),
              0);
    // Copied out of the pipeline state, since the OVXNoScan call that follows works on that same
    // state.
    device_line_ = GetPipelineState().szSavedDeviceLine;
  }
  const ImageRecord* Front() const { return reinterpret_cast<const ImageRecord*>(front_.data()); }
  const ImageRecord* Rear() const { return reinterpret_cast<const ImageRecord*>(rear_.data()); }

  // The same figure as ScanImageRoom gives for kQV630, so a record that fits the pipeline's front
  // buffer also fits here.
  static constexpr size_t kRoom = 4500000;
  std::vector<sim::qv6::SimDocument> deck_;
  std::vector<uint8_t> front_, rear_;
  std::string device_line_;
};

TEST_F(NoScanSim, SuppliedCaptureGivesWhatTheScanGave) {
  Open("routing=021000021 account=123456789 serial=1001 endorse=no\n"
       "routing=267084131 account=5512340 serial=213 endorse=no dark=0.3\n");
  ASSERT_GE(VEXASetParam(156, 0x80 | 0x1), 0);
  for (size_t i = 0; i < deck_.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "document " << i);
    const std::string scanned = tmp_.path() + "/s" + std::to_string(i) + ".tif";
    const std::string supplied = tmp_.path() + "/n" + std::to_string(i) + ".tif";
    ScanRaw(scanned);
    // CheckSuppliedImage would take 4 or 24 bits as well, so the gray depth is checked here.
    ASSERT_EQ(Front()->bits, 8);
    const std::string line = line_;
    const int32_t quality = quality_, contrast = contrast_;
    char out[VEXA_PIPELINE_LINE_SIZE];
    int32_t q = 0, c = 0;
    DocStatus st{};
    // Takes the saved device line, not the final line in line_: OVXNoScan puts it in szDeviceLine
    // and OVXScanFront has to derive the final line from it again.
    ASSERT_EQ(OVXNoScan(supplied.c_str(), nullptr, nullptr, nullptr, out, &q, &c, &st, Front(), Rear(),
                        device_line_.c_str()),
              0);
    // OVXNoScan sets -1 before the front processing; the value must still stand afterwards.
    EXPECT_EQ(GetPipelineState().iMICRVerify, -1);
    EXPECT_EQ(q, quality);
    EXPECT_EQ(c, contrast);
    EXPECT_EQ(std::string(out), line);
    uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const std::vector<uint8_t> a = TiffRows(scanned, &w1, &h1), b = TiffRows(supplied, &w2, &h2);
    // Two files that both fail to decode would compare equal, so one must be known to hold rows;
    // if only the other fails, the comparison below reports it.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    EXPECT_TRUE(a == b) << "the front TIFF pixels differ";
  }
}

TEST_F(NoScanSim, WithoutALineE13BReadsTheFrontAndCmc7TakesItsOpticalRead) {
  struct Case {
    const char* deck;
    int32_t font, resolution;
    bool device_line_empty;
  } cases[] = {
      {"routing=021000021 account=123456789 serial=1001 endorse=no\n", 1, 1, false},
      {"routing=021000021 account=123456789 serial=1001 endorse=no font=cmc7\n", 0, 4, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.deck);
    Open(k.deck);
    ASSERT_GE(VEXASetParam(2, k.font), 0);
    ASSERT_GE(VEXASetParam(6, k.resolution), 0);
    ASSERT_GE(VEXASetParam(156, 0x80 | 0x1), 0);
    ScanRaw(tmp_.path() + "/s.tif");
    char out[VEXA_PIPELINE_LINE_SIZE];
    int32_t q = 0, c = 0;
    // The line is empty, not null: null would start the optical read for either font, while an
    // empty line does so only when parameter 2 is 1. The E13B case thus goes through
    // ReadSuppliedLine and the CMC7 case copies the empty line.
    ASSERT_EQ(OVXNoScan((tmp_.path() + "/n.tif").c_str(), nullptr, nullptr, nullptr, out, &q, &c, nullptr, Front(),
                        Rear(), ""),
              0);
    const PipelineState& s = GetPipelineState();
    EXPECT_EQ(s.szSavedDeviceLine[0] == '\0', k.device_line_empty) << s.szSavedDeviceLine;
    // ReadSuppliedLine sets this to 1 once its threshold succeeds, so 0 shows that the CMC7 case
    // did not take that path.
    EXPECT_EQ(s.bAtSubstitute, k.device_line_empty ? 0 : 1);
    // Compared with the deck's own text and not with the earlier scan, so the reading itself is
    // tested.
    EXPECT_EQ(Compact(out), Compact(deck_[0].codeLine)) << "the final line";
  }
}

}  // namespace
}  // namespace vexa
