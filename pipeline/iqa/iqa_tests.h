// Four image-quality tests that look at content rather than geometry: long
// straight lines that look like scanner streaks, solid dark blobs and
// bands, printed characters in the rear endorsement band, and the rating
// of the final code line from the last verification's flag word.
//
// The three image tests read the packed 1-bit rows of an IQAImage (1 =
// black) and change nothing; each works on its arguments and locals only,
// so the front and the rear may be tested on two threads at once.
#pragma once

#include <cstdint>

#include "pipeline/iqa/iqa_image.h"

namespace vexa {

// Streak flags (DocStatus slot 20).
enum : int32_t {
  kIQAStreakManyLong = 0x1,         // more than 5 horizontal lines longer than half the width
  kIQAStreakCrossing = 0x2,         // more than 3 pairs of horizontal lines cross or touch
  kIQAStreakParallel = 0x4,         // more than 3 pairs of horizontal lines parallel and close
  kIQAStreakMixedAngles = 0x8,      // at least 3 level and at least 3 slanted horizontal lines
  kIQAStreakVerticalCrossing = 0x10,
  kIQAStreakVerticalParallel = 0x20,
  kIQAStreakFullHeight = 0x40,      // a vertical line over 9/10 of the height, away from the sides
  kIQAStreakLeaning = 0x80,         // a vertical line over half the height leaning more than 3 %
};

// IQAFindStreaks(image): the streak flag word, 0 when none. Traces lines
// from every 100th column (horizontal lines) and every 100th row
// (vertical lines), keeps at most 32 of each, and judges them as a set.
int32_t IQAFindStreaks(const IQAImage* image);

// IQACountDarkRegions(minimum width, minimum height, maximum width, maximum
// height in pixels, image): the number of solid dark regions at least the
// minimum and less than the maximum in both directions. A minimum below 1
// counts as 4; the maxima are cut to the image. The image is sampled in
// steps of half the minimum size, and a counted region moves the top limit
// of later growth down to its bottom.
int32_t IQACountDarkRegions(int32_t min_width, int32_t min_height, int32_t max_width, int32_t max_height,
                            const IQAImage* image);

// VerifyEndorsement(band top row, band bottom row, character height,
// expected characters, image): the number of printed characters found in
// the band (clipped to the image's rows), or, when fewer than expected are
// separate, the length of a printed line in character widths; 0 when
// neither reaches the expected count.
int32_t VerifyEndorsement(int32_t top, int32_t bottom, int32_t char_height, int32_t expected, const IQAImage* image);

// VerifyMICRQuality(final code line, optical read, confidence digits): the
// code line's quality from 1 (not usable) to 10 (identical to a confident
// optical read), from the flag word of the last code-line verification.
// Call it on the thread that verified, right after the verification.
int32_t VerifyMICRQuality(const char* code_line, const char* optical, const char* confidence);

}  // namespace vexa
