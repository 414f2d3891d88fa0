// Documents through the scan path beside the codec floor, in one binary on
// the fast clock: the default simulated scanner (a QV610 with the built-in
// deck of twelve checks, fed again and again), opened through VEXAInit.
//
// What is timed, side by side, per document:
//   loop   VEXAScanMemoryGray(7, ..., 3) (the scan loop, its fetch and
//          crop into gray records), the front thresholded at 128, the
//          front written as a G4 TIFF with VEXACompressImage and the rear
//          as a JPEG with VEXACompressImageGray(..., 4), both to "MD:"
//          memory: what examples/vexa_scan does for each document;
//   floor  the same two encodes alone, of the same documents' images.
// The ratio loop / floor says what the scan path costs beyond encoding the
// images it delivers (goal: at most 2). The device's own time runs on the
// fast clock and the simulator renders each document once, so the loop side
// measures the back end, not the paper's travel or the document generator.
// A second case scans with parameter 116 ("OCR MICR Verify") at 0: the
// default (3) reads every front's code line optically during the fetch,
// and the difference between the two cases is that reading's cost.
//
// Before anything is timed each of the twelve documents is scanned once and
// checked: the loop's TIFF and JPEG equal the floor's encodes of the same
// images byte for byte (the TIFF after its header, which holds the time of
// writing), and libtiff, reading the TIFF back from a file, gives exactly
// the thresholded front. After each timed loop the last results are
// compared again.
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
#include "platform/clock.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace {

namespace fs = std::filesystem;
using vexa::bench::Refuse;
using vexa::bench::Seconds;

constexpr size_t kRecordRoom = 8u << 20;
constexpr size_t kOutRoom = 4u << 20;
constexpr size_t kTiffHeader = 512;  // the header block, with the time of writing
constexpr int kClockSpeed = 1000;  // device ticks per real millisecond

std::string MemoryName(const uint8_t* address) {
  char name[64];
  std::snprintf(name, sizeof name, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(address));
  return name;
}

ImageRecord* Rec(std::vector<uint8_t>& v) { return reinterpret_cast<ImageRecord*>(v.data()); }

size_t RecordBytes(const ImageRecord* r) {
  const size_t stride = r->bits == 1 ? (static_cast<size_t>(r->width) + 7) / 8
                                     : static_cast<size_t>(r->width) * static_cast<size_t>(r->bits / 8);
  return 8 + stride * static_cast<size_t>(r->height);
}

// Black where the gray value is below 128, as examples/vexa_scan does.
void Threshold(const ImageRecord* gray, ImageRecord* bw) {
  const int width = gray->width, height = gray->height, stride = (width + 7) / 8;
  *bw = *gray;
  bw->bits = 1;
  const uint8_t* in = ImageRecordRowsConst(gray);
  uint8_t* out = ImageRecordRows(bw);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = in + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* dst = out + static_cast<size_t>(y) * static_cast<size_t>(stride);
    // Eight pixels to a byte, leftmost in bit 7; the pad bits stay 0.
    const int whole = width / 8;
    for (int b = 0; b < whole; ++b) {
      const uint8_t* p = row + 8 * b;
      dst[b] = static_cast<uint8_t>((p[0] < 128) << 7 | (p[1] < 128) << 6 | (p[2] < 128) << 5 | (p[3] < 128) << 4 |
                                    (p[4] < 128) << 3 | (p[5] < 128) << 2 | (p[6] < 128) << 1 | (p[7] < 128));
    }
    if (whole < stride) {
      unsigned byte = 0;
      for (int x = 8 * whole; x < width; ++x) byte |= (row[x] < 128 ? 0x80u : 0u) >> (x - 8 * whole);
      dst[whole] = static_cast<uint8_t>(byte);
    }
  }
}

// One document's images and encodes, as checked before timing.
struct Document {
  std::vector<uint8_t> bw, rear;     // the thresholded front, the gray rear
  std::vector<uint8_t> tiff, jpeg;   // their encodes
  size_t tiff_size = 0, jpeg_size = 0;
};

// The scanner, opened once for the whole run.
struct Scanner {
  std::string folder;
  std::vector<Document> docs;  // by deck position
};

Scanner& S() {
  static Scanner s;
  return s;
}

void KeepFeederFilled() {
  if (vexa::sim::qv6::FeederCount() < 2) vexa::sim::qv6::AddDocuments(vexa::sim::qv6::DefaultDeck());
}

// The loop side's work for one document: its buffers and the outcome.
struct LoopBuffers {
  std::vector<uint8_t> front = std::vector<uint8_t>(kRecordRoom), rear = std::vector<uint8_t>(kRecordRoom),
                       bw = std::vector<uint8_t>(kRecordRoom), tiff = std::vector<uint8_t>(kOutRoom),
                       jpeg = std::vector<uint8_t>(kOutRoom);
  std::string tiff_name = MemoryName(tiff.data()), jpeg_name = MemoryName(jpeg.data());
  char line[VEXA_CODE_LINE_SIZE] = {};
  int32_t scan = 0, tiff_rc = 0, jpeg_rc = 0;
};

void ScanOne(LoopBuffers& b) {
  int32_t front_size = 0, rear_size = 0, length = 0;
  b.scan = VEXAScanMemoryGray(7, Rec(b.front), &front_size, Rec(b.rear), &rear_size, b.line, &length, 3);
  if (b.scan < 0) return;
  Threshold(Rec(b.front), Rec(b.bw));
  b.tiff_rc = VEXACompressImage(b.tiff_name.c_str(), Rec(b.bw));
  b.jpeg_rc = VEXACompressImageGray(b.jpeg_name.c_str(), Rec(b.rear), 4);
}

bool SameTiff(const uint8_t* a, const Document& d) {
  return std::memcmp(a + kTiffHeader, d.tiff.data() + kTiffHeader, d.tiff_size - kTiffHeader) == 0;
}
bool SameJpeg(const uint8_t* a, const Document& d) { return std::memcmp(a, d.jpeg.data(), d.jpeg_size) == 0; }

// Reads the TIFF file back with libtiff and compares its rows with bw.
bool TiffShows(const std::string& path, const ImageRecord* bw) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  bool same = w == static_cast<uint32_t>(bw->width) && h == static_cast<uint32_t>(bw->height);
  const size_t stride = (static_cast<size_t>(bw->width) + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
  for (uint32_t y = 0; same && y < h; ++y) {
    if (TIFFReadScanline(t, row.data(), y) < 0) same = false;
    else same = std::memcmp(row.data(), ImageRecordRowsConst(bw) + y * stride, stride) == 0;
  }
  TIFFClose(t);
  return same;
}

void SetUp() {
  Scanner& s = S();
  char tmpl[] = "/tmp/scan_loop_bench.XXXXXX";
  if (!mkdtemp(tmpl)) Refuse("no temporary folder");
  s.folder = tmpl;
  fs::create_directories(s.folder + "/usb");
  fs::create_directories(s.folder + "/tmp");
  if (!vexa::sim::qv6::WriteUsbTree(s.folder + "/usb", 610)) Refuse("cannot write the USB tree");
  setenv("VEXA_USB_ROOT", (s.folder + "/usb").c_str(), 1);
  setenv("VEXA_WINDIR", s.folder.c_str(), 1);
  setenv("TMPDIR", (s.folder + "/tmp/").c_str(), 1);
  setenv("VEXA_SIM_MODEL", "", 1);
  setenv("VEXA_SIM_DECK", "", 1);
  vexa::platform::SetClockSpeed(kClockSpeed);
  vexa::sim::qv6::Reset();
  vexa::sim::qv6::FollowPlatformClock();
  VEXASetParamString(135, "NOINI");
  VEXASetParamString(159, "SCANNER");
  if (const int32_t r = VEXAInit(); r < 0) Refuse("VEXAInit gave " + std::to_string(r));

  // The twelve documents once each, checked against the floor's encodes.
  const auto deck = vexa::sim::qv6::DefaultDeck();
  vexa::sim::qv6::SetDeck(deck);
  LoopBuffers b;
  for (size_t i = 0; i < deck.size(); ++i) {
    ScanOne(b);
    if (b.scan < 0 || b.tiff_rc < 0 || b.jpeg_rc < 0)
      Refuse("document " + std::to_string(i) + ": scan " + std::to_string(b.scan) + ", TIFF " +
             std::to_string(b.tiff_rc) + ", JPEG " + std::to_string(b.jpeg_rc));
    const auto fed = vexa::sim::qv6::FedDocuments();
    if (fed.empty() || fed.back().deck_index != i) Refuse("the feeder fed another document");
    Document d;
    d.bw.assign(b.bw.begin(), b.bw.begin() + static_cast<long>(RecordBytes(Rec(b.bw))));
    d.rear.assign(b.rear.begin(), b.rear.begin() + static_cast<long>(RecordBytes(Rec(b.rear))));
    // The sizes of the encodes: the same records written to files.
    const std::string tif = s.folder + "/check.tif", jpg = s.folder + "/check.jpg";
    if (VEXACompressImage(tif.c_str(), Rec(d.bw)) < 0 || VEXACompressImageGray(jpg.c_str(), Rec(d.rear), 4) < 0)
      Refuse("cannot write the check files");
    d.tiff_size = fs::file_size(tif);
    d.jpeg_size = fs::file_size(jpg);
    if (!TiffShows(tif, Rec(d.bw))) Refuse("libtiff reads another front for document " + std::to_string(i));
    // The floor's encodes of the same images.
    d.tiff.assign(kOutRoom, 0);
    d.jpeg.assign(kOutRoom, 0);
    if (VEXACompressImage(MemoryName(d.tiff.data()).c_str(), Rec(d.bw)) < 0 ||
        VEXACompressImageGray(MemoryName(d.jpeg.data()).c_str(), Rec(d.rear), 4) < 0)
      Refuse("the floor's encodes failed");
    if (d.tiff_size <= kTiffHeader || !SameTiff(b.tiff.data(), d) || !SameJpeg(b.jpeg.data(), d))
      Refuse("the loop's encodes differ from the floor's for document " + std::to_string(i));
    s.docs.push_back(std::move(d));
  }
  KeepFeederFilled();
}

// verify: parameter 116 ("OCR MICR Verify") for the scans of this side; 3,
// the default, reads every front's code line optically at the fetch.
vexa::bench::Side LoopSide(int32_t verify) {
  struct State {
    LoopBuffers b;
    int32_t verify = 3;
    size_t last = 0;
    bool known = false;
  };
  auto st = std::make_shared<State>();
  st->verify = verify;
  return {[st] {
            KeepFeederFilled();
            VEXASetParam(116, st->verify);
            const double t = Seconds([&] { ScanOne(st->b); });
            // The document's place in the deck: the feeder holds the deck
            // again and again.
            const auto fed = vexa::sim::qv6::FedDocuments();
            st->known = !fed.empty();
            if (st->known) st->last = fed.back().deck_index % S().docs.size();
            if (st->b.scan < 0 || st->b.tiff_rc < 0 || st->b.jpeg_rc < 0 || !st->known) return -1.0;
            return t;
          },
          [st] {
            if (!st->known) return false;
            const Document& d = S().docs[st->last];
            return SameTiff(st->b.tiff.data(), d) && SameJpeg(st->b.jpeg.data(), d);
          }};
}

vexa::bench::Side FloorSide() {
  struct State {
    std::vector<uint8_t> tiff = std::vector<uint8_t>(kOutRoom), jpeg = std::vector<uint8_t>(kOutRoom);
    std::string tiff_name = MemoryName(tiff.data()), jpeg_name = MemoryName(jpeg.data());
    size_t next = 0, last = 0;
  };
  auto st = std::make_shared<State>();
  return {[st] {
            Document& d = S().docs[st->next];
            st->last = st->next;
            st->next = (st->next + 1) % S().docs.size();
            int32_t a = 0, b = 0;
            const double t = Seconds([&] {
              a = VEXACompressImage(st->tiff_name.c_str(), Rec(d.bw));
              b = VEXACompressImageGray(st->jpeg_name.c_str(), Rec(d.rear), 4);
            });
            return a < 0 || b < 0 ? -1.0 : t;
          },
          [st] {
            const Document& d = S().docs[st->last];
            return SameTiff(st->tiff.data(), d) && SameJpeg(st->jpeg.data(), d);
          }};
}

}  // namespace

int main(int argc, char** argv) {
  SetUp();
  vexa::bench::RegisterPair("document: scan, G4 front, JPEG rear", LoopSide(3), FloorSide(), benchmark::kMillisecond);
  vexa::bench::RegisterPair("the same, no optical verify (116 = 0)", LoopSide(0), FloorSide(),
                            benchmark::kMillisecond);
  std::fflush(stdout);
  const int rc = vexa::bench::RunPairs(argc, argv, {10, 0.2}, vexa::bench::Sense::kFirstOverSecond,
                                       "Median time per document; ratio loop / codec floor (goal: at most 2):",
                                       "loop", "floor");
  VEXAExit();
  fs::remove_all(S().folder);
  return rc;
}
