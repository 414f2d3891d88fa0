/*
 * Converts between BMP bytes and the program's own images: records and device bitmaps go out as
 * BMP files or memory images, and BMP data comes back as 24-bit records. Output shares one header
 * builder, and the record paths also share a row converter that reverses colour order; rows are
 * placed bottom first. Input passes through one layout check before pixels are touched, so
 * decoding can index the data without further tests. Data that does not start with "BM", and
 * output formats other than BMP, are handed to the JPEG functions. Results are integer codes,
 * negative on failure.
 */
#include "image/bitmap/bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "image/bitmap/jpeg.h"
#include "image/codec/bilevel_decoder.h"
#include "image/image_record.h"
#include "image/memory_name.h"

namespace vexa {
namespace {

// The file header and information header of a BMP, 54 bytes.
constexpr size_t kBmpHeader = 54;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, so a top byte above 127 does not run into an int's sign
// bit. Reading by bytes also allows unaligned addresses.
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool IsBmp(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 'B' && data[1] == 'M'; }

// Cuts to a whole number: 300 gives 11811, 96 gives 3779. The product is taken in 32 bits, so dpi
// must not exceed 545,461.
int32_t PelsPerMetre(int32_t dpi) { return dpi * 3937 / 100; }

int32_t PaletteEntries(int32_t bits) {
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

// Padded bytes of one BMP row as the writers lay it out.
int64_t BmpRowBytes(int64_t w, int32_t bits) {
  // Each case rounds up to whole 4-byte units: 33 pixels of 1 bit take 8 bytes, 9 of 4 bits take
  // 8, and 5 of 24 bits take 16 (15 and one pad byte).
  switch (bits) {
    case 1: return ((w + 31) / 32) * 4;
    case 4: return ((w + 7) / 8) * 4;
    case 8: return (w + 3) & ~int64_t{3};
    case 24: return (3 * w + 3) & ~int64_t{3};
    default: return 0;
  }
}

// Record rows carry no 4-byte padding, so this is the step between source rows while BmpRowBytes
// is the step between output rows.
int64_t RecordRowBytes(int32_t w, int32_t bits) { return static_cast<int64_t>(ImageRowBytes(w, bits)); }

// One record row as a BMP row: colour pixels turned into blue, green, red.
void PutBmpRow(uint8_t* dst, const uint8_t* src, int32_t w, int32_t bits, int64_t row_bytes) {
  // Pad bytes are not written here; a caller that needs them zero must clear dst beforehand, as
  // WriteRecordBmp does. The buffers must not overlap, since the swap reads bytes that an in-place
  // run would already have replaced.
  if (bits == 24) {
    for (int32_t x = 0; x < w; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  } else {
    std::memcpy(dst, src, static_cast<size_t>(row_bytes));
  }
}

// The 54-byte header; colours_used as given.
void PutHeader(uint8_t* b, int32_t w, int32_t h, int32_t bits, int32_t xres, int32_t yres, uint32_t colours_used) {
  int32_t entries = PaletteEntries(bits);
  uint32_t offset = kBmpHeader + 4 * entries;
  // Clearing first leaves the compression and image size fields at 0, which for BMP means
  // uncompressed rows. The positive height stored below marks the rows as bottom-up.
  std::memset(b, 0, kBmpHeader);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b + 2, static_cast<uint32_t>(offset + h * BmpRowBytes(w, bits)));
  Put32(b + 10, offset);
  Put32(b + 14, 40);
  Put32(b + 18, static_cast<uint32_t>(w));
  Put32(b + 22, static_cast<uint32_t>(h));
  Put16(b + 26, 1);
  Put16(b + 28, static_cast<uint32_t>(bits));
  Put32(b + 38, static_cast<uint32_t>(PelsPerMetre(xres)));
  Put32(b + 42, static_cast<uint32_t>(PelsPerMetre(yres)));
  // In a BMP, 0 here stands for the full palette of the depth. WriteRecordBmp passes 0, while
  // BuildBmpHeader passes the actual count.
  Put32(b + 46, colours_used);
}

// The record writers' palette: 1 bit entry 0 white and entry 1 black (the
// record's 1 = black); gray ramps 17 i and i.
void PutRecordPalette(uint8_t* p, int32_t bits) {
  int32_t entries = PaletteEntries(bits);
  for (int32_t i = 0; i < entries; ++i) {
    // A step of 17 spreads the 16 grays over the full range, since 15 x 17 = 255.
    uint8_t v = bits == 1 ? (i == 0 ? 255 : 0) : bits == 4 ? static_cast<uint8_t>(17 * i) : static_cast<uint8_t>(i);
    p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = v;
    p[4 * i + 3] = 0;
  }
}

// Repeats after partial writes until the whole size is out; a result of 0 from write counts as
// failure, so the loop cannot spin.
int32_t WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// A BMP's header, checked against its data: an uncompressed bottom-up BMP of
// 1, 4, 8 or 24 bits whose rows lie inside the data. The palette is the
// 2^bits entries that end where the pixel data begins, whatever the
// colours-used field says; when a BMP keeps fewer entries than that between
// its headers and its pixels, the entries it keeps (right after the
// information header) serve and an index beyond them reads as black.
struct BmpLayout {
  int32_t width, height, bits;
  uint32_t offset;
  uint64_t stride;
  int32_t x_pels;
  uint32_t palette_at;       // offset of palette entry 0
  uint32_t palette_entries;  // entries present
};

// The fields of l may be used after a true result alone: the palette fields are filled in before
// the last check, so a refusal can leave l half set.
bool ReadBmpLayout(const uint8_t* data, size_t size, BmpLayout* l) {
  if (!IsBmp(data, size) || size < kBmpHeader) return false;
  uint32_t info = Get32(data + 14);
  // The size check above guarantees at least 54 bytes, so size - 14 cannot wrap.
  if (info < 40 || info > size - 14) return false;
  int32_t w = static_cast<int32_t>(Get32(data + 18));
  int32_t h = static_cast<int32_t>(Get32(data + 22));
  int32_t bits = Get16(data + 28);
  // The limit keeps both sizes within the int16_t values that DecompressColorImage stores in the
  // record. A negative height, which marks a top-down BMP, is refused here as well.
  if (w <= 0 || h <= 0 || w > 32767 || h > 32767) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  if (Get32(data + 30) != 0) return false;  // compressed
  uint32_t offset = Get32(data + 10);
  const uint64_t headers = 14 + uint64_t{info};
  // Must come before the subtraction below, which is unsigned and would wrap for an offset inside
  // the headers.
  if (offset < headers || offset > size) return false;
  uint64_t palette = bits == 24 ? 0 : (uint64_t{1} << bits) * 4;
  // With 8 bits, a 40-byte information header and pixels at 1078, the gap is 1024 bytes and holds
  // the full palette. With pixels at 118 the gap is 64 bytes, so palette_at is 54 and 16 entries
  // are present.
  if (offset - headers >= palette) {
    l->palette_at = static_cast<uint32_t>(offset - palette);
    l->palette_entries = static_cast<uint32_t>(palette / 4);
  } else {
    l->palette_at = static_cast<uint32_t>(headers);
    l->palette_entries = static_cast<uint32_t>((offset - headers) / 4);
  }
  uint64_t stride = static_cast<uint64_t>((int64_t{w} * bits + 31) / 32) * 4;
  // Computed in 64 bits. The last row has to be present with its padding too.
  if (uint64_t{offset} + stride * static_cast<uint64_t>(h) > size) return false;
  l->width = w;
  l->height = h;
  l->bits = bits;
  l->offset = offset;
  l->stride = stride;
  l->x_pels = static_cast<int32_t>(Get32(data + 38));
  return true;
}

// On success the caller owns the buffer and must free it. size is the count really read: a read
// error or early end stops the loop and still returns 0, with less data. The descriptor's position
// is left at the end of the file, because pread does not move it.
int32_t ReadWholeFile(int fd, uint8_t** data, size_t* size) {
  off_t length = ::lseek(fd, 0, SEEK_END);
  // lseek fails on descriptors without a position, such as pipes. The upper limit keeps the length
  // plus the 32,000 spare bytes within INT32_MAX.
  if (length < 0 || length > INT32_MAX - 32000) return -106;
  auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 32000));
  if (!buffer) return -106;
  size_t done = 0;
  while (done < static_cast<size_t>(length)) {
    ssize_t n = ::pread(fd, buffer + done, static_cast<size_t>(length) - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  *data = buffer;
  *size = done;
  return 0;
}

// The shared algorithm of the two record writers.
struct BmpWriterTexts {
  const char* block_error;       // a failed block write (8 bits)
  const char* block_error_other; // a failed block write (4 and 24 bits)
  const char* final_error;
};

// Lays header, palette and rows end to end in one buffer and writes it out in 8,192-byte blocks as
// it fills. The descriptor stays open for the caller, and the record must already have passed the
// caller's size and depth checks.
int32_t WriteRecordBmp(int fd, const ImageRecord* record, const BmpWriterTexts& texts) {
  const int32_t w = record->width, h = record->height, bits = record->bits;
  const int64_t stride = BmpRowBytes(w, bits);
  const int64_t row_bytes = RecordRowBytes(w, bits);
  // The output is assembled in blocks of 8,192 bytes; a row longer than
  // that gets a buffer with room for it.
  const size_t room = static_cast<size_t>(8192 + std::max<int64_t>(8192, stride + kBmpMaxHeader));
  // Zeroed memory matters because PutBmpRow leaves the pad bytes alone; they reach the file as
  // they stand here.
  auto* buffer = static_cast<uint8_t*>(std::calloc(room, 1));
  if (!buffer) return -106;
  PutHeader(buffer, w, h, bits, record->resolution, record->resolution, 0);
  PutRecordPalette(buffer + kBmpHeader, bits);
  size_t pos = kBmpHeader + 4 * PaletteEntries(bits);
  const uint8_t* rows = ImageRecordRowsConst(record);
  const char* block_error = bits == 8 ? texts.block_error : texts.block_error_other;
  // The record's rows run from the top and the BMP's from the bottom, so the last record row goes
  // out first.
  for (int32_t y = h - 1; y >= 0; --y) {
    PutBmpRow(buffer + pos, rows + y * row_bytes, w, bits, row_bytes);
    pos += static_cast<size_t>(stride);
    // Leaves pos at 8,192 or less before the next row, which is why room for one more stride is
    // enough. For 8 bits and a width of 2550 the stride is 2552: pos goes 1078, 3630, 6182, 8734,
    // then one block is written and 542 bytes remain.
    while (pos > 8192) {
      if (WriteAll(fd, buffer, 8192) != 0) {
        if (LogLevel() >= 1) LogMessage(block_error);
        std::free(buffer);
        return -233;
      }
      std::memmove(buffer, buffer + 8192, pos - 8192);
      // Clears what the moved bytes left behind, or old pixels would appear in the padding of
      // later rows.
      std::memset(buffer + (pos - 8192), 0, room - (pos - 8192));
      pos -= 8192;
    }
  }
  // At least one byte is left here, because the loop above runs only while pos exceeds 8,192; a
  // small image is written entirely by this call.
  if (WriteAll(fd, buffer, pos) != 0) {
    if (LogLevel() >= 1) LogMessage(texts.final_error);
    std::free(buffer);
    return -233;
  }
  std::free(buffer);
  return 1;
}

bool RecordUsable(const ImageRecord* record) { return record && record->width > 0 && record->height > 0; }

}  // namespace

int32_t BmpResolutionFromPelsPerMetre(int32_t pels_per_metre) {
  // 7874 x 100 / 3937 gives 200 again, but both directions cut, so 96 dpi is stored as 3779 and
  // comes back as 95. Zero and small negative values fall below 20 and give 200.
  int32_t dpi = static_cast<int16_t>(static_cast<int64_t>(pels_per_metre) * 100 / 3937);
  return dpi < 20 ? 200 : dpi;
}

int32_t IdentifyImageData(const uint8_t* data, size_t size, ImageIdentity* id) {
  if (!data || !id) return -1;
  if (IsBmp(data, size)) {
    // The last field read is the 16-bit depth at offset 28, so 30 bytes are enough; the rows need
    // not be present. Width and height are taken as stored, without the checks of ReadBmpLayout.
    if (size < 30) return -1;
    id->width = static_cast<int32_t>(Get32(data + 18));
    id->height = static_cast<int32_t>(Get32(data + 22));
    switch (Get16(data + 28)) {
      case 1: id->format = kFormatBmp1; break;
      case 4: id->format = kFormatBmp4; break;
      case 8: id->format = kFormatBmp8; break;
      case 24: id->format = kFormatBmp24; break;
      default: break;
    }
    return 0;
  }
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    int32_t w, h, bits, needed, res;
    if (JpegReadInfo(data, std::min(size, kIdentifyJpegLimit), &w, &h, &bits, &needed, &res) != 0) return -1;
    id->width = w;
    id->height = h;
    id->x_resolution = id->y_resolution = res;
    if (bits == 8) {
      id->format = kFormatJpegGray;
    } else if (bits == 24) {
      id->format = kFormatJpegColour;
    } else {
      // The size and resolution are already set, but the format keeps the caller's value; the 1 is
      // how IdentifyImage knows that this was a JPEG.
      return 1;
    }
    return 0;
  }
  return -1;
}

int32_t IdentifyImageFile(int fd, ImageIdentity* id) {
  uint8_t* data = nullptr;
  size_t size = 0;
  if (ReadWholeFile(fd, &data, &size) != 0) return -106;
  int32_t result = IdentifyImageData(data, size, id);
  std::free(data);
  return result;
}

// The decoder's current mode is the starting format, so an image of a depth without a code writes
// the same mode back. A negative result returns before the decoder is changed.
int32_t IdentifyImage(int32_t fd, BilevelDecoder* decoder) {
  if (!decoder) return -1;
  ImageIdentity id{};
  id.format = decoder->mode;
  int32_t result;
  if (fd == -1) {
    if (decoder->source == 0) return -1;
    size_t limit = decoder->compressedSize ? decoder->compressedSize : kIdentifyJpegLimit;
    result = IdentifyImageData(reinterpret_cast<const uint8_t*>(decoder->source), limit, &id);
  } else {
    result = IdentifyImageFile(fd, &id);
  }
  if (result < 0) return result;
  decoder->width = static_cast<uint32_t>(id.width);
  decoder->height = static_cast<uint32_t>(id.height);
  decoder->mode = id.format;
  // A JPEG of another depth has no format code of its own, hence the test of result. A BMP that
  // gets one of the BMP codes leaves the decoder's resolutions untouched.
  if (id.format == kFormatJpegGray || id.format == kFormatJpegColour || result == 1) {
    decoder->sourceXResolution = static_cast<uint32_t>(id.x_resolution);
    decoder->sourceYResolution = static_cast<uint32_t>(id.y_resolution);
  }
  return result;
}

int32_t GetMemImageInfo(const uint8_t* data, size_t size, int32_t* width, int32_t* height, int32_t* bits,
                        int32_t* needed, int32_t* resolution) {
  if (data && IsBmp(data, size)) {
    // The depth reported is that of the decoded record, not of the file: a 1-bit BMP of 100 x 50
    // also gives 24 bits and 100 x 50 x 3 + 8 = 15,008 bytes. On -104 none of the outputs is
    // written.
    BmpLayout l;
    if (!ReadBmpLayout(data, size, &l)) return -104;
    *width = l.width;
    *height = l.height;
    *bits = 24;
    *needed = static_cast<int32_t>(int64_t{l.width} * l.height * 3 + 8);
    return 0;
  }
  if (!data) return -232;
  return JpegReadInfo(data, size, width, height, bits, needed, resolution);
}

// Expands palette indexes or copies colour pixels into packed red, green, blue rows, top row
// first. For a BMP, needed is set before the room is checked, so after -624 the caller knows what
// size to provide; the destination is untouched at that point.
int32_t DecompressColorImage(const uint8_t* data, size_t size, ImageRecord* destination, int32_t* needed,
                             size_t room) {
  if (!data || !destination || !needed) return -104;
  if (!IsBmp(data, size)) return JpegDecompressMemory(data, size, destination, needed, room);
  BmpLayout l;
  if (!ReadBmpLayout(data, size, &l)) return -104;
  uint64_t bytes = uint64_t(l.width) * l.height * 3 + 8;
  *needed = static_cast<int32_t>(bytes);
  if (bytes > room) return -624;
  destination->width = static_cast<int16_t>(l.width);
  destination->height = static_cast<int16_t>(l.height);
  destination->bits = 24;
  destination->resolution = static_cast<int16_t>(BmpResolutionFromPelsPerMetre(l.x_pels));
  static const uint8_t kBlack[4] = {0, 0, 0, 0};
  const uint8_t* palette = data + l.palette_at;
  // Guards short palettes: with 16 entries present, index 20 takes kBlack instead of reading on
  // into the pixel data.
  auto entry = [&](uint32_t i) { return i < l.palette_entries ? palette + 4 * i : kBlack; };
  uint8_t* out = ImageRecordRows(destination);
  for (int32_t y = 0; y < l.height; ++y) {
    // Output row 0 is the last row in the file. ReadBmpLayout has checked that the rows lie within
    // the data.
    const uint8_t* src = data + l.offset + static_cast<uint64_t>(l.height - 1 - y) * l.stride;
    uint8_t* o = out + static_cast<uint64_t>(y) * l.width * 3;
    for (int32_t x = 0; x < l.width; ++x) {
      const uint8_t* c;
      switch (l.bits) {
        // The leftmost pixel is the highest bit: x = 10 is byte 1, shifted right by 5.
        case 1: c = entry((src[x >> 3] >> (7 - (x & 7))) & 1); break;
        // Two pixels share a byte, the even x in the high nibble.
        case 4: c = entry((x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4)); break;
        case 8: c = entry(src[x]); break;
        default: c = src + 3 * x; break;
      }
      // Palette entries and 24-bit pixels both hold blue first, so one swap serves every depth.
      o[3 * x] = c[2];
      o[3 * x + 1] = c[1];
      o[3 * x + 2] = c[0];
    }
  }
  return 0;
}

int32_t BuildBmpHeader(int32_t width, int32_t height, int32_t bits, int32_t x_resolution, int32_t y_resolution,
                       uint8_t* buffer) {
  // Refused before buffer is touched, so a result of 0 leaves it unchanged.
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;
  int32_t entries = PaletteEntries(bits);
  PutHeader(buffer, width, height, bits, x_resolution, y_resolution, static_cast<uint32_t>(entries));
  uint8_t* p = buffer + kBmpHeader;
  for (int32_t i = 0; i < entries; ++i) {
    // For 1 bit this is the reverse of PutRecordPalette, so the two must not be merged: a 1-bit
    // record written under this palette would come out inverted. For 4 and 8 bits they agree.
    uint8_t v = bits == 1 ? (i == 0 ? 0 : 255) : bits == 4 ? static_cast<uint8_t>(17 * i) : static_cast<uint8_t>(i);
    p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = v;
    p[4 * i + 3] = 0;
  }
  return static_cast<int32_t>(kBmpHeader + 4 * entries);
}

// The bitmap and the name are checked before the open, because O_TRUNC would empty an existing
// file even for a call that is then refused.
int32_t WriteBmpFile(const void* dib, const char* name, int32_t resolution, size_t dib_bytes) {
  DibGeometry g;
  if (!DibReadGeometry(dib, dib_bytes, &g)) return -104;
  if (!name || !*name || IsMemoryName(name)) return -105;
  uint8_t header[4096];
  int32_t offset = BuildBmpHeader(g.width, g.height, g.bits, resolution, resolution, header);
  if (offset == 0) return -104;
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -105;
  if (WriteAll(fd, header, static_cast<size_t>(offset)) != 0) {
    ::close(fd);
    return -222;
  }
  // The geometry keeps the bitmap under 2 GB, but a bitmap with a short
  // colour table gets a longer header here: count in 64 bits.
  const int64_t written = int64_t{offset} + static_cast<int64_t>(g.pixel_bytes);
  // The result doubles as byte count and error code, so a count beyond INT32_MAX is capped rather
  // than turned negative.
  int32_t result = written > INT32_MAX ? INT32_MAX : static_cast<int32_t>(written);
  if (WriteAll(fd, DibBits(dib), static_cast<size_t>(g.pixel_bytes)) != 0) result = -222;
  // Some file systems report a failed write as late as close, so a failure here replaces the byte
  // count.
  if (::close(fd) != 0) result = -222;
  return result;
}

int32_t funcCompressImageBMP(const char* name, const ImageRecord* record, int32_t) {
  static const BmpWriterTexts texts{"Disk Write Error 1 in funcCompressImageBMP",
                                    "Disk Write Error 1 in funcCompressImageBMP",
                                    "Disk Write Error 2 in funcCompressImageBMP"};
  if (!name || !*name || IsMemoryName(name)) return -105;
  if (!RecordUsable(record)) return -555;
  int32_t bits = record->bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return -555;
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -105;
  int32_t result = WriteRecordBmp(fd, record, texts);
  // A failed close replaces a success alone; an earlier -106 or -233 is kept as the more exact
  // reason.
  if (::close(fd) != 0 && result == 1) {
    if (LogLevel() >= 1) LogMessage(texts.final_error);
    result = -233;
  }
  return result;
}

int32_t funcWriteBMPImage(int fd, const ImageRecord* record) {
  static const BmpWriterTexts texts{"Disk Write Error 1 in funcWriteBMPImage",
                                    "Disk Write Error 2 in funcWriteBMPImage",
                                    "Disk Write Error 3 in funcWriteBMPImage"};
  if (!RecordUsable(record)) return -555;
  int32_t bits = record->bits;
  if (bits != 4 && bits != 8 && bits != 24) return -555;
  // The descriptor may stand elsewhere, for instance at the end after IdentifyImageFile. A
  // descriptor that cannot seek is reported as a write failure.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    if (LogLevel() >= 1) LogMessage(texts.final_error);
    return -233;
  }
  return WriteRecordBmp(fd, record, texts);
}

// The result 1 is no error: it tells the caller that the name is an ordinary file name and the
// image still has to be written there. The caller's memory must have room for the result, since
// the BMP path has no size to check against; it needs the header plus height x padded row bytes.
int32_t ImageToMemory(const char* name, const ImageRecord* record, int32_t format, int32_t quality) {
  uintptr_t where = 0;
  MemoryNameKind memory = ParseMemoryName(name, &where);
  if (memory == MemoryNameKind::kFileName) return 1;
  if (memory == MemoryNameKind::kBadMemory) return -103;
  auto* address = reinterpret_cast<uint8_t*>(where);
  if (!record || (record->bits != 8 && record->bits != 24)) return -552;
  if (format != kDibKindBmp) {
    int32_t size = kJpegRoom;
    return CompressJpegImage(record, address, &size, quality);
  }
  if (!RecordUsable(record)) return -552;
  const int32_t w = record->width, h = record->height, bits = record->bits;
  uint8_t header[4096];
  // Its palette suits records here because 1-bit ones, for which it would be inverted, were
  // refused above.
  int32_t offset = BuildBmpHeader(w, h, bits, record->resolution, record->resolution, header);
  std::memcpy(address, header, static_cast<size_t>(offset));
  const int64_t stride = BmpRowBytes(w, bits);
  const int64_t row_bytes = RecordRowBytes(w, bits);
  const uint8_t* rows = ImageRecordRowsConst(record);
  for (int32_t y = 0; y < h; ++y) {
    // Rows are read from the top and placed from the bottom: with h = 3, record row 0 goes to slot
    // 2, at the end of the image.
    PutBmpRow(address + offset + (h - 1 - y) * stride, rows + y * row_bytes, w, bits, row_bytes);
  }
  return 0;
}

int32_t WriteImageToFile(int fd, int32_t format, const ImageRecord* record) {
  if (format == kDibKindBmp) return funcWriteBMPImage(fd, record);
  // The encoder takes 8- and 24-bit records only, as ImageToMemory does.
  if (!record || (record->bits != 8 && record->bits != 24)) return -552;
  auto* buffer = static_cast<uint8_t*>(std::malloc(kJpegRoom));
  if (!buffer) return -106;
  // Passed in as the buffer's room and, after success, holds the length of the JPEG to write.
  int32_t size = kJpegRoom;
  int32_t result = CompressJpegImage(record, buffer, &size, funcQV810GetParam(110));
  if (result == 0) {
    // Written at the descriptor's current position; unlike the BMP path, this one does not go back
    // to the start of the file first.
    if (WriteAll(fd, buffer, static_cast<size_t>(size)) != 0) result = -233;
  }
  std::free(buffer);
  return result;
}

}  // namespace vexa
