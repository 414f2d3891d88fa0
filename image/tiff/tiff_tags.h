// TIFF tag reading: single tags of a page of a TIFF file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

// TiffReadTag(file name, page, tag, buffer, buffer size): finds the tag on
// page (from 1) and copies its data into the buffer when the buffer has at
// least 16 bytes: a BYTE or ASCII value as its bytes and a terminating 0
// (when it fits), SHORT, LONG and RATIONAL data as host numbers; the count is
// cut to what the buffer holds. Results: 0 found, 1 the file cannot be
// opened, 2 no memory, 3 not a TIFF, 4 page not reachable (the chain ends or
// loops first, or an IFD outside 4..64 entries), 5 tag not on the page, 6 tag
// of a type outside 1 to 5. Files only.
int32_t TiffReadTag(const char* name, int32_t page, uint16_t tag, void* buffer, int32_t size);

// The type and full count of the tag that TiffReadTag last found; 0 when the
// last call found none. Process-wide, for one thread at a time.
uint32_t TiffLastTagType();
uint32_t TiffLastTagCount();

}  // namespace vexa
