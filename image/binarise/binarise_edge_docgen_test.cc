// The binarisers on generated check captures: the code line's E13B ink must
// come through black and the paper around it white, at every depth and
// resolution the scanners deliver, with and without the staged defects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_edge_test_util.h"
#include "image/binarise/binarise_edge_tiff_test_util.h"
#include "image/binarise/binarise_threshold.h"
#include "image/memory_name.h"
#include "sim/docgen/document.h"
#include "vexa/status.h"

namespace vexa {
namespace {

using docgen::Depth;
using testing::Record;

enum class Defect { kNone, kTooDark, kTooLight, kNoise, kStreak };

struct GenCase {
  Depth depth;
  int dpi;
  Defect defect;
};

std::string CaseName(const ::testing::TestParamInfo<GenCase>& info) {
  const GenCase& c = info.param;
  const char* depth = c.depth == Depth::kGray4 ? "Gray4" : c.depth == Depth::kGray8 ? "Gray8" : "Colour24";
  const char* defect[] = {"Clean", "TooDark", "TooLight", "Noise", "Streak"};
  return std::string(depth) + "At" + std::to_string(c.dpi) + defect[static_cast<int>(c.defect)];
}

docgen::Image RenderCheck(const GenCase& c, docgen::Truth* truth, bool reference = false) {
  docgen::DocumentSpec docSpec;
  docSpec.codeLine = docgen::ComposeCodeLine("021000021", "4400221", "1234", "0000012550");
  docSpec.dpi = c.dpi;
  docSpec.depth = c.depth;
  docSpec.seed = 1000 + static_cast<uint64_t>(c.dpi) + 7 * static_cast<uint64_t>(c.defect);
  switch (c.defect) {
    case Defect::kNone: break;
    case Defect::kTooDark: docSpec.defects.tooDark = 0.3; break;
    case Defect::kTooLight: docSpec.defects.tooLight = 0.3; break;
    case Defect::kNoise: docSpec.defects.noise = 6; break;
    case Defect::kStreak: docSpec.defects.streakAt = 0.5; break;
  }
  if (reference) {
    docSpec.depth = Depth::kGray8;
    docSpec.defects.noise = 0;
  }
  return docgen::Render(docSpec, docgen::Side::kFront, truth);
}

// What share of the code line's ink is black in a binarised page, and what
// share of the paper around the glyphs. A binarised pixel (y, x) shows the
// capture's pixel (y + dy, x + dx).
struct InkScore {
  int64_t ink = 0, ink_black = 0, paper = 0, paper_black = 0;
  double InkShare() const { return ink ? static_cast<double>(ink_black) / ink : 0; }
  double PaperShare() const { return paper ? static_cast<double>(paper_black) / paper : 1; }
};

// Ink pixels are the glyph pixels at least three quarters covered by ink:
// in the noise-free 8-bit rendering of the same page, at least 75 % of the
// way from the paper to the ink around the glyph. The generator renders
// each pixel at its true ink area, so a stroke's edge pixels take every
// level between paper and ink; those covered less than three quarters may
// go either way by design: the classification rules take the trailing edge
// of a stroke white when it is 64 levels brighter than the stroke, and a
// fixed threshold loses them under a light print.
InkScore Score(const docgen::Truth& t, const docgen::Image& clean, Record& out, int dy, int dx, int dpi) {
  InkScore s;
  const int mw = t.maskWidth, mh = t.maskHeight;
  auto ink = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < mw && y < mh && t.inkMask[static_cast<size_t>(y) * mw + x];
  };
  auto black = [&](int x, int y) {
    const int oy = y - dy, ox = x - dx;
    return oy >= 0 && ox >= 0 && oy < out.rec()->height && ox < out.rec()->width && out.Bit(oy, ox);
  };
  const int margin = dpi / 40;  // the paper within this of a glyph box
  const int near = 2;           // pixels this close to ink may go either way
  std::vector<uint8_t> seen(static_cast<size_t>(mw) * mh, 0);
  for (const docgen::GlyphBox& g : t.glyphs) {
    int paper = 0, dark = 255;
    for (int y = std::max(g.top - margin, 0); y <= std::min(g.bottom + margin, mh - 1); ++y)
      for (int x = std::max(g.left - margin, 0); x <= std::min(g.right + margin, mw - 1); ++x) {
        paper = std::max(paper, clean.Gray(x, y));
        dark = std::min(dark, clean.Gray(x, y));
      }
    for (int y = std::max(g.top - margin, 0); y <= std::min(g.bottom + margin, mh - 1); ++y)
      for (int x = std::max(g.left - margin, 0); x <= std::min(g.right + margin, mw - 1); ++x) {
        uint8_t& once = seen[static_cast<size_t>(y) * mw + x];
        if (once) continue;
        once = 1;
        if (ink(x, y)) {
          if (4 * (paper - clean.Gray(x, y)) < 3 * (paper - dark)) continue;  // an edge pixel
          ++s.ink;
          s.ink_black += black(x, y);
          continue;
        }
        bool close = false;
        for (int v = -near; v <= near && !close; ++v)
          for (int u = -near; u <= near && !close; ++u) close = ink(x + u, y + v);
        if (close) continue;
        ++s.paper;
        s.paper_black += black(x, y);
      }
  }
  return s;
}

// The G4 TIFF memory image of the same call decodes with libtiff to the
// record's pixels.
template <typename Call>
void ExpectTiffOfRecord(Record& record, Call call) {
  std::vector<uint8_t> memory(512 + 2 * record.bpr() * record.rec()->height + 4096, 0);
  const std::string name = FormatMemoryName(memory.data());
  ASSERT_EQ(call(name.c_str()), 1);
  testing::DecodedTiff d;
  ASSERT_TRUE(testing::DecodeTiffWithLibtiff(memory.data(), memory.size(), &d));
  ASSERT_EQ(d.width, static_cast<uint32_t>(record.rec()->width));
  ASSERT_EQ(d.height, static_cast<uint32_t>(record.rec()->height));
  EXPECT_TRUE(d.rows == std::vector<uint8_t>(record.rows(), record.rows() + d.rows.size()));
}

class GeneratedCheck : public ::testing::TestWithParam<GenCase> {};

TEST_P(GeneratedCheck, EdgeDetectKeepsTheCodeLineInk) {
  docgen::Truth truth;
  docgen::Image image = RenderCheck(GetParam(), &truth);
  ASSERT_FALSE(image.empty());
  const docgen::Image clean = RenderCheck(GetParam(), nullptr, true);
  ASSERT_EQ(clean.width(), image.width());
  Record out(image.width(), image.height(), 1);
  BinariserSettings s;
  s.scanner_type = 610;
  s.resolution = 1;
  ASSERT_EQ(EdgeDetectBinarise(image.record(), nullptr, 600, 0x53, out.rec(), s), 0);
  const InkScore score = Score(truth, clean, out, 2, -2, GetParam().dpi);
  ASSERT_GT(score.ink, 1000);
  EXPECT_GE(score.InkShare(), 0.99) << score.ink_black << " of " << score.ink;
  EXPECT_LE(score.PaperShare(), 0.01) << score.paper_black << " of " << score.paper;
  ExpectTiffOfRecord(out, [&](const char* name) { return EdgeDetectBinarise(image.record(), name, 600, 0x53, nullptr, s); });
}

TEST_P(GeneratedCheck, ThresholdKeepsTheCodeLineInk) {
  docgen::Truth truth;
  docgen::Image image = RenderCheck(GetParam(), &truth);
  ASSERT_FALSE(image.empty());
  const docgen::Image clean = RenderCheck(GetParam(), nullptr, true);
  ASSERT_EQ(clean.width(), image.width());
  BinariserSettings s;
  s.scanner_type = 610;
  s.resolution = 1;
  Record out(image.width(), image.height(), 1);
  int32_t final_threshold = 0;
  ASSERT_EQ(ThresholdToBitonal(image.record(), 128, out.rec(), 1, &final_threshold, s), 0);
  const InkScore score = Score(truth, clean, out, 0, 0, GetParam().dpi);
  ASSERT_GT(score.ink, 1000);
  EXPECT_GE(score.InkShare(), 0.99) << score.ink_black << " of " << score.ink;
  EXPECT_LE(score.PaperShare(), 0.01) << score.paper_black << " of " << score.paper;
}

TEST_P(GeneratedCheck, AreaKeepsTheCodeLineInkAboveItsFixedBand) {
  docgen::Truth truth;
  docgen::Image image = RenderCheck(GetParam(), &truth);
  ASSERT_FALSE(image.empty());
  BinariserSettings s;
  s.scanner_type = 610;
  s.resolution = 1;
  Record out(image.width(), image.height(), 1);
  if (GetParam().depth == Depth::kGray4) {  // the area binariser takes 8 and 24 bits only
    EXPECT_EQ(funcConvGrayArea(image.record(), nullptr, out.rec(), 0, s), VEXA_ERR_BAD_VALUE);
    return;
  }
  const docgen::Image clean = RenderCheck(GetParam(), nullptr, true);
  ASSERT_EQ(funcConvGrayArea(image.record(), nullptr, out.rec(), 0, s), 0);
  const InkScore score = Score(truth, clean, out, 0, 0, GetParam().dpi);
  ASSERT_GT(score.ink, 1000);
  EXPECT_LE(score.PaperShare(), 0.01) << score.paper_black << " of " << score.paper;
  // Below 300 dpi the code line reaches into the bottom 90 rows, which the
  // area binariser thresholds at 64 by design: faint ink is lost there.
  if (GetParam().dpi == 300) {
    EXPECT_GE(score.InkShare(), 0.99) << score.ink_black << " of " << score.ink;
  }
  ExpectTiffOfRecord(out, [&](const char* name) { return funcConvGrayArea(image.record(), name, nullptr, 0, s); });
}

std::vector<GenCase> AllCases() {
  std::vector<GenCase> v;
  for (Depth d : {Depth::kGray4, Depth::kGray8, Depth::kColor24})
    for (int dpi : {200, 240, 300})
      for (Defect f : {Defect::kNone, Defect::kTooDark, Defect::kTooLight, Defect::kNoise, Defect::kStreak})
        v.push_back({d, dpi, f});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Captures, GeneratedCheck, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace vexa
