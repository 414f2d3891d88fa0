// The records of the CMC7 optical reader: one record per character found on
// the code line, and the reader's working state (the records, the band, the
// black level and the image being read).
#pragma once

#include <cstdint>

namespace vexa {

inline constexpr int32_t kCmc7MaxRecords = 100;

// One character of the line. Box edges are image coordinates (inclusive).
// The measurement fields hold up to eight values; after the distances are
// computed, entry i of peaks, light and edges is the gap after stroke i.
struct Cmc7CharRecord {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  uint8_t character = '@';     // the combined result, '@' when none
  uint8_t light_result = 0;    // result of the light-column decoding
  uint8_t edge_result = 0;     // result of the edge-distance decoding
  // Quality mask: 1 ink width in range, 2 light columns before, 4 light
  // columns after, 8 seven peaks, 16 ink height in range (0x1F = all five);
  // 0xE0 when a decoding finds two long gaps in a code that is no character.
  int32_t mask = 0;
  // Agreement flags: 1 ink width in range, 2/4/8 the peak, light-column and
  // edge decodings gave a character, 0x10 peak and light-column results
  // agree, 0x20 peak and edge, 0x40 light-column and edge.
  int32_t flags = 0;
  int32_t peaks[8] = {};       // stroke peaks relative to left, then distances
  int32_t light[8] = {};       // light columns between consecutive peaks
  int32_t edges[8] = {};       // rising profile edges, then distances
  int32_t magnitudes[8] = {};  // profile at the peak plus its two neighbours
  uint8_t second = 0;          // the row-by-row reading, '?' when none (0 before it)
  int32_t votes = 0;           // rows that voted for it
};

// Mask and flag bits.
inline constexpr int32_t kCmc7MaskWidth = 1;
inline constexpr int32_t kCmc7MaskLightBefore = 2;
inline constexpr int32_t kCmc7MaskLightAfter = 4;
inline constexpr int32_t kCmc7MaskSevenPeaks = 8;
inline constexpr int32_t kCmc7MaskHeight = 16;
inline constexpr int32_t kCmc7MaskAll = 0x1F;
inline constexpr int32_t kCmc7MaskNoCharacter = 0xE0;
inline constexpr int32_t kCmc7FlagWidth = 1;
inline constexpr int32_t kCmc7FlagPeak = 2;
inline constexpr int32_t kCmc7FlagLight = 4;
inline constexpr int32_t kCmc7FlagEdge = 8;
inline constexpr int32_t kCmc7FlagPeakLight = 0x10;
inline constexpr int32_t kCmc7FlagPeakEdge = 0x20;
inline constexpr int32_t kCmc7FlagLightEdge = 0x40;
inline constexpr int32_t kCmc7FlagAgreements = 0x70;

// The reader's process-wide working state; a read overwrites it.
struct Cmc7ReaderState {
  Cmc7CharRecord records[kCmc7MaxRecords];
  int32_t count = 0;
  // The code-line band of the last read, image rows (inclusive).
  int32_t band_top = 0;
  int32_t band_bottom = 0;
  // The line's limits inside dark borders: its first column and the column
  // after its last.
  int32_t line_left = 0;
  int32_t line_right = 0;
  // A pixel is ink when its gray value lies below this level.
  int32_t black_level = 96;
  // The image being read (8-bit rows) and its scale: 1 at 300 dpi, 2 at 600.
  const uint8_t* rows = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t scale = 1;
};

}  // namespace vexa
