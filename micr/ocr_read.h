// The optical E13B reader's main sequence and the clean-up of its candidate
// list, between the classifiers and the code-line text. The reading entries
// themselves are in vexa/micr.h.
#pragma once

#include <cstdint>

namespace vexa {

// One character pitch in work pixels (0.125 inch at 200 dpi).
inline constexpr int32_t kOcrPitch = 25;
// Cells the reader writes at most (the caller's buffers hold 256 bytes).
inline constexpr int32_t kOcrMaxCells = 128;

// The main sequence on the loaded work image: 0, or 6 when 4 or fewer
// candidates of score 2 or more were found (both texts empty). Frees the
// work image. The caller holds the reader's lock.
int32_t RunOCRPipeline(char* text, char* confidence);

void DropWeakOCRCandidates();
void SortMergeOCRCandidates();
void DropStrayOCRCandidates();
void TrimOCRLine();
void RestoreOCRSymbols();
void BuildOCRStrings(char* text, char* confidence);
// Logs the text and the confidence digits the candidate table gives.
void LogOCRLine();

}  // namespace vexa
