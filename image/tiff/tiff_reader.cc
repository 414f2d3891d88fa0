/*
 * Reads TIFF structure from a file or from memory, finding a page's image data and working out how
 * long an image in memory is. A TiffSource hides where the bytes come from, and its Read gives a
 * short count rather than an error, so the callers compare lengths. For decoding, ReadTiffHeader
 * clears the decoder's page fields, ParseTiffPage follows the IFD chain and collects the tags, and
 * ApplyTiffPage moves the result into the decoder. The in-memory header reader and MemImageSize
 * walk the first IFD on their own, with their own entry limits.
 */
#include "image/tiff/tiff_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>

#include "image/codec/bilevel_decoder.h"
#include "image/memory_name.h"

namespace vexa {
namespace {

// The readers look at an IFD through a window of this many bytes at its
// offset, as the system always has; rationals are taken from the window when
// they lie in its first 2040 bytes.
constexpr std::size_t kWindow = 2048;
// A rational of 8 bytes that starts below 2040 ends within the 2048-byte window.
constexpr std::size_t kRationalReach = 2040;

// A chain of IFDs is followed at most this far, whatever the page asked.
constexpr std::size_t kMaxChain = 65536;

// Field types.
constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5;

// The mark is II or MM, two equal bytes, so it can be read before the byte order is known. The
// version may be 42 or higher, and order is set only on success.
bool IsTiffStart(const uint8_t* b, std::size_t got, uint16_t* order) {
  if (got < 8) return false;
  const uint16_t o = static_cast<uint16_t>(b[0] | (b[1] << 8));
  if (o != kTiffLittleEndian && o != kTiffBigEndian) return false;
  if (TiffGetShort(b + 2, o) < 42) return false;
  *order = o;
  return true;
}

// Fills window with the IFD at offset: a file is read 2048 bytes at a time;
// a memory image only as far as the IFD reaches (its count, entries and
// next-IFD offset), since nothing says how far the memory extends. Returns
// the bytes read; the rest of the window is zero.
std::size_t FillIfdWindow(const TiffSource& source, uint32_t offset, uint16_t order, uint8_t* window) {
  // Zeroed first, so that bytes behind a short read never come from the IFD looked at before.
  std::memset(window, 0, kWindow);
  if (!source.is_memory()) return source.Read(offset, window, kWindow);
  const std::size_t got = source.Read(offset, window, 2);
  if (got < 2) return got;
  // An IFD of 19 entries needs 2 + 228 + 4 = 234 bytes; the window size caps larger ones.
  const std::size_t need = std::min<std::size_t>(kWindow, 2 + 12 * std::size_t{TiffGetShort(window, order)} + 4);
  return 2 + source.Read(static_cast<uint64_t>(offset) + 2, window + 2, need - 2);
}

// Follows the chain from the first IFD to page (from 1) with the entry count
// limits [min_entries, max_entries]; leaves that page's IFD in window.
bool ReachPage(const TiffSource& source, uint32_t first, uint16_t order, int32_t page, uint32_t min_entries,
               uint32_t max_entries, uint8_t* window, uint32_t* ifd_offset, uint32_t* entries) {
  if (page < 1) return false;
  uint32_t offset = first;
  // Remembers the visited offsets: an IFD that points back to an earlier one would otherwise keep
  // the loop going for ever.
  std::set<uint32_t> seen;
  for (int32_t passed = 0;;) {
    // Offset 0 marks the end of the chain, so the page asked for does not exist.
    if (offset == 0 || !seen.insert(offset).second || seen.size() > kMaxChain) return false;
    const std::size_t got = FillIfdWindow(source, offset, order, window);
    if (got < 40) return false;
    const uint32_t count = TiffGetShort(window, order);
    if (count < min_entries || count > max_entries) return false;
    if (2 + 12 * static_cast<std::size_t>(count) > got) return false;
    // Tested before the next-IFD offset is needed, so the wanted page may lack that offset.
    if (++passed == page) {
      *ifd_offset = offset;
      *entries = count;
      return true;
    }
    if (2 + 12 * static_cast<std::size_t>(count) + 4 > got) return false;
    offset = TiffGetLong(window + 2 + 12 * count, order);
  }
}

// TiffReadRational: numerator / denominator at value_offset, from the window
// at window_start when the offset lies in its first 2040 bytes; otherwise
// read from the file, or 200 for a memory image. A zero denominator, or a
// rational that is not there, gives 1.
uint32_t TiffReadRational(const TiffSource& source, uint32_t value_offset, uint32_t window_start, uint16_t order) {
  // Matters for memory only: a file is read at value_offset in either case.
  const bool in_window = value_offset >= window_start && value_offset - window_start < kRationalReach;
  if (!in_window && source.is_memory()) return 200;
  uint8_t r[8];
  if (source.Read(value_offset, r, 8) < 8) return 1;
  const uint32_t num = TiffGetLong(r, order);
  const uint32_t den = TiffGetLong(r + 4, order);
  // Whole-number division: 240/1 gives 240, and 3/2 gives 1.
  return den == 0 ? 1 : num / den;
}

}  // namespace

// An order that is neither mark gives 0, here and in TiffGetLong.
uint16_t TiffGetShort(const uint8_t* p, uint16_t order) {
  if (order == kTiffLittleEndian) return static_cast<uint16_t>(p[0] | (p[1] << 8));
  if (order == kTiffBigEndian) return static_cast<uint16_t>((p[0] << 8) | p[1]);
  return 0;
}

// Each byte is widened to unsigned before the shift, since shifting a plain int by 24 could reach
// its sign bit.
uint32_t TiffGetLong(const uint8_t* p, uint16_t order) {
  if (order == kTiffLittleEndian)
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  if (order == kTiffBigEndian)
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  return 0;
}

// Short values sit at the left of the four-byte field, so the type decides how to read it. A
// big-endian SHORT 1 is stored as 00 01 00 00 and would read as 65536 if taken for a LONG. For
// ASCII and RATIONAL the result is the field's raw 32 bits, normally an offset; unknown types give
// 0.
uint32_t TiffGetValue(const uint8_t* p, uint16_t type, uint16_t order) {
  switch (type) {
    case kByte: return p[0];
    case kShort: return TiffGetShort(p, order);
    case kAscii:
    case kLong:
    case kRational: return TiffGetLong(p, order);
    default: return 0;
  }
}

// A given window must hold 2048 bytes that start at window_start. Without one, or beyond its
// reach, the value is read from fd, and a short read gives 0.
uint32_t TiffReadLongAt(const uint8_t* window, uint32_t offset, uint32_t window_start, uint16_t order, int fd) {
  if (window != nullptr && offset >= window_start && offset - window_start < kRationalReach)
    return TiffGetLong(window + (offset - window_start), order);
  uint8_t value[4];
  if (TiffSource::File(fd).Read(offset, value, sizeof value) < sizeof value) return 0;
  return TiffGetLong(value, order);
}

TiffSource TiffSource::File(int fd) {
  TiffSource s;
  s.fd = fd;
  return s;
}

TiffSource TiffSource::Memory(const uint8_t* data, std::size_t size) {
  TiffSource s;
  s.data = data;
  // Null data gets size 0, so a read from it returns no bytes.
  s.size = data ? size : 0;
  return s;
}

// The size runs to the top of the address space, which keeps data + offset from wrapping. It says
// nothing about how much memory is really there; the caller has to know that.
TiffSource TiffSource::Unbounded(const uint8_t* data) {
  return Memory(data, std::numeric_limits<uintptr_t>::max() - reinterpret_cast<uintptr_t>(data));
}

std::size_t TiffSource::Read(uint64_t offset, uint8_t* out, std::size_t n) const {
  if (n == 0) return 0;
  if (is_memory()) {
    if (data == nullptr || offset >= size) return 0;
    const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(n, size - offset));
    std::memcpy(out, data + offset, take);
    return take;
  }
  std::size_t got = 0;
  // pread may return less than asked, so it is repeated until n bytes are in. An error and the end
  // of the file both end the loop, and the caller sees a short count. The handle's own file
  // position does not move.
  while (got < n) {
    const ssize_t r = pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// The result is reset first and filled tag by tag, so after a false return info may be partly set
// and must not be used.
bool ParseTiffPage(const TiffSource& source, int32_t page, TiffPageInfo* info) {
  *info = TiffPageInfo{};
  uint8_t head[8];
  uint16_t order = 0;
  if (!IsTiffStart(head, source.Read(0, head, 8), &order)) return false;
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kWindow]);
  if (!window) return false;
  uint32_t ifd = 0, entries = 0;
  if (!ReachPage(source, TiffGetLong(head + 4, order), order, page, 4, 40, window.get(), &ifd, &entries))
    return false;

  bool have_strip = false;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = window.get() + 2 + 12 * i;
    const uint16_t tag = TiffGetShort(e, order);
    const uint16_t type = TiffGetShort(e + 2, order);
    const uint32_t count = TiffGetLong(e + 4, order);
    // With a count of 1 the value is decoded by its type; otherwise the field is taken as a raw
    // 32-bit number.
    const uint32_t value = count == 1 ? TiffGetValue(e + 8, type, order) : TiffGetLong(e + 8, order);
    switch (tag) {
      case 256: info->width = value; break;
      case 257: info->height = value; break;
      case 258:
        // The decoder fields have no place for a depth, so a page of another depth is turned down
        // here.
        if (value != 1) return false;
        break;
      case 259:
        // Translates the compression tag to the decoder's mode numbers: uncompressed 1 to 3, Group
        // 3 to 0, Group 4 to 1 and PackBits to 10. Another scheme refuses the page.
        if (value == 1) info->mode = 3;
        else if (value == 3) info->mode = 0;
        else if (value == 4) info->mode = 1;
        else if ((value & 0xFFFF) == 32773) info->mode = 10;
        else return false;
        break;
      // Fill order 1 (high bit first) becomes 0, and 2 becomes 1.
      case 266: info->bit_reversal = static_cast<int32_t>(value) - 1; break;
      case 273:
        // The page info holds a single offset and length, so a page split into several strips is
        // refused.
        if (count != 1) return false;
        info->strip_offset = value;
        have_strip = true;
        break;
      case 274:
        // Orientations 1, 6, 3 and 8 become 0, 1, 2 and 3. The mirrored ones leave the rotation as
        // it was.
        if (value == 1) info->rotation = 0;
        else if (value == 3) info->rotation = 2;
        else if (value == 6) info->rotation = 1;
        else if (value == 8) info->rotation = 3;
        break;
      case 279:
        if (count != 1) return false;
        info->strip_bytes = value;
        break;
      case 282: info->x_dpi = TiffReadRational(source, value, ifd, order); break;
      case 283: info->y_dpi = TiffReadRational(source, value, ifd, order); break;
      // Relies on the ascending tag order of TIFF: tag 259 has set the mode by now, and this entry
      // can still change it.
      case 292:
        // Bit 0: two-dimensional coding. Bit 2 (fill bits before EOLs) and
        // the others change nothing: the row decoders skip fill bits.
        if (value & 1) info->mode = 2;
        break;
      default: break;
    }
  }
  // A page without its strip would decode whatever lies at byte 0.
  return have_strip && info->strip_bytes > 0;
}

// Returns the number of IFDs that could be followed, 1 for a file that is not a TIFF, -105 when it
// cannot be opened and -106 without memory.
int32_t CountTiffPages(const char* name) {
  if (name == nullptr) return -105;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -105;
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kWindow]);
  if (!window) {
    close(fd);
    return -106;
  }
  const TiffSource source = TiffSource::File(fd);
  uint16_t order = 0;
  if (!IsTiffStart(window.get(), source.Read(0, window.get(), kWindow), &order)) {
    close(fd);
    return 1;
  }
  int32_t pages = 0;
  uint32_t offset = TiffGetLong(window.get() + 4, order);
  std::set<uint32_t> seen;
  while (offset != 0 && seen.insert(offset).second && seen.size() <= kMaxChain) {
    const std::size_t got = source.Read(offset, window.get(), kWindow);
    if (got < 40) break;
    const uint32_t count = TiffGetShort(window.get(), order);
    // Unlike the page reader there is no upper limit on the entries. A damaged IFD ends the count,
    // and the pages before it still stand.
    if (count < 4) break;
    ++pages;
    // An IFD of more than 170 entries ends beyond the window: its next-IFD
    // offset is read from the file.
    const uint64_t next_at = 2 + 12 * static_cast<uint64_t>(count);
    uint8_t next[4];
    if (next_at + 4 <= got) {
      std::memcpy(next, window.get() + next_at, 4);
    } else if (source.Read(offset + next_at, next, 4) < 4) {
      break;
    }
    offset = TiffGetLong(next, order);
  }
  close(fd);
  return pages;
}

uint32_t TiffMemRational(const uint8_t* tiff, std::size_t size, uint32_t offset, uint16_t order) {
  // The sum is made in 64 bits so that an offset near the 32-bit limit cannot wrap and pass the
  // test.
  if (offset >= kRationalReach || static_cast<uint64_t>(offset) + 8 > size) return 1;
  const uint32_t num = TiffGetLong(tiff + offset, order);
  const uint32_t den = TiffGetLong(tiff + offset + 4, order);
  return den == 0 ? 1 : num / den;
}

uint32_t TiffMemRational(const uint8_t* tiff, uint32_t offset, uint16_t order) {
  // The size passed is 2048, so the reach of 2040 is the only limit that takes effect: offset 2039
  // still ends at 2047.
  return TiffMemRational(tiff, kRationalReach + 8, offset, order);
}

// Returns 0 on success, 1 for no usable TIFF, 2 for several strips, 3 for a tiled image and 4 for
// a first IFD that starts beyond byte 2048. Apart from bits and photometric, a field whose tag is
// absent keeps the caller's value, so info should come in zeroed.
int32_t ReadMultipleTiffHeaderMem(const uint8_t* tiff, std::size_t size, MemTiffInfo* info) {
  if (tiff == nullptr || info == nullptr) return 1;
  uint16_t order = 0;
  if (!IsTiffStart(tiff, size, &order)) return 1;
  const uint32_t ifd = TiffGetLong(tiff + 4, order);
  if (ifd > kWindow) return 4;
  info->bits = 1;
  info->photometric = 0;
  if (static_cast<uint64_t>(ifd) + 2 > size) return 1;
  const uint32_t count = TiffGetShort(tiff + ifd, order);
  if (count < 4 || count > 150) return 1;
  if (static_cast<uint64_t>(ifd) + 2 + 12 * count > size) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = tiff + ifd + 2 + 12 * i;
    const uint16_t tag = TiffGetShort(e, order);
    const uint16_t type = TiffGetShort(e + 2, order);
    const uint32_t n = TiffGetLong(e + 4, order);
    const uint32_t value = TiffGetValue(e + 8, type, order);
    switch (tag) {
      case 256: info->width = static_cast<int32_t>(value); break;
      case 257: info->height = static_cast<int32_t>(value); break;
      case 258: info->bits = static_cast<int32_t>(value); break;
      case 262: info->photometric = static_cast<int32_t>(value); break;
      case 273:
        if (n != 1) return 2;
        info->strip_offset = static_cast<int32_t>(value);
        break;
      case 279:
        if (n != 1) return 2;
        info->strip_bytes = static_cast<int32_t>(value);
        break;
      case 282: info->x_dpi = static_cast<int32_t>(TiffMemRational(tiff, size, value, order)); break;
      case 283: info->y_dpi = static_cast<int32_t>(TiffMemRational(tiff, size, value, order)); break;
      // Tag 322 is the tile width: such an image has no strip to point at.
      case 322: return 3;
      default: break;
    }
  }
  return 0;
}

int32_t ReadMultipleTiffHeaderMem(const uint8_t* tiff, MemTiffInfo* info) {
  // The first IFD lies within 2048 bytes and holds at most 150 entries.
  return ReadMultipleTiffHeaderMem(tiff, kWindow + 2 + 12 * 150, info);
}

namespace {

// An unknown type counts as 0 bytes and so does not extend the image in MemTiffSize.
std::size_t FieldSize(uint16_t type) {
  switch (type) {
    case kByte:
    case kAscii: return 1;
    case kShort: return 2;
    case kLong: return 4;
    case kRational: return 8;
    default: return 0;
  }
}

// The length is the furthest end among the IFD, the data its entries point to and the strip. With
// the 512-byte header, the software text ends at 418 + 78 = 496, the x resolution at 504 + 8 =
// 512, and the strip behind them decides.
int32_t MemTiffSize(const TiffSource& src, uint16_t order, const uint8_t* head) {
  const uint32_t ifd = TiffGetLong(head + 4, order);
  uint8_t c[2];
  if (src.Read(ifd, c, 2) < 2) return -1;
  const uint32_t count = TiffGetShort(c, order);
  // The upper limit of 20 matches the entries array below, which has room for exactly that many.
  if (count < 4 || count > 20) return -1;
  uint8_t entries[12 * 20];
  if (src.Read(static_cast<uint64_t>(ifd) + 2, entries, 12 * count) < 12 * count) return -1;
  // The 6 covers the entry count (2 bytes) and the next-IFD offset (4 bytes).
  uint64_t end = static_cast<uint64_t>(ifd) + 12 * count + 6;
  uint64_t strip_offset = 0, strip_size = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + 12 * i;
    const uint16_t tag = TiffGetShort(e, order);
    const uint16_t type = TiffGetShort(e + 2, order);
    const uint32_t n = TiffGetLong(e + 4, order);
    const uint32_t value = n <= 1 ? TiffGetValue(e + 8, type, order) : TiffGetLong(e + 8, order);
    if (tag == 273 && n == 1) {
      strip_offset = value;
    } else if (tag == 279 && n == 1) {
      strip_size = value;
    } else {
      const uint64_t data = static_cast<uint64_t>(n) * FieldSize(type);
      // Up to four bytes are stored in the entry itself; only longer data has an offset that
      // counts.
      if (data > 4) end = std::max(end, static_cast<uint64_t>(value) + data);
    }
  }
  if (strip_offset == 0 || strip_size == 0) return -1;
  end = std::max(end, strip_offset + strip_size);
  if (end > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return -1;
  return static_cast<int32_t>(end);
}

// Tells the format by its first bytes: a TIFF is measured through its IFD, a JPEG by searching for
// its end marker, and a BMP by the size its header states. Anything else gives -1.
int32_t MemImageSizeOf(const TiffSource& src) {
  uint8_t head[8];
  const std::size_t got = src.Read(0, head, 8);
  uint16_t order = 0;
  if (IsTiffStart(head, got, &order)) return MemTiffSize(src, order, head);
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
    // The end-of-image marker, searched from byte 4 on.
    for (uint64_t at = 4; at < std::numeric_limits<int32_t>::max() - 2; ++at) {
      uint8_t pair[2];
      if (src.Read(at, pair, 2) < 2) return -1;
      // The 2 includes the marker itself in the length.
      if (pair[0] == 0xFF && pair[1] == 0xD9) return static_cast<int32_t>(at + 2);
    }
    return -1;
  }
  // Six bytes are needed because the size field occupies bytes 2 to 5.
  if (got >= 6 && head[0] == 'B' && head[1] == 'M') {
    const uint32_t size = TiffGetLong(head + 2, kTiffLittleEndian);
    if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return -1;
    return static_cast<int32_t>(size);
  }
  return -1;
}

}  // namespace

int32_t MemImageSize(const uint8_t* data, std::size_t size) {
  if (data == nullptr) return -1;
  return MemImageSizeOf(TiffSource::Memory(data, size));
}

// The argument is either a memory name, whose text holds the address, or a pointer to the image
// itself. Text that does not parse as a memory name is therefore taken as image data, while a
// malformed memory name gives -1.
int32_t MemImageSize(const char* pointer_or_name) {
  if (pointer_or_name == nullptr) return -1;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(pointer_or_name);
  uintptr_t address = 0;
  switch (ParseMemoryName(pointer_or_name, &address)) {
    case MemoryNameKind::kMemoryName: data = reinterpret_cast<const uint8_t*>(address); break;
    case MemoryNameKind::kBadMemory: return -1;
    case MemoryNameKind::kFileName: break;
  }
  return MemImageSizeOf(TiffSource::Unbounded(data));
}

void ApplyTiffPage(const TiffSource& source, const TiffPageInfo& info, BilevelDecoder* decoder) {
  decoder->width = info.width;
  decoder->height = info.height;
  decoder->mode = info.mode;
  decoder->bitReversal = info.bit_reversal;
  decoder->rotation = info.rotation;
  decoder->compressedSize = info.strip_bytes;
  decoder->sourceXResolution = info.x_dpi;
  decoder->sourceYResolution = info.y_dpi;
  // source must hold the start of the image on entry, an address for memory or a position for a
  // file. The strip offset is added to it, so applying a page twice would move it twice.
  decoder->source += info.strip_offset;
  if (source.is_memory()) {
    // Memory carries no length: the decoder reads the strip and no further.
    const uint64_t left = info.strip_offset < source.size ? source.size - info.strip_offset : 0;
    // A strip of 600 bytes at 512 in a buffer of 1000 is bounded to the 488 bytes that are there;
    // a strip starting beyond the end gets 0.
    decoder->byteBound = static_cast<int32_t>(std::min<uint64_t>(info.strip_bytes, left));
    decoder->flags |= kBilevelFlagByteBound;
  }
}

namespace {

// The page's header fields of the decoder cleared, then taken from the
// page: 0, or 1 when the page cannot be read.
int32_t ReadPageHeader(const TiffSource& source, BilevelDecoder* decoder, int32_t page) {
  // Cleared before parsing, so a failed read leaves zeros here and not the values of an earlier
  // page.
  decoder->width = 0;
  decoder->height = 0;
  decoder->mode = 0;
  decoder->bitReversal = 0;
  decoder->rotation = 0;
  decoder->lastRead = 0;
  decoder->byteBound = 0;
  decoder->compressedSize = 0;
  TiffPageInfo info;
  if (!ParseTiffPage(source, page, &info)) return 1;
  ApplyTiffPage(source, info, decoder);
  return 0;
}

}  // namespace

int32_t ReadTiffHeader(int32_t fd, BilevelDecoder* decoder, int32_t page) {
  // Handle -1 means memory: decoder->source then holds the image's address, which must be set
  // before the call.
  return ReadPageHeader(fd == -1 ? TiffSource::Unbounded(reinterpret_cast<const uint8_t*>(decoder->source))
                                 : TiffSource::File(fd),
                        decoder, page);
}

int32_t ReadTiffHeader(const uint8_t* data, std::size_t size, BilevelDecoder* decoder, int32_t page) {
  // Puts the decoder into the same state that the other form expects for memory, but with a known
  // size to bound the reads.
  decoder->fileHandle = -1;
  decoder->source = reinterpret_cast<uintptr_t>(data);
  return ReadPageHeader(TiffSource::Memory(data, size), decoder, page);
}

}  // namespace vexa
