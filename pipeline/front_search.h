// The front of a document: its resolution reductions, the contrast search
// that binarises it (each edge-detect try scored by the quality tests while
// the optical worker reads its code line), the threshold pass, the redo of
// the best try and the front G4 TIFF, the dirty-image fix, the optical
// retry, the two-pass MICR step of the PK15, and the two merges of optical
// readings.
#pragma once

#include <cstdint>

#include "pipeline/pipeline_state.h"

namespace vexa {

// Stage 8: options 0x40000 (600 dpi to 200), 0x200 (300 to 240) and 0x1000
// (300 to 200) on both images, front first, by the scan resolution of
// parameter 6; the results are not used.
void ReduceResolutions(PipelineState& s);

// Reduces one record in place through a copy of it (the result of the
// reduction is not used).
void ReduceInPlace(ImageRecord* record, int32_t (*reduce)(const ImageRecord*, ImageRecord*));

// Search step 1: the MICR part starts at 0, or 256 for a document shorter
// than parameter 192 (tenths of an inch) by its rear image.
void StartMicrPart(PipelineState& s);

// Search steps 2 to 7 on the front image: the tries, the threshold pass,
// the redo of the best and the front TIFF. 0, or a binarisation or writing
// failure, reported after the workers' end wait.
int32_t SearchFront(PipelineState& s, const char* front_tiff);

// One try's score (the image score into s.iImageQuality, the running MICR
// part in s.iMicrPenalty): the optical worker on the try when parameter 2
// is 1, the quality tests into DocStatus, the penalties. 0.
int32_t FrontQualityCheck(PipelineState& s, ImageRecord* work, int32_t contrast);

// Search step 9: the dirty-image fix of the front TIFF.
void FixDirtyImage(PipelineState& s, const char* front_tiff);

// Search step 10: the optical retry at threshold 48 (option 0x20000). 0, or
// the threshold's failure, reported after the end wait.
int32_t RetryOptical(PipelineState& s);

// The two-pass MICR step at the ordinary end of the document: the end wait,
// the second capture at MICR gain 200, and the choice between the passes.
// 0, or the end wait's or the capture's failure. code_line (256 bytes or
// null), quality and doc_status are the caller's outputs.
int32_t TwoPassMICRStep(PipelineState& s, char* code_line, int32_t* quality, DocStatus* doc_status,
                        const char* log_text = "Two MICR Mode--3");

// Replaces line (in place, 256 bytes) by the optical text when the reading
// has no more rejects and no fewer valid cells, and is better in one:
// cells with a confidence of '1' or lower become '@'.
void ScanAtSubstitute(char* line, const char* ocr_text, const char* ocr_confidence);

// Merges a second optical reading into the first (both texts of the first,
// 256 bytes each, changed in place). Flags: 0x1 the second reading was
// taken whole, 0x2 confidences raised, 0x4 cells fixed, 0x8 the second taken
// for the first's dropped '@'s.
int32_t MicrUpdate(char* text, char* confidence, const char* second_text, const char* second_confidence);

}  // namespace vexa
