/* Services of the HN3600 document pipeline.
 *
 * They read the pipeline's ring of documents in the track, typically from
 * inside the code-line callback (event 0x100000) of a document. */
#ifndef VEXA_HN3600_H
#define VEXA_HN3600_H

#include <stdint.h>

#include "vexa/export.h"

/* The front bitmap (a packed device bitmap owned by the device library) of
 * the document in the ring with this id, once its front is converted:
 * waits in steps of 5 ms, at most 1000 times. 1, -207 when the front did
 * not come, -102 unless the scanner is an HN3600 in sort mode 8
 * (parameter 218), for an id not in the ring or a null output. */
VEXA_API int32_t OVXMicrGetFrontImage(int32_t doc_id, void** front_dib);

/* The width of the document in the ring with this id in tenths of an inch,
 * from the length of its code-line waveform; -102 as above. */
VEXA_API int32_t OVXMicrGetWidth10Inches(int32_t doc_id);

/* The batch endorsement counter loaded with the last document
 * acknowledged, -1 when it is not among the 16 last loaded. */
VEXA_API int32_t OVXGetLastBatchCounter(void);

#endif
