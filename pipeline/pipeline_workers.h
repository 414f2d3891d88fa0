// The worker threads of the pipeline: one JPEG worker per side and the TIFF
// worker per document, started at stage 10 of the front processing, and the
// optical code-line worker of each front try. Each gets its arguments in
// its job record of the pipeline state and reports through the job's status
// word; every return after the start waits for them all and joins them.
#pragma once

#include <cstdint>

#include "pipeline/pipeline_state.h"

namespace vexa {

// Stage 10: option 0x80 copies each record into the caller's buffer;
// otherwise a JPEG (BMP with option 0x8) worker per named side, or with
// option 0x20 (not colour) a gray-area TIFF written on this thread; then
// the TIFF worker, always. 0, or the gray-area writer's failure (reported;
// the workers started so far still run: the caller waits for them).
int32_t StartJpegAndTiffWorkers(PipelineState& s, const char* rear_tiff, const char* front_jpeg,
                                const char* rear_jpeg);

// The end wait: until no status word is 0, then the threads are joined.
// done_log: the line logged at the end ("JPEGs/Back Tiff Done 5"), or null
// for none. Returns 0, or the first negative word in the order front JPEG,
// rear JPEG, TIFF, which ends the document: parameter 178 := 1 on the QV910
// and the HN3600, the code reported, parameter 191 := 1 in two-pass mode.
int32_t WaitForWorkers(PipelineState& s, const char* done_log);

// The same wait on an error path, whose own code stays the result: nothing
// is reported.
void WaitForWorkersQuietly(PipelineState& s);

// After the wait, the rear quality test's results the TIFF worker left in
// rearDocStatus: iRearBlack (slot 10; 50 % or more adds 1024 to
// *quality_value) and iRearEndorseChars (slot 27), copied into slots 31 and
// 27 of the document status and of doc_status when given.
void RearResults(PipelineState& s, int32_t* quality_value, DocStatus* doc_status);

// Waits for the front JPEG worker alone (before the front may be painted).
void WaitForFrontJpeg(PipelineState& s);

// The optical worker of a try on the record (the work image): started when
// parameter 2 is 1. A copy of the record is given to it when the quality
// tests may clean the record meanwhile.
void StartMicrOcrWorker(PipelineState& s, const ImageRecord* work, bool copy_image);

// Waits for the try's optical worker, when one was started, and returns the
// penalty it reports for the try's image score.
int32_t WaitForMicrOcr(PipelineState& s);

// What the JPEG worker writes for one job: the result of the last write, 1
// when nothing was written, or -106 when the reduction's work image cannot
// be had. Exposed for tests.
int32_t WriteJpegJob(const char* name, ImageRecord* image, int32_t kind, int32_t options);

// The TIFF worker's job run on this thread, with the rear TIFF name: the
// writer's result (1 for 0); fills results, iRearBlack, iRearEndorseChars.
int32_t RunTiffJob(PipelineState& s, const char* name, ImageRecord* image, int32_t options, int32_t edge_bits,
                   DocStatus* results);

}  // namespace vexa
