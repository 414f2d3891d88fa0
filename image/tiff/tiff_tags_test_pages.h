// Fixtures of the tag-tool tests: pages written by libtiff in either byte
// order, pages of the system's own writer, and the outside tools' views of a
// file (tiffinfo's warnings, tiffdump's entries).
#pragma once

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/params.h"
#include "image/tiff/tiff_test_util.h"
#include "image/tiff/tiff_writer.h"

namespace vexa::tifftest {

// One page for libtiff to write.
struct LibtiffPage {
  Bitmap bitmap;
  int dpi = 200;
  std::string description;  // ImageDescription when not empty
  bool many_tags = false;   // 25 entries: the texts of the drop list and more
  int bits = 1;             // 8: an uncompressed gray page
};

// Writes the pages as single-strip G4 pages (WhiteIsZero), "wl" or "wb".
inline bool WriteLibtiffFile(const std::string& path, const std::vector<LibtiffPage>& pages, bool big_endian) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), big_endian ? "wb" : "wl");
  if (!tif) return false;
  bool ok = true;
  for (const LibtiffPage& p : pages) {
    const Bitmap& b = p.bitmap;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(b.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(b.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(p.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(p.bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 static_cast<uint16_t>(p.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(b.height));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(p.dpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(p.dpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(RESUNIT_INCH));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
    if (!p.description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
    if (p.many_tags) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(0));
      TIFFSetField(tif, TIFFTAG_FILLORDER, static_cast<uint16_t>(FILLORDER_MSB2LSB));
      TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT));
      TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "document name of the page");
      TIFFSetField(tif, TIFFTAG_MAKE, "maker of the test scanner");
      TIFFSetField(tif, TIFFTAG_MODEL, "model of the test scanner");
      TIFFSetField(tif, TIFFTAG_SOFTWARE, "software that wrote the page");
      TIFFSetField(tif, TIFFTAG_DATETIME, "2031:01:02 23:59:58");
      TIFFSetField(tif, TIFFTAG_ARTIST, "artist of the test page");
      TIFFSetField(tif, TIFFTAG_HOSTCOMPUTER, "host computer of the test");
      TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, static_cast<uint32_t>(0));
      if (p.description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "description of the page");
    }
    const int row_bytes = p.bits == 1 ? b.RowBytes() : b.width;
    std::vector<uint8_t> row(static_cast<size_t>(row_bytes));
    for (int y = 0; y < b.height && ok; ++y) {
      if (p.bits == 1) {
        std::copy(b.rows.begin() + static_cast<long>(y) * row_bytes,
                  b.rows.begin() + static_cast<long>(y + 1) * row_bytes, row.begin());
      } else {
        for (int x = 0; x < b.width; ++x) row[x] = static_cast<uint8_t>(x * 7 + y);
      }
      ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return ok;
}

// A page of the system's writer with parameter 105 at micr_tag_mode (0: the
// 19-entry header with the code-line tag, 1: the 18-entry header).
inline bool WriteOwnFile(const std::string& path, const Bitmap& bitmap, int32_t micr_tag_mode) {
  const int32_t saved = funcQV810GetParam(105);
  if (funcQV810SetParam(105, micr_tag_mode) != 0) return false;
  std::vector<uint8_t> record = ToRecord(bitmap, 200);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int32_t result = fd >= 0 ? funcCompressImageBitonal(fd, 0, reinterpret_cast<ImageRecord*>(record.data())) : 0;
  if (fd >= 0) close(fd);
  funcQV810SetParam(105, saved);
  return result == 1;
}

// The warning and error lines of tiffinfo, and whether it exited 0.
struct ToolView {
  bool ok = false;
  std::vector<std::string> problems;
};

inline ToolView TiffinfoProblems(const std::string& path) {
  ToolView view;
  std::string out;
  view.ok = Run("tiffinfo '" + path + "'", &out);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("Warning") != std::string::npos || line.find("Error") != std::string::npos ||
        line.find("warning") != std::string::npos || line.find("error") != std::string::npos)
      view.problems.push_back(line);
  return view;
}

// The warnings tiffinfo gives for every file of the system's 512-byte header:
// the private code-line tag, T4Options on a Group 4 page, and the Software
// text that fills its 78 bytes without a terminating zero.
inline bool TemplateWarning(const std::string& line) {
  return line.find("34604") != std::string::npos || line.find("292") != std::string::npos ||
         line.find("T4Options") != std::string::npos || line.find("Group3Options") != std::string::npos ||
         line.find("Software") != std::string::npos || line.find("ASCII value") != std::string::npos;
}

// One entry as tiffdump lists it.
struct DumpEntry {
  uint32_t tag = 0;
  std::string type;
  uint32_t count = 0;
  std::string value;
};

// The entries of the first directory tiffdump lists, by tag.
inline std::map<uint32_t, DumpEntry> TiffdumpEntries(const std::string& path, std::string* header = nullptr) {
  std::map<uint32_t, DumpEntry> entries;
  std::string out;
  if (!Run("tiffdump '" + path + "'", &out)) return entries;
  std::istringstream lines(out);
  int directories = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Magic:", 0) == 0 && header) *header = line;
    if (line.rfind("Directory", 0) == 0 && ++directories > 1) break;
    // "ImageWidth (256) SHORT (3) 1<1600>"
    const size_t open_tag = line.find(" (");
    const size_t close_tag = line.find(") ", open_tag == std::string::npos ? 0 : open_tag);
    if (open_tag == std::string::npos || close_tag == std::string::npos) continue;
    DumpEntry e;
    try {
      // "34604 (0x872c) ASCII (2) 0<>" for a tag libtiff does not name.
      const bool numbered = line[0] >= '0' && line[0] <= '9';
      e.tag = static_cast<uint32_t>(
          std::stoul(numbered ? line.substr(0, open_tag) : line.substr(open_tag + 2, close_tag - open_tag - 2)));
    } catch (...) {
      continue;
    }
    std::istringstream rest(line.substr(close_tag + 2));
    std::string type_number;
    rest >> e.type >> type_number;
    std::string count_value;
    std::getline(rest, count_value);
    const size_t lt = count_value.find('<');
    if (lt == std::string::npos) continue;
    try {
      e.count = static_cast<uint32_t>(std::stoul(count_value.substr(0, lt)));
    } catch (...) {
      continue;
    }
    e.value = count_value.substr(lt);
    entries[e.tag] = e;
  }
  return entries;
}

}  // namespace vexa::tifftest
