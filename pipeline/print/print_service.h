// The endorsement print service: turns the caller's endorsement settings
// into the print image of the next documents and hands it to the device
// library of the scanner's family. Three kinds of endorsement: a fixed
// bitmap from a BMP file or "MD:" memory (funcQV610SetPrintBitmap), a fixed
// text in the printer font (funcQV610SetPrintText), and the numbered batch
// endorsement (OVXBatchPrintString, OVXBatchPrintBMP in vexa/endorse.h): a
// text with one counter, stepped per document, optionally wrapping, with a
// ring of the last 16 document ids and the counter each was printed with.
//
// Families: the single-line first-generation models get the next
// document's image through QV6SetBMPToPrint; the HN3600 one per document
// id through QV6SetBMPToPrintEx2; the QV640 with a multi-line head a packed
// DIB through QV6PrintTextEx; the QV910 one per id through
// QV910SetBmpToPrint. A device result of 0 is a refusal: the service then
// answers the mapped last error of the library.
//
// Every entry holds the print lock (pipeline/endorse/endorse.h) from
// rendering to sending, so requests from the API thread and the device
// libraries' callbacks never overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

// The QV910's per-document print call (the back end's QV910SetBmpToPrint:
// a value not used, document id, rows bottom-up padded to 4 bytes, width,
// height, two offsets, flags). Tests put a recorder in its place; nullptr
// puts the back end's call back.
using QV910PrintCall = int32_t (*)(int32_t unused, int32_t doc_id, const uint8_t* bits, int32_t width,
                                   int32_t height, int32_t offset_x, int32_t offset_y, uint32_t flags);
void SetQV910PrintCallForTest(QV910PrintCall call);

// A 1-bit print BMP's rows, checked against the bytes that hold it.
struct PrintBmp {
  int32_t width = 0, height = 0;
  size_t pixels = 0;  // offset of the rows
};

// Parses a print BMP held in n bytes: "BM", a 40-byte information header
// (rows at 62) or a 12-byte core header (rows at 32), 1 bit per pixel,
// positive sizes, and every row inside the bytes. 0, or -120.
int32_t ParsePrintBmp(const uint8_t* p, size_t n, PrintBmp* out);

// The batch settings, as tests read them.
struct BatchPrintSnapshot {
  int32_t counter, step, offset, flags, mode, lastCounter, savedDefault;
  int32_t wrap, wrapLimit, wrapValue;
  int32_t height, x, y, bold, italic;
  char format[256];
  char face[128];
  int32_t ringIds[16], ringCounters[16];
};
BatchPrintSnapshot BatchPrintSnapshotForTest();
// Back to the initial settings (mode 0, counter 0, ring empty, last -1).
void BatchPrintClearForTest();

// The print-head type of a batch endorsement on the model: model code +
// the multi-line head's line count (1 to 4 on a QV640 or QV655 whose
// serial number says so, else 0).
int32_t PrintHeadLines(int32_t model);

}  // namespace vexa
