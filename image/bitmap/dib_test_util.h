// Helpers shared by the image tests: temporary folders, whole files, outside
// tools (ImageMagick, djpeg) run on files the tests write, netpbm parsing and
// records made in memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tiffio.h>

#include "core/params.h"
#include "image/bitmap/dib.h"
#include "platform/globalmem.h"
#include "platform/testing/test_env.h"
#include "vexa/types.h"

namespace vexa::dibtest {

// A folder of the test's own, removed at the end (the shared one of the
// test environment).
using TempDir = testing_env::TempDir;

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command (built by the test from its own names) and returns
// its standard output.
inline std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A PGM (P5) or PPM (P6) image.
struct Netpbm {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
};

inline Netpbm ParseNetpbm(const std::vector<uint8_t>& data) {
  Netpbm img;
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < data.size()) {
      char c = static_cast<char>(data[pos]);
      if (c == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += c;
        ++pos;
      }
    }
    return t;
  };
  std::string magic = token();
  if (magic != "P5" && magic != "P6") return img;
  img.channels = magic == "P5" ? 1 : 3;
  img.width = std::atoi(token().c_str());
  img.height = std::atoi(token().c_str());
  int maxval = std::atoi(token().c_str());
  ++pos;
  if (maxval != 255) return Netpbm{};
  size_t n = static_cast<size_t>(img.width) * img.height * img.channels;
  if (pos + n > data.size()) return Netpbm{};
  img.pixels.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
  return img;
}

// Decodes a file with an outside tool into netpbm: djpeg for JPEG, ImageMagick
// for anything else.
inline Netpbm DecodeWithDjpeg(const std::string& path, bool gray) {
  TempDir dir;
  std::string out = dir.File("out.pnm");
  Run("djpeg " + std::string(gray ? "-grayscale " : "") + "-outfile '" + out + "' '" + path + "' 2>/dev/null");
  return ParseNetpbm(ReadFile(out));
}

inline Netpbm DecodeWithMagick(const std::string& path, bool gray) {
  TempDir dir;
  std::string out = dir.File(gray ? "out.pgm" : "out.ppm");
  Run("convert '" + path + "' -depth 8 '" + out + "' 2>/dev/null");
  return ParseNetpbm(ReadFile(out));
}

// ImageMagick's description of a file by format string.
inline std::string Identify(const std::string& path, const std::string& format) {
  return Run("identify -format '" + format + "' '" + path + "' 2>/dev/null");
}

// A 1-bit TIFF page read by libtiff: its size, resolution and rows (1 =
// black, as the G4 files of the system store them with white as zero).
struct TiffPage {
  bool ok = false;
  uint32_t width = 0, height = 0;
  float x_resolution = 0;
  uint16_t compression = 0;
  std::vector<std::vector<uint8_t>> rows;
  bool Black(uint32_t x, uint32_t y) const { return (rows[y][x / 8] >> (7 - x % 8)) & 1; }
};

inline std::string FormatMemory(const void* p) {
  char name[64];
  std::snprintf(name, sizeof name, "MD:%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return name;
}

inline TiffPage ReadTiffWithLibtiff(const std::string& path) {
  TiffPage page;
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return page;
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.x_resolution);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
  page.ok = photometric == PHOTOMETRIC_MINISWHITE;
  for (uint32_t y = 0; y < page.height && page.ok; ++y) {
    if (TIFFReadScanline(tif, row.data(), y) < 0) page.ok = false;
    page.rows.push_back(row);
  }
  TIFFClose(tif);
  return page;
}

// Sets a numeric parameter for the life of the object.
class ParamOverride {
 public:
  ParamOverride(int32_t id, int32_t value) : id_(id), old_(funcQV810GetParam(id)) { funcQV810SetParam(id, value); }
  ~ParamOverride() { funcQV810SetParam(id_, old_); }
  ParamOverride(const ParamOverride&) = delete;
  ParamOverride& operator=(const ParamOverride&) = delete;

 private:
  int32_t id_, old_;
};

// A record in a byte vector, with its rows.
struct Record {
  std::vector<uint8_t> bytes;
  ImageRecord* get() { return reinterpret_cast<ImageRecord*>(bytes.data()); }
  uint8_t* rows() { return bytes.data() + 8; }
};

inline int RowBytes(int width, int bits) {
  switch (bits) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8: return width;
    default: return 3 * width;
  }
}

inline Record MakeRecord(int width, int height, int bits, int dpi, size_t extra = 0) {
  Record r;
  r.bytes.assign(8 + static_cast<size_t>(RowBytes(width, bits)) * height + extra, 0);
  ImageRecord* h = r.get();
  h->width = static_cast<int16_t>(width);
  h->height = static_cast<int16_t>(height);
  h->bits = static_cast<int16_t>(bits);
  h->resolution = static_cast<int16_t>(dpi);
  return r;
}

// A smooth gray test picture, like the tones of a document.
inline Record MakeGray(int width, int height, int dpi) {
  Record r = MakeRecord(width, height, 8, dpi);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      r.rows()[y * width + x] = static_cast<uint8_t>(128 + 100 * std::sin(x / 23.0) * std::cos(y / 17.0));
  return r;
}

inline Record MakeColour(int width, int height, int dpi) {
  Record r = MakeRecord(width, height, 24, dpi);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = r.rows() + 3 * (y * width + x);
      p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x / 19.0));
      p[1] = static_cast<uint8_t>(128 + 100 * std::cos(y / 13.0));
      p[2] = static_cast<uint8_t>((x + y) * 255 / (width + height));
    }
  return r;
}

inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * n / se);
}

// A bitmap block that frees itself.
struct Dib {
  platform::HGLOBAL handle = nullptr;
  uint8_t* p = nullptr;
  Dib(int w, int h, int bits) : handle(CreateDIB(w, h, bits)) {
    if (handle) p = static_cast<uint8_t*>(platform::GlobalLock(handle));
  }
  ~Dib() {
    if (handle) {
      platform::GlobalUnlock(handle);
      platform::GlobalFree(handle);
    }
  }
  size_t size() const { return platform::GlobalSize(handle); }
  DibInfoHeader* header() { return reinterpret_cast<DibInfoHeader*>(p); }
  uint8_t* row(int y) { return DibBits(p) + y * DibStride(DibWidth(p), DibBitCount(p)); }
  // Fills a gray ramp palette for 8 bits (the device libraries' form).
  void GrayPalette() {
    for (int i = 0; i < 256; ++i) p[40 + 4 * i] = p[41 + 4 * i] = p[42 + 4 * i] = static_cast<uint8_t>(i);
  }
};

}  // namespace vexa::dibtest
