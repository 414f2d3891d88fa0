// The endorsement bitmap and the batch endorsement, as the device back ends
// and the print service use them.
//
// One 1-bit endorsement bitmap is open at a time for the whole process:
// CheckEndorsementStart opens it at the print head's height, the drawing
// calls (text in a system font or a printer font, a pasted image, invert,
// double width) draw into it, and CheckEndorsementEnd (a BMP file or "MD:"
// memory) or CheckEndorsementEndhDIB (a packed DIB in global memory) turns
// and inverts it as the head expects and closes it. Whoever opens a bitmap
// holds the print lock (PrintLock) until the finishing call, so that two
// print requests never draw into the same bitmap.
//
// The batch endorsement is the numbered text printed on each following
// document while batch printing is on; the print service (above the back
// ends) keeps it and the back ends reach it through BatchPrintCalls.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/globalmem.h"
#include "vexa/types.h"

namespace vexa {

// The print lock (recursive): every bitmap call takes it; a caller that
// opens, draws and finishes a bitmap holds it across the whole sequence.
std::recursive_mutex& PrintLock();

// The height in rows of the endorsement bitmap of a print-head type (a
// scanner model code, or 3, 10, 641 to 644 for the older and multi-line
// heads); 0 for a type the system does not know. Parameter 215 above 0
// makes every type the multi-line head 644.
int32_t EndorsementHeadHeight(int32_t head_type);

// Opens the endorsement bitmap for the head type, width in dots (raised to
// the next multiple of 32; 100 or less gives 224). 1, -701 (unknown head
// type) or -702 (a bitmap is already open, or no memory).
int32_t CheckEndorsementStart(int32_t head_type, int32_t width);

// Text in a system font at (x, y) (see text_render.h); with parameter 215
// above 0 a height below 24 becomes 40. 1; -706 no open bitmap.
int32_t CheckEndorsementText(int32_t head_type, int32_t height, int32_t x, int32_t y, int32_t bold,
                             int32_t italic, const char* face, const char* text);

// Text in the printer font: the big font (4 lines of 40 rows) when
// parameter 215 is non-zero or height is 40, else the small font (1 line of
// 12 rows at rows 4 to 15; parameter 233 chooses the alternate small font).
// The bitmap is cleared first; characters below 32 other than line feed
// print as blanks; a glyph that does not fit ends its line. 1; -706 no open
// bitmap or too few rows for the font.
int32_t CheckEndorsementStaticText(int32_t head_type, int32_t height, const char* text);

// Pastes a 1-bit image with its left edge at byte (x + 4) / 8 and its top
// at row y (rows below the bitmap are dropped). 1; -702 no open bitmap;
// -706 the image is missing, not 1-bit or does not fit.
int32_t CheckEndorsementImage(int32_t head_type, int32_t x, int32_t y, const ImageRecord* image);

// Inverts the bitmap (with text_only, only the bytes under the last text's
// width). 0; -702 no open bitmap.
int32_t CheckEndorsementInvert(int32_t text_only);

// Doubles the width of every pixel of the left half. 0; -702 no open bitmap.
int32_t CheckEndorsementDoubleWidth(int32_t unused);

// Finishes the bitmap by head type and writes it as a 1-bit 200-dpi BMP to
// a file or "MD:" memory. 1; -701 unknown type (the bitmap stays open);
// -702 no open bitmap; -703 no memory to turn it; -704 the write failed
// (the bitmap is closed).
int32_t CheckEndorsementEnd(int32_t head_type, const char* name);

// Finishes the bitmap by head type and hands it out as a movable packed
// 1-bit DIB (40-byte information header, palette 0 black, 1 white, rows
// bottom-up) that the caller frees; nullptr for an unknown type (the
// bitmap stays open), no open bitmap or no memory.
platform::HGLOBAL CheckEndorsementEndhDIB(int32_t head_type);

// The ink-saving pattern of the font renderer (0 solid); 0.
int32_t SetEndorsementPattern(int32_t pattern);

// The stored value of a parameter (0 for an id the table does not hold):
// the print settings read the store itself, which answers also while no
// scanner family is open.
int32_t StoredParam(int32_t id);
void SetStoredParam(int32_t id, int32_t value);

// The text width the renderer remembered last (0 at start).
int32_t EndorsementTextWidth();

// A batch or virtual-endorsement format: at most one '%', followed by
// digits only and then 'd'. True when the format keeps that rule.
bool CheckCounterFormat(const char* format);
// The format with its counter conversion replaced by the counter (width
// digits pad with zeros when they begin with 0, else with blanks), at most
// 255 characters. The format must pass CheckCounterFormat.
void FormatCounter(const char* format, int32_t counter, char* out, size_t out_size);

// Batch endorsement printing: on while a batch text is set up. The back
// ends switch it off after a failed document.
int32_t BatchPrintActive();
void SetBatchPrintActive(int32_t on);

// Renders and sends the batch endorsement of the next document and steps
// the counter (step mode 1 up, -1 down, other values no step). The print
// result: non-zero accepted, 0 nothing to print, or a negative status.
int32_t BatchPrintString(int32_t step);

// The numbered batch endorsement per document id, as the pipelined back
// ends ask for it. The counter of each endorsement is stored with its id in
// a 16-entry ring, so that a stop can number again the documents that were
// rendered but never returned.
//
// BatchPrintStringEx(step, id): prints the counter for the document id (8
//   bits), then steps it; the print result (non-zero), 0 while no batch
//   format is set, or a negative status.
// BatchPrintStringExReset(id): the counter goes back to the value stored
//   with the id (1) or to the saved default (0); the ring empties.
// BatchCounterSave(): the counter, now also the saved default.
// BatchCounterAdjust(how, value): 1 set, 2 add, 3 subtract, 4 add the step,
//   5 subtract the step; any other `how` changes nothing; the counter after.
int32_t BatchPrintStringEx(int32_t step, int32_t docId);
int32_t BatchPrintStringExReset(int32_t docId);
int32_t BatchCounterSave();
int32_t BatchCounterAdjust(int32_t how, int32_t value);

// The print service's batch entries, which live above the back ends. The
// table defaults to the print service's own functions
// (DefaultBatchPrintCalls, defined with the service); tests may put
// recorders in their place. A null entry is never called.
struct BatchPrintRequest {
  int32_t step;
  int32_t docId;
  int32_t counter;  // the counter printed for the id
};
struct BatchPrintCalls {
  int32_t (*BatchPrintStringEx)(int32_t step, int32_t docId);
  int32_t (*BatchPrintStringExReset)(int32_t docId);
  int32_t (*BatchCounterSave)();
  int32_t (*BatchCounterAdjust)(int32_t how, int32_t value);
  void (*ResetForTest)(int32_t batchMode);
  std::vector<BatchPrintRequest> (*RequestsForTest)();
};
BatchPrintCalls& GetBatchPrintCalls();
BatchPrintCalls DefaultBatchPrintCalls();

// Test hooks on the print service's real state. BatchPrintResetForTest:
// batch mode := batchMode (0 none; 1 the printer-font text), counter and
// saved default 1, step 1, the ring and the request record emptied.
// BatchPrintRequestsForTest: the requests since then (the latest 4,096).
void BatchPrintResetForTest(int32_t batchMode);
std::vector<BatchPrintRequest> BatchPrintRequestsForTest();

}  // namespace vexa
