// The optical E13B reader's classifiers: the stroke rules of the ten digits,
// the probe-line template matcher (with its dash fallback), the strict
// matcher, and the gap searches beside every candidate. They work on the
// work image and the candidate table of the MICR state record.
#pragma once

#include <cstdint>

#include "micr/ocr_types.h"

namespace vexa {

// Classes 0 to 9 are the digits, 10 ':' transit, 11 '<' on-us, 12 ';'
// amount, 13 '=' dash; a set of classes holds class c in bit c.
inline constexpr int32_t kOcrClasses = 14;
extern const char kOcrClassCharacter[kOcrClasses];

// Per class ten probe lines (x0, y0, x1, y1) relative to the placement
// point: lines 0 to 5 must lie on ink, 6 to 9 on paper; a line of zeros is
// skipped.
extern const int16_t OcrProbeLineTable[kOcrClasses][10][4];
// Nominal widths in work pixels of the digits '0' to '9'.
extern const int32_t OcrCharWidthTable[10];

// The digit rule d (0 to 9) on a box, width gate not included: true when
// the box passes.
bool OcrDigitRule(int32_t digit, const OcrCharCandidate& box);

void ClassifyOCRStrokes();
void MatchOCRProbeLines(OcrCharCandidate* candidate);
int32_t MatchOCRProbeLinesStrict(OcrCharCandidate* candidate);
int32_t FindOCRCharLeft(OcrCharCandidate* candidate, int32_t strict);
int32_t FindOCRCharRight(OcrCharCandidate* candidate, int32_t strict);
void FindMissedOCRChars(int32_t strict);

}  // namespace vexa
