// The front the code-line benchmarks read and binarise: a clean 200-dpi
// personal E13B check in gray, cut to the document's box and binarised as
// the pipeline's first contrast try does (edge detect, contrast 600, flag
// word 83), and the bench side that times that binarisation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "image/binarise/binarise_edge.h"
#include "micr/ocr_docgen_test_util.h"
#include "sim/docgen/document.h"

namespace vexa::bench {

// The clean check with the code line `line`: 200 dpi, personal size, 8-bit
// gray, no rear, seed 7.
inline docgen::DocumentSpec CleanPersonalCheck(const std::string& line) {
  docgen::DocumentSpec docSpec;
  docSpec.codeLine = line;
  docSpec.dpi = 200;
  docSpec.size = docgen::DocSize::kPersonal;
  docSpec.depth = docgen::Depth::kGray8;
  docSpec.hasRear = false;
  docSpec.seed = 7;
  return docSpec;
}

// A check's gray front cut to the document, and its binarisation.
struct CheckFront {
  std::vector<uint8_t> gray;
  std::vector<uint8_t> bitonal;
};

// Refuses when the generator renders nothing or the binariser fails.
inline CheckFront BinarisedCheckFront(const docgen::DocumentSpec& docSpec) {
  docgen::Truth t;
  const docgen::Image img = docgen::Render(docSpec, docgen::Side::kFront, &t);
  if (img.empty()) Refuse("the generator rendered no check");
  CheckFront f;
  f.gray = ocrtest::CutToDocument(img, t);
  f.bitonal = ocrtest::BinariseFront(f.gray, ocrtest::Binarise::kEdgeDetect);
  if (f.bitonal.empty()) Refuse("the binariser failed on the check");
  return f;
}

// One binarisation of gray into out (contrast 600, flag word 83); still
// good while out equals want. The three must outlive the benchmark run.
inline Side EdgeDetectSide(const std::vector<uint8_t>* gray, std::vector<uint8_t>* out,
                           const std::vector<uint8_t>* want) {
  return {[gray, out] {
            int32_t rc = 0;
            const double s = Seconds([&] {
              rc = funcConvGrayImageEdgeDetectBWEX(reinterpret_cast<const ImageRecord*>(gray->data()), nullptr, 600,
                                                   83, reinterpret_cast<ImageRecord*>(out->data()));
            });
            return rc == 0 ? s : -1.0;
          },
          [out, want] { return *out == *want; }};
}

}  // namespace vexa::bench
