// A TIFF or BMP that other code has placed in a buffer, turned into an
// ImageRecord in the same buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

// funcAddMemTIFFHeader(buffer holding a TIFF, in place, size output, offset
// output, trim argument). With in_place set the record starts at the
// buffer's start (offset output 0) and the strip moves to byte 8; otherwise
// the strip stays and the record header is written in the 8 bytes before it
// (offset output = strip offset - 8). The size output is the strip byte
// count + 4. A 1-bit record is trimmed when parameter 36 ("Image: Crop") is
// set (ImageTrimTop with parameter 37 ("Image: Rotate") set, else
// ImageTrimRight, each with the trim argument and 0) and then inverted over
// the strip byte count. Returns the height, or the trim's result; -316 when
// the buffer holds no readable TIFF (its first 128 bytes go to the MICR
// verification log). The sized form also refuses a strip outside the size.
int32_t funcAddMemTIFFHeader(uint8_t* buffer, int32_t in_place, int32_t* size, int32_t* offset, int32_t trim);
int32_t funcAddMemTIFFHeader(uint8_t* buffer, std::size_t buffer_size, int32_t in_place, int32_t* size,
                             int32_t* offset, int32_t trim);

// MemBmpToImageRecord(buffer holding a 1-, 4- or 8-bit BMP, ignored, size
// output, offset output): the record (top row first, rows unpadded, pixel
// values as stored, dpi by parameter 6: {100, 200, 200, 200}, else 200)
// over the start of the buffer; offset output 0, size output row bytes x
// height + 8. Returns 0; -316 when the buffer does not hold such a BMP (its
// first 128 bytes go to the MICR verification log); -106 without memory.
int32_t MemBmpToImageRecord(uint8_t* buffer, int32_t unused, int32_t* size, int32_t* offset);
int32_t MemBmpToImageRecordOfSize(uint8_t* buffer, std::size_t buffer_size, int32_t* size, int32_t* offset);

}  // namespace vexa
