// The merge of the two magnetic readings of a code line: the system's own
// (KW) text and the second decoder's (KRM) text, character by character.
#pragma once

#include <cstdint>

namespace vexa {

// The most characters the merge writes.
inline constexpr int32_t kMergeMax = 80;

struct MicrMergeResult {
  char text[kMergeMax + 1];  // NUL-terminated
  int32_t corrections;
  int32_t disagreements;
};

// Merges kw and krm (NUL-terminated; null reads as empty). The first pass
// counts a reject on both sides and a reject in the KRM text as
// corrections, the second pass does not. An exhausted text reads as NUL;
// where a rule writes the KRM character of an exhausted KRM text, the NUL
// ends the merged text there (the loop still runs on and counts).
MicrMergeResult MergeMicrReadings(const char* kw, const char* krm, bool first_pass);

}  // namespace vexa
