// The bilevel decoder: one coded 1-bit page (a CCITT strip, PackBits, the
// byte run-length form or raw rows, from a file or memory) delivered as an
// output image of any size, scale and quarter turn, in bands of rows, so
// that no whole page is held.
//
// Scales are output pixels per source pixel x 2048 (2048 is 1:1). Rotation
// counts quarter turns clockwise (1 = 90 degrees clockwise, 2 = 180, 3 = 90
// counter-clockwise). The output width and height are those of the turned
// view; bands are produced unturned (the two swapped for rotations 1 and 3)
// and turned before they are handed out.
//
// A decode: zero the record, fill the source fields (or let a TIFF header
// reader fill them) and the view fields, set flag kBilevelFlagStart, then
// call BilevelDecodeBand until it returns more than 7. For each
// kBilevelBandReady, BilevelBandPlacement says where the band lies; for
// rotations 0 and 2 the band is bandRows rows of rowBytes bytes, for 1 and 3
// it is outputHeight rows of bandRows / 8 bytes. A decode is good when the
// last result is kBilevelBandsDone and errorCode is 0 or errorRow + 16 >=
// height. The caller owns and closes the file handle.
#pragma once

#include <cstdint>

#include "image/codec/bilevel_row_decoder.h"

namespace vexa {

// Band results.
enum : int32_t {
  kBilevelBandReady = 4,
  kBilevelCannotStart = 8,
  kBilevelBandsDone = 16,
};

// Flags (field flags).
enum : uint32_t {
  kBilevelFlagStart = 0x01,      // start decoding at the next BilevelDecodeBand
  kBilevelFlagByteBound = 0x20,  // byteBound is given by the caller
  kBilevelFlagChunkSize = 0x40,  // chunkSize is given by the caller
  kBilevelFlagKeepView = 0x80,   // no BilevelUpdateView at start
};

// Options (field options).
enum : uint32_t {
  kBilevelOptionOrRows = 0x01,    // OR every source row into the output row
  kBilevelOptionKeepThin = 0x02,  // keep black runs that shrink to nothing
};

// Decoder modes of 256 and above read the source strip by strip through a
// BilevelStripTable; the low byte is the coding mode.
inline constexpr int32_t kBilevelStripMode = 256;

// Multi-strip sources (strip mode), supplied by the caller.
struct BilevelStripTable {
  int32_t rowsPerStrip;
  int32_t lastStrip;        // index of the last strip
  int32_t currentStrip;
  int32_t pendingBytes;     // bytes of the current strip not yet read
  const uintptr_t* offsets; // strip offsets (file) or addresses (memory)
  const int32_t* byteCounts;
  int32_t memory;           // 1: offsets are memory addresses
  uintptr_t readPosition;   // memory read position
};

struct BilevelDecoder {
  int32_t fileHandle;       // caller: source file; -1 for memory
  uintptr_t source;         // file offset or memory address; strip mode: a BilevelStripTable*
  uint32_t width;           // reader: source pixels per row
  uint32_t height;          // reader: source rows
  uint32_t outputWidth;     // caller: output pixels per row, a multiple of 8
  uint32_t outputHeight;    // caller: output rows
  uint32_t xScale;          // horizontal scale, fixed point 2048 = 1:1
  uint32_t yScale;          // vertical scale
  uint32_t originX;         // first source column shown
  uint32_t originY;         // first source row shown
  uint32_t sourceXResolution;  // dots per inch
  uint32_t sourceYResolution;
  uint32_t viewXResolution;    // dots per inch of the output device
  uint32_t viewYResolution;
  uint32_t flags;           // kBilevelFlag...; 0 once decoding has started
  int32_t mode;             // coding mode (bilevel_row_decoder.h), + 256 for strip mode
  int32_t bitReversal;      // non-zero: source bytes are bit-reversed (FillOrder 2)
  uint32_t rotation;        // 0..3 quarter turns clockwise
  uint32_t options;         // kBilevelOption...
  uint32_t visibleWidth;    // source columns the view covers
  uint32_t visibleHeight;   // source rows the view covers
  uint32_t outputRowsDone;  // unturned output rows produced, the current band included
  uint32_t sourceRow;       // source rows decoded
  uint32_t bandRows;        // rows of the band just delivered
  uint8_t* bandBuffer;
  uint8_t* inputBuffer;
  uint32_t bandBytes;       // rowBytes x rowsPerBand
  uint32_t inputSize;       // bytes of the input window
  int32_t* currentChanges;  // the row decoded last
  int32_t* previousChanges; // the row before it; scratch for scaling and the byte modes
  int32_t* columnMap;       // source column to output column, width + 1 entries
  uint8_t* rotationBuffer;  // rotations 1 to 3
  int32_t lastRead;         // bytes the last read delivered
  int32_t inputPosition;    // next byte to decode in the input window
  uint32_t verticalAccumulator;  // fixed point
  uint64_t bitAccumulator;  // bits read ahead by the row decoders
  int32_t pendingBits;
  int32_t done;             // the source has ended
  uint32_t rowBytes;        // bytes of an unturned band row
  uint32_t rowsPerBand;
  uint32_t rowsSkipped;     // source rows decoded before the origin row
  uint32_t unrotatedOutputWidth;
  uint32_t unrotatedOutputHeight;
  int32_t errorRow;         // source row at which decoding stopped; height when none
  int32_t errorCode;        // 0, or kBilevelRowEnd / kBilevelRowBad
  int32_t byteBound;        // bytes that may still be read from the source
  int32_t chunkSize;        // bytes per source read: 8192 unless flagged
  uint32_t compressedSize;  // reader: byte count of the strip; bounds memory reads when set
  uintptr_t memoryReadPosition;
  uint32_t stripFirstRow;   // strip mode: first row of the strip in the window
};

// Where a band lies in the output image.
struct BilevelBand {
  int32_t rotation;
  int32_t width;
  int32_t rows;
  int32_t x;
  int32_t y;
};
static_assert(sizeof(BilevelBand) == 20, "five 32-bit values");

// Starts a decode: checks the geometry, allocates, reads the first input.
// Returns 0, or kBilevelCannotStart with everything freed.
int32_t BilevelDecodeStart(BilevelDecoder* decoder);
// Delivers the next band: kBilevelBandReady, kBilevelBandsDone (buffers
// freed), or kBilevelCannotStart.
int32_t BilevelDecodeBand(BilevelDecoder* decoder);
void BilevelBandPlacement(const BilevelDecoder* decoder, BilevelBand* band);
void BilevelDecodeFree(BilevelDecoder* decoder);
// For callers that take rows themselves (after BilevelDecodeStart): moves
// the input window on when it is due; call before each BilevelDecodeRow.
void BilevelRefillInput(BilevelDecoder* decoder);
// Decodes the next source row into currentChanges (after swapping the two
// lists); the row decoder's result.
int32_t BilevelDecodeNextRow(BilevelDecoder* decoder);

// Column map: for every source column 0..width, its output column.
// Returns 0, or 1 width above 128000, 2 origin at or beyond the width, 3
// scale below 1 or above 1048575, 4 output width above 128000.
int32_t BilevelBuildColumnMap(int32_t* map, uint32_t width, uint32_t outputWidth, uint32_t scale,
                              uint32_t originX);
// Maps a source change list through the column map into out (ended by the
// output width four times or more).
void BilevelScaleChanges(const int32_t* in, int32_t* out, const int32_t* map, uint32_t width,
                         uint32_t outputWidth, uint32_t originX, bool keepThin);
// Sets the black runs of the list whose start is below n in row (OR).
void BilevelChangesToRow(uint8_t* row, const int32_t* list, int32_t n);

}  // namespace vexa
