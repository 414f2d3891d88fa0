// The bilevel codec beside libtiff's CCITT codec, on the same pages in the
// same binary: T.6 (Group 4), T.4 two-dimensional with K = 4 and T.4
// one-dimensional (Group 3), each encoded and decoded, on the document
// generator's check at 200, 240 and 300 dpi (the document thresholded at the
// middle gray) and on a dense text page (letter size at 300 dpi).
//
// What is timed, side by side:
//   encode  ours: encoder open, every row, close, into memory;
//           libtiff: TIFFWriteEncodedStrip of the whole page into a TIFF
//           held in memory (client I/O); opening the TIFF, setting its tags
//           and closing it stay out of the figure.
//   decode  both decode the strip our encoder writes into a whole page:
//           ours band by band, each band copied into its place in the page
//           (as the TIFF loader does); libtiff by TIFFReadEncodedStrip on a
//           TIFF in memory opened once (mapped, its fastest path).
//
// Before anything is timed every case is checked, and the program stops
// with a message when a check fails: the T.6 strips are equal byte for byte;
// libtiff's T.4 strip is the start of ours and the rest of ours is the
// end-of-page code (six EOLs) that our encoder closes a T.4 strip with and
// libtiff leaves out of TIFF strips; each decoder gives the page back from
// both strips. After each timed loop the last result is compared again.
//
// The two sides of a case run in turn in every iteration of its benchmark,
// and the cases' repetitions are interleaved at random (bench_support.h).
// Prints the median line of every benchmark (both sides together), then for
// each case the median call time of each side and the ratio libtiff / ours
// (above 1: ours is faster).
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"
#include "image/codec/bilevel_test_pages.h"

namespace {

using vexa::bench::Refuse;
using vexa::bench::Seconds;
using vexa::testing_support::Page;

struct BenchPage {
  Page page;
  int dpi;
};

const std::vector<BenchPage>& Pages() {
  static const std::vector<BenchPage> pages = [] {
    std::vector<BenchPage> v;
    for (int dpi : vexa::bench::kCheckDpis) {
      v.push_back({vexa::testing_support::DocgenCheck(dpi), dpi});
      v.back().page.name = "check" + std::to_string(dpi);
    }
    v.push_back({vexa::testing_support::TextLike(vexa::bench::kTextWidth, vexa::bench::kTextHeight, 3),
                 vexa::bench::kTextDpi});
    v.back().page.name = "text300";
    return v;
  }();
  return pages;
}

struct Codec {
  const char* name;
  int32_t encodeMode;
  int32_t decodeMode;
  uint16_t compression;
  uint32_t group3Options;
  int rtcOnes;  // 1 bits of the end-of-page code our T.4 strips end with; 0 for T.6
};

// libtiff codes T.4 two-dimensionally with K = 4 when the vertical
// resolution is above 150 dpi, as our encoder does with k = 4.
constexpr Codec kCodecs[] = {
    {"g4", vexa::kBilevelModeT6, vexa::kBilevelDecodeT6, COMPRESSION_CCITTFAX4, 0, 0},
    {"g3-2d", vexa::kBilevelModeT4TwoD, vexa::kBilevelDecodeT4TwoD, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 12},
    {"g3-1d", vexa::kBilevelModeT4OneD, vexa::kBilevelDecodeT4OneD, COMPRESSION_CCITTFAX3, 0, 6},
};

// Room for any strip of the page: twice the raw rows and some.
size_t StripRoom(const Page& p) { return p.rows.size() * 2 + 65536; }

// A TIFF held in memory, for libtiff's client I/O. Read opens map the
// buffer, so that libtiff decodes straight from it as from a mapped file.
class MemoryTiff {
 public:
  explicit MemoryTiff(size_t capacity) : data_(capacity) {}

  TIFF* OpenWrite() {
    size_ = pos_ = 0;
    return TIFFClientOpen("memory", "w", this, Read, Write, Seek, Close, Size, NoMap, Unmap);
  }
  TIFF* OpenRead() {
    pos_ = 0;
    return TIFFClientOpen("memory", "rc", this, Read, Write, Seek, Close, Size, Map, Unmap);
  }

 private:
  static MemoryTiff* Self(thandle_t h) { return static_cast<MemoryTiff*>(h); }
  static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
    MemoryTiff* m = Self(h);
    if (n <= 0 || m->pos_ >= m->size_) return 0;
    const size_t k = std::min(static_cast<size_t>(n), m->size_ - m->pos_);
    std::memcpy(buf, m->data_.data() + m->pos_, k);
    m->pos_ += k;
    return static_cast<tmsize_t>(k);
  }
  static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
    MemoryTiff* m = Self(h);
    if (n <= 0) return 0;
    const size_t end = m->pos_ + static_cast<size_t>(n);
    if (end > m->data_.size()) m->data_.resize(end * 2);
    std::memcpy(m->data_.data() + m->pos_, buf, static_cast<size_t>(n));
    m->pos_ = end;
    m->size_ = std::max(m->size_, end);
    return n;
  }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    MemoryTiff* m = Self(h);
    const size_t base = whence == SEEK_CUR ? m->pos_ : whence == SEEK_END ? m->size_ : 0;
    m->pos_ = base + static_cast<size_t>(off);
    return m->pos_;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return Self(h)->size_; }
  static int Map(thandle_t h, void** base, toff_t* size) {
    *base = Self(h)->data_.data();
    *size = Self(h)->size_;
    return 1;
  }
  static int NoMap(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}

  std::vector<uint8_t> data_;
  size_t size_ = 0;
  size_t pos_ = 0;
};

void SetupStrip(TIFF* t, const BenchPage& bp, const Codec& c) {
  const Page& p = bp.page;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(p.height));
  TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(bp.dpi));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(bp.dpi));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.group3Options);
}

// Our encoder into memory at out (room bytes); the strip's length, or -1.
int32_t OurEncode(const BenchPage& bp, const Codec& c, uint8_t* out, size_t room) {
  const Page& p = bp.page;
  vexa::BilevelEncoder e{};
  std::memcpy(e.targetName, vexa::kBilevelMemoryTarget, sizeof vexa::kBilevelMemoryTarget);
  e.mode = c.encodeMode;
  e.width = p.width;
  e.xResolution = e.yResolution = bp.dpi;
  e.k = 4;
  e.dataOffset = reinterpret_cast<uintptr_t>(out);
  e.memoryCapacity = room;
  if (vexa::BilevelEncodeOpen(&e) != vexa::kBilevelEncodeOk) return -1;
  for (int32_t y = 0; y < p.height; ++y) vexa::BilevelEncodeRow(&e, p.row(y));
  if (vexa::BilevelEncodeClose(&e) != vexa::kBilevelEncodeOk) return -1;
  return e.byteCount;
}

// Our decoder, the strip into a whole page of (width + 7) / 8 bytes a row:
// bands copied into their places as the TIFF loader does. True for a good
// decode by the loader's rule.
bool OurDecodePage(const uint8_t* strip, size_t size, const Page& p, const Codec& c, uint8_t* rows) {
  vexa::BilevelDecoder d{};
  d.fileHandle = -1;
  d.source = reinterpret_cast<uintptr_t>(strip);
  d.compressedSize = static_cast<uint32_t>(size);
  d.width = static_cast<uint32_t>(p.width);
  d.height = static_cast<uint32_t>(p.height);
  d.mode = c.decodeMode;
  d.outputWidth = static_cast<uint32_t>((p.width + 7) / 8 * 8);
  d.outputHeight = static_cast<uint32_t>(p.height);
  d.xScale = d.yScale = 2048;
  d.flags = vexa::kBilevelFlagStart;
  const size_t rowBytes = p.stride();
  int32_t r;
  while ((r = vexa::BilevelDecodeBand(&d)) == vexa::kBilevelBandReady) {
    vexa::BilevelBand b{};
    vexa::BilevelBandPlacement(&d, &b);
    if (b.y < 0 || b.rows <= 0 || b.y >= p.height) continue;
    const int32_t n = std::min({b.rows, p.height - b.y, static_cast<int32_t>(d.rowsPerBand)});
    std::memcpy(rows + static_cast<size_t>(b.y) * rowBytes, d.bandBuffer, static_cast<size_t>(n) * rowBytes);
  }
  vexa::BilevelDecodeFree(&d);
  return r == vexa::kBilevelBandsDone && (d.errorCode == 0 || d.errorRow + 16 >= p.height);
}

// The raw first strip of the TIFF in m; empty when libtiff cannot read it.
std::vector<uint8_t> RawStrip(MemoryTiff& m) {
  TIFF* t = m.OpenRead();
  if (t == nullptr) return {};
  std::vector<uint8_t> strip(static_cast<size_t>(TIFFRawStripSize(t, 0)));
  const tmsize_t got = TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(t);
  if (got != static_cast<tmsize_t>(strip.size())) return {};
  return strip;
}

// libtiff's strip of the page, written through the same memory TIFF the
// benchmark times, and read back raw.
std::vector<uint8_t> LibtiffStrip(const BenchPage& bp, const Codec& c) {
  MemoryTiff m(StripRoom(bp.page));
  std::vector<uint8_t> rows = bp.page.rows;
  TIFF* t = m.OpenWrite();
  if (t == nullptr) return {};
  SetupStrip(t, bp, c);
  const tmsize_t wrote = TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
  TIFFClose(t);
  if (wrote < 0) return {};
  return RawStrip(m);
}

// A memory TIFF holding strip as the page's only strip, raw.
void StoreStrip(MemoryTiff& m, const BenchPage& bp, const Codec& c, const std::vector<uint8_t>& strip) {
  TIFF* t = m.OpenWrite();
  if (t == nullptr) Refuse("libtiff cannot open a TIFF in memory");
  SetupStrip(t, bp, c);
  std::vector<uint8_t> copy = strip;
  if (TIFFWriteRawStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size())) < 0)
    Refuse("libtiff cannot store a raw strip");
  TIFFClose(t);
}

// libtiff's decoding of strip into rows; true when it delivered the page.
bool LibtiffDecodePage(const BenchPage& bp, const Codec& c, const std::vector<uint8_t>& strip, uint8_t* rows) {
  MemoryTiff m(StripRoom(bp.page));
  StoreStrip(m, bp, c, strip);
  TIFF* t = m.OpenRead();
  if (t == nullptr) return false;
  const tmsize_t size = static_cast<tmsize_t>(bp.page.rows.size());
  const tmsize_t got = TIFFReadEncodedStrip(t, 0, rows, size);
  TIFFClose(t);
  return got == size;
}

// The strips of every case as each encoder writes them; filled by Check.
constexpr size_t kMaxPages = 16;
std::vector<uint8_t>& OurStrip(size_t page, size_t codec) {
  static std::vector<std::vector<uint8_t>> strips(std::size(kCodecs) * kMaxPages);
  return strips[page * std::size(kCodecs) + codec];
}
std::vector<uint8_t>& LibtiffStripOf(size_t page, size_t codec) {
  static std::vector<std::vector<uint8_t>> strips(std::size(kCodecs) * kMaxPages);
  return strips[page * std::size(kCodecs) + codec];
}

// True when rows hold the page's pixels; the pad bits of each row's last
// byte are not pixels (libtiff leaves them as they were).
bool SamePixels(const std::vector<uint8_t>& rows, const Page& p) {
  if (rows.size() != p.rows.size()) return false;
  const size_t stride = p.stride();
  const uint8_t last = p.width % 8 == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - p.width % 8));
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* a = rows.data() + stride * static_cast<size_t>(y);
    const uint8_t* b = p.row(y);
    if (std::memcmp(a, b, stride - 1) != 0 || ((a[stride - 1] ^ b[stride - 1]) & last) != 0) return false;
  }
  return true;
}

int OneBits(const uint8_t* data, size_t n) {
  int ones = 0;
  for (size_t i = 0; i < n; ++i) ones += __builtin_popcount(data[i]);
  return ones;
}

// Checks one case; stops the program when the two codecs disagree.
void Check(size_t pageIndex, size_t codecIndex) {
  const BenchPage& bp = Pages()[pageIndex];
  const Page& p = bp.page;
  const Codec& c = kCodecs[codecIndex];
  const std::string what = std::string(c.name) + " " + p.name;

  std::vector<uint8_t> out(StripRoom(p));
  const int32_t n = OurEncode(bp, c, out.data(), out.size());
  if (n < 0) Refuse(what + ": our encoder failed");
  std::vector<uint8_t> ours(out.begin(), out.begin() + n);
  const std::vector<uint8_t> theirs = LibtiffStrip(bp, c);
  if (theirs.empty()) Refuse(what + ": libtiff's encoder failed");

  if (c.rtcOnes == 0) {
    if (ours != theirs)
      Refuse(what + ": the strips differ (ours " + std::to_string(ours.size()) + " bytes, libtiff's " +
             std::to_string(theirs.size()) + ")");
  } else {
    // libtiff's strip, then at most 10 bytes of zeros and the EOLs' ones.
    const bool prefix = ours.size() >= theirs.size() && std::equal(theirs.begin(), theirs.end(), ours.begin());
    const size_t tail = ours.size() - std::min(ours.size(), theirs.size());
    if (!prefix || tail > 10 || OneBits(ours.data() + theirs.size(), tail) != c.rtcOnes)
      Refuse(what + ": our strip is not libtiff's followed by the end-of-page code (ours " +
             std::to_string(ours.size()) + " bytes, libtiff's " + std::to_string(theirs.size()) + ")");
  }

  std::vector<uint8_t> rows(p.rows.size());
  for (const std::vector<uint8_t>* strip : {static_cast<const std::vector<uint8_t>*>(&ours), &theirs}) {
    const char* whose = strip == &ours ? "our" : "libtiff's";
    std::fill(rows.begin(), rows.end(), 0xA5);
    if (!OurDecodePage(strip->data(), strip->size(), p, c, rows.data()) || !SamePixels(rows, p))
      Refuse(what + ": our decoder does not give the page back from " + whose + " strip");
    std::fill(rows.begin(), rows.end(), 0xA5);
    if (!LibtiffDecodePage(bp, c, *strip, rows.data()) || !SamePixels(rows, p))
      Refuse(what + ": libtiff does not give the page back from " + whose + " strip");
  }
  std::printf("checked %-16s strips %s (%zu bytes), both decoders give the page from both\n", what.c_str(),
              c.rtcOnes == 0 ? "equal" : "equal up to our end-of-page code", ours.size());
  OurStrip(pageIndex, codecIndex) = std::move(ours);
  LibtiffStripOf(pageIndex, codecIndex) = theirs;
}

// The sides of the cases. Each keeps its buffers (and libtiff's open TIFF)
// for the whole run.

vexa::bench::Side EncodeOurs(size_t pageIndex, size_t codecIndex) {
  struct State {
    const BenchPage* bp;
    const Codec* c;
    const std::vector<uint8_t>* expected;
    std::vector<uint8_t> out;
    int32_t n = -1;
  };
  auto st = std::make_shared<State>();
  st->bp = &Pages()[pageIndex];
  st->c = &kCodecs[codecIndex];
  st->expected = &OurStrip(pageIndex, codecIndex);
  st->out.resize(StripRoom(st->bp->page));
  return {[st] {
            const double s = Seconds([&] { st->n = OurEncode(*st->bp, *st->c, st->out.data(), st->out.size()); });
            benchmark::DoNotOptimize(st->out.data());
            return st->n < 0 ? -1.0 : s;
          },
          [st] {
            return static_cast<size_t>(st->n) == st->expected->size() &&
                   std::equal(st->expected->begin(), st->expected->end(), st->out.begin());
          }};
}

vexa::bench::Side EncodeLibtiff(size_t pageIndex, size_t codecIndex) {
  struct State {
    const BenchPage* bp;
    const Codec* c;
    const std::vector<uint8_t>* expected;
    std::vector<uint8_t> rows;
    MemoryTiff m;
    explicit State(size_t room) : m(room) {}
  };
  auto st = std::make_shared<State>(StripRoom(Pages()[pageIndex].page));
  st->bp = &Pages()[pageIndex];
  st->c = &kCodecs[codecIndex];
  st->expected = &LibtiffStripOf(pageIndex, codecIndex);
  st->rows = st->bp->page.rows;
  return {[st] {
            TIFF* t = st->m.OpenWrite();
            if (t == nullptr) return -1.0;
            SetupStrip(t, *st->bp, *st->c);
            tmsize_t wrote = -1;
            const double s = Seconds(
                [&] { wrote = TIFFWriteEncodedStrip(t, 0, st->rows.data(), static_cast<tmsize_t>(st->rows.size())); });
            TIFFClose(t);
            return wrote < 0 ? -1.0 : s;
          },
          [st] { return st->rows == st->bp->page.rows && RawStrip(st->m) == *st->expected; }};
}

vexa::bench::Side DecodeOurs(size_t pageIndex, size_t codecIndex) {
  struct State {
    const BenchPage* bp;
    const Codec* c;
    const std::vector<uint8_t>* strip;
    std::vector<uint8_t> rows;
  };
  auto st = std::make_shared<State>();
  st->bp = &Pages()[pageIndex];
  st->c = &kCodecs[codecIndex];
  st->strip = &OurStrip(pageIndex, codecIndex);
  st->rows.resize(st->bp->page.rows.size());
  return {[st] {
            bool good = false;
            const double s = Seconds([&] {
              good = OurDecodePage(st->strip->data(), st->strip->size(), st->bp->page, *st->c, st->rows.data());
            });
            benchmark::DoNotOptimize(st->rows.data());
            return good ? s : -1.0;
          },
          [st] { return SamePixels(st->rows, st->bp->page); }};
}

vexa::bench::Side DecodeLibtiff(size_t pageIndex, size_t codecIndex) {
  struct State {
    const BenchPage* bp;
    MemoryTiff m;
    TIFF* t = nullptr;
    std::vector<uint8_t> rows;
    explicit State(size_t room) : m(room) {}
    ~State() {
      if (t != nullptr) TIFFClose(t);
    }
  };
  auto st = std::make_shared<State>(StripRoom(Pages()[pageIndex].page));
  st->bp = &Pages()[pageIndex];
  StoreStrip(st->m, *st->bp, kCodecs[codecIndex], OurStrip(pageIndex, codecIndex));
  st->t = st->m.OpenRead();
  if (st->t == nullptr) Refuse("libtiff cannot open the TIFF in memory");
  st->rows.resize(st->bp->page.rows.size());
  return {[st] {
            const tmsize_t size = static_cast<tmsize_t>(st->rows.size());
            tmsize_t got = -1;
            const double s = Seconds([&] { got = TIFFReadEncodedStrip(st->t, 0, st->rows.data(), size); });
            benchmark::DoNotOptimize(st->rows.data());
            return got == size ? s : -1.0;
          },
          [st] { return SamePixels(st->rows, st->bp->page); }};
}

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  if (Pages().size() > kMaxPages) Refuse("more pages than strip slots");
  for (size_t ci = 0; ci < std::size(kCodecs); ++ci)
    for (size_t pi = 0; pi < Pages().size(); ++pi) Check(pi, ci);
  for (size_t ci = 0; ci < std::size(kCodecs); ++ci) {
    for (size_t pi = 0; pi < Pages().size(); ++pi) {
      const std::string name = std::string(kCodecs[ci].name) + " " + Pages()[pi].page.name;
      vexa::bench::RegisterPair(name + " encode", EncodeOurs(pi, ci), EncodeLibtiff(pi, ci), benchmark::kMicrosecond);
      vexa::bench::RegisterPair(name + " decode", DecodeOurs(pi, ci), DecodeLibtiff(pi, ci), benchmark::kMicrosecond);
    }
  }
  std::fflush(stdout);
  return vexa::bench::RunPairs(argc, argv, {15, 0.1}, vexa::bench::Sense::kSecondOverFirst,
                               "Median call times; ratio libtiff / ours (above 1: ours is faster):", "ours", "libtiff");
}
