// The SI sheet scanner's image geometry beside ImageMagick's: on the raw
// window of a 200-dpi business check (the sheet on the scanner's dark
// ground), SheetEdgeCrop8 then TurnRecord90 (a front, counter-clockwise)
// against MagickWand's trim then a -90 degree rotation of the same pixels.
// ImageMagick runs on one thread, as ours does. Before anything is timed,
// both results must agree on the turned sheet's size within 16 pixels and
// on the paper at its middle.
#include <wand/MagickWand.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "device/sheet/sheet_geometry.h"
#include "sim/docgen/document.h"

namespace {

using vexa::bench::Refuse;

// The raw window: the generator's capture (the check on the dark ground,
// with camera noise) at the left top of a wider, taller dark window.
struct Window {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
};

Window MakeWindow() {
  vexa::docgen::DocumentSpec docSpec;
  docSpec.size = vexa::docgen::DocSize::kBusiness;
  docSpec.codeLine = vexa::docgen::ComposeCodeLine("021000021", "123456789", "1001", "0000012550");
  docSpec.defects.noise = 3;
  docSpec.seed = 9;
  const vexa::docgen::Image img = vexa::docgen::Render(docSpec, vexa::docgen::Side::kFront);
  if (img.empty()) Refuse("the document generator rendered no check");
  Window win;
  win.w = img.width() + 200;
  win.h = img.height() + 120;
  win.px.assign(static_cast<size_t>(win.w) * win.h, 6);
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(win.px.data() + static_cast<size_t>(y + 40) * win.w + 60, img.rows() + static_cast<size_t>(y) * img.width(),
                static_cast<size_t>(img.width()));
  return win;
}

const Window& TheWindow() {
  static const Window w = MakeWindow();
  return w;
}

struct Ours {
  std::vector<uint8_t> buffer;  // record header, rows, the turn's room
  int32_t w = 0, h = 0;
  uint8_t middle = 0;
};

double RunOurs(Ours* o) {
  const Window& win = TheWindow();
  o->buffer.resize(8 + win.px.size() + 64008);
  auto* r = reinterpret_cast<ImageRecord*>(o->buffer.data());
  std::memcpy(o->buffer.data() + 8, win.px.data(), win.px.size());
  return vexa::bench::Seconds([&] {
    int32_t w = win.w, h = win.h;
    vexa::SheetEdgeCrop8(o->buffer.data() + 8, &w, &h);
    r->width = static_cast<int16_t>(w);
    r->height = static_cast<int16_t>(h);
    r->bits = 8;
    r->resolution = 200;
    vexa::TurnRecord90(r, true);
    o->w = r->width;
    o->h = r->height;
    o->middle = o->buffer[8 + static_cast<size_t>(o->h / 2) * o->w + o->w / 2];
  });
}

struct Peer {
  MagickWand* source = nullptr;
  int32_t w = 0, h = 0;
  uint8_t middle = 0;
};

double RunPeer(Peer* p) {
  const Window& win = TheWindow();
  if (p->source == nullptr) {
    p->source = NewMagickWand();
    if (MagickConstituteImage(p->source, static_cast<size_t>(win.w), static_cast<size_t>(win.h), "I", CharPixel,
                              win.px.data()) == MagickFalse)
      return -1;
  }
  MagickWand* wand = CloneMagickWand(p->source);
  PixelWand* ground = NewPixelWand();
  PixelSetColor(ground, "black");
  bool ok = true;
  const double s = vexa::bench::Seconds([&] {
    // The ground (level 6, noise of a few levels) within 30 % of black.
    ok = MagickTrimImage(wand, 0.3 * QuantumRange) == MagickTrue && MagickRotateImage(wand, ground, -90) == MagickTrue;
  });
  if (ok) {
    p->w = static_cast<int32_t>(MagickGetImageWidth(wand));
    p->h = static_cast<int32_t>(MagickGetImageHeight(wand));
    unsigned char px = 0;
    MagickExportImagePixels(wand, static_cast<ssize_t>(p->w / 2), static_cast<ssize_t>(p->h / 2), 1, 1, "I", CharPixel,
                            &px);
    p->middle = px;
  }
  DestroyPixelWand(ground);
  DestroyMagickWand(wand);
  return ok ? s : -1;
}

bool Agree(const Ours& o, const Peer& p) {
  return std::abs(o.w - p.w) <= 16 && std::abs(o.h - p.h) <= 16 && o.middle > 128 && p.middle > 128;
}

}  // namespace

int main(int argc, char** argv) {
  MagickWandGenesis();
  SetMagickResourceLimit(ThreadResource, 1);
  static Ours ours;
  static Peer peer;
  if (RunOurs(&ours) < 0 || RunPeer(&peer) < 0) Refuse("a side failed on the check");
  if (!Agree(ours, peer))
    Refuse("sizes differ: ours " + std::to_string(ours.w) + "x" + std::to_string(ours.h) + ", ImageMagick " +
           std::to_string(peer.w) + "x" + std::to_string(peer.h));
  const Ours checked_ours = ours;
  const Peer checked_peer = peer;
  vexa::bench::RegisterPair(
      "edge crop + quarter turn / trim + rotate",
      {[] { return RunOurs(&ours); },
       [&] { return ours.w == checked_ours.w && ours.h == checked_ours.h && ours.middle == checked_ours.middle; }},
      {[] { return RunPeer(&peer); }, [&] { return peer.w == checked_peer.w && peer.h == checked_peer.h; }},
      benchmark::kMillisecond);
  std::fflush(stdout);
  const int status = vexa::bench::RunPairs(argc, argv, {10, 0.1}, vexa::bench::Sense::kFirstOverSecond,
                                           "Median call times; ratio ours / ImageMagick (below 1: ours is faster):",
                                           "ours", "ImageMagick");
  if (peer.source) DestroyMagickWand(peer.source);
  MagickWandTerminus();
  return status;
}
