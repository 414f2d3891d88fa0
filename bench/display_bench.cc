// The image windows' drawing of a page, beside two peers in the same binary:
// the document generator's check at 200 dpi in a 1280 x 720 window (a
// recording host of plain memory, 96 dpi) at the fit zoom.
//
// What is timed, side by side:
//   bitonal  ours: one ImageWindowPaint of the check as an "MD:" G4 TIFF
//            (decoded band by band at the display scale and drawn);
//   colour   ours: one ImageWindowPaint of the check's colour JPEG, drawn
//            from the decoded image the window keeps;
//   peers    memcpy of the window's surface (the least any drawing of the
//            window costs), and QImage::scaled with smooth transformation
//            of the same page decoded ahead, to the size ours draws.
//
// Before anything is timed, ours is checked against a paint made before
// (the same pixels), the memcpy against its source, and the smooth scaling
// against ours: the same size and a mean difference of at most 24 gray
// levels (a different filter, the same picture). After each timed loop the
// last results are compared again.
//
// Prints for each case the median call time of each side and the ratio
// ours / peer (the goals: bitonal within 6 times the memcpy, colour within
// 20 times).
#include <tiffio.h>
#include <unistd.h>

#include <QImage>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "display/display_state.h"
#include "display/image_render.h"
#include "display/image_window_test_host.h"
#include "image/bitmap/bmp.h"
#include "image/bitmap/jpeg.h"
#include "image/memory_name.h"
#include "vexa/display.h"

namespace {

using vexa::bench::Refuse;
using vexa::bench::Seconds;
using vexa::bench::Side;
using vexa::displaytest::FakeHost;

constexpr int kWidth = 1280, kHeight = 720;

struct Fixture {
  FakeHost host;
  std::vector<uint8_t> tiff;  // the check as a G4 TIFF
  std::vector<uint8_t> jpeg;  // its colour JPEG, in the room of a JPEG
  VEXAHWND windows[2] = {nullptr, nullptr};
  std::vector<uint32_t> painted[2];  // the surface of the checked paint
  QImage source[2];                  // the page decoded ahead, for the peer
  std::vector<uint32_t> copy;        // the memcpy's destination
  QImage scaled[2];
};
Fixture& F() {
  static Fixture* f = new Fixture;
  return *f;
}

std::vector<uint8_t> CheckTiff(const vexa::testing_support::Page& p) {
  char path[] = "/tmp/display_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) Refuse("no temporary file");
  close(fd);
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path, "w");
  if (t == nullptr) Refuse("libtiff cannot write the check");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(p.height));
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0f);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<uint8_t> rows = p.rows;
  TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
  TIFFClose(t);
  FILE* in = std::fopen(path, "rb");
  std::vector<uint8_t> bytes;
  if (in != nullptr) {
    int c;
    while ((c = std::fgetc(in)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
  }
  std::remove(path);
  if (bytes.empty()) Refuse("the check's TIFF is empty");
  return bytes;
}

// The check in colour, cut out of its capture, as a JPEG of the system's.
std::vector<uint8_t> CheckJpeg(QImage* decoded) {
  vexa::docgen::DocumentSpec docSpec;
  docSpec.codeLine = vexa::docgen::ComposeCodeLine("021000021", "123456789", "1001", "0000012550");
  docSpec.dpi = 200;
  docSpec.depth = vexa::docgen::Depth::kColor24;
  docSpec.seed = 7;
  vexa::docgen::Truth truth;
  const vexa::docgen::Image img = vexa::docgen::Render(docSpec, vexa::docgen::Side::kFront, &truth);
  if (img.empty() || img.bits() != 24) Refuse("the document generator rendered no colour check");
  const int w = truth.docRight - truth.docLeft + 1, h = truth.docBottom - truth.docTop + 1;
  std::vector<uint8_t> record(8 + static_cast<size_t>(w) * h * 3);
  auto* r = reinterpret_cast<ImageRecord*>(record.data());
  r->width = static_cast<int16_t>(w);
  r->height = static_cast<int16_t>(h);
  r->bits = 24;
  r->resolution = 200;
  for (int y = 0; y < h; ++y)
    std::memcpy(record.data() + 8 + static_cast<size_t>(y) * w * 3,
                img.rows() + (truth.docTop + y) * img.stride() + 3 * truth.docLeft, static_cast<size_t>(w) * 3);
  std::vector<uint8_t> room(vexa::kJpegRoom, 0);
  if (vexa::ImageToMemory(vexa::FormatMemoryName(room.data()).c_str(), r, 4, 75) < 0) Refuse("no colour JPEG");
  // Decoded ahead for the peer, as the window decodes it.
  std::vector<uint8_t> back(8 + static_cast<size_t>(w) * h * 3 + 32000);
  int32_t needed = 0;
  if (vexa::DecompressColorImage(room.data(), room.size(), reinterpret_cast<ImageRecord*>(back.data()), &needed,
                                 back.size()) != 0)
    Refuse("the colour JPEG does not decode");
  QImage q(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = back.data() + 8 + (static_cast<size_t>(y) * w + x) * 3;
      q.setPixel(x, y, qRgb(p[0], p[1], p[2]));
    }
  *decoded = q;
  return room;
}

std::vector<uint32_t>& Pixels(int i) { return F().host.At(F().windows[i]).pixels; }

// The output the page covers in window i.
QSize Shown(int i) {
  const vexa::BilevelDecoder& v = vexa::GetDisplayState().windowSlots[i].view;
  const uint32_t w = std::min<uint32_t>(static_cast<uint32_t>((uint64_t{v.width - v.originX} * v.xScale + 2047) / 2048), v.outputWidth);
  const uint32_t h = std::min<uint32_t>(static_cast<uint32_t>((uint64_t{v.height - v.originY} * v.yScale + 2047) / 2048), v.outputHeight);
  return QSize(static_cast<int>(w), static_cast<int>(h));
}

double Paint(int i) {
  return Seconds([i] { vexa::ImageWindowPaint(i, F().windows[i]); });
}

// Mean difference of the gray levels over the part both cover.
double MeanDifference(const QImage& peer, const std::vector<uint32_t>& ours) {
  double sum = 0;
  size_t n = 0;
  for (int y = 0; y < peer.height() && y < kHeight; ++y)
    for (int x = 0; x < peer.width() && x < kWidth; ++x) {
      const uint32_t a = ours[static_cast<size_t>(y) * kWidth + x], b = peer.pixel(x, y);
      sum += std::abs(qGray(a) - qGray(b));
      ++n;
    }
  return n ? sum / n : 255;
}

void Setup() {
  Fixture& f = F();
  const vexa::testing_support::Page check = vexa::testing_support::DocgenCheck(200);
  f.tiff = CheckTiff(check);
  f.jpeg = CheckJpeg(&f.source[1]);
  QImage mono(check.width, check.height, QImage::Format_RGB32);
  for (int y = 0; y < check.height; ++y)
    for (int x = 0; x < check.width; ++x) mono.setPixel(x, y, check.pixel(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  f.source[0] = mono;

  const VEXAHWND parent = f.host.AddParent(kWidth, kHeight);
  const std::string names[2] = {vexa::FormatMemoryName(f.tiff.data()), vexa::FormatMemoryName(f.jpeg.data())};
  for (int i = 0; i < 2; ++i) {
    if (VEXAStartImageWindow(parent, static_cast<int16_t>(i + 1)) != 0) Refuse("no window");
    if (VEXASetImageMultPage(names[i].c_str(), 1, static_cast<int16_t>(i + 1)) != 0) Refuse("the page does not load");
    f.host.Pump();
    f.windows[i] = vexa::GetDisplayState().windowSlots[i].window;
    if (f.host.At(f.windows[i]).clientWidth != kWidth) Refuse("the window is not 1280 wide");
    f.painted[i] = Pixels(i);
    Paint(i);  // the colour page is drawn from the cache from here on
    if (Pixels(i) != f.painted[i]) Refuse("two paints of the same view differ");
    f.scaled[i] = f.source[i].scaled(Shown(i), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double d = MeanDifference(f.scaled[i], f.painted[i]);
    std::printf("%s: %ux%u shown as %dx%d, scale %u/%u, mean difference to the smooth scaling %.1f\n",
                i == 0 ? "bitonal" : "colour", vexa::GetDisplayState().windowSlots[i].view.width,
                vexa::GetDisplayState().windowSlots[i].view.height, Shown(i).width(), Shown(i).height(),
                vexa::GetDisplayState().windowSlots[i].view.xScale, vexa::GetDisplayState().windowSlots[i].view.yScale, d);
    if (d > 24) Refuse("the smooth scaling shows another picture");
  }
  if (vexa::GetDisplayState().counters.colourDecodes != 1) Refuse("the colour page was decoded more than once");
  f.copy.assign(static_cast<size_t>(kWidth) * kHeight, 0);
}

Side Ours(int i) {
  return Side{[i] { return Paint(i); }, [i] { return Pixels(i) == F().painted[i]; }};
}
Side Copy(int i) {
  return Side{[i] {
                return Seconds([i] { std::memcpy(F().copy.data(), Pixels(i).data(), F().copy.size() * sizeof(uint32_t)); });
              },
              [i] { return F().copy == Pixels(i); }};
}
Side Smooth(int i) {
  return Side{[i] {
                return Seconds([i] {
                  F().scaled[i] = F().source[i].scaled(Shown(i), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                });
              },
              [i] { return F().scaled[i].size() == Shown(i) && MeanDifference(F().scaled[i], F().painted[i]) <= 24; }};
}

}  // namespace

int main(int argc, char** argv) {
  Setup();
  using vexa::bench::RegisterPair;
  RegisterPair("bitonal G4 / memcpy of the surface", Ours(0), Copy(0), benchmark::kMicrosecond);
  RegisterPair("bitonal G4 / QImage::scaled smooth", Ours(0), Smooth(0), benchmark::kMicrosecond);
  RegisterPair("colour JPEG / memcpy of the surface", Ours(1), Copy(1), benchmark::kMicrosecond);
  RegisterPair("colour JPEG / QImage::scaled smooth", Ours(1), Smooth(1), benchmark::kMicrosecond);
  return vexa::bench::RunPairs(argc, argv, {10, 0.1}, vexa::bench::Sense::kFirstOverSecond,
                               "Image window paint, 1280 x 720 at the fit zoom: ratio ours / peer", "ours", "peer");
}
