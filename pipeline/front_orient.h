// The front checks before binarisation: the optical line at 600 dpi, the
// KW code-line override, the reject entries of the special documents, the
// upside-down and swapped-sides checks with their corrections, the CMC7
// read and the first final line, and the virtual endorsements.
#pragma once

#include <cstdint>

#include "pipeline/pipeline_state.h"

namespace vexa {

// "UpsideDownOverride" (parameter 243) in its four decimal digits.
struct UpsideDownLimits {
  int32_t valid = 9;  // fewer valid cells than this is suspicious (3..20)
  int32_t error = 5;  // this many rejects or more is suspicious (1..9)
  int32_t sep = 0;    // fewer separators than this is suspicious (0..2)
  int32_t vocr = 0;   // 0: skip the upright optical read
};
UpsideDownLimits ParseUpsideDownOverride(int32_t value);

// Option 0x8000 at 600 dpi: the front reduced to 200 dpi and the device
// line taken from the optical reading of it.
void UseOpticalLineAt600(PipelineState& s);

// The KW override: an optical reading replaces a weak magnetic line of a
// special document whose entry has Options 0x100.
void OverrideKW(PipelineState& s);

// 0, or -236 to -240 for a document whose special-document entry asks for
// its refusal (reported before it is returned).
int32_t RejectEntries(PipelineState& s);

// Option 0x400: a suspicious line read again optically both ways; an
// upside-down document has its images turned.
void CheckUpsideDown(PipelineState& s);

// Option 0x4000: a missing line searched on the rear image both ways; the
// sides are exchanged (and turned).
void CheckSwappedSides(PipelineState& s);

// The CMC7 read and merge, or the device line as the first final line.
void FirstFinalLine(PipelineState& s);

// Parameter 170: the front and rear virtual endorsements.
void DrawVirtualEndorsements(PipelineState& s);

// Turns a 4-, 8- or 24-bit image by 180 degrees in place. A null record,
// another depth or an empty size change nothing (false).
bool ImageRotate180(ImageRecord* image);

// Exchanges the contents of two records of room bytes each; false (nothing
// changed) when either does not fit the room.
bool ExchangeImages(ImageRecord* a, ImageRecord* b, size_t room);

}  // namespace vexa
