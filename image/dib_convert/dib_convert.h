// The two operations by which the device back ends turn a device bitmap into
// the system's outputs: VW_CompressDIB to a G4 TIFF, BMP or JPEG, and
// DIBToImageRecord to an ImageRecord, copied or thresholded to 1 bit. Both
// may check the scanner's code line against an optical reading of the image
// on the way, which is why they sit above the MICR readers while the bitmap
// helpers they use (image/bitmap/dib.h) sit below them.
//
// A bitmap handed over by a device library is outside data: both take the
// number of bytes that the caller knows it holds (the block's size, or
// kDibSizeUnknown when the caller knows none) and refuse a header whose
// sizes, bits or colour count do not fit those bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/bitmap/dib.h"
#include "vexa/types.h"

namespace vexa {

// Writes the bitmap to name: kind 0 or 1 a G4 TIFF (through
// funcConvImageToFile at full scale), 3 a BMP (WriteBmpFile; file names
// only), 4 a JPEG with the quality of parameter 110. The name is a file name
// or a memory name ("MD:" and a decimal address). The two ignored values are
// the system's. When code_line is given, the code-line check may replace it
// by the line merged with an optical reading of the image.
// Returns the size written (TIFF file: its length; TIFF in memory: 0; BMP:
// the bytes written; JPEG: its length) or a negative status: -103 no name or
// a memory name without a usable address; -105 no bitmap,
// the file cannot be created or measured; -104 a bitmap or kind the output
// does not take; -106 no memory; -222 a BMP written short; -232 the JPEG
// encoder failed; -233 a JPEG file written short; funcConvImageToFile's own
// failure (-552 for a 1-bit bitmap to TIFF).
[[nodiscard]] int32_t VW_CompressDIB(const void* dib, const char* name, int32_t kind, int32_t unused1,
                                     int32_t unused2, int32_t threshold, int32_t resolution,
                                     char* code_line, size_t dib_bytes = kDibSizeUnknown);

// Makes an ImageRecord of the bitmap: mode 1 thresholds it to 1 bit
// (DIBToBitonalRecord), any other mode copies it (a 24-bit bitmap's pixels
// are first turned in place, in the caller's bitmap, into red, green, blue).
// The destination needs room for 8 + height * record row bytes. Returns that
// size, -102 when the destination is missing, -104 when the bitmap's header
// does not fit its bytes or its bits are not 1, 4, 8 or 24, -607 when the
// record would not fit the room registered for the destination
// (image/record_room.h), nothing written.
[[nodiscard]] int32_t DIBToImageRecord(void* dib, ImageRecord* destination, int32_t mode, int32_t unused1,
                                       int32_t unused2, int32_t threshold, int32_t resolution,
                                       char* code_line, size_t dib_bytes = kDibSizeUnknown);

// The thresholding step: rows is the bitmap's first (bottom) row, stride its
// padded row length. 8 bits: black when the value is at most the threshold;
// 4 bits: the left pixel when the whole byte is at most the threshold, the
// right when 16 x its value is. Other bits write only the header (result 8).
// Returns 8 + height * ((width + 7) / 8), or -102 when rows or destination
// are missing (or the sizes are not positive).
[[nodiscard]] int32_t DIBToBitonalRecord(const uint8_t* rows, ImageRecord* destination, int32_t width,
                                         int32_t height, int32_t bits, int32_t stride,
                                         int32_t resolution, int32_t threshold);

// Whether the code-line check runs, from the values of parameters 116 ("OCR
// MICR Verify"), 2 (MICR font), 245 (double feed flagged) and 167 (model).
bool DibCodeLineCheckApplies(int32_t ocr_verify, int32_t micr_font, int32_t double_feed,
                             int32_t model, const char* code_line, int32_t resolution);

}  // namespace vexa
