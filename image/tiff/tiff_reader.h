// TIFF reading: the byte-order readers, the IFD of one page into a bilevel
// decoder, page counting, the header fields of a TIFF held in memory, and
// the size of an image held in memory.
//
// Pages the system reads are single-strip 1-bit pages in CCITT T.4 (1D or
// 2D), T.6, PackBits or uncompressed form, in either byte order; everything
// else is refused here, and the image loader then tries BMP or JPEG.
//
// A memory image carries no length: a reader given only an address trusts
// the image's own header. The forms that take a size never read outside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

struct BilevelDecoder;

// Byte orders as the first two bytes of a TIFF read them.
inline constexpr uint16_t kTiffLittleEndian = 0x4949;  // "II"
inline constexpr uint16_t kTiffBigEndian = 0x4D4D;     // "MM"

// The value at p in the order; 0 for an order that is neither.
uint16_t TiffGetShort(const uint8_t* p, uint16_t order);
uint32_t TiffGetLong(const uint8_t* p, uint16_t order);
// By field type: BYTE (1) the byte; SHORT (3) TiffGetShort; ASCII (2), LONG
// (4), RATIONAL (5) TiffGetLong; any other type 0.
uint32_t TiffGetValue(const uint8_t* p, uint16_t type, uint16_t order);

// TiffReadLongAt(window, offset, window start, order, file handle): the
// 32-bit value at offset of the open file, taken from window (2048 bytes of
// the file read from window_start) when the offset lies in the window's
// first 2040 bytes, otherwise read from the file at the offset, in the
// given order. 0 when the file does not hold four bytes there. Unlike the
// readers of rationals it has no memory case: it reads files only.
uint32_t TiffReadLongAt(const uint8_t* window, uint32_t offset, uint32_t window_start, uint16_t order, int fd);

// Where a page's data comes from: an open file, or memory of a known extent
// (size SIZE_MAX - address for an address without a length).
struct TiffSource {
  int fd = -1;
  const uint8_t* data = nullptr;
  std::size_t size = 0;

  static TiffSource File(int fd);
  static TiffSource Memory(const uint8_t* data, std::size_t size);
  // An address with no length: the image's header alone bounds the reads.
  static TiffSource Unbounded(const uint8_t* data);

  bool is_memory() const { return fd < 0; }
  // Copies up to n bytes at offset into out; the count copied (0 when the
  // offset lies outside the data or the file cannot be read there).
  std::size_t Read(uint64_t offset, uint8_t* out, std::size_t n) const;
};

// What ReadTiffHeader learns of a page, in the decoder's terms.
struct TiffPageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t mode = 0;          // bilevel coding mode: 0 T.4 1D, 1 T.6, 2 T.4 2D, 3 raw rows, 10 PackBits
  int32_t bit_reversal = 0;  // FillOrder - 1
  uint32_t rotation = 0;     // quarter turns from Orientation
  uint32_t strip_offset = 0;
  uint32_t strip_bytes = 0;
  uint32_t x_dpi = 0;
  uint32_t y_dpi = 0;
};

// The IFD of page (from 1) of the TIFF at source: true for a single-strip
// 1-bit page that the codec decodes. Refused: not a TIFF, a page not
// reached (the chain ends or loops first, an IFD outside 4..40 entries or
// not wholly read), BitsPerSample other than 1, a compression other than 1,
// 3, 4 and 32773, strip tags with a count other than 1, and a page without
// a strip (no StripOffsets, or a strip byte count of 0).
bool ParseTiffPage(const TiffSource& source, int32_t page, TiffPageInfo* info);

// The three functions below fill a BilevelDecoder.
//
// ReadTiffHeader(file handle or -1, decoder, page): 0 when the page is a
// single-strip 1-bit page that the codec can decode, 1 otherwise. With -1 the
// image is in memory at the decoder's source address, with no length. The
// decoder's width, height, mode, bit reversal, rotation, source, byte bound,
// compressed size and resolutions are set.
int32_t ReadTiffHeader(int32_t fd, BilevelDecoder* decoder, int32_t page);
// The same for a memory image of known size (the decoder reads no further).
int32_t ReadTiffHeader(const uint8_t* data, std::size_t size, BilevelDecoder* decoder, int32_t page);
// Fills decoder from a parsed page of source.
void ApplyTiffPage(const TiffSource& source, const TiffPageInfo& info, BilevelDecoder* decoder);

// CountTiffPages(file name): the number of pages; 1 for a file that is not a
// TIFF; -105 when the file cannot be opened; -106 without memory. The count
// stops at an IFD of fewer than 4 entries (not counted), at an IFD that
// cannot be read, and where the chain returns to an IFD already counted.
int32_t CountTiffPages(const char* name);

// The header fields of a TIFF already in memory (ReadMultipleTiffHeaderMem).
struct MemTiffInfo {
  int32_t width;
  int32_t height;
  int32_t bits;         // 1 when absent
  int32_t x_dpi;
  int32_t y_dpi;
  int32_t strip_offset;
  int32_t strip_bytes;
  int32_t photometric;  // 0 when absent
};
static_assert(sizeof(MemTiffInfo) == 32, "MemTiffInfo is eight 32-bit fields");

// 0 ok; 1 not a TIFF or an entry count outside 4..150; 2 a strip tag with a
// count other than 1; 3 a tiled image; 4 a first IFD beyond byte 2048. The
// compression is not checked. The sized form also gives 1 when the IFD does
// not lie wholly inside the data.
int32_t ReadMultipleTiffHeaderMem(const uint8_t* tiff, MemTiffInfo* info);
int32_t ReadMultipleTiffHeaderMem(const uint8_t* tiff, std::size_t size, MemTiffInfo* info);

// numerator / denominator of the rational at offset of a memory TIFF when
// 0 <= offset < 2040 (and, with a size, inside it), else 1; a zero
// denominator gives 1.
uint32_t TiffMemRational(const uint8_t* tiff, uint32_t offset, uint16_t order);
uint32_t TiffMemRational(const uint8_t* tiff, std::size_t size, uint32_t offset, uint16_t order);

// MemImageSize(pointer or memory name): the byte size of the TIFF (first
// page), JPEG or BMP held there, or -1 when it cannot tell (a TIFF whose
// first IFD has fewer than 4 or more than 20 entries or lacks a single
// strip; data of none of the three formats; a memory name without a usable
// address).
int32_t MemImageSize(const char* pointer_or_name);
// The same for data of known size: -1 also when the data ends too soon.
int32_t MemImageSize(const uint8_t* data, std::size_t size);

}  // namespace vexa
