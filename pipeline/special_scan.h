// The processing of a special document: a document whose code line matches
// an entry of the special-document table is binarised by the entry's own
// rules (edge detection, a fixed or histogram threshold, or gray area,
// optionally with a second zone of its front binarised otherwise or a white
// zone binarised again), read, tested and scored with the penalties its
// Options leave, in place of the contrast search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/special_docs.h"
#include "pipeline/pipeline_state.h"
#include "vexa/quality.h"
#include "vexa/types.h"

namespace vexa {

// A matched entry, or none.
struct SpecialMatch {
  bool found = false;
  int32_t index = -1;
  SpecialDocumentEntry entry{};
};

// The entry the line matches (OVXScanExpectFind through the pipeline's
// calls), taken from the same table; none with a colour capture.
SpecialMatch FindSpecialDocument(PipelineState& s, const char* line);

// The document's processing by its entry, with the caller's MICR part of
// the score (in and out), the front TIFF name and the caller's outputs.
// The result of the document as OVXScanFront gives it: 0, -217 for a
// carried double feed, or the failure of a step (after the end wait). With
// no entry (null) 0 at once.
int32_t SpecialDocumentScan(PipelineState& s, const SpecialDocumentEntry* entry, int32_t micr_override,
                            int32_t* micr_part, const char* front_tiff, char* code_line, int32_t* quality,
                            int32_t* contrast, DocStatus* doc_status);

// Copies the rectangle (tenths of an inch at the resolution code of
// parameter 6: 1 for 200 dpi, 4 for 300 dpi, others nothing) of the 1-bit
// source into the 1-bit target, whole bytes, each record with its own row
// length; the rectangle is cut to both records. Always 0.
int32_t SpecialZonePaste(ImageRecord* target, const ImageRecord* source, int32_t left, int32_t top, int32_t right,
                         int32_t bottom);
int32_t SpecialZonePasteAt(ImageRecord* target, const ImageRecord* source, int32_t left, int32_t top,
                           int32_t right, int32_t bottom, int32_t resolution_code);

// The room of the second-zone image for a model code and the front: the
// model's own size (PK15, QV640, HN3600, QV655 500,000; QV910 2,000,000;
// LT150, LT160, LT165M 3,500,000; others 250,000), raised so that the 1-bit
// form of the front fits.
size_t SecondZoneRoom(int32_t model, const ImageRecord* front);

// The level of the histogram threshold: from the brightest of the 16 bins
// down until the bins counted hold percent % of the total, never below 2.
int32_t SpecialHistogramLevel(const int32_t bins[16], int32_t percent);

// The limits the score reads (parameters 151 to 155).
struct SpecialLimits {
  int32_t speckles = 0, micr_quality = 0, corner = 0, density = 0, tiff_size = 0;
};
struct SpecialScore {
  int32_t image = 0, micr = 0;
};
// The penalties of the quality slots added to a score, with the entry's
// Options, the test word, a colour capture and a sheet-scanner model.
SpecialScore ScoreSpecialDocument(const DocStatus& st, int32_t options, int32_t iqa_tests, bool gray_only,
                                  bool sheet_model, const SpecialLimits& limits, SpecialScore score);

}  // namespace vexa
