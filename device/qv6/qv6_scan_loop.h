// The per-document scan loops of the single-document models (every
// first-generation model but the HN3600): one call scans one document.
//
// funcGetImage polls the device, enables scanning, waits (pumping the window
// messages) until the device events have delivered every expected part of
// the document or its deadline passes, fetches the parts, maps device
// errors to status codes, clears the errors, asks for early scans of the
// next document in batch mode and reviews double feeds the scanner was told
// to go on after. funcGetImageLong scans one long document, front only, on
// the QV640 and QV655.
//
// Hand-over: the events sort what they deliver by document (a document
// begins when the status shows it entering the track) and keep a document
// that no call took when the next one enters (early scans feed on while a
// call's thread is held up). When the wait ends, the loop takes the oldest
// such document (HoldDocumentParts) and fetches from what it took; what
// still comes for a taken document stays with it, so a late part is never
// taken for the next document's. A double feed the scanner went on after
// is charged to the document it was reported on.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// The DocumentResult arguments (device/qv6/qv6_state.h): 0 or a negative
// status code.
int32_t funcGetImage(const char* front_name, const char* rear_name, ImageRecord* front_target,
                     ImageRecord* rear_target, int32_t* front_size, int32_t* rear_size, char* code_line,
                     int32_t* code_line_length, int32_t option);

// One long document, front only (QV640 and QV655): "SpecialMode" (312) is 2
// for the scan and set back on every return. The result of the final
// configuration send (1) on success, else a negative status code; -101 on
// another model.
int32_t funcGetImageLong(const char* front_name, ImageRecord* front_target, int32_t* front_size,
                         int32_t option);

}  // namespace vexa
