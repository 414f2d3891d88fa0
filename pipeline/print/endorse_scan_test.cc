// A batch endorsement end to end: set through the API on the simulated
// QV630, printed by the simulated scanner on each document it scans, and
// seen on the rear captures the scan returns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/scanner_state.h"
#include "image/bitmap/dib.h"
#include "pipeline/endorse/endorse.h"
#include "pipeline/print/print_service.h"
#include "pipeline/testing/qv6_sim_fixture.h"
#include "platform/clock.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

constexpr size_t kRecordRoom = 4 << 20;

std::vector<uint8_t> Rendered(int32_t type, const char* text) {
  EXPECT_EQ(CheckEndorsementStart(type, 1216), 1);
  EXPECT_EQ(CheckEndorsementStaticText(type, 12, text), 1);
  platform::HGLOBAL h = CheckEndorsementEndhDIB(type);
  const void* p = platform::GlobalLock(h);
  const uint8_t* rows = DibBits(p);
  std::vector<uint8_t> out(rows, rows + DibStride(DibWidth(p), 1) * DibHeight(p));
  platform::GlobalUnlock(h);
  platform::GlobalFree(h);
  return out;
}

class EndorseScan : public testing_qv6sim::Qv6SimTest {
 protected:
  void Prepare() override { BatchPrintClearForTest(); }
  void AfterTest() override { BatchPrintClearForTest(); }
};

TEST_F(EndorseScan, NumberedEndorsementOnEachRearCapture) {
  ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", kQV630));
  sim::qv6::SetModel(kQV630);
  funcQV810SetString(159, "SCANNER");
  ASSERT_EQ(VEXAInit(), 1);
  std::vector<sim::qv6::SimDocument> deck(3);
  for (size_t i = 0; i < deck.size(); ++i) {
    deck[i].codeLine = docgen::ComposeCodeLine("021000021", "12345678", std::to_string(100 + i), "");
    deck[i].seed = 7 + i;
  }
  sim::qv6::SetDeck(deck);
  ASSERT_GE(VEXASetParam(31, 1), 0);
  ASSERT_GT(OVXBatchPrintString("No %04d", 0, 0, 1, 1), 0);

  std::vector<uint8_t> front(kRecordRoom), rear(kRecordRoom);
  for (int doc = 0; doc < 3; ++doc) {
    SCOPED_TRACE(doc);
    char line[128] = {};
    int32_t fs_ = 0, rs = 0, len = 0;
    auto* f = reinterpret_cast<ImageRecord*>(front.data());
    auto* r = reinterpret_cast<ImageRecord*>(rear.data());
    ASSERT_EQ(VEXAScanMemoryGray(7, f, &fs_, r, &rs, line, &len, 3), 0);
    ASSERT_EQ(r->bits, 8);
    const auto fed = sim::qv6::FedDocuments();
    ASSERT_EQ(fed.size(), static_cast<size_t>(doc + 1));
    const sim::qv6::FedRecord& rec = fed.back();
    ASSERT_TRUE(rec.printed);
    const std::string text = "No 000" + std::to_string(doc + 1);
    EXPECT_EQ(rec.print.rows, Rendered(630, text.c_str())) << text;
    EXPECT_EQ(rec.print.offset, 200);

    // The document's top left corner on the rear: the first paper pixels
    // across its middle row and down its middle column (the scanner's
    // background is 8 or darker).
    const uint8_t* px = ImageRecordRows(r);
    const int W = r->width, H = r->height;
    int left = 0, top = 0;
    while (left < W && px[static_cast<size_t>(H / 2) * W + left] < 100) ++left;
    while (top < H && px[static_cast<size_t>(top) * W + W / 2] < 100) ++top;
    ASSERT_LT(left, W / 4);
    ASSERT_LT(top, H / 4);
    // The returned rear is cropped to the document, to a pixel or so: the
    // print is looked for within 3 pixels of its place.
    const double scale = r->resolution / docgen::kPrintDotsPerInch;
    int ink = 0, dark = 0;
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        int n = 0, d = 0;
        for (int32_t row = 0; row < rec.print.height; ++row)
          for (int32_t col = 0; col < rec.print.width; ++col) {
            if (!rec.print.dots[static_cast<size_t>(row) * rec.print.width + col]) continue;
            const int x = dx + left + static_cast<int>((rec.print.left_inches * docgen::kPrintDotsPerInch + col + 0.5) * scale);
            const int y = dy + top + static_cast<int>((rec.print.top_inches * docgen::kPrintDotsPerInch + row + 0.5) * scale);
            if (x < 0 || y < 0 || x >= W || y >= H) continue;
            ++n;
            d += px[static_cast<size_t>(y) * W + x] < 80;
          }
        if (d * ink > dark * n || ink == 0) ink = n, dark = d;
      }
    EXPECT_GT(ink, 100);
    EXPECT_GE(dark * 100, ink * 95) << dark << " of " << ink;
  }
  EXPECT_EQ(GetLastBatchCounter(), 4);  // the fourth endorsement waits for a document
}

}  // namespace
}  // namespace vexa
