// Test helpers of the optical reader: bitmaps drawn by hand, image records
// made from them, and TIFF files whose G4 strip libtiff encoded.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vexa::ocrtest {

// A 1-bit image, 1 = black, leftmost pixel in bit 7, rows unpadded.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rows;
  Bitmap() = default;
  Bitmap(int w, int h) : width(w), height(h), rows(static_cast<size_t>((w + 7) / 8) * h, 0) {}
  int RowBytes() const { return (width + 7) / 8; }
  void Set(int x, int y) { rows[static_cast<size_t>(y) * RowBytes() + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
  bool Get(int x, int y) const { return rows[static_cast<size_t>(y) * RowBytes() + x / 8] & (0x80 >> (x & 7)); }
  void Fill(int x0, int y0, int x1, int y1) {  // inclusive
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Set(x, y);
  }
};

// The record bytes (8-byte header then rows).
inline std::vector<uint8_t> ToRecord(const Bitmap& b, int dpi) {
  std::vector<uint8_t> r(8 + b.rows.size());
  const int16_t f[4] = {static_cast<int16_t>(b.width), static_cast<int16_t>(b.height), 1, static_cast<int16_t>(dpi)};
  std::memcpy(r.data(), f, 8);
  if (!b.rows.empty()) std::memcpy(r.data() + 8, b.rows.data(), b.rows.size());
  return r;
}

inline std::string TempPath(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/vexa-ocr-test-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

// Writes b with libtiff as one G4 strip, min-is-white, with resolution tags.
inline bool WriteG4Tiff(const std::string& path, const Bitmap& b, int x_dpi, int y_dpi) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(b.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(b.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(b.height));
  TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(x_dpi));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(y_dpi));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<uint8_t> row(static_cast<size_t>(b.RowBytes()));
  bool ok = true;
  for (int y = 0; y < b.height && ok; ++y) {
    std::memcpy(row.data(), b.rows.data() + static_cast<size_t>(y) * b.RowBytes(), row.size());
    ok = TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) == 1;
  }
  TIFFClose(t);
  return ok;
}

// The same image as a file image in memory with its directory first (as the
// system's own TIFFs have it): the header, the IFD at byte 8, the two
// resolution rationals, then the strip libtiff encoded.
inline std::vector<uint8_t> DirectoryFirstCopy(const std::string& libtiff_file) {
  std::vector<uint8_t> out;
  TIFF* t = TIFFOpen(libtiff_file.c_str(), "r");
  if (!t) return out;
  uint32_t w = 0, h = 0;
  float xr = 0, yr = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr);
  const tmsize_t n = TIFFRawStripSize(t, 0);
  std::vector<uint8_t> strip(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) TIFFReadRawStrip(t, 0, strip.data(), n);
  TIFFClose(t);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const uint16_t entries = 11;
  const uint32_t ifd_end = 8 + 2 + entries * 12 + 4;
  const uint32_t rational_x = ifd_end, rational_y = ifd_end + 8, strip_at = ifd_end + 16;
  const Entry e[entries] = {
      {256, 4, 1, w},          {257, 4, 1, h},          {258, 3, 1, 1},          {259, 3, 1, 4},
      {262, 3, 1, 0},          {273, 4, 1, strip_at},   {277, 3, 1, 1},          {278, 4, 1, h},
      {279, 4, 1, static_cast<uint32_t>(strip.size())}, {282, 5, 1, rational_x}, {283, 5, 1, rational_y},
  };
  auto put16 = [&](uint16_t v) { out.push_back(v & 0xFF), out.push_back(v >> 8); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  out = {'I', 'I', 42, 0};
  put32(8);
  put16(entries);
  for (const Entry& x : e) put16(x.tag), put16(x.type), put32(x.count), put32(x.value);
  put32(0);
  put32(static_cast<uint32_t>(xr)), put32(1), put32(static_cast<uint32_t>(yr)), put32(1);
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

}  // namespace vexa::ocrtest
