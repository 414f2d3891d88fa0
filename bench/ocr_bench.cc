// ocr_bench: one optical E13B read (ReadOCRMICRImage) of a binarised clean
// 200-dpi personal check beside the binarisation of its gray front
// (funcConvGrayImageEdgeDetectBWEX, contrast 600, flag word 83), which the
// pipeline runs once per contrast try before it reads. Both are checked
// before timing: the read gives the truth line, and the binariser the
// record that was read.
//
// Beside it, one CMC7 read (Cmc7OcrRead) of the 8-bit gray front of a
// clean 300-dpi CMC7 check and the same binarisation of that front: the
// read must give the truth line, the binariser the record of its first
// call.
//
// Prints "ratio read/edge-detect 200 dpi: R" and
// "ratio cmc7/edge-detect 300 dpi: R" (median call times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/code_line_fronts.h"
#include "micr/cmc7_docgen_test_util.h"
#include "micr/cmc7_ocr.h"
#include "micr/ocr_docgen_test_util.h"
#include "vexa/micr.h"

namespace {

using vexa::bench::Refuse;

std::string NoBlanks(const char* s) {
  std::string out;
  for (; *s; ++s)
    if (*s != ' ') out += *s;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace docgen = vexa::docgen;
  const std::string truth = docgen::ComposeCodeLine("021000021", "4400=21789", "3456", "0000012550");
  static const vexa::bench::CheckFront front =
      vexa::bench::BinarisedCheckFront(vexa::bench::CleanPersonalCheck(truth));
  static char text[256], conf[256];
  if (ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(front.bitonal.data()), text, conf) != 0 ||
      NoBlanks(text) != NoBlanks(truth.c_str()))
    Refuse(std::string("the read does not give the truth line: ") + text);
  static const std::string good_text = text, good_conf = conf;
  static std::vector<uint8_t> out(front.bitonal.size(), 0);

  vexa::bench::Side read{[] {
                           return vexa::bench::Seconds([] {
                             ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(front.bitonal.data()), text, conf);
                           });
                         },
                         [] { return good_text == text && good_conf == conf; }};
  const vexa::bench::Side edge = vexa::bench::EdgeDetectSide(&front.gray, &out, &front.bitonal);
  vexa::bench::RegisterPair("read / edge-detect 200 dpi", read, edge, benchmark::kMillisecond);

  // CMC7 at 300 dpi.
  const std::string cmc7_truth = "<0012345< 00012345678> 123456789012:";
  static std::vector<uint8_t> cmc7_gray = vexa::ocrtest::MakeCmc7Front(cmc7_truth, 300, false, docgen::DocSize::kPersonal, 7);
  if (cmc7_gray.empty()) Refuse("the generator rendered no CMC7 check");
  static char cmc7_text[80], cmc7_conf[80];
  vexa::Cmc7OcrRead(reinterpret_cast<const ImageRecord*>(cmc7_gray.data()), cmc7_text, cmc7_conf);
  if (NoBlanks(cmc7_text) != NoBlanks(cmc7_truth.c_str()))
    Refuse(std::string("the CMC7 read does not give the truth line: ") + cmc7_text);
  static const std::string cmc7_good_text = cmc7_text, cmc7_good_conf = cmc7_conf;
  static std::vector<uint8_t> cmc7_out(8 + (static_cast<size_t>(reinterpret_cast<const ImageRecord*>(cmc7_gray.data())->width) + 7) / 8 *
                                           static_cast<size_t>(reinterpret_cast<const ImageRecord*>(cmc7_gray.data())->height) + 64,
                                       0);
  if (vexa::funcConvGrayImageEdgeDetectBWEX(reinterpret_cast<const ImageRecord*>(cmc7_gray.data()), nullptr, 600, 83,
                                            reinterpret_cast<ImageRecord*>(cmc7_out.data())) != 0)
    Refuse("the binariser failed on the CMC7 check");
  static const std::vector<uint8_t> cmc7_bitonal = cmc7_out;
  if (std::all_of(cmc7_bitonal.begin() + 8, cmc7_bitonal.end(), [](uint8_t b) { return b == 0; }))
    Refuse("the binariser gave an empty page for the CMC7 check");
  vexa::bench::Side cmc7{[] {
                           return vexa::bench::Seconds([] {
                             vexa::Cmc7OcrRead(reinterpret_cast<const ImageRecord*>(cmc7_gray.data()), cmc7_text,
                                               cmc7_conf);
                           });
                         },
                         [] { return cmc7_good_text == cmc7_text && cmc7_good_conf == cmc7_conf; }};
  const vexa::bench::Side cmc7_edge = vexa::bench::EdgeDetectSide(&cmc7_gray, &cmc7_out, &cmc7_bitonal);
  vexa::bench::RegisterPair("cmc7 / edge-detect 300 dpi", cmc7, cmc7_edge, benchmark::kMillisecond);

  const int rc = vexa::bench::RunPairs(argc, argv, {10, 0.1}, vexa::bench::Sense::kFirstOverSecond,
                                       "optical reads beside the binarisation of the same front", "read",
                                       "edge-detect");
  for (const auto& c : vexa::bench::internal::Cases()) {
    if (c->failed || c->a.empty() || c->b.empty()) continue;
    const double a = vexa::bench::internal::Quantile(c->a, 0.5), b = vexa::bench::internal::Quantile(c->b, 0.5);
    if (b <= 0) continue;
    if (c->name.rfind("cmc7", 0) == 0) std::printf("ratio cmc7/edge-detect 300 dpi: %.3f\n", a / b);
    else std::printf("ratio read/edge-detect 200 dpi: %.3f\n", a / b);
  }
  return rc;
}
