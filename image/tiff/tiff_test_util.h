// Test helpers for the TIFF tests: temporary folders, fixtures made with
// netpbm and libtiff's tools, and libtiff as the outside reader.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vexa::tifftest {

// A fresh folder under the test's temporary folder, removed at destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A 1-bit image: rows of (width + 7) / 8 bytes, leftmost pixel in bit 7,
// 1 = black, pad bits 0.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rows;
  int RowBytes() const { return (width + 7) / 8; }
};

// A deterministic test page with runs of many lengths, an all-white and an
// all-black row, and a black last column.
Bitmap TestPage(int width, int height, uint32_t seed = 1);

// The record bytes (8-byte header then rows) of bitmap at dpi.
std::vector<uint8_t> ToRecord(const Bitmap& bitmap, int dpi);

// Runs a shell command line; true when it exits 0. Output goes to out when
// given.
bool Run(const std::string& command, std::string* out = nullptr);

// Writes bitmap as a min-is-white single-strip TIFF with pnmtotiff, then
// rewrites it with tiffcp and the given arguments (for example "-c g4 -L").
// Returns the path, or "" when a tool failed.
std::string MakeTiffFixture(const TempFolder& folder, const std::string& name, const Bitmap& bitmap,
                            const std::string& tiffcp_args);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Decodes page 1 of a 1-bit TIFF with libtiff into rows as stored (for
// WhiteIsZero 1 = black). False when libtiff refuses it.
bool LibtiffReadBitmap(const std::string& path, Bitmap* out, std::string* error = nullptr);


inline TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexa-tiff-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  path_ = made ? made : "";
}

inline TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

inline Bitmap TestPage(int width, int height, uint32_t seed) {
  Bitmap b;
  b.width = width;
  b.height = height;
  b.rows.assign(static_cast<size_t>(b.RowBytes()) * height, 0);
  uint32_t s = seed * 2654435761u + 1;
  auto next = [&s]() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  for (int y = 0; y < height; ++y) {
    uint8_t* row = b.rows.data() + static_cast<size_t>(y) * b.RowBytes();
    if (y == 1) continue;  // all white
    const bool all_black = (y == 2);
    int x = 0;
    bool black = (next() & 1) != 0;
    while (x < width) {
      int run = static_cast<int>(next() % ((y % 7 == 3) ? 2600 : 40)) + 1;
      for (int i = 0; i < run && x < width; ++i, ++x)
        if (black || all_black) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      black = !black;
    }
    row[(width - 1) / 8] |= static_cast<uint8_t>(0x80 >> ((width - 1) % 8));
  }
  return b;
}

inline std::vector<uint8_t> ToRecord(const Bitmap& bitmap, int dpi) {
  std::vector<uint8_t> r(8 + bitmap.rows.size());
  auto put = [&r](int at, int v) {
    r[at] = static_cast<uint8_t>(v);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put(0, bitmap.width);
  put(2, bitmap.height);
  put(4, 1);
  put(6, dpi);
  std::copy(bitmap.rows.begin(), bitmap.rows.end(), r.begin() + 8);
  return r;
}

inline bool Run(const std::string& command, std::string* out) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return false;
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  if (out) *out = text;
  return status == 0;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string MakeTiffFixture(const TempFolder& folder, const std::string& name, const Bitmap& bitmap,
                                   const std::string& tiffcp_args) {
  const std::string pbm = folder.Path(name + ".pbm");
  std::vector<uint8_t> bytes;
  const std::string head = "P4\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
  bytes.assign(head.begin(), head.end());
  bytes.insert(bytes.end(), bitmap.rows.begin(), bitmap.rows.end());
  WriteFileBytes(pbm, bytes);
  const std::string plain = folder.Path(name + ".plain.tif");
  const std::string out = folder.Path(name + ".tif");
  // One strip unless the tiffcp arguments ask for others (-r).
  if (!Run("pnmtotiff -miniswhite '" + pbm + "' > '" + plain + "'")) return "";
  if (!Run("tiffcp -r " + std::to_string(bitmap.height) + " " + tiffcp_args + " '" + plain + "' '" + out + "'"))
    return "";
  return out;
}

inline bool LibtiffReadBitmap(const std::string& path, Bitmap* out, std::string* error) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    if (error) *error = "TIFFOpen failed";
    return false;
  }
  uint32_t w = 0, h = 0;
  uint16_t bps = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  if (bps != 1) {
    TIFFClose(tif);
    if (error) *error = "not 1-bit";
    return false;
  }
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->rows.assign(static_cast<size_t>(out->RowBytes()) * h, 0);
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; ++y)
    ok = TIFFReadScanline(tif, out->rows.data() + static_cast<size_t>(y) * out->RowBytes(), y, 0) >= 0;
  TIFFClose(tif);
  if (!ok && error) *error = "TIFFReadScanline failed";
  return ok;
}

// A TIFF built byte by byte, in either order, for inputs no tool writes.
class TiffBytes {
 public:
  explicit TiffBytes(bool big_endian = false) : big_(big_endian) {
    bytes_ = {static_cast<uint8_t>(big_ ? 'M' : 'I'), static_cast<uint8_t>(big_ ? 'M' : 'I'), 0, 0, 0, 0, 0, 0};
    Put16(2, 42);
    Put32(4, 8);
  }
  void Put16(size_t at, uint32_t v) {
    Grow(at + 2);
    bytes_[at + (big_ ? 1 : 0)] = static_cast<uint8_t>(v);
    bytes_[at + (big_ ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
  }
  void Put32(size_t at, uint32_t v) {
    Grow(at + 4);
    for (int i = 0; i < 4; ++i) bytes_[at + (big_ ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  // Writes an IFD at `at`: entries {tag, type, count, value}, SHORT values
  // left-aligned, then the next-IFD offset.
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  void Ifd(size_t at, const std::vector<E>& entries, uint32_t next = 0) {
    Put16(at, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      const size_t e = at + 2 + 12 * i;
      Put16(e, entries[i].tag);
      Put16(e + 2, entries[i].type);
      Put32(e + 4, entries[i].count);
      if (entries[i].type == 3 && entries[i].count == 1) {
        Put16(e + 8, entries[i].value);
        Put16(e + 10, 0);
      } else {
        Put32(e + 8, entries[i].value);
      }
    }
    Put32(at + 2 + 12 * entries.size(), next);
  }
  void Grow(size_t n) {
    if (bytes_.size() < n) bytes_.resize(n, 0);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  bool big_;
  std::vector<uint8_t> bytes_;
};

}  // namespace vexa::tifftest
