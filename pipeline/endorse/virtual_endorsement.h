// Virtual endorsements: a numbered text drawn into a captured image in a
// system font, by the pipeline after each capture (front and rear slots,
// parameter 170 says which are in use) or by the API on any image record.
#pragma once

#include <cstdint>

#include "pipeline/endorse/endorse_state.h"
#include "vexa/types.h"

namespace vexa {

// Draws text into a 1-, 4-, 8- or 24-bit image (see OVXVirtualEndorsement
// in vexa/endorse.h). 0; -102 no font, nothing to measure, or a bad image;
// -702 no memory.
int32_t VirtualEndorse(ImageRecord* image, const char* text, int32_t fontHeight, int32_t x, int32_t y, int32_t bold,
                       int32_t italic, int32_t rotation, int32_t pattern, int32_t value0, int32_t value1,
                       int32_t value2, const char* faceName);

// SetVirtualEndorsement: fills or clears the slots and parameter 170. 1;
// -102 the format breaks the counter rule (nothing changes).
int32_t SetVirtualEndorsementSlots(const char* format, int32_t flags, int32_t counter, int32_t step,
                                   int32_t fontHeight, int32_t x, int32_t y, int32_t bold, int32_t italic,
                                   int32_t rotation, int32_t pattern, int32_t value0, int32_t value1, int32_t value2,
                                   const char* faceName);

// The pipeline's use after a capture, side 0 front, 1 rear: when the side
// is in use, its text (the format with the counter) is drawn into the image
// and the counter steps. 0 when the side is off, else VirtualEndorse's
// result.
int32_t ApplyVirtualEndorsement(int32_t side, ImageRecord* image);

VirtualEndorsementSlot VirtualEndorsementSlotForTest(int32_t side);

}  // namespace vexa
