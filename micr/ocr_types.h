// The records of the optical E13B reader: its work image and its character
// candidates.
#pragma once

#include <cstdint>
#include <memory>

namespace vexa {

// The image the reader works on, at about 200 dpi: rows top first, each
// directly after the previous one, leftmost pixel in the most significant
// bit, 1 = black. Spare zeroed bytes follow the rows (see the loaders).
struct OcrWorkImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytes_per_row = 0;  // (width + 7) / 8
  int32_t x_resolution = 0;
  int32_t y_resolution = 0;   // "the resolution" of every rule of the reader
  std::unique_ptr<uint8_t[]> pixels;
  std::size_t buffer_bytes = 0;  // rows and spare bytes
};

// One character box: inclusive work-image edges of the character's ink, its
// character (0 before classification, a code-line character, '@' a reject,
// ' ' a blank cell) and its score 0 to 9.
struct OcrCharCandidate {
  uint8_t character;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t score;
};

inline constexpr int32_t kOcrMaxCandidates = 256;

struct OcrCandidateTable {
  OcrCharCandidate entries[kOcrMaxCandidates];
  int32_t count;
};

}  // namespace vexa
