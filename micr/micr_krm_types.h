// The state of the second magnetic decoder (the KRM method): its set-up,
// its conditioned waveform, the CMC7 reader's signal tools and the result
// texts the formatter reads.
#pragma once

#include <cstdint>
#include <memory>

#include "micr/micr_wave_types.h"

namespace vexa {

inline constexpr int32_t kKrmWaveSamples = 32768;
inline constexpr int32_t kKrmMaxDecode = 32758;
inline constexpr int32_t kKrmTextSize = 200;  // at most 199 cells
inline constexpr int32_t kKrmLowPassTaps = 100;
inline constexpr int32_t kKrmMaxValleys = 600;

// What KRMDecoderSetup fixed.
struct KrmSetupBlock {
  int32_t kind = 0;  // 1 8-bit, 2 10-bit, 3 16-bit, 0 other
  int32_t bytes = 2;
  int32_t minimum = 0;
  int32_t maximum = 255;
  int32_t rate = 50000;
  int32_t direction = 1;  // 1 invert the levels, 0 reverse the order
  double cutoff = 0.13;
};

// The CMC7 reader's per-reading tables.
struct KrmCmc7State {
  double lowpass[kKrmLowPassTaps] = {};
  int32_t pitch = 0;  // the template's stroke cycle; 0: no template
  int32_t tmpl[16] = {};
  int32_t deviation = 0;
  bool distance_check = true;
  int32_t last_minimum = 0;  // kept from one reading to the next
  int32_t distance_count = 0;  // distance values worth reading
  int32_t valleys = 0;
  int32_t position[kKrmMaxValleys + 1] = {};
  int32_t level[kKrmMaxValleys + 1] = {};
  // Gap classes.
  int32_t short_peak = 0, long_peak = 0;
  int32_t mid = 0, very_long = 0, separator = 0, blank_step = 0, blank_limit = 0;
  // Per cell: its code and its first valley.
  int32_t cell_code[kKrmTextSize] = {};
  int32_t cell_valley[kKrmTextSize] = {};
};

// One pitch's classification of the current E13B character.
struct KrmPitchRecord {
  bool computed = false;
  char ch = 0;  // 0: no character; '?' reject
  int32_t energy = 0;
  int32_t spread = 0;
  int32_t compared = 0;
  uint32_t score = 0;
};

struct KrmState {
  bool set_up = false;
  KrmSetupBlock setup;
  // The conditioner's working copy; its cubic tables are built at set-up.
  MagConditioner cond;
  std::unique_ptr<uint16_t[]> wave;      // conditioned waveform
  std::unique_ptr<uint16_t[]> distance;  // distance signal beside it
  KrmCmc7State cmc7;
  // E13B working state.
  int32_t pitch = 16;
  KrmPitchRecord pitches[4];  // pitches 14..17
  // Results.
  char cmc7_text[kKrmTextSize] = {};
  char e13b_text[kKrmTextSize] = {};
  int32_t result_kind = 0;  // 0 none yet, 1 CMC7, 2 E13B
  char line[kKrmTextSize] = {};
};

}  // namespace vexa
