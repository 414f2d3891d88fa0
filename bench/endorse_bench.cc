// The virtual endorsement beside FreeType's own monochrome rendering of the
// same text, face and size, in the same binary.
//
//   virtual   OVXVirtualEndorsement of a 24-pixel "No 000042" line into a
//             200-dpi gray check front (measure, draw through the face
//             cache, copy the ink into the image);
//   freetype  the same face opened once, each glyph loaded, rendered in
//             monochrome and copied into a 1-bit bitmap at the same
//             baseline, advances summed.
//
// Before anything is timed the ink the virtual endorsement leaves in the
// image is compared with FreeType's bitmap pixel for pixel. Prints the
// median call time of each side and "ratio virtual/freetype = X" (at most 3
// is the target: the faces and sizes are cached, not looked up per call).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "pipeline/endorse/text_render.h"
#include "sim/docgen/document.h"
#include "vexa/endorse.h"

namespace {

using vexa::bench::Refuse;

constexpr int kX = 160, kY = 48, kHeight = 24, kWidth = 512, kRows = 32;
const char* const kText = "No 000042";

struct Peer {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::vector<uint8_t> bits = std::vector<uint8_t>(kWidth / 8 * kRows);
  int baseline = 0;

  void Run() {
    std::fill(bits.begin(), bits.end(), 0);
    int pen = 0;
    for (const char* p = kText; *p; ++p) {
      if (FT_Load_Char(face, static_cast<unsigned char>(*p), FT_LOAD_TARGET_MONO) != 0) continue;
      FT_GlyphSlot g = face->glyph;
      if (FT_Render_Glyph(g, FT_RENDER_MODE_MONO) != 0) continue;
      for (unsigned r = 0; r < g->bitmap.rows; ++r) {
        const int y = baseline - g->bitmap_top + static_cast<int>(r);
        if (y < 0 || y >= kRows) continue;
        const uint8_t* src = g->bitmap.buffer + r * g->bitmap.pitch;
        for (unsigned c = 0; c < g->bitmap.width; ++c) {
          const int x = pen + g->bitmap_left + static_cast<int>(c);
          if ((src[c >> 3] & (0x80 >> (c & 7))) && x >= 0 && x < kWidth)
            bits[static_cast<size_t>(y) * (kWidth / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      }
      pen += static_cast<int>((g->advance.x + 32) >> 6);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  vexa::docgen::DocumentSpec docSpec;
  docSpec.codeLine = vexa::docgen::ComposeCodeLine("021000021", "4400=21789", "3456", "0000012550");
  docSpec.dpi = 200;
  docSpec.depth = vexa::docgen::Depth::kGray8;
  docSpec.hasRear = false;
  docSpec.seed = 7;
  const vexa::docgen::Image front = vexa::docgen::Render(docSpec, vexa::docgen::Side::kFront);
  if (front.empty()) Refuse("the generator rendered no check");
  static std::vector<uint8_t> image = front.bytes;
  // The draw sets its pixels to value1 = 0, so drawing again in the same
  // place leaves the same image: every timed call does the whole work.
  auto* rec = reinterpret_cast<ImageRecord*>(image.data());
  if (OVXVirtualEndorsement(rec, kText, -kHeight, kX, kY, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans") != 0)
    Refuse("the virtual endorsement failed");
  static const std::vector<uint8_t> drawn = image;

  static Peer peer;
  const std::string file = vexa::EndorsementFontFile(vexa::EndorsementFont{-kHeight, 0, 0, "DejaVu Sans"});
  if (file.empty() || FT_Init_FreeType(&peer.lib) != 0 || FT_New_Face(peer.lib, file.c_str(), 0, &peer.face) != 0)
    Refuse("FreeType cannot open " + file);
  FT_Set_Char_Size(peer.face, 0, kHeight * 64, 72, 72);
  // The renderer's baseline: the face's Windows ascent share of the line.
  peer.baseline = (kHeight * 1901 * 2 + 2384) / (2 * 2384);
  peer.Run();
  static const std::vector<uint8_t> peer_bits = peer.bits;
  const uint8_t* rows = front.rows();
  const uint8_t* after = drawn.data() + sizeof(ImageRecord);
  int ink = 0;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = static_cast<size_t>(kY + y) * front.width() + kX + x;
      const bool theirs = peer_bits[static_cast<size_t>(y) * (kWidth / 8) + x / 8] & (0x80 >> (x % 8));
      const bool ours = after[at] == 0 && rows[at] != 0;
      if (theirs && after[at] != 0) Refuse("a FreeType pixel is not inked at " + std::to_string(x) + "," + std::to_string(y));
      if (ours && !theirs) Refuse("ink outside FreeType's bitmap at " + std::to_string(x) + "," + std::to_string(y));
      ink += theirs;
    }
  if (ink < 100) Refuse("too little ink to compare");

  vexa::bench::Side virt{[] {
                           int32_t rc = 0;
                           const double s = vexa::bench::Seconds([&] {
                             rc = OVXVirtualEndorsement(reinterpret_cast<ImageRecord*>(image.data()), kText, -kHeight,
                                                        kX, kY, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
                           });
                           return rc == 0 ? s : -1.0;
                         },
                         [] { return image == drawn; }};
  vexa::bench::Side ft{[] { return vexa::bench::Seconds([] { peer.Run(); }); },
                       [] { return peer.bits == peer_bits; }};
  vexa::bench::RegisterPair("virtual endorsement / freetype", virt, ft, benchmark::kMicrosecond);
  const int rc = vexa::bench::RunPairs(argc, argv, {10, 0.1}, vexa::bench::Sense::kFirstOverSecond,
                                       "virtual endorsement beside FreeType's own rendering", "virtual", "freetype");
  for (const auto& c : vexa::bench::internal::Cases()) {
    if (c->failed || c->a.empty() || c->b.empty()) continue;
    const double a = vexa::bench::internal::Quantile(c->a, 0.5), b = vexa::bench::internal::Quantile(c->b, 0.5);
    if (b > 0) std::printf("ratio virtual/freetype = %.2f (%.1f us a call)\n", a / b, a * 1e6);
  }
  return rc;
}
