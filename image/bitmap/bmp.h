// BMP images: the header writer, the writers of device bitmaps and image
// records to BMP files and memory, and the reader that turns a BMP held in
// memory into a 24-bit ImageRecord. WriteImageToFile and ImageToMemory also
// take the JPEG path (image/bitmap/jpeg.h).
//
// A BMP as written here: the 14-byte file header and the 40-byte information
// header (54 bytes, little-endian), a gray palette (2, 16 or 256 entries of
// blue, green, red, 0; none for 24 bits), then the rows bottom row first,
// each padded to a multiple of 4 bytes; colour pixels blue, green, red.
// Pixels per metre = dpi x 3937 / 100. A BMP read back gives
// pixels per metre x 100 / 3937 dpi, or 200 when that is below 20.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/bitmap/dib.h"
#include "vexa/types.h"

namespace vexa {

struct BilevelDecoder;

// Room for the largest header BuildBmpHeader writes (54 + 256 x 4).
inline constexpr size_t kBmpMaxHeader = 1078;

// What IdentifyImage learns of a BMP or JPEG. format: 1024 to 1027 for a BMP
// of 1, 4, 8 or 24 bits, 1028 a gray JPEG, 1029 a colour JPEG; left as the
// caller set it for other depths.
struct ImageIdentity {
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t x_resolution;  // JPEG only
  int32_t y_resolution;  // JPEG only
};
inline constexpr int32_t kFormatBmp1 = 1024;
inline constexpr int32_t kFormatBmp4 = 1025;
inline constexpr int32_t kFormatBmp8 = 1026;
inline constexpr int32_t kFormatBmp24 = 1027;
inline constexpr int32_t kFormatJpegGray = 1028;
inline constexpr int32_t kFormatJpegColour = 1029;

// How far IdentifyImage reads into a JPEG for its header.
inline constexpr size_t kIdentifyJpegLimit = 1048576;

// Recognises a BMP or JPEG in data (size bytes). Returns 0 for a BMP (format
// set for 1, 4, 8 and 24 bits), 0 for a JPEG of 8 or 24 bits, 1 for a JPEG
// of another depth (width and height set), -1 when the data is neither a BMP
// header nor a JPEG that the JPEG library can read.
int32_t IdentifyImageData(const uint8_t* data, size_t size, ImageIdentity* identity);

// The same for an open file, read whole into a buffer of its length +
// 32,000 bytes from offset 0. -106 when the file cannot be read into memory.
int32_t IdentifyImageFile(int fd, ImageIdentity* identity);

// The image loaders' form: reads the image from the open file, or, when fd
// is -1, from the memory at the decoder's source address (at most its
// compressedSize bytes when that is set, else kIdentifyJpegLimit), and sets
// the decoder's width, height and format code (mode field) and, for a JPEG,
// both its source resolutions. Results as IdentifyImageFile.
int32_t IdentifyImage(int32_t fd, BilevelDecoder* decoder);

// The resolution a BMP's pixels-per-metre value stands for.
int32_t BmpResolutionFromPelsPerMetre(int32_t pels_per_metre);

// For a BMP ("BM" first): width and height from its header, bits 24, bytes
// needed width x height x 3 + 8 (the 24-bit record DecompressColorImage
// makes); the resolution is left alone. Anything else is JpegReadInfo.
// Returns 0, -104 for a BMP whose header does not fit its data or that is
// not an uncompressed bottom-up BMP of 1, 4, 8 or 24 bits, or the JPEG
// result.
int32_t GetMemImageInfo(const uint8_t* data, size_t size, int32_t* width, int32_t* height,
                        int32_t* bits, int32_t* needed, int32_t* resolution);

// Decodes a BMP into a 24-bit record (red, green, blue), or hands anything
// else to JpegDecompressMemory. room is the destination's size in bytes
// (header included). Returns 0, -104 for a BMP that GetMemImageInfo refuses,
// -624 when the record does not fit the room, or the JPEG result.
int32_t DecompressColorImage(const uint8_t* data, size_t size, ImageRecord* destination,
                             int32_t* needed, size_t room = SIZE_MAX);

// Writes the 54-byte header and the palette into buffer (kBmpMaxHeader
// bytes): colours used = palette entries (0 for 24 bits); palette entry 0
// black for 1 bit (the device bitmaps' convention), 17 i for 4 bits, i for 8.
// Returns the offset of the pixel data (54, 62, 118 or 1078), or 0 for bits
// other than 1, 4, 8 and 24.
int32_t BuildBmpHeader(int32_t width, int32_t height, int32_t bits, int32_t x_resolution,
                       int32_t y_resolution, uint8_t* buffer);

// A device bitmap as a BMP file: BuildBmpHeader's header and palette (the
// bitmap's own colour table is not copied), then its rows as they stand.
// Returns the bytes written, -105 when the file cannot be created (also for
// a memory name), -104 when the bitmap's header does not fit its bytes,
// -222 when the header or rows were written short.
[[nodiscard]] int32_t WriteBmpFile(const void* dib, const char* name, int32_t resolution,
                                   size_t dib_bytes = kDibSizeUnknown);

// A 1-, 4-, 8- or 24-bit record as a BMP file (palette entry 0 white and 1
// black for 1 bit). The third argument is ignored. Returns 1, -105 when the
// file cannot be created (also for a memory name), -106 no memory, -233 a
// short write, -555 other bits.
[[nodiscard]] int32_t funcCompressImageBMP(const char* name, const ImageRecord* record, int32_t unused);

// A 4-, 8- or 24-bit record as a BMP written from the start of the open
// file; the caller closes it. Returns 1, -106, -233, -555.
[[nodiscard]] int32_t funcWriteBMPImage(int fd, const ImageRecord* record);

// Format 3: the record as a BMP memory image at the memory name's address
// (pad bytes of the caller's memory left as they were); any other format: a
// JPEG of the given quality there (room 4,194,304 bytes). Returns 0, 1 when
// the name is not a memory name (nothing written), -103 for a memory name
// whose address is not usable, -552 for a record neither 8- nor 24-bit, or
// the JPEG result (-232).
[[nodiscard]] int32_t ImageToMemory(const char* name, const ImageRecord* record, int32_t format,
                                    int32_t quality);

// Format 3: funcWriteBMPImage (result 1); any other format: a JPEG with the
// quality of parameter 110 (result 0). Returns the failure code otherwise
// (-106, -232, -233 a short write, -555; -552 for a JPEG of a record that is
// neither 8- nor 24-bit).
[[nodiscard]] int32_t WriteImageToFile(int fd, int32_t format, const ImageRecord* record);

}  // namespace vexa
