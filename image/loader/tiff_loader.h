// Image loading: a TIFF page, BMP or JPEG (file or memory name) into a
// caller's ImageRecord buffer; opening any supported image far enough to
// know its size and format; and the check of the image checksum that the
// 512-byte TIFF header carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/tiff.h"
#include "vexa/types.h"

namespace vexa {

struct BilevelDecoder;

// ReadImageHeader(ignored, image name, decoder, page): 0 when the name (file
// or memory name) holds the page as a TIFF page that the codec decodes, or,
// for page 1, a BMP or JPEG; the whole image is then fitted to the decoder's
// output size. 1 otherwise. The file is closed either way.
int32_t ReadImageHeader(int32_t ignored, const char* name, BilevelDecoder* decoder, int32_t page);

// OVXLoadImage for a memory image of known size: never reads outside it.
int32_t LoadImageFromMemory(const uint8_t* data, std::size_t data_size, int32_t page, ImageRecord* record,
                            int32_t size);

// The resolution repair of loaded records (bounds inclusive): dpi <= 100 at
// 1100-1880 x 300-880 pixels becomes 200; then dpi <= 100 (monochrome) or
// <= 200 (colour) at 1700-2800 x 750-1300 becomes 300.
void RepairResolution(ImageRecord* record, bool colour);

// VerifyImageCrc(file name, page): 1 when the checksum of the page's pixels
// equals the one in the file's Software text, 0 when it differs, -316 when
// the Software tag cannot be read, -106 without the work buffer, or the
// loader's status.
int32_t VerifyImageCrc(const char* name, int32_t page);

}  // namespace vexa
