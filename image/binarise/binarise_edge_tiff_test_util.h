// Test helper: decodes a one-page bilevel TIFF held in memory with libtiff.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vexa::testing {

// Photometric starts at 99 because 0 means min-is-white, and a missing tag would otherwise pass
// for it.
struct DecodedTiff {
  uint32_t width = 0, height = 0, strip_offset = 0;
  uint16_t compression = 0, photometric = 99;
  std::string software;
  std::vector<uint8_t> rows;  // (width+7)/8 bytes a row, 1 = black
};

namespace internal {
// Borrows the caller's bytes. The position may lie beyond size, which Read treats as the end.
struct MemoryFile {
  const uint8_t* data;
  toff_t size;
  toff_t pos;
};
// Clamps to what is left: at position 590 of 600, a request for 20 bytes returns 10.
inline tsize_t Read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  const toff_t left = f->pos < f->size ? f->size - f->pos : 0;
  const toff_t count = static_cast<toff_t>(n) < left ? static_cast<toff_t>(n) : left;
  std::memcpy(buf, f->data + f->pos, count);
  f->pos += count;
  return static_cast<tsize_t>(count);
}
inline tsize_t Write(thandle_t, tdata_t, tsize_t) { return -1; }
inline toff_t Seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  if (whence == SEEK_SET) f->pos = off;
  else if (whence == SEEK_CUR) f->pos += off;
  else f->pos = f->size + off;
  return f->pos;
}
// Nothing to release, as the MemoryFile lives on the decoder's stack.
inline int Close(thandle_t) { return 0; }
inline toff_t Size(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// Returning 0 declines memory mapping, so libtiff fetches the data through Read and Seek.
inline int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
inline void Unmap(thandle_t, tdata_t, toff_t) {}
}  // namespace internal

// Reads the first page with libtiff; false when libtiff refuses it.
inline bool DecodeTiffWithLibtiff(const uint8_t* data, size_t size, DecodedTiff* d) {
  // These handlers are global to the process and stay off after the call.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  internal::MemoryFile f{data, static_cast<toff_t>(size), 0};
  TIFF* tif = TIFFClientOpen("memory", "r", &f, internal::Read, internal::Write, internal::Seek,
                             internal::Close, internal::Size, internal::Map, internal::Unmap);
  if (tif == nullptr) return false;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d->height);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &d->compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d->photometric);
  // The array and the software string belong to libtiff, so what is needed is copied out before
  // TIFFClose.
  uint64_t* offsets = nullptr;
  if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) && offsets) d->strip_offset = static_cast<uint32_t>(offsets[0]);
  char* software = nullptr;
  if (TIFFGetField(tif, TIFFTAG_SOFTWARE, &software) && software) d->software = software;
  const tmsize_t line = TIFFScanlineSize(tif);
  // Accepts only one bit a pixel: a width of 517 must give 65 bytes. On a mismatch no row is read
  // and the result is false.
  bool ok = line == static_cast<tmsize_t>((d->width + 7) / 8);
  d->rows.assign(static_cast<size_t>(line > 0 ? line : 0) * d->height, 0);
  // Rows are read in order, as G4 codes each one against the row above, and the first failure ends
  // the loop.
  for (uint32_t y = 0; ok && y < d->height; ++y)
    ok = TIFFReadScanline(tif, d->rows.data() + static_cast<size_t>(y) * line, y) == 1;
  TIFFClose(tif);
  return ok;
}

}  // namespace vexa::testing
