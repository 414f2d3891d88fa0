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
// Hand-over: when the wait ends, the loop takes the parts that have arrived
// from the events (HoldDocumentParts) and fetches from what it took, so the
// events of a next document already under way (early scans, a re-enable)
// fill fresh state that the end of this call leaves alone. Before enabling
// for a new document the loop lets a document still in the track (one whose
// parts came too late) run out, and drops what it delivered meanwhile, so a
// late part is never taken for the next document's.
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
