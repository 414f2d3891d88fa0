// micr_bench: one document's magnetic decode (DecodeMICRWaveform, the own
// waveform decoder, called as the model's back end calls it on a fresh copy
// of the raw samples) on the QV630, the HN3600 and the QV910, beside the
// binarisation of the same document's 200-dpi gray front
// (funcConvGrayImageEdgeDetectBWEX, contrast 600, flag word 83), which the
// pipeline runs once per contrast try. Before timing, each decode is checked
// against the truth line and the binariser's record against its first one.
//
// The KRM-method decoder reads the same waveforms (and those of a CMC7
// document) as each model's caller sets it up, beside the own decoder and
// the binariser.
//
// Prints "ratio decode / edge-detect MODEL FONT: R", "ratio krm /
// edge-detect MODEL FONT: R" and "ratio krm / own MODEL FONT: R" (median
// call times; the target of both decoders beside the binariser is at most
// 0.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/code_line_fronts.h"
#include "core/param_tables.h"
#include "core/scanner_state.h"
#include "micr/micr_decode.h"
#include "micr/ocr_docgen_test_util.h"
#include "sim/docgen/waveform.h"
#include "vexa/micr.h"

namespace {

namespace docgen = vexa::docgen;
using vexa::bench::Refuse;

void SetParam(int32_t id, int32_t value) { vexa::FindParamEntry(id)->iValue.store(value); }

std::string OneBlankPerGap(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// One model's decode: the raw samples, the room its back end gives, the
// checked text.
struct Decode {
  docgen::ScannerModel model;
  int code;
  int font;  // parameter 2: 1 E13B, 0 CMC7
  std::vector<uint16_t> raw;
  std::vector<uint16_t> copy;
  std::string want;
  char text[128] = {}, conf[128] = {};

  int32_t Run() {
    // The decoder's set-up is per process: every call sets its model up
    // afresh (the reset itself costs nothing worth timing).
    vexa::SetCurrentScannerModel(code);
    SetParam(167, code);
    SetParam(2, font);
    vexa::ResetMicrWaveformDecoderForTest("");
    // The private copy every back end makes belongs to the decode's figure.
    std::memcpy(copy.data(), raw.data(), raw.size() * 2);
    return vexa::DecodeMICRWaveform(copy.data(), static_cast<uint32_t>(raw.size() * 2), text, conf);
  }
};

// One model's KRM decode as its caller sets the decoder up.
struct KrmDecode {
  docgen::ScannerModel model;
  int rate;
  bool cmc7;
  std::vector<uint16_t> raw;
  std::string want;
  char text[vexa::kKrmLineSize] = {};

  int32_t Run() {
    if (model == docgen::ScannerModel::kQV910) vexa::KRMDecoderSetup(11, 0, 0, 255, 50000, 1, 0, 0);
    else vexa::KRMDecoderSetup(3, 0, 0, 255, rate, 1, 0, 0);
    vexa::KRMDecode(raw.data(), static_cast<int32_t>(raw.size()), cmc7 ? 1 : 2, 0, 0);
    return vexa::KRMGetCodeLine(1, '@', text);
  }
};

// A bench side that runs a decode and checks its text.
template <class D>
vexa::bench::Side DecoderSide(D* d) {
  return {[d] {
            int32_t len = 0;
            const double s = vexa::bench::Seconds([&] { len = d->Run(); });
            benchmark::DoNotOptimize(d->text);
            return len > 0 ? s : -1.0;
          },
          [d] { return d->want == d->text; }};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string line = docgen::ComposeCodeLine("021000021", "4400=21789", "3456", "0000012550");
  docgen::DocumentSpec docSpec = vexa::bench::CleanPersonalCheck(line);
  static const vexa::bench::CheckFront front = vexa::bench::BinarisedCheckFront(docSpec);
  static std::vector<uint8_t> out(front.bitonal.size(), 0);

  SetParam(2, 1);  // E13B
  SetParam(6, 1);  // 200 dpi
  SetParam(117, 0);
  SetParam(119, 0);
  SetParam(126, 0);
  docgen::DocumentSpec cmc7Spec = docSpec;
  cmc7Spec.font = docgen::Font::kCmc7;
  cmc7Spec.size = docgen::DocSize::kBusiness;
  cmc7Spec.codeLine = "<0012345< 00012345678> 123456789012:";
  static std::vector<std::unique_ptr<Decode>> decodes;
  static std::vector<std::unique_ptr<KrmDecode>> krms;
  for (docgen::ScannerModel m : {docgen::ScannerModel::kQV630, docgen::ScannerModel::kHN3600, docgen::ScannerModel::kQV910}) {
    for (const docgen::DocumentSpec* ds : {&docSpec, &cmc7Spec}) {
      const bool cmc7 = ds->font == docgen::Font::kCmc7;
      const std::string name = std::string(docgen::GetModelParams(m).name) + (cmc7 ? " CMC7" : " E13B");
      auto d = std::make_unique<Decode>();
      d->model = m;
      d->code = docgen::GetModelParams(m, 200).code;
      d->font = cmc7 ? 0 : 1;
      d->raw = docgen::SynthesiseWaveform(*ds, m).samples;
      const bool doubles = m == docgen::ScannerModel::kHN3600 || m == docgen::ScannerModel::kQV910;
      d->copy.assign((doubles ? 4 * d->raw.size() + 1024 : 2 * d->raw.size() + 4096) / 2, 0);
      d->want = OneBlankPerGap(ds->codeLine);
      d->Run();
      if (d->text != d->want) Refuse(name + ": the decode gives [" + d->text + "], not [" + d->want + "]");
      auto k = std::make_unique<KrmDecode>();
      k->model = m;
      k->rate = docgen::GetModelParams(m, 200).krmRate;
      k->cmc7 = cmc7;
      k->raw = d->raw;
      k->want = d->want;
      k->Run();
      if (k->text != k->want) Refuse(name + ": the KRM decode gives [" + k->text + "], not [" + k->want + "]");
      Decode* dr = d.get();
      KrmDecode* kr = k.get();
      decodes.push_back(std::move(d));
      krms.push_back(std::move(k));
      const vexa::bench::Side own = DecoderSide(dr);
      const vexa::bench::Side krm = DecoderSide(kr);
      const vexa::bench::Side edge = vexa::bench::EdgeDetectSide(&front.gray, &out, &front.bitonal);
      vexa::bench::RegisterPair("decode / edge-detect " + name, own, edge, benchmark::kMicrosecond);
      vexa::bench::RegisterPair("krm / edge-detect " + name, krm, edge, benchmark::kMicrosecond);
      vexa::bench::RegisterPair("krm / own " + name, krm, own, benchmark::kMicrosecond);
    }
  }
  const int rc = vexa::bench::RunPairs(argc, argv, {10, 0.1}, vexa::bench::Sense::kFirstOverSecond,
                                       "magnetic decode beside the binarisation of the same document's front",
                                       "decode", "edge-detect");
  for (const auto& c : vexa::bench::internal::Cases()) {
    if (c->failed || c->a.empty() || c->b.empty()) continue;
    const double a = vexa::bench::internal::Quantile(c->a, 0.5), b = vexa::bench::internal::Quantile(c->b, 0.5);
    if (b > 0)
      std::printf("ratio %s: %.3f (%.1f us a waveform)\n", c->name.c_str(), a / b, a * 1e6);
  }
  return rc;
}
