// JPEG images through libjpeg (libjpeg-turbo's IJG-compatible API): the glue
// between an ImageRecord and the codec, and the system's two row modules
// (image/bitmap/jpeg_rows.h) that move rows between the codec and the record.
//
// Written: baseline, a JFIF marker with density unit 1 (dots per inch) and
// both densities the record's resolution, one gray component for an 8-bit
// record and three (from red, green, blue) for a 24-bit one, the caller's
// quality with baseline quantisation forced, the fast integer DCT, every
// other setting the library's default. Read: one gray component gives an
// 8-bit record, RGB a 24-bit one; other colour spaces are refused.
//
// Every failure of the codec or a row module, decoding included, gives -232:
// a truncated JPEG, corrupt data, a JPEG longer than the room given, an
// unsupported colour space. No codec memory outlives a call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// The room every writer of the system gives a JPEG built in memory.
inline constexpr int32_t kJpegRoom = 4194304;

// Reads the header: width, height, bits = components x precision, bytes
// needed = bits x width x height / 8, resolution = the JFIF horizontal
// density whatever its unit. 0 or -232.
int32_t JpegReadInfo(const uint8_t* data, size_t size, int32_t* width, int32_t* height, int32_t* bits,
                     int32_t* needed, int32_t* resolution);

// Decodes into destination (room bytes, header included): header {width,
// height, 8 x components, resolution = the horizontal density only when the
// unit is dots per inch, else the field keeps what it held}, rows top first.
// *needed := 8 + width x height x components. 0, -232, or -624 when the
// record does not fit the room (nothing written).
int32_t JpegDecompressMemory(const uint8_t* data, size_t size, ImageRecord* destination, int32_t* needed,
                             size_t room = SIZE_MAX);
int32_t DecompressJpegImage(const uint8_t* data, size_t size, ImageRecord* destination, int32_t* needed,
                            size_t room = SIZE_MAX);

// Encodes an 8- or 24-bit record at destination; *size is the room on entry
// and the JPEG's length on return. 0 or -232 (the destination may then hold
// partial data).
int32_t JpegCompressMemory(const ImageRecord* record, uint8_t* destination, int32_t* size, int32_t quality);
int32_t CompressJpegImage(const ImageRecord* record, uint8_t* destination, int32_t* size, int32_t quality);

}  // namespace vexa
