// The frame every peer benchmark shares: our code and the peer's run as
// separate benchmarks in one binary, their repetitions interleaved in random
// order (so that both sides see the same load of a shared machine), and the
// ratio of the two medians is printed for each pair at the end.
//
// How a benchmark program uses it:
//   1. Checks every case before anything is timed: its result against the
//      peer's on the same data (Refuse() stops the program with a message
//      when they disagree, so that a wrong result is never timed).
//   2. Registers one benchmark per side and case, all in one time unit.
//      Sides whose setup must stay out of the figure time only the work
//      with Seconds() and UseManualTime().
//   3. Calls RunInterleaved() with the pairs to compare.
//
// The defaults (random interleaving, the repetitions and the minimum time of
// a repetition) are put before the command line, so any of them can be
// given otherwise there: --benchmark_repetitions=20, --benchmark_filter=...
// Only the median line of each benchmark is shown; the ratios come from the
// medians of the repetitions, and the spread column is the interquartile
// range of the repetitions as a share of their median.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/codec/bilevel_test_pages.h"
#include "sim/docgen/document.h"

namespace vexa::bench {

// Stops the program before anything is timed: a result disagrees with the
// peer's, or a case cannot be set up.
[[noreturn]] inline void Refuse(const std::string& why) {
  std::fprintf(stderr, "refusing to time: %s\n", why.c_str());
  std::fflush(stderr);
  std::exit(2);
}

// Wall time of one call of f, in seconds (for UseManualTime benchmarks).
template <typename F>
double Seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

// A comparison printed at the end: the two benchmarks' full names.
struct Pair {
  std::string label;
  std::string ours;
  std::string peer;
};

// How a ratio is printed.
enum class Sense {
  kPeerOverOurs,  // peer time / our time: above 1, ours is faster
  kOursOverPeer,  // our time / peer time: below 1, ours is faster
};

// Keeps the time of every repetition of every benchmark and shows only the
// median line of each.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      if (r.error_occurred) {
        failed_.push_back(name + ": " + r.error_message);
        shown.push_back(r);
      } else if (r.run_type == Run::RT_Iteration) {
        samples_[name].push_back(r.GetAdjustedRealTime());
        unit_[name] = r.time_unit;
      } else if (r.aggregate_name == "median") {
        shown.push_back(r);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // The median of the repetitions (0 when the benchmark did not run), and
  // the interquartile range as a share of it.
  double Median(const std::string& name) const { return Quantile(name, 0.5); }
  double Spread(const std::string& name) const {
    const double m = Median(name);
    return m > 0 ? (Quantile(name, 0.75) - Quantile(name, 0.25)) / m : 0;
  }
  size_t Repetitions(const std::string& name) const {
    auto it = samples_.find(name);
    return it == samples_.end() ? 0 : it->second.size();
  }
  const char* UnitName(const std::string& name) const {
    auto it = unit_.find(name);
    if (it == unit_.end()) return "";
    return benchmark::GetTimeUnitString(it->second);
  }
  const std::vector<std::string>& Failed() const { return failed_; }

 private:
  double Quantile(const std::string& name, double q) const {
    auto it = samples_.find(name);
    if (it == samples_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(at);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
  }

  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, benchmark::TimeUnit> unit_;
  std::vector<std::string> failed_;
};

// The defaults of a program's run.
struct RunDefaults {
  int repetitions = 10;
  double minTime = 0.05;  // seconds of one repetition
};

// Runs the registered benchmarks interleaved and prints the ratio of the
// medians of every pair whose two sides ran. Returns the exit status: 1
// when a benchmark failed or the command line was not understood.
// first and second head the two time columns (the pair's ours and peer).
inline int RunInterleaved(int argc, char** argv, RunDefaults defaults, const std::vector<Pair>& pairs,
                          Sense sense, const char* title, const char* first = "ours", const char* second = "peer") {
  std::vector<std::string> given = {
      "--benchmark_enable_random_interleaving=true",
      "--benchmark_repetitions=" + std::to_string(defaults.repetitions),
      "--benchmark_min_time=" + std::to_string(defaults.minTime),
  };
  std::vector<char*> args;
  args.push_back(argv[0]);
  for (std::string& s : given) args.push_back(s.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%s\n", title);
  std::printf("  %-34s %12s %7s %12s %7s %4s %8s\n", "case", first, "spread", second, "spread", "reps", "ratio");
  for (const Pair& p : pairs) {
    const double ours = reporter.Median(p.ours), peer = reporter.Median(p.peer);
    if (ours <= 0 || peer <= 0) continue;
    const double ratio = sense == Sense::kPeerOverOurs ? peer / ours : ours / peer;
    std::printf("  %-34s %9.3f %-2s %6.1f%% %9.3f %-2s %6.1f%% %4zu %8.2f\n", p.label.c_str(), ours,
                reporter.UnitName(p.ours), 100 * reporter.Spread(p.ours), peer, reporter.UnitName(p.peer),
                100 * reporter.Spread(p.peer), std::min(reporter.Repetitions(p.ours), reporter.Repetitions(p.peer)),
                ratio);
  }
  for (const std::string& f : reporter.Failed()) std::printf("FAILED %s\n", f.c_str());
  benchmark::Shutdown();
  return reporter.Failed().empty() ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The pages every benchmark runs on: the document generator's check at 200,
// 240 and 300 dpi, and a dense text page (letter size at 300 dpi).

inline constexpr int kCheckDpis[] = {200, 240, 300};
inline constexpr int kTextWidth = 2550, kTextHeight = 3300, kTextDpi = 300;

// An 8-bit gray page in ImageRecord layout (8-byte header, then the rows).
struct GrayPage {
  std::string name;
  std::vector<uint8_t> bytes;

  ImageRecord* record() { return reinterpret_cast<ImageRecord*>(bytes.data()); }
  const ImageRecord* record() const { return reinterpret_cast<const ImageRecord*>(bytes.data()); }
  int width() const { return record()->width; }
  int height() const { return record()->height; }
  const uint8_t* rows() const { return bytes.data() + sizeof(ImageRecord); }
};

inline GrayPage MakeGrayPage(std::string name, int w, int h, int dpi) {
  GrayPage p;
  p.name = std::move(name);
  p.bytes.assign(sizeof(ImageRecord) + static_cast<size_t>(w) * h, 0);
  p.record()->width = static_cast<int16_t>(w);
  p.record()->height = static_cast<int16_t>(h);
  p.record()->bits = 8;
  p.record()->resolution = static_cast<int16_t>(dpi);
  return p;
}

// The generator's check at dpi, front side, the document cut out of its
// capture (as the scan road hands it on after the crop), with the pixel
// noise of a real camera.
inline GrayPage DocgenGrayCheck(int dpi) {
  docgen::DocumentSpec docSpec;
  docSpec.codeLine = docgen::ComposeCodeLine("021000021", "123456789", "1001", "0000012550");
  docSpec.dpi = dpi;
  docSpec.depth = docgen::Depth::kGray8;
  docSpec.defects.noise = 3;
  docSpec.seed = 7;
  docgen::Truth truth;
  const docgen::Image img = docgen::Render(docSpec, docgen::Side::kFront, &truth);
  if (img.empty()) Refuse("the document generator rendered no check at " + std::to_string(dpi) + " dpi");
  const int w = truth.docRight - truth.docLeft + 1, h = truth.docBottom - truth.docTop + 1;
  GrayPage p = MakeGrayPage("check" + std::to_string(dpi), w, h, dpi);
  uint8_t* out = p.bytes.data() + sizeof(ImageRecord);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(img.Gray(truth.docLeft + x, truth.docTop + y));
  return p;
}

// The dense text page in gray: the strokes of the bilevel text page at ink
// levels around 45 on paper around 225, with deterministic noise.
inline GrayPage GrayTextPage() {
  const testing_support::Page bits = testing_support::TextLike(kTextWidth, kTextHeight, 3);
  GrayPage p = MakeGrayPage("text300", kTextWidth, kTextHeight, kTextDpi);
  uint8_t* out = p.bytes.data() + sizeof(ImageRecord);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < kTextHeight; ++y)
    for (int x = 0; x < kTextWidth; ++x)
      out[static_cast<size_t>(y) * kTextWidth + x] = static_cast<uint8_t>((bits.pixel(x, y) ? 45 : 225) + noise(rng));
  return p;
}

// Every gray page, in the order of the reports.
inline std::vector<GrayPage> GrayPages() {
  std::vector<GrayPage> pages;
  for (int dpi : kCheckDpis) pages.push_back(DocgenGrayCheck(dpi));
  pages.push_back(GrayTextPage());
  return pages;
}

}  // namespace vexa::bench
