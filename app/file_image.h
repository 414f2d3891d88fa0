// The extent of an image file held in memory (what a writer put at an "MD:"
// address), found from the file's own header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::app {

enum class FileImageKind { kUnknown, kTiff, kJpeg, kBmp };

// The kind of the file image at data (room bytes readable).
FileImageKind FileImageKindOf(const uint8_t* data, size_t room);

// The file image's size in bytes, never more than room; -1 when the data is
// no TIFF, JPEG or BMP, or its header points outside room.
//   TIFF: the end of the farthest of the IFDs (up to 64 pages), their
//         out-of-line values, and the strips or tiles they name.
//   JPEG: up to and with the end-of-image marker.
//   BMP:  the file size of its header.
int64_t FileImageSize(const uint8_t* data, size_t room);

}  // namespace vexa::app
