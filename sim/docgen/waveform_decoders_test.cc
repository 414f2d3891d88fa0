// The waveform against what the two magnetic decoders read: their
// conditioning to 50,000 samples a second and 8-bit levels, the KRM
// decoder's E13B character start and segment correlation with its 14
// class templates, and the own decoder's CMC7 stroke detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim/docgen/cmc7.h"
#include "sim/docgen/waveform.h"

namespace vexa::docgen {
namespace {

const char kClasses[] = "0123456789:;<=";
const int kWeights[14][8] = {
    {100, -87, 0, 0, 0, 0, 87, -100}, {80, 0, 100, -68, -112, 0, 0, 0},  {105, -55, 0, 55, -105, 0, 0, 0},
    {75, 75, -105, 0, 0, -45, 0, 0},  {60, 0, -45, 0, 90, 0, -105, 0},   {105, -55, 0, 0, 55, -105, 0, 0},
    {40, -20, 22, -14, 0, 58, -86, 0}, {80, -48, 84, -100, 40, -56, 0, 0}, {85, 85, -105, 0, 0, 105, -85, -85},
    {100, -35, -50, 0, 0, 45, -60, 0}, {100, 0, 0, -100, 0, 105, 0, -105}, {70, 0, -70, 75, -75, 70, 0, -70},
    {62, 0, 0, -62, 100, -100, 100, -100}, {75, -75, 75, 0, -75, 75, 0, -75},
};

// Raw samples to a decoder's conditioned waveform: travel order, 50,000
// samples a second from `rate`, 8-bit levels with the rest at 128.
std::vector<int> Condition(const Waveform& wf, int rate) {
  const ModelParams& m = wf.model;
  std::vector<double> t(wf.samples.begin(), wf.samples.end());
  if (!m.rightToLeft) std::reverse(t.begin(), t.end());
  if (m.inverted)
    for (double& v : t) v = m.maxLevel - v;
  double step = rate / 50000.0;
  std::vector<double> r;
  for (double pos = 0; pos + 1 < t.size(); pos += step) {
    size_t i = static_cast<size_t>(pos);
    double f = pos - i;
    r.push_back((t[i] * (1 - f) + t[i + 1] * f) / 64.0);  // to 10 bits
  }
  double rest = m.restLevel / 64.0, lo = 1e9, hi = -1e9;
  for (double v : r) { lo = std::min(lo, v); hi = std::max(hi, v); }
  double gain = std::min(4.0, 0.95 * std::max(std::max(1.0, 512 / (rest - lo)), std::max(1.0, 512 / (hi - rest))));
  std::vector<int> out;
  for (double v : r) out.push_back(std::clamp(static_cast<int>((v - rest) * gain) + 512, 0, 1023) / 4);
  return out;
}

// Correlation score of the segments at `pitch` from reference `ref`
// against class c, as the decoder computes it.
long Score(const std::vector<int>& w, int ref, int pitch, int c) {
  long peaks[9], sum = 0;
  for (int s = 0; s < 9; ++s) {
    int a = ref - pitch / 2 + s * pitch;
    long area = 0;
    for (int i = a; i < a + pitch; ++i) area += w[static_cast<size_t>(i)] - 128;
    int best = 0;
    for (int i = a; i < a + pitch; ++i) {
      int v = w[static_cast<size_t>(i)], l = w[static_cast<size_t>(i - 1)], r = w[static_cast<size_t>(i + 1)];
      if (area < 1 && v < 128 && v <= l && v <= r) best = std::min(best, v - 128);
      if (area >= 1 && v > 128 && v >= l && v >= r) best = std::max(best, v - 128);
    }
    peaks[s] = best;
  }
  for (int s = 0; s < 8; ++s) sum += peaks[s];
  long dot = 0, norm = 0, vv = 0;
  for (int s = 0; s < 8; ++s) {
    long v = (peaks[s] - (sum >> 3)) >> 1;
    dot += kWeights[c][s] * v;
    norm += kWeights[c][s] * kWeights[c][s];
    vv += v * v;
  }
  if (vv == 0) return 0;
  return static_cast<long>(static_cast<double>(dot) * dot / (static_cast<double>(norm) * vv / 100.0));
}

TEST(WaveformKrm, EveryCharacterScoresItsOwnClassBest) {
  for (ScannerModel model : AllScannerModels()) {
    ModelParams mp = GetModelParams(model);
    if (mp.sampleBits == 10) continue;  // decoded on board, not by this method
    DocumentSpec docSpec;
    docSpec.size = DocSize::kBusiness;
    docSpec.codeLine = "0123456789:;<=0123456789";
    Waveform wf = SynthesiseWaveform(docSpec, model);
    SCOPED_TRACE(wf.model.name);
    std::vector<int> w = Condition(wf, wf.model.krmRate);
    // Characters in travel order, found as the decoder finds them: the
    // first sample at 149 or more, then the top of that first peak.
    size_t i = 51;
    for (int k = 0; k < 24; ++k) {
      while (i < w.size() && w[i] < 149) ++i;
      ASSERT_LT(i, w.size());
      int top = w[i];
      while (i + 1 < w.size() && w[i + 1] >= top) top = w[++i];
      int ref = static_cast<int>(i) - 1;
      char want = docSpec.codeLine[docSpec.codeLine.size() - 1 - static_cast<size_t>(k)];
      long bestOwn = 0, bestOther = 0;
      for (int pitch = 14; pitch <= 17; ++pitch) {
        long own = 0, other = 0;
        for (int c = 0; c < 14; ++c) {
          long s = Score(w, ref, pitch, c);
          if (kClasses[c] == want) own = s;
          else other = std::max(other, s);
        }
        if (own > bestOwn) { bestOwn = own; bestOther = other; }
      }
      EXPECT_GE(bestOwn, 83) << want;
      EXPECT_GT(bestOwn, bestOther) << want;
      i = static_cast<size_t>(ref) + 8 * 16;  // the decoder resumes 8 pitches on
    }
  }
}

TEST(WaveformCmc7, StrokesAndGapsAsTheOwnDecoderReadsThem) {
  for (ScannerModel model : AllScannerModels()) {
    ModelParams mp = GetModelParams(model);
    if (mp.sampleBits == 10) continue;  // the 10-bit models add a sample in four first
    for (Font font : {Font::kCmc7, Font::kCmc7Sliced}) {
      DocumentSpec docSpec;
      docSpec.size = DocSize::kBusiness;
      docSpec.font = font;
      docSpec.codeLine = "0123456789<=;>:";
      docSpec.wave.noise = 0;  // noise on a rising flank can trigger a stroke a few samples early
      Waveform wf = SynthesiseWaveform(docSpec, model);
      SCOPED_TRACE(wf.model.name);
      std::vector<int> w = Condition(wf, wf.model.ownSourceRate);
      // A stroke: a sample above 142 higher than the next, followed within
      // 16 samples by one below 112.
      std::vector<int> strokes;
      for (size_t i = 50; i + 17 < w.size(); ++i) {
        if (w[i] > 142 && w[i] > w[i + 1]) {
          for (size_t k = i + 1; k <= i + 16; ++k)
            if (w[k] < 112) {
              strokes.push_back(static_cast<int>(i));
              i = k;
              break;
            }
        }
      }
      ASSERT_EQ(strokes.size(), 7u * 15u);
      for (int c = 0; c < 15; ++c) {
        int code = 0;
        int width = strokes[static_cast<size_t>(7 * c + 6)] - strokes[static_cast<size_t>(7 * c)];
        EXPECT_GE(width, 126);
        EXPECT_LE(width, 160);
        for (int k = 0; k < 6; ++k) {
          int gap = strokes[static_cast<size_t>(7 * c + k + 1)] - strokes[static_cast<size_t>(7 * c + k)];
          EXPECT_GE(gap, 15);
          EXPECT_LE(gap, 39) << "char " << c << " gap " << k;
          code = code * 2 + (gap >= 26 ? 1 : 0);
        }
        char want = docSpec.codeLine[docSpec.codeLine.size() - 1 - static_cast<size_t>(c)];
        // Read right to left, the first gap met is the character's last.
        int reversed = 0;
        for (int k = 0; k < 6; ++k) reversed |= ((code >> k) & 1) << (5 - k);
        EXPECT_EQ(reversed, FindCmc7Glyph(want)->gapCode) << want;
      }
    }
  }
}

}  // namespace
}  // namespace vexa::docgen
