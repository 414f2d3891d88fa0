/*
 * Works out the kind and the length of an image file held in a buffer that is usually larger than
 * the file. FileImageSize asks FileImageKindOf for the kind and then follows that format: the
 * directories of a TIFF, the markers of a JPEG, or the size field of a BMP. The answer is the
 * length in bytes, or -1 when the kind is unknown or the structure does not fit in the room given.
 */
#include "app/file_image.h"

#include <algorithm>

namespace vexa::app {
namespace {

// Reads numbers in the file's byte order. U16 and U32 do not check bounds, so a successful Has
// must cover the bytes first.
struct Reader {
  const uint8_t* data;
  size_t room;
  bool little;
  // Written as a subtraction so that a large offset plus n cannot wrap around. With room 100,
  // offset 90 and n 20, the test is 20 <= 10 and fails.
  bool Has(uint64_t offset, uint64_t n) const { return offset <= room && n <= room - offset; }
  uint32_t U16(uint64_t o) const {
    return little ? data[o] | data[o + 1] << 8 : data[o] << 8 | data[o + 1];
  }
  uint32_t U32(uint64_t o) const {
    return little ? data[o] | data[o + 1] << 8 | data[o + 2] << 16 | static_cast<uint32_t>(data[o + 3]) << 24
                  : static_cast<uint32_t>(data[o]) << 24 | data[o + 1] << 16 | data[o + 2] << 8 | data[o + 3];
  }
};

// Bytes per value of the TIFF field types 1..12; 0 unknown.
uint32_t TypeSize(uint32_t type) {
  static constexpr uint32_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < 13 ? kSizes[type] : 0;
}

// The length is the furthest byte that any visited directory, value or image piece reaches, since
// a TIFF may store them in any order. The caller has already checked that the first four bytes
// exist.
int64_t TiffSize(const uint8_t* data, size_t room) {
  Reader r{data, room, data[0] == 'I'};
  if (!r.Has(0, 8)) return -1;
  uint64_t end = 8;
  uint64_t ifd = r.U32(4);
  // The chain ends at a zero offset. The limit of 64 also stops a chain that points back to
  // itself.
  for (int page = 0; page < 64 && ifd != 0; ++page) {
    if (!r.Has(ifd, 2)) return -1;
    const uint32_t count = r.U16(ifd);
    const uint64_t entries = ifd + 2;
    // Each entry takes 12 bytes, and the next directory's offset takes 4: 10 entries need 124
    // bytes after the count.
    if (!r.Has(entries, 12ull * count + 4)) return -1;
    end = std::max<uint64_t>(end, entries + 12ull * count + 4);
    // Offsets and byte counts of the strips (273, 279) or tiles (324, 325).
    uint64_t offsetsAt = 0, countsAt = 0, pieces = 0, countPieces = 0;
    uint32_t offsetsType = 0, countsType = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t e = entries + 12ull * i;
      const uint32_t tag = r.U16(e), type = r.U16(e + 2), n = r.U32(e + 4);
      const uint64_t bytes = static_cast<uint64_t>(TypeSize(type)) * n;
      // A value of up to 4 bytes sits in the entry itself, and a longer one is reached through an
      // offset. One 2-byte number is inline; three of them, 6 bytes, are not.
      const uint64_t valueAt = bytes <= 4 ? e + 8 : r.U32(e + 8);
      if (bytes > 4) {
        if (!r.Has(valueAt, bytes)) return -1;
        end = std::max<uint64_t>(end, valueAt + bytes);
      }
      if ((tag == 273 || tag == 324) && (type == 3 || type == 4)) {
        offsetsAt = valueAt, offsetsType = type, pieces = n;
      } else if ((tag == 279 || tag == 325) && (type == 3 || type == 4)) {
        countsAt = valueAt, countsType = type, countPieces = n;
      }
    }
    if (pieces != 0) {
      // Offsets and lengths are read in pairs, so differing counts would run past the shorter
      // array.
      if (countPieces != pieces) return -1;
      for (uint64_t i = 0; i < pieces; ++i) {
        const uint64_t offset = offsetsType == 3 ? r.U16(offsetsAt + 2 * i) : r.U32(offsetsAt + 4 * i);
        const uint64_t length = countsType == 3 ? r.U16(countsAt + 2 * i) : r.U32(countsAt + 4 * i);
        if (!r.Has(offset, length)) return -1;
        end = std::max<uint64_t>(end, offset + length);
      }
    }
    ifd = r.U32(entries + 12ull * count);
  }
  return static_cast<int64_t>(end);
}

int64_t JpegSize(const uint8_t* data, size_t room) {
  size_t p = 2;
  // Marker segments up to the start of scan, then the entropy-coded data
  // (where 0xFF is followed by 0x00 or a restart marker) up to end of image.
  bool inScan = false;
  while (p + 1 < room) {
    if (inScan) {
      if (data[p] != 0xFF) {
        ++p;
        continue;
      }
      const uint8_t m = data[p + 1];
      if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF) {
        // After 0xFF 0xFF only one byte is skipped, because the second may begin a real marker.
        p += m == 0xFF ? 1 : 2;
        continue;
      }
      // Another marker ends this run of coded data and is handled below, so a file with several
      // scans is followed to its end.
      inScan = false;
    }
    if (data[p] != 0xFF) return -1;
    const uint8_t marker = data[p + 1];
    if (marker == 0xFF) {
      ++p;  // fill byte
      continue;
    }
    if (marker == 0xD9) return static_cast<int64_t>(p + 2);
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      p += 2;
      continue;
    }
    if (p + 3 >= room) return -1;
    const size_t length = static_cast<size_t>(data[p + 2]) << 8 | data[p + 3];
    if (length < 2 || length > room - p - 2) return -1;
    // The length includes its own two bytes but not the marker: a segment at 2 with length 16
    // leads to 20.
    p += 2 + length;
    if (marker == 0xDA) inScan = true;
  }
  return -1;
}

}  // namespace

FileImageKind FileImageKindOf(const uint8_t* data, size_t room) {
  if (data == nullptr || room < 4) return FileImageKind::kUnknown;
  if ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
      (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42))
    return FileImageKind::kTiff;
  if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return FileImageKind::kJpeg;
  if (data[0] == 'B' && data[1] == 'M') return FileImageKind::kBmp;
  return FileImageKind::kUnknown;
}

int64_t FileImageSize(const uint8_t* data, size_t room) {
  switch (FileImageKindOf(data, room)) {
    case FileImageKind::kTiff: return TiffSize(data, room);
    case FileImageKind::kJpeg: return JpegSize(data, room);
    case FileImageKind::kBmp: {
      if (room < 6) return -1;
      // The size is stored low byte first: 54, 0, 1, 0 gives 54 + 65536 = 65590. Less than the
      // 14-byte file header or more than the room is refused.
      const uint64_t size = data[2] | data[3] << 8 | data[4] << 16 | static_cast<uint64_t>(data[5]) << 24;
      return size >= 14 && size <= room ? static_cast<int64_t>(size) : -1;
    }
    case FileImageKind::kUnknown: break;
  }
  return -1;
}

}  // namespace vexa::app
