// The content tests on captures of the synthetic document generator at 200
// dpi, prepared as the back ends prepare a rear: the capture as a device
// bitmap, the auto-crop, then the edge-detect binariser at contrast 600,
// flags 87, loaded as a record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "image/binarise/binarise_edge.h"
#include "image/bitmap/crop.h"
#include "image/bitmap/dib.h"
#include "pipeline/iqa/iqa_image.h"
#include "pipeline/iqa/iqa_tests.h"
#include "sim/docgen/document.h"

namespace vexa {
namespace {

// The binarised side as an IQAImage (empty when any step fails).
struct Prepared {
  IQAImage img{};
  ~Prepared() { IQAReleaseImage(&img); }
};

bool Prepare(const docgen::DocumentSpec& docSpec, docgen::Side side, Prepared* out) {
  const docgen::Image capture = docgen::Render(docSpec, side);
  if (capture.empty() || capture.bits() != 8) return false;
  const int w = capture.width(), h = capture.height();
  platform::HGLOBAL handle = CreateDIB(w, h, 8);
  if (!handle) return false;
  auto* dib = static_cast<uint8_t*>(platform::GlobalLock(handle));
  const uint64_t stride = DibStride(w, 8);
  for (int y = 0; y < h; ++y) {
    std::memcpy(DibBits(dib) + static_cast<uint64_t>(h - 1 - y) * stride, capture.rows() + y * capture.stride(),
                static_cast<size_t>(w));
  }
  DIBCrop8(1, funcQV810GetParam(108), dib, side == docgen::Side::kFront ? 1 : 0, platform::GlobalSize(handle));
  const int cw = DibWidth(dib), ch = DibHeight(dib);
  std::vector<uint8_t> gray(8 + static_cast<size_t>(cw) * ch);
  auto* rec = reinterpret_cast<ImageRecord*>(gray.data());
  rec->width = static_cast<int16_t>(cw);
  rec->height = static_cast<int16_t>(ch);
  rec->bits = 8;
  rec->resolution = static_cast<int16_t>(docSpec.dpi);
  const uint64_t cstride = DibStride(cw, 8);
  for (int y = 0; y < ch; ++y) {
    std::memcpy(gray.data() + 8 + static_cast<size_t>(y) * cw, DibBits(dib) + static_cast<uint64_t>(ch - 1 - y) * cstride,
                static_cast<size_t>(cw));
  }
  platform::GlobalUnlock(handle);
  platform::GlobalFree(handle);
  std::vector<uint8_t> bw(8 + static_cast<size_t>(cw + 7) / 8 * ch + 64);
  auto* out_rec = reinterpret_cast<ImageRecord*>(bw.data());
  if (funcConvGrayImageEdgeDetectBWEX(rec, nullptr, 600, 87, out_rec) != 0) return false;
  return LoadIQAMemoryFromMem(out_rec, &out->img) == 0;
}

docgen::DocumentSpec Check(uint64_t seed, docgen::DocSize size = docgen::DocSize::kPersonal) {
  docgen::DocumentSpec d;
  d.size = size;
  d.codeLine = docgen::ComposeCodeLine("021000021", "1234567890", "1001", "0000012500");
  d.seed = seed;
  return d;
}

TEST(IQADocgen, EndorsedRearsCarryEightCharacters) {
  for (const uint64_t seed : {1, 2, 3, 7, 11}) {
    for (const bool endorsed : {true, false}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (endorsed ? " endorsed" : " not endorsed"));
      docgen::DocumentSpec d = Check(seed, seed % 2 ? docgen::DocSize::kPersonal : docgen::DocSize::kBusiness);
      d.endorsement = endorsed;
      Prepared rear;
      ASSERT_TRUE(Prepare(d, docgen::Side::kRear, &rear));
      const int32_t found = VerifyEndorsement(100, rear.img.IQAHeight - 200, 21, 8, &rear.img);
      EXPECT_EQ(found, endorsed ? 8 : 0);
    }
  }
}

TEST(IQADocgen, AStreakAcrossThePageSetsNoStreakFlag) {
  // The generator's streak is one dark line along the travel: none of the
  // streak flags is meant for a single line. Ruled lines of a check may
  // at most make close parallel pairs (0x4).
  for (const uint64_t seed : {1, 2, 3}) {
    for (const double streak : {-1.0, 0.3, 0.6}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " streak " + std::to_string(streak));
      docgen::DocumentSpec d = Check(seed);
      d.defects.streakAt = streak;
      for (const docgen::Side side : {docgen::Side::kFront, docgen::Side::kRear}) {
        Prepared p;
        ASSERT_TRUE(Prepare(d, side, &p));
        EXPECT_EQ(IQAFindStreaks(&p.img) & ~kIQAStreakParallel, 0);
      }
    }
  }
}

}  // namespace
}  // namespace vexa
