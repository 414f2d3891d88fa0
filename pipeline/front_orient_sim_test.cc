// The front checks on the simulated first-generation scanner with generated
// decks: documents fed upright, flipped, with their sides swapped and both,
// detected and corrected as the scan returns them.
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
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using testing_qv6sim::Compact;
using testing_qv6sim::ParseDeckText;

const char* const kFeeds[] = {"upright", "flipped", "swapped", "swappedflipped"};

class FrontOrientSim : public testing_qv6sim::PipelineSimTest {};

// Whether a bilevel TIFF decodes whole with libtiff.
bool TiffDecodes(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint32_t h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint8_t> row(TIFFScanlineSize(tif));
  bool ok = h > 0;
  for (uint32_t y = 0; ok && y < h; ++y) ok = TIFFReadScanline(tif, row.data(), y) == 1;
  TIFFClose(tif);
  return ok;
}

// Forty checks, ten per feed, at 200 and 300 dpi with the upside-down and
// swapped-sides checks on: each detected as fed, the corrected ones
// returning the optical line with parameter 228 set and an upright front.
TEST_F(FrontOrientSim, FortyChecksByFeedAt200And300Dpi) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    char row[200];
    std::snprintf(row, sizeof row, "routing=0210000%02d account=%d serial=%d endorse=no feed=%s\n", 21 + i,
                  4410000 + 37 * i, 100 + i, kFeeds[i % 4]);
    text += row;
  }
  const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(text);
  for (int32_t resolution : {1, 4}) {
    SCOPED_TRACE(resolution == 1 ? "200 dpi" : "300 dpi");
    Open(kQV630, deck);
    ASSERT_GE(VEXASetParam(6, resolution), 0);
    ASSERT_GE(VEXASetParam(2, 1), 0);
    ASSERT_GE(VEXASetParam(156, 0x400 | 0x4000), 0);
    int detected = 0, upright_turned = 0;
    for (int i = 0; i < 40; ++i) {
      SCOPED_TRACE(::testing::Message() << "document " << i << " " << kFeeds[i % 4]);
      const std::string tiff = tmp_.path() + "/f" + std::to_string(i) + ".tif";
      ASSERT_EQ(Scan(tiff), 0);
      const PipelineState& s = GetPipelineState();
      const int32_t flags = s.DocCorrectionFlags & (kCorrectTurned | kCorrectSwapped);
      const int feed = i % 4;
      const int32_t want_flags[] = {0, kCorrectTurned, 0, kCorrectSwapped};
      const bool ok = flags == want_flags[feed] && status_.slot[30] == (feed == 0 ? 0 : 1);
      detected += ok;
      if (feed == 0 && status_.slot[30] != 0) ++upright_turned;
      if (!ok) {
        ADD_FAILURE() << "detected flags " << flags << " slot 30 " << status_.slot[30];
        continue;
      }
      // The scanner's own reading ("E" and the line) for an upright
      // document; the optical reading for a corrected one.
      EXPECT_EQ(Compact(line_), (feed == 0 ? "E" : "") + Compact(deck[i].codeLine)) << "the returned code line";
      EXPECT_EQ(VEXAGetParam(228), feed == 0 ? 0 : 1);
      if (feed != 0) {
        // The front TIFF is upright: its code-line band reads the deck's line.
        EXPECT_TRUE(TiffDecodes(tiff));
        char ocr[256] = {}, conf[256] = {};
        EXPECT_EQ(ReadOCRMICRFile(tiff.c_str(), 1, 0, ocr, conf), 0);
        EXPECT_EQ(Compact(ocr), Compact(deck[i].codeLine));
      }
    }
    std::printf("orientation %s: %d of 40 detected as fed, %d upright documents turned\n",
                resolution == 1 ? "200 dpi" : "300 dpi", detected, upright_turned);
    RecordProperty(resolution == 1 ? "detected_200" : "detected_300", detected);
    EXPECT_GE(detected, 38);
    EXPECT_EQ(upright_turned, 0);
    EXPECT_EQ(Scan(""), -212);
  }
}

// The front virtual endorsement "No %06d" from 41 by 1: the raw gray
// fronts (option 0x80) of two documents carry No 000041 and No 000042,
// exactly as drawn on the same document's capture without it; flags 0 then
// draws nothing.
TEST_F(FrontOrientSim, VirtualEndorsementNumbersTheCapturedFronts) {
  const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(
      "routing=021000021 account=123456789 serial=1001 endorse=no seed=5\n"
      "routing=267084131 account=5512340 serial=213 endorse=no seed=6\n"
      "routing=021000021 account=123456789 serial=1001 endorse=no seed=5\n"
      "routing=267084131 account=5512340 serial=213 endorse=no seed=6\n"
      "routing=021000021 account=123456789 serial=1001 endorse=no seed=5\n");
  Open(kQV630, deck);
  ASSERT_GE(VEXASetParam(156, 0x80), 0);
  constexpr size_t kRoom = 4500000;
  auto scan_raw = [&](std::vector<uint8_t>* front) {
    front->assign(kRoom, 0);
    std::vector<uint8_t> rear(kRoom, 0);
    std::memset(line_, 0, sizeof line_);
    return OVXScan(nullptr, nullptr, reinterpret_cast<const char*>(front->data()),
                   reinterpret_cast<const char*>(rear.data()), line_, &quality_, &contrast_, &status_);
  };
  auto bytes = [](const std::vector<uint8_t>& rec) {
    return std::vector<uint8_t>(rec.begin(), rec.begin() + ImageRecordBytes(reinterpret_cast<const ImageRecord*>(rec.data())));
  };
  ASSERT_EQ(SetVirtualEndorsement("", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""), 1);
  std::vector<uint8_t> plain[2], endorsed[2], again;
  for (auto& p : plain) ASSERT_EQ(scan_raw(&p), 0);
  ASSERT_EQ(SetVirtualEndorsement("No %06d", 0, 1, 41, 1, 30, 120, 40, 0, 0, 0, 0, 0, 0, 0, ""), 1);
  ASSERT_EQ(VEXAGetParam(170), 1);
  for (auto& e : endorsed) ASSERT_EQ(scan_raw(&e), 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> want = bytes(plain[i]);
    const std::string text = i == 0 ? "No 000041" : "No 000042";
    ASSERT_EQ(OVXVirtualEndorsement(reinterpret_cast<ImageRecord*>(want.data()), text.c_str(), 30, 120, 40, 0, 0, 0,
                                    0, 0, 0, 0, ""),
              0);
    EXPECT_NE(want, bytes(plain[i])) << "the text drew something";
    EXPECT_TRUE(bytes(endorsed[i]) == want) << "the front is not the capture with " << text;
  }
  ASSERT_EQ(SetVirtualEndorsement("", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""), 1);
  ASSERT_EQ(scan_raw(&again), 0);
  EXPECT_TRUE(bytes(again) == bytes(plain[0])) << "flags 0 draws nothing";
}

// A flipped document's UV front is turned with its gray images, back to
// the UV front of the same document fed upright; a swapped one's is not
// turned.
TEST_F(FrontOrientSim, TheUVFrontTurnsWithAFlippedDocument) {
  const char* doc = "routing=021000021 account=123456789 serial=1001 endorse=no seed=9";
  const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(std::string(doc) + " feed=upright\n" + doc +
                                                                 " feed=flipped\n" + doc + " feed=swapped\n");
  Open(kQV640, deck, 2);
  ASSERT_EQ(VEXAGetParam(230), 1) << "UV optics";
  ASSERT_GE(VEXASetParam(119, 5), 0);
  ASSERT_GE(VEXASetParam(2, 1), 0);
  ASSERT_GE(VEXASetParam(156, 0x400 | 0x4000), 0);
  std::vector<uint8_t> uv[3];
  int32_t flags[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Scan(tmp_.path() + "/u.tif"), 0) << i;
    flags[i] = GetPipelineState().DocCorrectionFlags & (kCorrectTurned | kCorrectSwapped);
    const ImageRecord* r = ScanGetBuffers().uv.image;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->bits, 8);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(r);
    uv[i].assign(p, p + ImageRecordBytes(r));
  }
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], kCorrectTurned);
  EXPECT_EQ(flags[2], 0);
  EXPECT_TRUE(uv[1] == uv[0]) << "the flipped document's UV front is turned back";
  EXPECT_FALSE(uv[2] == uv[0]) << "the swapped document's UV front (its rear side) stays as captured";
}

// 300-dpi CMC7 documents: the optical CMC7 read of the front reads the
// deck's line, is trusted by the merge (no penalty), and the merged line is
// the magnetic one where it has no reject.
TEST_F(FrontOrientSim, Cmc7At300DpiMergesTheOpticalRead) {
  const std::vector<sim::qv6::SimDocument> deck =
      ParseDeckText("routing=021000021 account=123456789 serial=1001 endorse=no font=cmc7\n"
                    "routing=267084131 account=5512340 serial=213 endorse=no font=cmc7\n");
  Open(kQV630, deck);
  ASSERT_GE(VEXASetParam(2, 0), 0);
  ASSERT_GE(VEXASetParam(6, 4), 0);
  for (size_t i = 0; i < deck.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Scan(tmp_.path() + "/c.tif"), 0);
    const PipelineState& s = GetPipelineState();
    EXPECT_EQ(Compact(s.szOcrLine), Compact(deck[i].codeLine)) << "the optical CMC7 read";
    EXPECT_EQ(s.iCmc7Penalty, 0) << "the merge trusted the optical read";
    EXPECT_EQ(Compact(line_), "E" + Compact(deck[i].codeLine)) << "the merged line";
  }
}

}  // namespace
}  // namespace vexa
