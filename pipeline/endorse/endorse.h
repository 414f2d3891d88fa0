// The endorsement bitmap and the batch endorsement, as the device back ends
// use them.
//
// One 1-bit endorsement bitmap is open at a time: CheckEndorsementStart
// opens it at the print head's height and CheckEndorsementEndhDIB hands it
// out as a packed device bitmap and closes it. Drawing text into it comes
// with the document scan pipeline's endorsement printing; so far every
// bitmap handed out is blank (no dot to print).
//
// The batch endorsement is the numbered text printed on each following
// document while batch endorsement printing is on. No batch text is kept
// yet, so nothing is ever pending and BatchPrintString sends nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/globalmem.h"

namespace vexa {

// The height in rows of the endorsement bitmap of a print-head type (a
// scanner model code, or 3, 10, 641 to 644 for the older and multi-line
// heads); 0 for a type the system does not know. Parameter 215 above 0
// makes every type the multi-line head 644.
int32_t EndorsementHeadHeight(int32_t head_type);

// Opens the endorsement bitmap for the head type, width in dots (raised to
// the next multiple of 32; 100 or less gives 224). 1, -701 (unknown head
// type) or -702 (a bitmap is already open, or no memory).
int32_t CheckEndorsementStart(int32_t head_type, int32_t width);

// Closes the open endorsement bitmap and returns it as a packed 1-bit
// device bitmap in global memory (40-byte information header, two-entry
// colour table with index 0 white and 1 black, bottom-up rows padded to 4
// bytes) that the caller frees; nullptr for an unknown head type or when no
// bitmap is open.
platform::HGLOBAL CheckEndorsementEndhDIB(int32_t head_type);

// Draws text into the open endorsement bitmap at (x, y) with a font of the
// face name, height, bold and italic. 1, or -706 when no bitmap is open.
int32_t CheckEndorsementText(int32_t head_type, int32_t height, int32_t x, int32_t y, int32_t bold,
                             int32_t italic, const char* face, const char* text);

// Closes the open endorsement bitmap and writes it as a 1-bit BMP file. 1,
// -701 (unknown head type), -702 (no bitmap open) or -704 (the file could
// not be written).
int32_t CheckEndorsementEnd(int32_t head_type, const char* file);

// Batch endorsement printing: on while a batch text is set up. The back
// ends switch it off after a failed document.
int32_t BatchPrintActive();
void SetBatchPrintActive(int32_t on);

// Renders and sends the batch endorsement of the next document and steps
// the counter by step (1 up, -1 down). The status of the print: 0, nothing
// pending to print.
int32_t BatchPrintString(int32_t step);

// The numbered batch endorsement per document id, as the pipelined back
// ends ask for it. The counter of the next endorsement is stored with each
// id in a 16-entry ring, so that a stop can number again the documents that
// were rendered but never returned.
//
// BatchPrintStringEx(step, id): step 1 counts up, -1 down, any other value
//   does not step; the print result (non-zero), 0 while no batch format is
//   set, or a negative status.
// BatchPrintStringExReset(id): the counter goes back to the value stored
//   with the id (1) or to the saved default (0); the ring empties.
// BatchCounterSave(): the counter, now also the saved default.
// BatchCounterAdjust(how, value): 1 set, 2 add, 3 subtract, 4 add the step,
//   5 subtract the step; any other `how` changes nothing; the counter after.
int32_t BatchPrintStringEx(int32_t step, int32_t docId);
int32_t BatchPrintStringExReset(int32_t docId);
int32_t BatchCounterSave();
int32_t BatchCounterAdjust(int32_t how, int32_t value);

// Until the print service is linked in, the calls above keep the counter
// and ring here and print nothing. Tests read what was asked.
struct BatchPrintRequest {
  int32_t step;
  int32_t docId;
  int32_t counter;  // the counter stored with the id
};
void BatchPrintResetForTest(int32_t batchMode);  // 0 none, else a format set
std::vector<BatchPrintRequest> BatchPrintRequestsForTest();

}  // namespace vexa
