// iqa_bench: the quality tests the pipeline runs on every contrast try,
// beside the binarisation each try costs. On a generated clean 200-dpi
// personal check captured without margin: one IQAStatusMem of the front
// binarised at contrast 450, flags 83 (test word 0xA01AC4 | 0x2000101,
// Specs 1200, MMQ 0, Corner 60) plus one of the rear binarised at 600, 87
// (0xC00 and its endorsement band, Specs 2000, MMQ 0, Corner 250), beside
// one funcConvGrayImageEdgeDetectBWEX (450, 83) of the same front.
//
// Before timing, both tests' failure words and slots must be those of a
// first run, and the binarisation must give the front record tested.
//
// Prints "ratio iqa/edge-detect 200 dpi: R" (median call times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "image/binarise/binarise_edge.h"
#include "sim/docgen/document.h"
#include "vexa/iqa.h"

namespace {

using vexa::bench::Refuse;

// The side binarised into a new 1-bit record, or empty.
std::vector<uint8_t> Binarise(const vexa::docgen::Image& gray, int32_t contrast, int32_t flags) {
  const ImageRecord* g = gray.record();
  std::vector<uint8_t> out(8 + (static_cast<size_t>(g->width) + 7) / 8 * static_cast<size_t>(g->height) + 64, 0);
  if (vexa::funcConvGrayImageEdgeDetectBWEX(g, nullptr, contrast, flags, reinterpret_cast<ImageRecord*>(out.data())) !=
      0)
    out.clear();
  return out;
}

struct Run {
  int32_t front = 0, rear = 0;
  std::array<int32_t, 32> front_slots{}, rear_slots{};
  bool operator==(const Run&) const = default;
};

std::vector<uint8_t> front_gray_bytes, front_bw, rear_bw, edge_out;
vexa::docgen::Image front_gray;
Run last, good;

Run Test() {
  Run r;
  auto* f = reinterpret_cast<ImageRecord*>(front_bw.data());
  auto* b = reinterpret_cast<ImageRecord*>(rear_bw.data());
  r.front = IQAStatusMem(f, 0, 0xA01AC4 | 0x2000101, 1200, 0, 60, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                         r.front_slots.data());
  r.rear = IQAStatusMem(b, 0, 0xC00, 2000, 0, 250, nullptr, nullptr, nullptr, 100, b->height - 200, 21, 8,
                        r.rear_slots.data());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  namespace docgen = vexa::docgen;
  docgen::DocumentSpec docSpec;
  docSpec.codeLine = docgen::ComposeCodeLine("021000021", "4400=21789", "3456", "0000012550");
  docSpec.dpi = 200;
  docSpec.size = docgen::DocSize::kPersonal;
  docSpec.depth = docgen::Depth::kGray8;
  docSpec.marginInches = 0;
  docSpec.seed = 7;
  front_gray = docgen::Render(docSpec, docgen::Side::kFront);
  const docgen::Image rear_gray = docgen::Render(docSpec, docgen::Side::kRear);
  if (front_gray.empty() || rear_gray.empty()) Refuse("the generator rendered no check");
  front_bw = Binarise(front_gray, 450, 83);
  rear_bw = Binarise(rear_gray, 600, 87);
  if (front_bw.empty() || rear_bw.empty()) Refuse("the binariser failed on the check");
  edge_out.assign(front_bw.size(), 0);

  good = Test();
  if (good.front < 0 || good.rear < 0) Refuse("the quality tests refused the binarised sides");
  if (good.rear_slots[27] != 8) Refuse("the rear's endorsement was not found");
  if (!(Test() == good)) Refuse("two runs of the quality tests disagree");

  vexa::bench::Side iqa{[] { return vexa::bench::Seconds([] { last = Test(); }); }, [] { return last == good; }};
  vexa::bench::Side edge{[] {
                           int32_t rc = 0;
                           const double s = vexa::bench::Seconds([&] {
                             rc = vexa::funcConvGrayImageEdgeDetectBWEX(front_gray.record(), nullptr, 450, 83,
                                                                        reinterpret_cast<ImageRecord*>(edge_out.data()));
                           });
                           return rc == 0 ? s : -1.0;
                         },
                         [] { return edge_out == front_bw; }};
  vexa::bench::RegisterPair("iqa / edge-detect 200 dpi", iqa, edge, benchmark::kMillisecond);

  const int rc = vexa::bench::RunPairs(argc, argv, {10, 0.1}, vexa::bench::Sense::kFirstOverSecond,
                                       "the quality tests of a front and a rear beside one binarisation of the front",
                                       "iqa", "edge-detect");
  for (const auto& c : vexa::bench::internal::Cases()) {
    if (c->failed || c->a.empty() || c->b.empty()) continue;
    const double a = vexa::bench::internal::Quantile(c->a, 0.5), b = vexa::bench::internal::Quantile(c->b, 0.5);
    if (b > 0) std::printf("ratio iqa/edge-detect 200 dpi: %.3f\n", a / b);
  }
  return rc;
}
