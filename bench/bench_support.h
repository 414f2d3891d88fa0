// The frame every peer benchmark shares: our code and the peer's run on the
// same data in one binary, in turn within every iteration of one benchmark
// per case (the order swapped every iteration), so that both sides see the
// same load of a shared machine at the same moment; the repetitions of all
// cases are interleaved in random order as well. Each call of each side is
// timed on its own, and at the end the ratio of the two sides' median call
// times is printed for every case.
//
// How a benchmark program uses it:
//   1. Checks every case before anything is timed: its result against the
//      peer's on the same data (Refuse() stops the program with a message
//      when they disagree, so that a wrong result is never timed).
//   2. Registers each case with RegisterPair: two Sides, each a call that
//      does its work once and returns the seconds of just that work (setup
//      such as opening a file stays outside), and a check that its last
//      result still equals the checked one.
//   3. Calls RunPairs().
//
// The defaults (random interleaving, the repetitions and the minimum time of
// a repetition) are put before the command line, so any of them can be
// given otherwise there: --benchmark_repetitions=20, --benchmark_filter=...
// The benchmark lines show the median of the repetitions of a case's time
// for both sides together. In the table, each side's median is over every
// timed call of the run, and the spread is the interquartile range of those
// calls as a share of their median.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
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

// Wall time of one call of f, in seconds.
template <typename F>
double Seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

// One side of a case. run does the work once and returns the seconds of
// that work, or a negative number when the work failed; stillGood tells,
// after the timed loop, whether the last result equals the checked one.
struct Side {
  std::function<double()> run;
  std::function<bool()> stillGood;
};

// How a ratio is printed.
enum class Sense {
  kSecondOverFirst,  // second / first: with ours first, above 1 ours is faster
  kFirstOverSecond,  // first / second: with ours first, below 1 ours is faster
};

namespace internal {

struct Case {
  std::string name;
  Side first, second;
  benchmark::TimeUnit unit;
  std::vector<double> a, b;  // seconds of every timed call of each side
  bool failed = false;       // a side failed or its timed result was wrong
};

inline std::vector<std::unique_ptr<Case>>& Cases() {
  static std::vector<std::unique_ptr<Case>> cases;
  return cases;
}

inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

inline double Spread(const std::vector<double>& v) {
  const double m = Quantile(v, 0.5);
  return m > 0 ? (Quantile(v, 0.75) - Quantile(v, 0.25)) / m : 0;
}

inline double InUnit(double seconds, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return seconds * 1e9;
    case benchmark::kMicrosecond:
      return seconds * 1e6;
    case benchmark::kMillisecond:
      return seconds * 1e3;
    default:
      return seconds;
  }
}

inline void RunCase(benchmark::State& state, Case* c) {
  bool secondFirst = false;
  for (auto _ : state) {
    double a, b;
    if (secondFirst) {
      b = c->second.run();
      a = c->first.run();
    } else {
      a = c->first.run();
      b = c->second.run();
    }
    secondFirst = !secondFirst;
    if (a < 0 || b < 0) {
      c->failed = true;
      state.SkipWithError(a < 0 ? "the first side failed" : "the second side failed");
      break;
    }
    state.SetIterationTime(a + b);
    c->a.push_back(a);
    c->b.push_back(b);
  }
  if (state.error_occurred()) return;
  const bool firstGood = c->first.stillGood(), secondGood = firstGood && c->second.stillGood();
  if (!firstGood || !secondGood) {
    c->failed = true;
    state.SkipWithError(!firstGood ? "the first side's timed result differs from the checked one"
                                   : "the second side's timed result differs from the checked one");
  }
}

// Shows only the median line of each benchmark, and every failure.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& r : runs) {
      if (r.error_occurred) {
        failed_.push_back(r.run_name.function_name + ": " + r.error_message);
        shown.push_back(r);
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        shown.push_back(r);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
  const std::vector<std::string>& Failed() const { return failed_; }

 private:
  std::vector<std::string> failed_;
};

}  // namespace internal

// Registers a case: first and second run in turn, unit is the unit of the
// benchmark line and of the table.
inline void RegisterPair(const std::string& name, Side first, Side second, benchmark::TimeUnit unit) {
  auto c = std::make_unique<internal::Case>();
  c->name = name;
  c->first = std::move(first);
  c->second = std::move(second);
  c->unit = unit;
  internal::Case* raw = c.get();
  internal::Cases().push_back(std::move(c));
  benchmark::RegisterBenchmark(name.c_str(), internal::RunCase, raw)->UseManualTime()->Unit(unit);
}

// The defaults of a program's run.
struct RunDefaults {
  int repetitions = 10;
  double minTime = 0.05;  // seconds of one repetition
};

// Runs the registered cases and prints, for every case that ran, the two
// medians and their ratio; firstName and secondName head the columns.
// Returns the exit status: 1 when a case failed or the command line was not
// understood.
inline int RunPairs(int argc, char** argv, RunDefaults defaults, Sense sense, const char* title,
                    const char* firstName, const char* secondName) {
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

  internal::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%s\n", title);
  std::printf("  %-36s %13s %7s %13s %7s %6s %7s\n", "case", firstName, "spread", secondName, "spread", "calls",
              "ratio");
  for (const auto& c : internal::Cases()) {
    if (c->failed || c->a.empty() || c->b.empty()) continue;  // failures are listed below
    const double a = internal::Quantile(c->a, 0.5), b = internal::Quantile(c->b, 0.5);
    if (a <= 0 || b <= 0) continue;
    const char* unit = benchmark::GetTimeUnitString(c->unit);
    std::printf("  %-36s %10.3f %-2s %6.1f%% %10.3f %-2s %6.1f%% %6zu %7.2f\n", c->name.c_str(),
                internal::InUnit(a, c->unit), unit, 100 * internal::Spread(c->a), internal::InUnit(b, c->unit), unit,
                100 * internal::Spread(c->b), c->a.size(), sense == Sense::kSecondOverFirst ? b / a : a / b);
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
