// Settings and generated waveforms for the tests of the own waveform
// decoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/scanner_state.h"
#include "micr/micr_decode.h"
#include "sim/docgen/waveform.h"

namespace vexa::wavetest {

inline void SetParam(int32_t id, int32_t value) { FindParamEntry(id)->iValue.store(value); }
inline int32_t GetParam(int32_t id) { return FindParamEntry(id)->iValue.load(); }

// Saves the settings the decoder reads and the model; restores them after.
class SavedSettings {
 public:
  SavedSettings() : model_(CurrentScannerModel()) {
    for (int32_t id : kIds) saved_.push_back(GetParam(id));
  }
  ~SavedSettings() {
    for (size_t i = 0; i < std::size(kIds); ++i) SetParam(kIds[i], saved_[i]);
    SetCurrentScannerModel(model_);
    ResetMicrWaveformDecoderForTest();
  }

 private:
  static constexpr int32_t kIds[] = {2, 6, 107, 117, 119, 126, 167};
  int32_t model_;
  std::vector<int32_t> saved_;
};

// Sets the process up as a model's back end runs: model code, font (0
// CMC7, 1 E13B, 2 automatic), resolution; a fresh decoder set-up with the
// serial number given.
inline void UseModel(docgen::ScannerModel model, int dpi, int32_t font, const char* serial = "") {
  const int code = docgen::GetModelParams(model, dpi).code;
  SetCurrentScannerModel(code);
  SetParam(167, code);
  SetParam(2, font);
  SetParam(6, dpi == 300 ? 4 : 1);
  SetParam(119, 0);
  SetParam(126, 0);
  SetParam(117, 0);
  ResetMicrWaveformDecoderForTest(serial);
}

// Decodes samples as the model's back end calls the decoder: the HN3600
// and QV910 records count samples and their callers pass twice the count,
// in a copy of twice that plus 1024 bytes; the first-generation callback
// passes the byte count in a copy of that plus 4096 bytes.
inline std::string DecodeAsBackEnd(docgen::ScannerModel model, const std::vector<uint16_t>& samples,
                                   std::string* conf = nullptr, std::vector<uint16_t>* copy_out = nullptr) {
  const bool doubles = model == docgen::ScannerModel::kHN3600 || model == docgen::ScannerModel::kQV910;
  const size_t bytes = samples.size() * 2;
  std::vector<uint16_t> copy((doubles ? 2 * bytes + 1024 : bytes + 4096) / 2, 0);
  std::memcpy(copy.data(), samples.data(), bytes);
  char text[128], digits[128];
  std::memset(text, 'x', sizeof text);
  std::memset(digits, 'x', sizeof digits);
  DecodeMICRWaveform(copy.data(), static_cast<uint32_t>(bytes), text, digits);
  if (conf) *conf = digits;
  if (copy_out) *copy_out = copy;
  return text;
}

// A business-size document with the line in the font.
inline docgen::DocumentSpec Doc(const std::string& line, docgen::Font font, uint64_t seed, int dpi = 200) {
  docgen::DocumentSpec d;
  d.size = docgen::DocSize::kBusiness;
  d.codeLine = line;
  d.font = font;
  d.seed = seed;
  d.dpi = dpi;
  return d;
}

// The line as the decoder writes it: blanks between fields collapsed to
// one, none at the ends.
inline std::string OneBlankPerGap(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace vexa::wavetest
