// Generated waveforms decoded by the KRM decoder as each back end sets it
// up, for the tests of the KRM decoder and the waveform file analysis.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "micr/micr_decode.h"
#include "sim/docgen/waveform.h"

namespace vexa::krmtest {

// The set-up a model's caller gives the KRM decoder: kind 3 at the model's
// rate (the QV840's samples reversed first), the QV910 kind 11 at 50,000.
inline void SetUpAsCaller(docgen::ScannerModel model, int dpi, std::vector<uint16_t>* samples) {
  const docgen::ModelParams p = docgen::GetModelParams(model, dpi);
  if (model == docgen::ScannerModel::kQV910) {
    KRMDecoderSetup(11, 0, 0, 255, 50000, 1, 0, 0);
    return;
  }
  if (model == docgen::ScannerModel::kQV840) std::reverse(samples->begin(), samples->end());
  KRMDecoderSetup(3, 0, 0, 255, p.krmRate, 1, 0, 0);
}

// Decodes with mode (1 CMC7, 2 E13B) and returns the line of mode 1, '@'
// for a reject.
inline std::string DecodeAsCaller(docgen::ScannerModel model, int dpi, std::vector<uint16_t> samples,
                                  int32_t mode) {
  SetUpAsCaller(model, dpi, &samples);
  KRMDecode(samples.data(), static_cast<int32_t>(samples.size()), mode, 0, 0);
  char line[kKrmLineSize];
  KRMGetCodeLine(1, '@', line);
  return line;
}

}  // namespace vexa::krmtest
