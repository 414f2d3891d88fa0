// The binarisers beside Leptonica, on the same gray pages in the same
// binary: the document generator's check at 200, 240 and 300 dpi (the
// document cut out of its capture, with camera noise) and a dense text page
// (letter size at 300 dpi).
//
// What is timed:
//   ours        the edge-detect binariser (contrast 600, flags 0x53), the
//               area binariser, and the fixed threshold 128 (black at 128
//               and below), each into a caller's 1-bit record;
//   Leptonica   global Otsu in its direct form (pixSplitDistributionFgBg on
//               every pixel, then pixThresholdToBinary at its threshold),
//               the same through pixOtsuAdaptiveThreshold with one tile the
//               size of the page, Sauvola (half-width 7, factor 0.34), and
//               pixThresholdToBinary at 129 (black below 129); each call
//               allocates its result, and that allocation and the free of
//               the previous result are part of its figure.
// The binarisers are run with explicit settings (no red-filter spot
// painting, no size limit), so that every page is taken whole and no call
// changes its source.
//
// Before anything is timed every page is checked, and the program stops
// with a message when a check fails: our threshold 128 and Leptonica's 129
// give the same bits; Otsu's two forms give the same bits; each of our
// binarisers leaves its source as it was and gives the same record twice.
// After each timed loop the last result is compared again.
//
// The two sides of a case run in turn in every iteration of its benchmark,
// and the cases' repetitions are interleaved at random (bench_support.h).
// Prints the median line of every benchmark (both sides together), then for
// each page the median call time of each side and the ratio first / second
// (below 1: the first is faster): the like-for-like threshold pair, our two
// binarisers against both forms of Otsu, Sauvola against Otsu, and Otsu's
// one-tile call against its direct form.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"

namespace {

using vexa::bench::GrayPage;
using vexa::bench::Refuse;
using vexa::bench::Seconds;

// No red-filter painting; family 150 takes pages of any size.
vexa::BinariserSettings Settings() {
  vexa::BinariserSettings s;
  s.resolution = 0;
  s.crop_threshold = 0;
  s.red_filter = 0;
  s.scanner_type = 150;
  return s;
}

// A gray page with its Leptonica copy.
struct Page {
  GrayPage gray;
  PIX* pix = nullptr;
};

std::vector<Page>& Pages() {
  static std::vector<Page> pages = [] {
    std::vector<Page> v;
    for (GrayPage& g : vexa::bench::GrayPages()) {
      Page p;
      p.gray = std::move(g);
      const int w = p.gray.width(), h = p.gray.height();
      p.pix = pixCreate(w, h, 8);
      if (p.pix == nullptr) Refuse("Leptonica cannot make a page");
      l_uint32* data = pixGetData(p.pix);
      const int wpl = pixGetWpl(p.pix);
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = p.gray.rows() + static_cast<size_t>(y) * w;
        l_uint32* line = data + static_cast<size_t>(y) * wpl;
        for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, row[x]);
      }
      v.push_back(std::move(p));
    }
    return v;
  }();
  return pages;
}

// Room for a 1-bit record of the page.
std::vector<uint8_t> OutRoom(const Page& p) {
  return std::vector<uint8_t>(8 + static_cast<size_t>((p.gray.width() + 7) / 8) * p.gray.height() + 64, 0);
}
ImageRecord* Record(std::vector<uint8_t>& out) { return reinterpret_cast<ImageRecord*>(out.data()); }

// Our binarisers by name; 0 or the binariser's status.
enum class Ours { kEdge, kArea, kThreshold };
int32_t RunOurs(Ours which, Page& p, std::vector<uint8_t>& out) {
  static const vexa::BinariserSettings settings = Settings();
  switch (which) {
    case Ours::kEdge:
      return vexa::EdgeDetectBinarise(p.gray.record(), nullptr, 600, 0x53, Record(out), settings);
    case Ours::kArea:
      return vexa::funcConvGrayArea(p.gray.record(), nullptr, Record(out), 0, settings);
    case Ours::kThreshold:
      return vexa::ThresholdToBitonal(p.gray.record(), 128, Record(out), 0, nullptr, settings);
  }
  return -1;
}
const char* OursName(Ours which) {
  return which == Ours::kEdge ? "edge-detect" : which == Ours::kArea ? "area" : "threshold128";
}

// Leptonica's binarisers by name; the 1-bit result (the caller destroys it).
enum class Lept { kOtsuDirect, kOtsuTile, kSauvola, kThreshold };
PIX* RunLept(Lept which, PIX* pix) {
  PIX* out = nullptr;
  switch (which) {
    case Lept::kOtsuDirect: {
      l_int32 threshold = 0;
      if (pixSplitDistributionFgBg(pix, 0.0f, 1, &threshold, nullptr, nullptr, nullptr) != 0) return nullptr;
      return pixThresholdToBinary(pix, threshold);
    }
    case Lept::kOtsuTile:
      pixOtsuAdaptiveThreshold(pix, pixGetWidth(pix), pixGetHeight(pix), 0, 0, 0.0f, nullptr, &out);
      return out;
    case Lept::kSauvola:
      pixSauvolaBinarize(pix, 7, 0.34f, 1, nullptr, nullptr, nullptr, &out);
      return out;
    case Lept::kThreshold:
      return pixThresholdToBinary(pix, 129);
  }
  return nullptr;
}
const char* LeptName(Lept which) {
  return which == Lept::kOtsuDirect ? "otsu-direct"
         : which == Lept::kOtsuTile ? "otsu-tile"
         : which == Lept::kSauvola  ? "sauvola"
                                    : "threshold129";
}

// True when the 1-bit PIX and the 1-bit record hold the same pixels.
bool SameBits(PIX* pix, const std::vector<uint8_t>& out) {
  const auto* rec = reinterpret_cast<const ImageRecord*>(out.data());
  if (pix == nullptr || pixGetDepth(pix) != 1 || pixGetWidth(pix) != rec->width || pixGetHeight(pix) != rec->height)
    return false;
  const size_t stride = (static_cast<size_t>(rec->width) + 7) / 8;
  const uint8_t* rows = out.data() + 8;
  const l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < rec->height; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    const uint8_t* row = rows + stride * static_cast<size_t>(y);
    for (int x = 0; x < rec->width; ++x)
      if (static_cast<int>(GET_DATA_BIT(line, x)) != ((row[x / 8] >> (7 - x % 8)) & 1)) return false;
  }
  return true;
}

// True when the two 1-bit PIXes hold the same pixels.
bool SameBits(PIX* a, PIX* b) {
  l_int32 same = 0;
  return a != nullptr && b != nullptr && pixEqual(a, b, &same) == 0 && same == 1;
}

// The bytes of the 1-bit record at the start of out: header and rows.
size_t RecordSize(const std::vector<uint8_t>& out) {
  const auto* rec = reinterpret_cast<const ImageRecord*>(out.data());
  if (rec->width < 0 || rec->height < 0) return 0;
  return std::min(out.size(), 8 + (static_cast<size_t>(rec->width) + 7) / 8 * static_cast<size_t>(rec->height));
}

// True when a and b hold the same 1-bit record (what lies behind it is not
// the record's).
bool SameRecord(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t n = RecordSize(a);
  return n > 8 && n == RecordSize(b) && std::memcmp(a.data(), b.data(), n) == 0;
}

// The checked result of each of our binarisers per page, for the checks
// after the timed loops.
std::vector<uint8_t>& Expected(size_t page, Ours which) {
  static std::vector<std::vector<uint8_t>> results(16 * 3);
  return results[page * 3 + static_cast<size_t>(which)];
}

// Checks one page; stops the program when a check fails.
void Check(size_t index) {
  Page& p = Pages()[index];
  const std::string& name = p.gray.name;
  const std::vector<uint8_t> source = p.gray.bytes;
  for (Ours which : {Ours::kEdge, Ours::kArea, Ours::kThreshold}) {
    std::vector<uint8_t> a = OutRoom(p), b = OutRoom(p);
    std::memset(b.data(), 0xA5, b.size());
    if (const int32_t rc = RunOurs(which, p, a))
      Refuse(name + ": " + OursName(which) + " failed with " + std::to_string(rc));
    if (p.gray.bytes != source) Refuse(name + ": " + OursName(which) + " changed its source");
    if (RunOurs(which, p, b) != 0 || !SameRecord(a, b))
      Refuse(name + ": " + OursName(which) + " gave two different records");
    Expected(index, which) = std::move(a);
  }
  PIX* threshold = RunLept(Lept::kThreshold, p.pix);
  if (!SameBits(threshold, Expected(index, Ours::kThreshold)))
    Refuse(name + ": our threshold 128 and Leptonica's threshold 129 give different bits");
  pixDestroy(&threshold);
  PIX* direct = RunLept(Lept::kOtsuDirect, p.pix);
  PIX* tile = RunLept(Lept::kOtsuTile, p.pix);
  if (!SameBits(direct, tile)) Refuse(name + ": Otsu's direct form and its one-tile call give different bits");
  pixDestroy(&direct);
  pixDestroy(&tile);
  PIX* sauvola = RunLept(Lept::kSauvola, p.pix);
  if (sauvola == nullptr) Refuse(name + ": Sauvola failed");
  pixDestroy(&sauvola);
  l_int32 otsu = 0;
  pixSplitDistributionFgBg(p.pix, 0.0f, 1, &otsu, nullptr, nullptr, nullptr);
  std::printf("checked %-8s threshold 128 = Leptonica 129 bit for bit; Otsu (threshold %d) direct = one tile; "
              "our binarisers leave the source and repeat\n",
              name.c_str(), otsu);
}

// The sides of the cases. Each keeps its output room for the whole run.

vexa::bench::Side TimeOurs(size_t index, Ours which) {
  struct State {
    Page* page;
    Ours which;
    const std::vector<uint8_t>* expected;
    std::vector<uint8_t> out;
  };
  auto st = std::make_shared<State>();
  st->page = &Pages()[index];
  st->which = which;
  st->expected = &Expected(index, which);
  st->out = OutRoom(*st->page);
  return {[st] {
            int32_t rc = -1;
            const double s = Seconds([&] { rc = RunOurs(st->which, *st->page, st->out); });
            benchmark::DoNotOptimize(st->out.data());
            return rc == 0 ? s : -1.0;
          },
          [st] { return SameRecord(st->out, *st->expected); }};
}

vexa::bench::Side TimeLept(size_t index, Lept which) {
  struct State {
    Page* page;
    Lept which;
    PIX* reference = nullptr;
    PIX* last = nullptr;  // the last result, kept until the next call
    ~State() {
      pixDestroy(&reference);
      pixDestroy(&last);
    }
  };
  auto st = std::make_shared<State>();
  st->page = &Pages()[index];
  st->which = which;
  st->reference = RunLept(which, st->page->pix);
  if (st->reference == nullptr) Refuse(st->page->gray.name + ": " + LeptName(which) + " failed");
  return {[st] {
            // Leptonica's result is its own allocation, freed by the caller:
            // one allocation and one free (of the previous result) belong to
            // every call.
            const double s = Seconds([&] {
              PIX* out = RunLept(st->which, st->page->pix);
              pixDestroy(&st->last);
              st->last = out;
            });
            return st->last != nullptr ? s : -1.0;
          },
          [st] { return SameBits(st->last, st->reference); }};
}

}  // namespace

int main(int argc, char** argv) {
  setMsgSeverity(L_SEVERITY_NONE);
  if (Pages().size() > 16) Refuse("more pages than result slots");
  for (size_t i = 0; i < Pages().size(); ++i) Check(i);

  using vexa::bench::RegisterPair;
  const auto ms = benchmark::kMillisecond;
  for (size_t i = 0; i < Pages().size(); ++i) {
    const std::string page = " " + Pages()[i].gray.name;
    RegisterPair("threshold 128 / 129" + page, TimeOurs(i, Ours::kThreshold), TimeLept(i, Lept::kThreshold), ms);
    RegisterPair("edge-detect / otsu-direct" + page, TimeOurs(i, Ours::kEdge), TimeLept(i, Lept::kOtsuDirect), ms);
    RegisterPair("edge-detect / otsu-tile" + page, TimeOurs(i, Ours::kEdge), TimeLept(i, Lept::kOtsuTile), ms);
    RegisterPair("area / otsu-direct" + page, TimeOurs(i, Ours::kArea), TimeLept(i, Lept::kOtsuDirect), ms);
    RegisterPair("area / otsu-tile" + page, TimeOurs(i, Ours::kArea), TimeLept(i, Lept::kOtsuTile), ms);
    RegisterPair("sauvola / otsu-direct" + page, TimeLept(i, Lept::kSauvola), TimeLept(i, Lept::kOtsuDirect), ms);
    RegisterPair("otsu-tile / otsu-direct" + page, TimeLept(i, Lept::kOtsuTile), TimeLept(i, Lept::kOtsuDirect), ms);
  }
  std::fflush(stdout);
  return vexa::bench::RunPairs(argc, argv, {10, 0.1}, vexa::bench::Sense::kFirstOverSecond,
                               "Median call times; ratio first / second (below 1: the first is faster):", "first",
                               "second");
}
