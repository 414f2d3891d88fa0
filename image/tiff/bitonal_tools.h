// Bitonal TIFF tools: whole-page operations that decode a page with the
// bilevel codec and, where they write, re-encode it as one Group 4 strip.
// Files only.
#pragma once

#include <cstdint>

namespace vexa {

struct BilevelDecoder;

// TiffContentExtent(file name, decoder, left, top, right, bottom): the box of
// the black pixels of the page the decoder describes (a decoder filled for
// page 1 by ReadTiffHeader or ReadImageHeader; its output fields are set
// here). left and top are the first black column and row, right and bottom
// one past the last; a page without black gives 0, 0, width, height. Rows
// that fail to decode are passed over (the decoder keeps the first failed
// row and its error). 0; 1 the file cannot be opened; the codec's start
// error (8) otherwise.
int32_t TiffContentExtent(const char* name, BilevelDecoder* decoder, int32_t* left, int32_t* top, int32_t* right,
                          int32_t* bottom);

// TiffAddBorder(ignored, source, output, left, top, right, bottom, percent):
// re-encodes page 1 of the source TIFF cropped to the box with a white
// margin of B bytes, B the smaller of ((right - left) x percent / 100 + 7) / 8
// and ((bottom - top) x percent / 100 + 7) / 8: B x 8 white rows, the box
// decoded into rows of (right - left + 15) rounded down to 16 pixels, placed
// B bytes in, then B x 8 - ((bottom - top - 1) mod 16) white rows; the
// output is (right - left + 16 B + 7) rounded down to 8 pixels wide. Percent
// -1: the whole page, no margin. The source's tags are kept in a 256-byte
// header block (at most 20 entries, tags dropped in a fixed order).
// 0; 1 the source is not a readable TIFF page, cannot be opened, did not
// decode whole (an error before its last 16 rows), its tags cannot be taken
// over, the box lies outside the page or is empty, or the output is the
// source file itself (then untouched); 2 no memory; 3 the encoder cannot be
// opened (logged "Error: Compression Start"), also for an output too large
// for the header; 4 the strip or the header block cannot be written.
int32_t TiffAddBorder(int32_t ignored, const char* source, const char* output, int16_t left, int16_t top,
                      int16_t right, int16_t bottom, int32_t percent);

}  // namespace vexa

namespace vexa {

// The bodies of TiffRescale and OVXFixSimpleIQAErrors (vexa/image_tools.h).
int32_t TiffRescaleImpl(const char* source, const char* output, int32_t x_factor, int32_t y_factor);
int32_t FixSimpleIQAErrorsImpl(const char* name, int32_t top_limit, int32_t bottom_limit);

}  // namespace vexa
