// Operations that the opening, identification and information services
// call but that other parts of the system provide: the device event
// callbacks of the single-document models and of the HN3600 pipeline, and
// the endorsement print set-up of the document pipeline. Until each is
// built, qv610_pending_stubs.cc answers for it without touching the device.
// The pocket choice, the firmware download and the eject are in
// qv610_transport.h.
#pragma once

#include <cstdint>

#include "device/qv6/qv610_transport.h"
#include "vexa/types.h"

namespace vexa {

// Device events of the single-document models (context, data), in
// qv610_events.cc.
void cbStatusChange(uintptr_t context, uintptr_t data);
void cbMICR(uintptr_t context, uintptr_t data);
void cbMICRRaw(uintptr_t context, uintptr_t data);
void cbFrontImage(uintptr_t context, uintptr_t data);
void cbRearImage(uintptr_t context, uintptr_t data);

// Device events of the HN3600 pipeline, in hn3600_pipe.cc.
void cbPipeStatusChange(uintptr_t context, uintptr_t data);
void cbPipeMICRData(uint32_t event, uint8_t doc_id, uintptr_t value);
void cbPipeFrontImage(uint32_t event, uint8_t doc_id, uintptr_t value);
void cbPipeRearImage(uint32_t event, uint8_t doc_id, uintptr_t value);
void cbPipeDocFault(uint32_t event, uint8_t doc_id, uintptr_t value);

// The HN3600's per-document scan with the DocumentResult arguments
// (device/qv6/qv6_state.h), in hn3600_scan_loop.cc: the oldest document
// of the pipeline's ring.
int32_t PipelineGetImage(const char* front_name, const char* rear_name, ImageRecord* front_target,
                         ImageRecord* rear_target, int32_t* front_size, int32_t* rear_size, char* code_line,
                         int32_t* code_line_length, int32_t option);

// Endorsement print set-up: the print text (null clears it) and the logo
// bitmap file at a position. 0 or more, or a negative status.
int32_t funcQV610SetPrintText(const char* text, int32_t position, int32_t option);
int32_t funcQV610SetPrintBitmap(const char* file, int32_t position, int32_t option);
// The numbered endorsement text of the second generation. 0 or a negative
// status.
int32_t OVXBatchPrintString(const char* text, int32_t position, int32_t a, int32_t b, int32_t c);

}  // namespace vexa
