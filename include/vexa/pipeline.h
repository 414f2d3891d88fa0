/* Entry points: the document scan pipeline. */
#ifndef VEXA_PIPELINE_H
#define VEXA_PIPELINE_H

#include <stdint.h>

#include "vexa/export.h"

/* Scans one document and runs it through the pipeline.
 *
 * front_tiff: file or "MD:" name of the bitonal front G4 TIFF (null or empty
 * skips the whole front processing); rear_tiff: the rear's (null or empty
 * writes none); front_jpeg, rear_jpeg: gray outputs (null or empty for
 * none); code_line: at least 256 bytes; quality and contrast: outputs;
 * doc_status: 32 slots, or null. The caller provides room for every "MD:"
 * target. Returns 0 or a negative status code. */
VEXA_API int32_t OVXScan(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                         const char* rear_jpeg, char* code_line, int32_t* quality, int32_t* contrast,
                         int32_t* doc_status);

#endif
