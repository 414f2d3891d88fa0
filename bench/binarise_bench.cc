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
//               pixThresholdToBinary at 129 (black below 129).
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
// Prints the median line of every benchmark, then for each page the median
// times and ratios, first / second (below 1: the first is faster): the
// like-for-like threshold pair, our two binarisers against both forms of
// Otsu, Sauvola against Otsu, and Otsu's one-tile call against its direct
// form. The benchmarks' repetitions are interleaved at random; see
// bench_support.h for the options.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstring>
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

void TimeOurs(benchmark::State& state, size_t index, Ours which) {
  Page& p = Pages()[index];
  std::vector<uint8_t> out = OutRoom(p);
  int32_t rc = 0;
  for (auto _ : state) {
    state.SetIterationTime(Seconds([&] { rc = RunOurs(which, p, out); }));
    benchmark::DoNotOptimize(out.data());
    if (rc != 0) {
      state.SkipWithError("the binariser failed");
      break;
    }
  }
  if (rc == 0 && !SameRecord(out, Expected(index, which))) state.SkipWithError("the timed record differs from the checked one");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * p.gray.width() * p.gray.height());
}

void TimeLept(benchmark::State& state, size_t index, Lept which) {
  Page& p = Pages()[index];
  PIX* reference = RunLept(which, p.pix);
  bool made = true;
  for (auto _ : state) {
    state.SetIterationTime(Seconds([&] {
      PIX* out = RunLept(which, p.pix);
      made = out != nullptr;
      pixDestroy(&out);
    }));
    if (!made) {
      state.SkipWithError("Leptonica failed");
      break;
    }
  }
  PIX* last = RunLept(which, p.pix);
  if (made && !SameBits(last, reference)) state.SkipWithError("Leptonica's results differ between calls");
  pixDestroy(&last);
  pixDestroy(&reference);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * p.gray.width() * p.gray.height());
}

}  // namespace

int main(int argc, char** argv) {
  setMsgSeverity(L_SEVERITY_NONE);
  if (Pages().size() > 16) Refuse("more pages than result slots");
  for (size_t i = 0; i < Pages().size(); ++i) Check(i);

  std::vector<vexa::bench::Pair> pairs;
  for (size_t i = 0; i < Pages().size(); ++i) {
    const std::string page = Pages()[i].gray.name;
    auto ours = [&](Ours w) { return std::string("ours/") + OursName(w) + "/" + page; };
    auto lept = [&](Lept w) { return std::string("leptonica/") + LeptName(w) + "/" + page; };
    for (Ours w : {Ours::kEdge, Ours::kArea, Ours::kThreshold})
      benchmark::RegisterBenchmark(ours(w).c_str(), TimeOurs, i, w)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (Lept w : {Lept::kOtsuDirect, Lept::kOtsuTile, Lept::kSauvola, Lept::kThreshold})
      benchmark::RegisterBenchmark(lept(w).c_str(), TimeLept, i, w)->UseManualTime()->Unit(benchmark::kMillisecond);
    pairs.push_back({"threshold 128 / 129 " + page, ours(Ours::kThreshold), lept(Lept::kThreshold)});
    pairs.push_back({"edge-detect / otsu-direct " + page, ours(Ours::kEdge), lept(Lept::kOtsuDirect)});
    pairs.push_back({"edge-detect / otsu-tile " + page, ours(Ours::kEdge), lept(Lept::kOtsuTile)});
    pairs.push_back({"area / otsu-direct " + page, ours(Ours::kArea), lept(Lept::kOtsuDirect)});
    pairs.push_back({"area / otsu-tile " + page, ours(Ours::kArea), lept(Lept::kOtsuTile)});
    pairs.push_back({"sauvola / otsu-direct " + page, lept(Lept::kSauvola), lept(Lept::kOtsuDirect)});
    pairs.push_back({"otsu-tile / otsu-direct " + page, lept(Lept::kOtsuTile), lept(Lept::kOtsuDirect)});
  }
  std::fflush(stdout);
  return vexa::bench::RunInterleaved(argc, argv, {10, 0.05}, pairs, vexa::bench::Sense::kOursOverPeer,
                                     "Median times; ratio first / second (below 1: the first is faster):", "first",
                                     "second");
}
