// Pages for the image-window tests, written and read by libtiff, and the
// slot state put back between tests.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display_state.h"
#include "image/bitmap/dib_test_util.h"
#include "image/codec/bilevel_test_pages.h"

namespace vexa::displaytest {

using testing_support::Page;

// Frees every slot's page and puts the state back as at start; the host
// stays installed.
inline void ResetDisplayState() {
  DisplayState& st = GetDisplayState();
  for (ImageWindowSlot& s : st.windowSlots) std::free(s.cachedImage);
  const VEXAImageWindowHost host = st.host;
  const bool installed = st.hostInstalled;
  st = DisplayState{};
  st.host = host;
  st.hostInstalled = installed;
}

// The page as a one-strip G4 TIFF file (1 = black, white is zero) with the
// given Orientation and resolutions.
inline void WriteG4Tiff(const std::string& path, const Page& p, uint16_t orientation = 1, float xdpi = 200,
                        float ydpi = 200) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(p.height));
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, xdpi);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, ydpi);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<uint8_t> copy = p.rows;
  ASSERT_GE(TIFFWriteEncodedStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size())), 0);
  TIFFClose(t);
}

// The page libtiff reads back from the file, as stored (unturned).
inline Page ReadWithLibtiff(const std::string& path) {
  const dibtest::TiffPage tp = dibtest::ReadTiffWithLibtiff(path);
  EXPECT_TRUE(tp.ok);
  Page p = testing_support::Blank(static_cast<int32_t>(tp.width), static_cast<int32_t>(tp.height), "libtiff");
  for (uint32_t y = 0; y < tp.height && tp.ok; ++y)
    for (uint32_t x = 0; x < tp.width; ++x)
      if (tp.Black(x, y)) p.set(static_cast<int32_t>(x), static_cast<int32_t>(y));
  return p;
}

// Whether the pixel at (x, y) of the page shown turned by rotation quarter
// turns clockwise lies on the page and is black; the turned page is the
// unturned output canvas (ow x oh turned, the page at its top left) turned.
// Returns -1 off the page.
inline int TurnedPixel(const Page& p, uint32_t rotation, int32_t ow, int32_t oh, int32_t x, int32_t y) {
  int32_t sx = 0, sy = 0;
  switch (rotation) {
    case 0: sx = x, sy = y; break;
    case 1: sx = y, sy = ow - 1 - x; break;
    case 2: sx = ow - 1 - x, sy = oh - 1 - y; break;
    default: sx = oh - 1 - y, sy = x; break;
  }
  if (sx < 0 || sy < 0 || sx >= p.width || sy >= p.height) return -1;
  return p.pixel(sx, sy) ? 1 : 0;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) { return dibtest::ReadFile(path); }

}  // namespace vexa::displaytest
