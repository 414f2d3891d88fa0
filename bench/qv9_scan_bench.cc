// A batch of twelve checks through the QV910's scan loop beside the codec
// floor, in one binary on the fast clock: the simulated QV910 (its library
// loaded as the back end loads it) fed the same deck of twelve E13B checks
// for every batch.
//
// What is timed, side by side, per batch of twelve:
//   loop   twelve QV910GetImage calls, front only, the code line decoded
//          from the samples (the default "KW" method: both magnetic
//          decoders and the merge), the front cropped and written as a G4
//          TIFF to "MD:" memory: the back end's whole work per document;
//   floor  the same twelve fronts, cropped, written with VW_CompressDIB
//          alone to "MD:" memory.
// The ratio loop / floor says what the scan loop costs beyond the G4 write
// of the images it delivers (goal: at most 2). The device's own time runs
// on the fast clock and the simulator renders each document once and then
// hands out copies, so the loop side measures the back end.
//
// Before anything is timed one batch is scanned and checked: every
// document's code line is the deck's, and the loop's G4 TIFF equals the
// floor's write of the same bitmap byte for byte after its header (which
// holds the time of writing); libtiff reads the floor's first TIFF back
// from a file. After each timed run the last results are compared again.
#include <tiffio.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv9/qv910_calls.h"
#include "image/bitmap/crop.h"
#include "image/dib_convert/dib_convert.h"
#include "micr/micr_decode.h"
#include "platform/clock.h"
#include "sim/docgen/deck.h"
#include "sim/qv9/qv9sim.h"

namespace {

namespace fs = std::filesystem;
using vexa::bench::Refuse;
using vexa::bench::Seconds;

constexpr size_t kOutRoom = 4u << 20;
constexpr size_t kTiffHeader = 512;  // the header block, with the time of writing
constexpr int kClockSpeed = 100;      // device ticks per real millisecond
constexpr int kDocs = 12;

const char kDeck[] =
    "deck seed=11\n"
    "routing=021000021 account=123456789 serial=1001 amount=1250\n"
    "routing=011000015 account=4455 serial=77 size=business\n"
    "routing=122000661 account=987 serial=5 size=deposit\n"
    "routing=026009593 account=5550123 serial=2301 amount=99\n"
    "routing=071000013 account=12121212 serial=88 size=business amount=450000\n"
    "routing=111000025 account=3030 serial=404 size=deposit\n"
    "routing=053000196 account=778899 serial=1200\n"
    "routing=091000019 account=60606 serial=17 size=business\n"
    "routing=031000053 account=24681357 serial=9 size=deposit amount=31415\n"
    "routing=044000037 account=1122 serial=3333\n"
    "routing=061000104 account=90909090 serial=61 size=business\n"
    "routing=081000210 account=4242 serial=700 size=deposit amount=100\n";

std::string MemoryName(const uint8_t* address) {
  char name[64];
  std::snprintf(name, sizeof name, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(address));
  return name;
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The front bitmap the simulated scanner hands out for a deck document at
// 200 dpi, 8-bit gray: a packed DIB with a gray palette, rows bottom up.
std::vector<uint8_t> FrontDib(const vexa::docgen::DocumentSpec& deck_doc) {
  vexa::docgen::DocumentSpec d = deck_doc;
  d.dpi = 200;
  d.depth = vexa::docgen::Depth::kGray8;
  const vexa::docgen::Image img = vexa::docgen::Render(d, vexa::docgen::Side::kFront);
  const int32_t width = img.width(), height = img.height();
  const size_t row_bytes = (8 * static_cast<size_t>(width) + 31) / 32 * 4;
  std::vector<uint8_t> dib(40 + 1024 + row_bytes * height, 0);
  uint8_t* h = dib.data();
  Put32(h, 40);
  Put32(h + 4, static_cast<uint32_t>(width));
  Put32(h + 8, static_cast<uint32_t>(height));
  Put16(h + 12, 1);
  Put16(h + 14, 8);
  Put32(h + 20, static_cast<uint32_t>(row_bytes * height));
  const uint32_t ppm = static_cast<uint32_t>(img.dpi()) * 3937 / 100;
  Put32(h + 24, ppm);
  Put32(h + 28, ppm);
  Put32(h + 32, 256);
  for (int i = 0; i < 256; ++i) h[40 + 4 * i] = h[41 + 4 * i] = h[42 + 4 * i] = static_cast<uint8_t>(i);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(dib.data() + 1064 + static_cast<size_t>(height - 1 - y) * row_bytes,
                img.rows() + static_cast<size_t>(y) * img.stride(), std::min(img.stride(), row_bytes));
  return dib;
}

struct Bench {
  std::string folder;
  std::vector<std::vector<uint8_t>> fronts;  // cropped, as the floor writes them
  std::vector<std::string> lines;            // the deck's code lines, formatted
  std::vector<std::vector<uint8_t>> tiffs;   // the floor's writes, checked
  std::vector<size_t> tiff_sizes;
};

Bench& B() {
  static Bench b;
  return b;
}

int32_t Crop() { return vexa::funcQV810GetParam(36); }
int32_t Threshold() { return vexa::funcQV810GetParam(108); }
int32_t BwThreshold() { return (16 - vexa::funcQV810GetParam(11)) * 16; }

bool SameTiff(const uint8_t* a, int i) {
  return std::memcmp(a + kTiffHeader, B().tiffs[i].data() + kTiffHeader, B().tiff_sizes[i] - kTiffHeader) == 0;
}

// One batch through the scan loop: the twelve TIFFs and lines; false when a
// call failed.
struct LoopOut {
  std::vector<std::vector<uint8_t>> tiffs = std::vector<std::vector<uint8_t>>(kDocs, std::vector<uint8_t>(kOutRoom));
  std::vector<std::string> lines = std::vector<std::string>(kDocs);
};

bool ScanBatch(LoopOut& out) {
  if (!vexa::sim::qv9::SetDeck(kDeck)) return false;
  for (int i = 0; i < kDocs; ++i) {
    char line[128] = {};
    int32_t length = 0, fs_ = 0, rs = 0;
    const std::string name = MemoryName(out.tiffs[i].data());
    const int32_t r = vexa::QV910GetImage(name.c_str(), nullptr, nullptr, nullptr, &fs_, &rs, line, &length, 1);
    if (r < 0) {
      std::fprintf(stderr, "document %d: QV910GetImage gave %d\n", i, r);
      return false;
    }
    out.lines[i] = line;
  }
  return true;
}

void SetUp() {
  char tmpl[] = "/tmp/qv9benchXXXXXX";
  if (!mkdtemp(tmpl)) Refuse("no temporary folder");
  Bench& b = B();
  b.folder = tmpl;
  setenv("VEXA_USB_ROOT", (b.folder + "/usb").c_str(), 1);
  setenv("VEXA_WINDIR", b.folder.c_str(), 1);
  setenv("TMPDIR", (b.folder + "/").c_str(), 1);
  setenv("VEXA_DEVICE_PATH", vexa::sim::qv9::LibraryFolder().c_str(), 1);
  if (!vexa::sim::qv9::WriteUsbTree(b.folder + "/usb", 0)) Refuse("cannot write the USB tree");
  vexa::sim::qv9::Reset();
  vexa::sim::qv9::FollowPlatformClock();
  vexa::platform::SetClockSpeed(kClockSpeed);
  vexa::SetCurrentScannerType(vexa::kQV910);
  vexa::SetCurrentScannerModel(vexa::kQV910);
  if (const int32_t r = vexa::QV910Init("NOINI", ""); r != 910) Refuse("QV910Init gave " + std::to_string(r));
  for (auto [id, value] : {std::pair{1, 1}, {42, 1}, {43, 0}, {36, 1}, {160, 1}})
    vexa::FindParamEntry(id)->iValue.store(value);
  vexa::GetParamStoreFlags().iUpdateCfg.store(1);

  vexa::docgen::Deck deck;
  vexa::docgen::DeckError error;
  if (!vexa::docgen::ParseDeck(kDeck, &deck, &error)) Refuse("the deck does not parse");
  for (const vexa::docgen::DocumentSpec& d : deck.documents) {
    std::vector<uint8_t> dib = FrontDib(d);
    if (vexa::DIBCrop8(Crop(), Threshold(), dib.data(), 1, dib.size()) != 0) Refuse("the floor's crop failed");
    b.fronts.push_back(std::move(dib));
    char line[128] = {};
    std::snprintf(line, sizeof line, "%s", d.codeLine.c_str());
    vexa::FormatFinalMICR(line, sizeof line);
    b.lines.push_back(line);
  }
  // The floor's writes of the same bitmaps, one read back by libtiff.
  for (int i = 0; i < kDocs; ++i) {
    std::vector<uint8_t> out(kOutRoom);
    if (vexa::VW_CompressDIB(b.fronts[i].data(), MemoryName(out.data()).c_str(), 1, Crop(), Threshold(),
                             BwThreshold(), 200, nullptr, b.fronts[i].size()) < 0)
      Refuse("the floor's write failed");
    const std::string file = b.folder + "/front" + std::to_string(i) + ".tif";
    const int32_t size = vexa::VW_CompressDIB(b.fronts[i].data(), file.c_str(), 1, Crop(), Threshold(),
                                              BwThreshold(), 200, nullptr, b.fronts[i].size());
    if (size <= static_cast<int32_t>(kTiffHeader)) Refuse("the floor's file is too short");
    b.tiff_sizes.push_back(static_cast<size_t>(size));
    b.tiffs.push_back(std::move(out));
    if (i == 0) {
      TIFF* t = TIFFOpen(file.c_str(), "r");
      if (!t) Refuse("libtiff cannot read the floor's TIFF");
      uint16_t compression = 0;
      TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
      TIFFClose(t);
      if (compression != COMPRESSION_CCITTFAX4) Refuse("the floor's TIFF is not G4");
    }
  }
  // One batch through the loop at a tenth of the device's speed, so that
  // the simulator's first rendering of each document fits the deadlines;
  // later batches get copies. It is checked against the floor and the deck.
  vexa::platform::SetClockSpeed(10);
  LoopOut out;
  if (!ScanBatch(out)) Refuse("the check batch failed");
  vexa::platform::SetClockSpeed(kClockSpeed);
  for (int i = 0; i < kDocs; ++i) {
    if (out.lines[i] != b.lines[i])
      Refuse("document " + std::to_string(i) + " read \"" + out.lines[i] + "\", not \"" + b.lines[i] + "\"");
    if (!SameTiff(out.tiffs[i].data(), i)) Refuse("the loop's TIFF of document " + std::to_string(i) + " differs");
  }
}

vexa::bench::Side LoopSide() {
  auto out = std::make_shared<LoopOut>();
  auto ok = std::make_shared<bool>(false);
  return {[out, ok] {
            const double t = Seconds([&] { *ok = ScanBatch(*out); });
            return *ok ? t : -1.0;
          },
          [out, ok] {
            if (!*ok) return false;
            for (int i = 0; i < kDocs; ++i)
              if (out->lines[i] != B().lines[i] || !SameTiff(out->tiffs[i].data(), i)) return false;
            return true;
          }};
}

vexa::bench::Side FloorSide() {
  auto out = std::make_shared<std::vector<std::vector<uint8_t>>>(kDocs, std::vector<uint8_t>(kOutRoom));
  auto names = std::make_shared<std::vector<std::string>>();
  for (auto& o : *out) names->push_back(MemoryName(o.data()));
  return {[out, names] {
            bool ok = true;
            const double t = Seconds([&] {
              for (int i = 0; i < kDocs; ++i)
                ok = vexa::VW_CompressDIB(B().fronts[i].data(), (*names)[i].c_str(), 1, Crop(), Threshold(),
                                          BwThreshold(), 200, nullptr, B().fronts[i].size()) >= 0 &&
                     ok;
            });
            return ok ? t : -1.0;
          },
          [out] {
            for (int i = 0; i < kDocs; ++i)
              if (!SameTiff((*out)[i].data(), i)) return false;
            return true;
          }};
}

}  // namespace

int main(int argc, char** argv) {
  SetUp();
  vexa::bench::RegisterPair("batch of 12: QV910GetImage, KW code line, G4 front", LoopSide(), FloorSide(),
                            benchmark::kMillisecond);
  std::fflush(stdout);
  const int rc = vexa::bench::RunPairs(argc, argv, {10, 0.2}, vexa::bench::Sense::kFirstOverSecond,
                                       "Median time per batch; ratio loop / G4 floor (goal: at most 2):", "loop",
                                       "floor");
  vexa::QV910Exit();
  fs::remove_all(B().folder);
  return rc;
}
