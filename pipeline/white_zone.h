// The white zone of a special document: a rectangle of the front that is
// binarised again from the gray front with levels measured inside it (a
// running local mean in serpentine order, then isolated black pixels
// removed) and written over the same rectangle of the bitonal front.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// What WhiteZone measured; ok is false when it changes nothing.
struct WhiteZonePlan {
  bool ok = false;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // pixels, right and bottom exclusive
  int32_t sampleLeft = 0, sampleRight = 0, sampleTop = 0, sampleBottom = 0;
  int32_t background = 0;
  int32_t peak = 0, mean = 0, pixels = 0;
  int32_t white = 0, black = 0, threshold = 0;
};

// The levels and the widened zone for the gray front, the bitonal front,
// the zone in tenths of an inch at a resolution code (parameter 6: 1 for
// 200 dpi, 4 for 300 dpi; others do nothing) and the option value (bit 0x1:
// search the zone's upper and lower borders again).
WhiteZonePlan PlanWhiteZone(const ImageRecord* gray, const ImageRecord* bitonal, int32_t left, int32_t top,
                            int32_t right, int32_t bottom, int32_t options, int32_t resolution_code);

// The threshold of the levels: W - 4 when they lie less than 64 apart,
// else (3 W + B) / 4.
int32_t WhiteZoneThreshold(int32_t white, int32_t black);

// Binarises the zone of the gray front (8-bit) into the bitonal front
// (1-bit, changed in place) at the resolution of parameter 6. Always 0; a
// zone outside the images, another depth or resolution change nothing.
int32_t WhiteZone(const ImageRecord* gray, ImageRecord* bitonal, int32_t left, int32_t top, int32_t right,
                  int32_t bottom, int32_t contrast, int32_t options);

// The same at a resolution code given instead of read.
int32_t WhiteZoneAt(const ImageRecord* gray, ImageRecord* bitonal, int32_t left, int32_t top, int32_t right,
                    int32_t bottom, int32_t contrast, int32_t options, int32_t resolution_code);

}  // namespace vexa
