// micr_accuracy: the own magnetic waveform decoder's accuracy over seeded
// generated documents, one cell per model, font and condition. Each
// document's raw waveform is decoded with DecodeMICRWaveform as the model's
// back end calls it (first generation: the byte count, a copy with 4096
// bytes to spare; HN3600 and QV910: twice the sample count, a copy of twice
// that plus 1024 bytes) and scored against the truth line (blanks removed,
// least-cost alignment: sim/docgen/read_score.h), per 100,000 truth
// characters.
//
//   micr_accuracy [--decoder own|krm] [--model NAME] [--dpi D] [--font e13b|cmc7|cmc7sliced]
//                 [--condition NAME] [--docs N] [--seed N] [--show 1]
//   (--show 1 prints each document read wrongly with both methods' texts;
//   MICR_SHOW_PEAKS=1 adds the peaks of the records the methods disagree on)
//   micr_accuracy --decode FILE --model NAME [--dpi D] [--font e13b|cmc7|auto] [--decoder own|krm]
//   (MICR_DEBUG_FILES=12 writes the decode's conditioned waveform and trace)
//
// --decoder krm decodes with the KRM-method decoder set up as each model's
// caller sets it up (kind 3 at the caller's rate, the QV840's samples
// reversed first; the QV910 kind 11 at 50,000), E13B with mode 2 and CMC7
// with mode 1, and the line of KRMGetCodeLine mode 1. The QV610 and QV615
// are left out: their callers set the decoder up for 16-bit samples, and
// theirs are 10-bit.
//
// Conditions: nominal (the generator's defaults), amp50 and amp200 (half and
// twice the amplitude), slow5 and fast5 (5 % slower and faster travel),
// noise (1 % of full scale), dropout (one character without magnetic ink),
// dc (+5 % of full scale), clip (300 % amplitude limited at full scale),
// krm16 (the travel at which the KRM decoder, set up as the model's caller
// sets it up, meets its starting pitch of 16 samples per 0.013-inch square;
// the generator's default lays the samples at the own decoder's density).
// Prints one line per cell, then "targets met" (exit 0) or "targets missed:
// K cells" (exit 1): at nominal every cell must read at least 99,900 of
// 100,000 characters right with at most 10 substitutions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/scanner_state.h"
#include "micr/micr_decode.h"
#include "micr/micr_state.h"
#include "sim/docgen/read_score.h"
#include "sim/docgen/rng.h"
#include "sim/docgen/waveform.h"

namespace {

using vexa::docgen::Font;
using vexa::docgen::Rng;
using vexa::docgen::ScannerModel;

struct Cell {
  ScannerModel model;
  int dpi;
  int profile;
  const char* serial;  // QV620: the serial number that chooses the profile
};

const Cell kCells[] = {
    {ScannerModel::kPK15, 200, 8, nullptr},     {ScannerModel::kQV610, 200, 2, nullptr},
    {ScannerModel::kQV615, 200, 4, nullptr},    {ScannerModel::kQV618, 200, 3, nullptr},
    {ScannerModel::kQV620, 200, 3, "QV6201"},   {ScannerModel::kQV620, 200, 5, "QV6202"},
    {ScannerModel::kQV630, 200, 6, nullptr},    {ScannerModel::kQV640, 200, 9, nullptr},
    {ScannerModel::kQV655, 200, 3, nullptr},    {ScannerModel::kQV840, 200, 7, nullptr},
    {ScannerModel::kHN3600, 200, 11, nullptr},  {ScannerModel::kHN3600, 300, 11, nullptr},
    {ScannerModel::kQV910, 200, 12, nullptr},
};

const char* const kConditions[] = {"nominal", "amp50", "amp200", "slow5", "fast5",
                                   "noise",   "dropout", "dc",    "clip",  "krm16"};
const char* const kFonts[] = {"e13b", "cmc7", "cmc7sliced"};

void SetParam(int32_t id, int32_t value) {
  if (vexa::ParamEntry* e = vexa::FindParamEntry(id)) e->iValue.store(value);
}

// Sets the process up as the model's back end runs: the model code, the
// font, the resolution; the decoder's set-up is made afresh.
void SetUpModel(const Cell& c, int font_param) {
  const int code = vexa::docgen::GetModelParams(c.model, c.dpi).code;
  vexa::SetCurrentScannerModel(code);
  SetParam(167, code);
  SetParam(2, font_param);
  SetParam(6, c.dpi == 300 ? 4 : 1);
  SetParam(119, 0);
  SetParam(126, 0);
  SetParam(117, 0);
  vexa::ResetMicrWaveformDecoderForTest(c.serial ? c.serial : "");
}

// Decodes raw samples as the model's back end does.
std::string Decode(ScannerModel model, const std::vector<uint16_t>& samples, std::string* conf) {
  const bool doubles = model == ScannerModel::kHN3600 || model == ScannerModel::kQV910;
  const size_t bytes = samples.size() * 2;
  const size_t room = doubles ? 2 * bytes + 1024 : bytes + 4096;
  std::vector<uint16_t> copy(room / 2, 0);
  std::memcpy(copy.data(), samples.data(), bytes);
  char text[128] = {}, digits[128] = {};
  vexa::DecodeMICRWaveform(copy.data(), static_cast<uint32_t>(bytes), text, digits);
  if (conf) *conf = digits;
  return text;
}

// Decodes raw samples with the KRM decoder as the model's caller does.
std::string DecodeKrm(ScannerModel model, int dpi, std::vector<uint16_t> samples, bool cmc7) {
  if (model == ScannerModel::kQV910) {
    vexa::KRMDecoderSetup(11, 0, 0, 255, 50000, 1, 0, 0);
  } else {
    if (model == ScannerModel::kQV840) std::reverse(samples.begin(), samples.end());
    vexa::KRMDecoderSetup(3, 0, 0, 255, vexa::docgen::GetModelParams(model, dpi).krmRate, 1, 0, 0);
  }
  vexa::KRMDecode(samples.data(), static_cast<int32_t>(samples.size()), cmc7 ? 1 : 2, 0, 0);
  char line[vexa::kKrmLineSize] = {};
  vexa::KRMGetCodeLine(1, '@', line);
  return line;
}

bool KrmReads(const Cell& c) {
  return c.model != ScannerModel::kQV610 && c.model != ScannerModel::kQV615 &&
         !(c.serial && std::strcmp(c.serial, "QV6202") == 0);
}

std::string Digits(Rng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng.Int(0, 9));
  return s;
}

// A document of the usual layout for the font.
vexa::docgen::DocumentSpec MakeDoc(Rng& rng, Font font, const std::string& condition) {
  vexa::docgen::DocumentSpec d;
  d.size = rng.Int(0, 1) == 0 ? vexa::docgen::DocSize::kPersonal : vexa::docgen::DocSize::kBusiness;
  d.font = font;
  if (font == Font::kE13b) {
    std::string account = Digits(rng, rng.Int(5, 10));
    if (rng.Int(0, 2) == 0) account[static_cast<size_t>(rng.Int(1, static_cast<int>(account.size()) - 2))] = '=';
    const std::string amount = rng.Int(0, 1) == 0 ? "00000" + Digits(rng, 5) : "";
    const std::string aux = d.size == vexa::docgen::DocSize::kBusiness && rng.Int(0, 1) == 0 ? Digits(rng, 4) : "";
    d.codeLine = vexa::docgen::ComposeCodeLine(Digits(rng, 9), account, Digits(rng, rng.Int(3, 5)), amount, aux);
  } else {
    // The CMC7 layout: <serial< bank> account:
    d.size = vexa::docgen::DocSize::kBusiness;
    d.codeLine = "<" + Digits(rng, 7) + "< " + Digits(rng, 11) + "> " + Digits(rng, 12) + ":";
  }
  d.seed = rng.Next() >> 8;
  vexa::docgen::WaveParams& w = d.wave;
  if (condition == "amp50") w.amplitude = 0.5;
  else if (condition == "amp200") w.amplitude = 2.0;
  else if (condition == "slow5") w.speedOffset = -0.05;
  else if (condition == "fast5") w.speedOffset = 0.05;
  else if (condition == "noise") w.noise = 0.01;
  else if (condition == "dc") w.dcOffset = 0.05;
  else if (condition == "clip") w.amplitude = 3.0, w.clip = 1.0;
  else if (condition == "dropout") {
    std::vector<int> positions;
    for (const vexa::docgen::CodeLineChar& c : vexa::docgen::LayoutCodeLine(d)) positions.push_back(c.position);
    if (!positions.empty()) w.strength.push_back({positions[static_cast<size_t>(rng.Int(0, static_cast<int>(positions.size()) - 1))], 0.0});
  }
  return d;
}

std::string Truth(const vexa::docgen::DocumentSpec& d) {
  std::string t;
  for (char c : d.codeLine)
    if (c != ' ') t += c;
  return t;
}

int Usage() {
  std::fprintf(stderr,
               "usage: micr_accuracy [--decoder own|krm] [--model NAME] [--dpi D] [--font e13b|cmc7|cmc7sliced]\n"
               "                     [--condition NAME] [--docs N] [--seed N]\n"
               "       micr_accuracy --decode FILE --model NAME [--dpi D] [--font e13b|cmc7|auto]\n");
  return 2;
}

int DecodeFile(const std::string& path, const std::string& model_name, int dpi, const std::string& font,
               const std::string& decoder) {
  ScannerModel model;
  if (!vexa::docgen::ParseScannerModel(model_name, &model)) {
    std::fprintf(stderr, "micr_accuracy: unknown model %s\n", model_name.c_str());
    return 2;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "micr_accuracy: cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() > (4u << 20)) {
    std::fprintf(stderr, "micr_accuracy: %s is too large for a waveform\n", path.c_str());
    return 1;
  }
  std::vector<uint16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  if (decoder == "krm") {
    std::printf("text=[%s]\n", DecodeKrm(model, dpi, samples, font == "cmc7").c_str());
    return 0;
  }
  const int font_param = font == "cmc7" ? 0 : font == "auto" ? 2 : 1;
  Cell c{model, dpi, 0, nullptr};
  SetUpModel(c, font_param);
  // MICR_DEBUG_FILES=N sets parameter 117 (8: the conditioned waveform to
  // micr1000.raw, 4: the trace to resu3G00.log).
  if (const char* debug = std::getenv("MICR_DEBUG_FILES")) SetParam(117, std::atoi(debug));
  std::string conf;
  const std::string text = Decode(model, samples, &conf);
  std::printf("text=[%s] conf=[%s]\n", text.c_str(), conf.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string decoder = "own", model_sel, font_sel, condition_sel, decode_file;
  int dpi_sel = 0;
  long docs = 400;
  bool show = false;  // --show 1: print the documents read wrongly
  uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "--decoder") decoder = v;
    else if (a == "--model") model_sel = v;
    else if (a == "--dpi") dpi_sel = std::atoi(v.c_str());
    else if (a == "--font") font_sel = v;
    else if (a == "--condition") condition_sel = v;
    else if (a == "--docs") docs = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--seed") seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--decode") decode_file = v;
    else if (a == "--show") show = v == "1";
    else return Usage();
  }
  if (!decode_file.empty()) {
    if (model_sel.empty()) return Usage();
    return DecodeFile(decode_file, model_sel, dpi_sel ? dpi_sel : 200, font_sel.empty() ? "e13b" : font_sel,
                      decoder);
  }
  if (decoder != "own" && decoder != "krm") return Usage();
  const bool krm = decoder == "krm";
  if (docs < 1) return Usage();
  ScannerModel wanted{};
  if (!model_sel.empty() && !vexa::docgen::ParseScannerModel(model_sel, &wanted)) return Usage();
  int missed = 0, cells = 0;
  for (const Cell& cell : kCells) {
    if (!model_sel.empty() && cell.model != wanted) continue;
    if (dpi_sel && cell.dpi != dpi_sel) continue;
    if (krm && !KrmReads(cell)) continue;
    const vexa::docgen::ModelParams mp = vexa::docgen::GetModelParams(cell.model, cell.dpi);
    for (const char* font_name : kFonts) {
      if (!font_sel.empty() && font_sel != font_name) continue;
      const Font font = std::strcmp(font_name, "e13b") == 0 ? Font::kE13b
                        : std::strcmp(font_name, "cmc7") == 0 ? Font::kCmc7
                                                              : Font::kCmc7Sliced;
      for (const char* condition : kConditions) {
        if (!condition_sel.empty() && condition_sel != condition) continue;
        // krm16 is a density of the KRM's reading: only where the KRM reads.
        if (std::strcmp(condition, "krm16") == 0 && !KrmReads(cell)) continue;
        SetUpModel(cell, font == Font::kE13b ? 1 : 0);
        Rng rng(vexa::docgen::MixSeed(seed, std::hash<std::string>{}(std::string(mp.name) + font_name + condition) +
                                                static_cast<uint64_t>(cell.dpi) * 7 + static_cast<uint64_t>(cell.profile)));
        vexa::docgen::ReadScore total;
        for (long k = 0; k < docs; ++k) {
          vexa::docgen::DocumentSpec d = MakeDoc(rng, font, condition);
          d.dpi = cell.dpi;
          if (std::strcmp(condition, "krm16") == 0) {
            // Raw samples per square / speed x 50,000 / the KRM's rate = 16.
            const double rate = cell.model == ScannerModel::kQV910 ? 50000.0 : mp.krmRate;
            d.wave.speedOffset = mp.samplesPerInch * 0.013 * 50000.0 / (16.0 * rate) - 1.0;
          }
          const vexa::docgen::Waveform wf = vexa::docgen::SynthesiseWaveform(d, cell.model);
          std::string conf;
          const std::string read =
              krm ? DecodeKrm(cell.model, cell.dpi, wf.samples, font != Font::kE13b) : Decode(cell.model, wf.samples, &conf);
          const vexa::docgen::ReadScore one = vexa::docgen::ScoreRead(read, Truth(d));
          if (show && krm && one.right != one.chars) {
            std::printf("  doc %ld seed %llu truth [%s]\n       read [%s]\n", k,
                        static_cast<unsigned long long>(d.seed), d.codeLine.c_str(), read.c_str());
          } else if (show && one.right != one.chars) {
            char m1[128], m1c[128], m2[128], m2c[128];
            int32_t pos[100];
            vexa::GetMICRWaveformResults(m1, m1c, pos, m2, m2c);
            std::printf("  doc %ld seed %llu truth [%s]\n       read [%s]\n       conf [%s]\n", k,
                        static_cast<unsigned long long>(d.seed), d.codeLine.c_str(), read.c_str(), conf.c_str());
            std::printf("    method 1 [%s]\n             [%s]\n    method 2 [%s]\n             [%s]\n", m1, m1c, m2,
                        m2c);
            if (std::getenv("MICR_SHOW_PEAKS")) {
              const vexa::MagDecoderState& ms = vexa::GetMicrState().mag;
              for (int r = 0; r < 100 && ms.records[r].iCOffset; ++r) {
                const vexa::MagCharRecord& x = ms.records[r];
                if (x.cC == ms.rec2_char[r]) continue;
                std::printf("    rec %d %c/%c cw %d conf %d:", r, x.cC, ms.rec2_char[r], x.iCW, x.iConf);
                for (int q = 0; q < 16 && x.iPeak[q]; ++q) std::printf(" %d(%d,w%d)", x.iPeak[q], x.iHeight[q], x.iWidth[q]);
                std::printf("\n");
              }
            }
          }
          total.Add(one);
        }
        const double per = total.chars ? 100000.0 / static_cast<double>(total.chars) : 0;
        const long right = std::lround(static_cast<double>(total.right) * per);
        const long subs = std::lround(static_cast<double>(total.substitutions) * per);
        const long rejects = std::lround(static_cast<double>(total.rejects + total.extraRejects) * per);
        if (krm)
          std::printf("decoder=krm model=%s dpi=%d rate=%d font=%s condition=%s docs=%ld chars=%lld right=%ld "
                      "subs=%ld rejects=%ld\n",
                      mp.name, cell.dpi, cell.model == ScannerModel::kQV910 ? 50000 : mp.krmRate, font_name, condition,
                      docs, static_cast<long long>(total.chars), right, subs, rejects);
        else
          std::printf("decoder=own model=%s dpi=%d profile=%d font=%s condition=%s docs=%ld chars=%lld right=%ld "
                      "subs=%ld rejects=%ld\n",
                      mp.name, cell.dpi, cell.profile, font_name, condition, docs,
                      static_cast<long long>(total.chars), right, subs, rejects);
        std::fflush(stdout);
        ++cells;
        if (std::strcmp(condition, "nominal") == 0 && (right < 99900 || subs > 10)) ++missed;
      }
    }
  }
  if (cells == 0) return Usage();
  if (missed == 0) {
    std::printf("targets met\n");
    return 0;
  }
  std::printf("targets missed: %d cells\n", missed);
  return 1;
}
