// The HN3600 code-line completion: the two magnetic readings of a
// document's waveform (the system's own decoder and the KRM decoder),
// merged character by character, and the optional second pass on an
// amplitude-stretched copy.
//
// Both steps run on the document's code-line worker, one worker at a time
// (hn3600_pipe.h), and write the document's slot. Neither formats the final
// line: the worker formats it once, after the last pass.
#pragma once

#include <cstdint>

namespace vexa {

// The most characters the merge writes.
inline constexpr int32_t kPipeMergeMax = 127;

struct PipeMergeResult {
  char text[kPipeMergeMax + 1];  // NUL-terminated
  int32_t repaired;  // R: disagreements a rule settled
  int32_t left;      // L: disagreements no rule settles
};

// Merges the own reading u with the KRM reading k (NUL-terminated; null
// reads as empty) under the twelve repair rules of the HN3600 (E13B).
// Every index at or past the end of a line reads as NUL and never steps
// past it; a rule that would take a character from a used-up line does not
// apply, except that a reject in k with u used up ends the merged line.
PipeMergeResult MergeHn3600Readings(const char* u, const char* k);

// The KRM decoder's source sampling rate by parameter 6 (resolution): 76898
// for 200 dpi (1 to 3), else 104120.
int32_t PipeKrmRate(int32_t resolution);

// The stretched copy of a sample for the second pass: the high byte moved
// away from 128 by 1.5 (truncating toward zero), limited to 0..255, the
// low byte dropped.
uint16_t PipeStretchSample(uint16_t s);

// The second-pass reading k2 is better than the first k1 (rejects R and
// other non-blank characters N): Nn > No and Rn <= Ro, or Nn = No and
// Rn < Ro, or Nn > No + 3.
bool PipeKrmBetter(const char* k1, const char* k2);

// The completion of the slot's code line (bit 0x10). 1, or 0 for a bad slot
// index or a slot without samples record.
int32_t MICRCmp(int32_t index, int32_t completion_bit);

// The second pass of the slot's code line. 1, or 0 as MICRCmp.
int32_t MICRCmpReSample(int32_t index, int32_t completion_bit);

}  // namespace vexa
