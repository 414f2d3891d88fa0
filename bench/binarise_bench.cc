// The binarisers on generated 200- and 300-dpi gray check images, beside
// Leptonica's global Otsu and Sauvola binarisation on the same images.
//
// After the runs, the ratios of each binariser's time to Leptonica's global
// Otsu at the same resolution are printed (below 1: faster than Otsu).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "sim/docgen/document.h"

namespace {

using vexa::docgen::DocumentSpec;

// One gray check capture per resolution, with its Leptonica copy.
struct Page {
  vexa::docgen::Image image;
  PIX* pix = nullptr;
  std::vector<uint8_t> out;  // room for a 1-bit record of the page
};

Page& PageAt(int dpi) {
  static std::map<int, Page> pages;
  Page& p = pages[dpi];
  if (p.pix != nullptr) return p;
  DocumentSpec docSpec;
  docSpec.codeLine = vexa::docgen::ComposeCodeLine("021000021", "123456789", "1001", "0000012550");
  docSpec.dpi = dpi;
  docSpec.depth = vexa::docgen::Depth::kGray8;
  docSpec.defects.noise = 3;
  docSpec.seed = 7;
  p.image = vexa::docgen::Render(docSpec, vexa::docgen::Side::kFront);
  const int w = p.image.width(), h = p.image.height();
  p.pix = pixCreate(w, h, 8);
  l_uint32* data = pixGetData(p.pix);
  const int wpl = pixGetWpl(p.pix);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = p.image.rows() + static_cast<size_t>(y) * p.image.stride();
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  p.out.assign(8 + static_cast<size_t>((w + 7) / 8) * h + 64, 0);
  return p;
}

ImageRecord* OutRecord(Page& p) { return reinterpret_cast<ImageRecord*>(p.out.data()); }

void BM_EdgeDetect(benchmark::State& state) {
  Page& p = PageAt(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const int32_t rc = vexa::funcConvGrayImageEdgeDetectBWEX(p.image.record(), nullptr, 600, 0x53, OutRecord(p));
    if (rc != 0) state.SkipWithError("edge-detect binariser failed");
    benchmark::DoNotOptimize(p.out.data());
  }
  state.SetItemsProcessed(state.iterations() * p.image.width() * p.image.height());
}

void BM_Threshold(benchmark::State& state) {
  Page& p = PageAt(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vexa::ThresholdToBitonalPlain(p.image.record(), 128, OutRecord(p));
    benchmark::DoNotOptimize(p.out.data());
  }
  state.SetItemsProcessed(state.iterations() * p.image.width() * p.image.height());
}

void BM_Area(benchmark::State& state) {
  Page& p = PageAt(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const int32_t rc = vexa::funcConvGrayArea(p.image.record(), nullptr, OutRecord(p), 0);
    if (rc != 0) state.SkipWithError("area binariser failed");
    benchmark::DoNotOptimize(p.out.data());
  }
  state.SetItemsProcessed(state.iterations() * p.image.width() * p.image.height());
}

void BM_LeptonicaOtsu(benchmark::State& state) {
  Page& p = PageAt(static_cast<int>(state.range(0)));
  const int w = p.image.width(), h = p.image.height();
  for (auto _ : state) {
    PIX* out = nullptr;
    // One tile the size of the page: the global Otsu threshold.
    pixOtsuAdaptiveThreshold(p.pix, w, h, 0, 0, 0.0f, nullptr, &out);
    benchmark::DoNotOptimize(out);
    pixDestroy(&out);
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

void BM_LeptonicaSauvola(benchmark::State& state) {
  Page& p = PageAt(static_cast<int>(state.range(0)));
  const int w = p.image.width(), h = p.image.height();
  for (auto _ : state) {
    PIX* out = nullptr;
    pixSauvolaBinarize(p.pix, 7, 0.34f, 1, nullptr, nullptr, nullptr, &out);
    benchmark::DoNotOptimize(out);
    pixDestroy(&out);
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

BENCHMARK(BM_EdgeDetect)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Threshold)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Area)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaOtsu)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaSauvola)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // One time per benchmark: the median when repetitions are asked for.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[name] = r.GetAdjustedRealTime();
        medians_[name] = true;
      } else if (r.run_type == Run::RT_Iteration && !medians_[name]) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\nTime relative to Leptonica's global Otsu on the same page (< 1 is faster):\n");
    for (const char* dpi : {"200", "300"}) {
      const auto otsu = times_.find(std::string("BM_LeptonicaOtsu/") + dpi);
      if (otsu == times_.end() || otsu->second <= 0) continue;
      for (const char* name : {"BM_EdgeDetect", "BM_Threshold", "BM_Area", "BM_LeptonicaSauvola"}) {
        const auto t = times_.find(std::string(name) + "/" + dpi);
        if (t != times_.end()) std::printf("  %-22s %s dpi: %.2f\n", name, dpi, t->second / otsu->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  setMsgSeverity(L_SEVERITY_NONE);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
