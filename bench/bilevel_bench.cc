// Speed of the bilevel codec's T.6 (Group 4) encoder and band decoder
// beside libtiff's CCITT codec, on the same pages in the same binary: a
// 200-dpi and a 300-dpi check page of the document generator (thresholded)
// and a dense text page (letter size at 300 dpi). libtiff works on a TIFF in memory (client I/O), so neither side
// touches a file. After the runs the ratio libtiff time / our time is
// printed for each page and direction (above 1.0: ours is faster).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"
#include "image/codec/bilevel_test_pages.h"

namespace {

using vexa::testing_support::Page;

const std::vector<Page>& Pages() {
  static const std::vector<Page> pages = [] {
    std::vector<Page> v;
    v.push_back(vexa::testing_support::DocgenCheck(200));
    v.back().name = "check200";
    v.push_back(vexa::testing_support::DocgenCheck(300));
    v.back().name = "check300";
    v.push_back(vexa::testing_support::TextLike(2550, 3300, 3));
    v.back().name = "text300";
    return v;
  }();
  return pages;
}

// A TIFF held in memory, for libtiff's client I/O.
struct MemoryTiff {
  std::vector<uint8_t> data;
  toff_t pos = 0;

  static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemoryTiff*>(h);
    const tmsize_t left = static_cast<tmsize_t>(m->data.size()) - static_cast<tmsize_t>(m->pos);
    const tmsize_t k = std::max<tmsize_t>(0, std::min(n, left));
    std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(k));
    m->pos += static_cast<toff_t>(k);
    return k;
  }
  static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemoryTiff*>(h);
    if (m->pos + static_cast<toff_t>(n) > m->data.size()) m->data.resize(m->pos + static_cast<toff_t>(n));
    std::memcpy(m->data.data() + m->pos, buf, static_cast<size_t>(n));
    m->pos += static_cast<toff_t>(n);
    return n;
  }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryTiff*>(h);
    if (whence == SEEK_SET) m->pos = off;
    if (whence == SEEK_CUR) m->pos += off;
    if (whence == SEEK_END) m->pos = m->data.size() + off;
    return m->pos;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<MemoryTiff*>(h)->data.size(); }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}

  TIFF* Open(const char* mode) {
    pos = 0;
    return TIFFClientOpen("memory", mode, this, Read, Write, Seek, Close, Size, Map, Unmap);
  }
};

void SetupG4(TIFF* t, const Page& p) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(p.height));
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
}

std::vector<uint8_t> OurStrip(const Page& p, std::vector<uint8_t>& out) {
  vexa::BilevelEncoder e{};
  std::strcpy(e.targetName, vexa::kBilevelMemoryTarget);
  e.mode = vexa::kBilevelModeT6;
  e.width = p.width;
  e.k = 4;
  e.dataOffset = reinterpret_cast<uintptr_t>(out.data());
  e.memoryCapacity = out.size();
  if (vexa::BilevelEncodeOpen(&e) != vexa::kBilevelEncodeOk) return {};
  for (int32_t y = 0; y < p.height; ++y) vexa::BilevelEncodeRow(&e, p.row(y));
  if (vexa::BilevelEncodeClose(&e) != vexa::kBilevelEncodeOk) return {};
  return std::vector<uint8_t>(out.begin(), out.begin() + e.byteCount);
}

void EncodeOurs(benchmark::State& state, size_t index) {
  const Page& p = Pages()[index];
  std::vector<uint8_t> out(p.rows.size() * 2 + 65536);
  size_t bytes = 0;
  for (auto _ : state) {
    auto s = OurStrip(p, out);
    bytes = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["strip_bytes"] = static_cast<double>(bytes);
}

void EncodeLibtiff(benchmark::State& state, size_t index) {
  const Page& p = Pages()[index];
  std::vector<uint8_t> rows = p.rows;
  MemoryTiff m;
  m.data.reserve(p.rows.size());
  for (auto _ : state) {
    m.data.clear();
    TIFF* t = m.Open("w");
    SetupG4(t, p);
    TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(t);
    benchmark::DoNotOptimize(m.data.data());
  }
}

void DecodeOurs(benchmark::State& state, size_t index) {
  const Page& p = Pages()[index];
  std::vector<uint8_t> out(p.rows.size() * 2 + 65536);
  const std::vector<uint8_t> strip = OurStrip(p, out);
  int64_t good = 0;
  for (auto _ : state) {
    vexa::BilevelDecoder d{};
    d.fileHandle = -1;
    d.source = reinterpret_cast<uintptr_t>(strip.data());
    d.compressedSize = static_cast<uint32_t>(strip.size());
    d.width = static_cast<uint32_t>(p.width);
    d.height = static_cast<uint32_t>(p.height);
    d.mode = vexa::kBilevelDecodeT6;
    d.outputWidth = static_cast<uint32_t>((p.width + 7) / 8 * 8);
    d.outputHeight = static_cast<uint32_t>(p.height);
    d.xScale = d.yScale = 2048;
    d.flags = vexa::kBilevelFlagStart;
    int32_t r;
    while ((r = vexa::BilevelDecodeBand(&d)) == vexa::kBilevelBandReady) benchmark::DoNotOptimize(d.bandBuffer);
    good += (r == vexa::kBilevelBandsDone && d.errorCode == 0);
  }
  if (good != static_cast<int64_t>(state.iterations())) state.SkipWithError("decode failed");
}

void DecodeLibtiff(benchmark::State& state, size_t index) {
  const Page& p = Pages()[index];
  MemoryTiff m;
  {
    std::vector<uint8_t> rows = p.rows;
    TIFF* t = m.Open("w");
    SetupG4(t, p);
    TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(t);
  }
  std::vector<uint8_t> rows(p.rows.size());
  for (auto _ : state) {
    TIFF* t = m.Open("rc");
    const tmsize_t got = TIFFReadEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(t);
    if (got != static_cast<tmsize_t>(rows.size())) state.SkipWithError("libtiff decode failed");
    benchmark::DoNotOptimize(rows.data());
  }
}

// Collects the time per run so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark.
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Iteration || median) times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  for (size_t i = 0; i < Pages().size(); ++i) {
    const std::string n = Pages()[i].name;
    benchmark::RegisterBenchmark(("encode/ours/" + n).c_str(), EncodeOurs, i)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("encode/libtiff/" + n).c_str(), EncodeLibtiff, i)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("decode/ours/" + n).c_str(), DecodeOurs, i)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("decode/libtiff/" + n).c_str(), DecodeLibtiff, i)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (size_t i = 0; i < Pages().size(); ++i) {
    const std::string n = Pages()[i].name;
    for (const char* dir : {"encode", "decode"}) {
      const std::string ours = std::string(dir) + "/ours/" + n, theirs = std::string(dir) + "/libtiff/" + n;
      if (reporter.times.count(ours) && reporter.times.count(theirs) && reporter.times[ours] > 0)
        std::printf("ratio %s %-8s libtiff/ours = %.2f\n", dir, n.c_str(), reporter.times[theirs] / reporter.times[ours]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
