// Generated CMC7 check fronts for the CMC7 reader: rendered in 8-bit gray
// and cut to the document's box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "micr/ocr_docgen_test_util.h"
#include "sim/docgen/document.h"

namespace vexa::ocrtest {

inline std::vector<uint8_t> MakeCmc7Front(const std::string& code_line, int dpi, bool sliced,
                                          docgen::DocSize size = docgen::DocSize::kPersonal, uint64_t seed = 1,
                                          const docgen::Defects& defects = {}) {
  docgen::DocumentSpec docSpec;
  docSpec.codeLine = code_line;
  docSpec.font = sliced ? docgen::Font::kCmc7Sliced : docgen::Font::kCmc7;
  docSpec.dpi = dpi;
  docSpec.size = size;
  docSpec.depth = docgen::Depth::kGray8;
  docSpec.seed = seed;
  docSpec.defects = defects;
  docSpec.hasRear = false;
  docgen::Truth truth;
  const docgen::Image img = docgen::Render(docSpec, docgen::Side::kFront, &truth);
  if (img.empty()) return {};
  return CutToDocument(img, truth);
}

}  // namespace vexa::ocrtest
