// Row decoding of the bilevel codec: the coded form of one source row, read
// from the decoder's input window, becomes a change list (see
// BilevelChangeList in bilevel_encoder.h). The band decoder calls it once
// per source row with the previous row's list as reference.
//
// Bit reader: the input position (index of the next unread byte of the
// window), a 64-bit accumulator whose top `pending` bits are read ahead and
// not yet used, and that count. Codes are read most significant bit first.
// The byte modes (3, 7, 10) read whole bytes at the input position and
// leave the accumulator alone.
//
// The window holds windowBytes bytes; whatever lies beyond reads as byte
// pairs 0x00, 0x01 (EOL patterns), so that a decoder that runs off the data
// meets EOLs and stops, and never reads outside the window.
#pragma once

#include <cstdint>

namespace vexa {

// Row results.
enum : int32_t {
  kBilevelRowOk = 0,
  kBilevelRowEnd = 2,  // RTC, EOFB, or eight zero bits where a row starts
  kBilevelRowBad = 3,  // bad data, or a mode not decoded
};

// Coding modes of the decoder (the low byte of the decoder's mode).
enum : int32_t {
  kBilevelDecodeT4OneD = 0,
  kBilevelDecodeT6 = 1,
  kBilevelDecodeT4TwoD = 2,
  kBilevelDecodeUncompressed = 3,
  kBilevelDecodeHybrid = 4,
  kBilevelDecodeByteAligned = 5,
  kBilevelDecodeByteRuns = 7,
  kBilevelDecodePackBits = 10,
  kBilevelDecodeT6Plain = 11,
};

struct BilevelBitReader {
  const uint8_t* window;
  int32_t windowBytes;
  int32_t position;
  uint64_t accumulator;
  int32_t pending;
};

// Decodes one row of width pixels into output (a change list of at least
// BilevelChangeListCapacity(width) entries). reference is the previous
// row's list; modes 7 and 10 overwrite it as their scratch row. rowNumber
// counts the source rows decoded before this one. Returns kBilevelRowOk,
// kBilevelRowEnd or kBilevelRowBad; the output list is always ended by the
// width, and every change in it lies in [0, width), strictly ascending.
int32_t BilevelDecodeRow(int32_t mode, int32_t* reference, int32_t* output, int32_t width,
                         int32_t rowNumber, BilevelBitReader* reader);

// Positions the reader behind the EOL that precedes a row. Returns the tag
// bit (tagged: 1 one-dimensional row, 0 two-dimensional) or 0 untagged, and
// kBilevelRowEnd after six EOLs in a row (RTC).
int32_t BilevelReadEol(bool tagged, BilevelBitReader* reader);

// The single-row decoders.
int32_t BilevelDecode1D(int32_t* output, int32_t width, BilevelBitReader* reader);
int32_t BilevelDecode2D(const int32_t* reference, int32_t* output, int32_t width,
                        BilevelBitReader* reader);
int32_t BilevelDecode2DPlain(const int32_t* reference, int32_t* output, int32_t width,
                             BilevelBitReader* reader);
// Byte forms into a scratch row of scratchBytes bytes (runs are cut at its
// end); they return the input bytes consumed.
int32_t BilevelUnpackByteRuns(uint8_t* scratch, int32_t scratchBytes, int32_t count,
                              BilevelBitReader* reader);
int32_t BilevelUnpackBits(uint8_t* scratch, int32_t scratchBytes, int32_t width,
                          BilevelBitReader* reader);

}  // namespace vexa
