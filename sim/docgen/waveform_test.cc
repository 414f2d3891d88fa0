#include "sim/docgen/waveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vexa::docgen {
namespace {

DocumentSpec LineSpec(const std::string& line) {
  DocumentSpec docSpec;
  docSpec.size = DocSize::kBusiness;
  docSpec.codeLine = line;
  docSpec.wave.noise = 0;
  return docSpec;
}

const char kAllE13b[] = "0123456789:;<= 0123456789";

TEST(ModelParams, SamplesPerInchFromTheDecodersRates) {
  struct Row {
    ScannerModel model;
    int dpi;
    double spi;
  } rows[] = {
      {ScannerModel::kPK15, 200, 1785.6},  {ScannerModel::kQV610, 200, 1280},
      {ScannerModel::kQV615, 200, 1280},   {ScannerModel::kQV618, 200, 1600},
      {ScannerModel::kQV620, 200, 1600},   {ScannerModel::kQV630, 200, 1600},
      {ScannerModel::kQV640, 200, 1794.1}, {ScannerModel::kQV655, 200, 1600},
      {ScannerModel::kQV840, 200, 1600},   {ScannerModel::kHN3600, 200, 2000},
      {ScannerModel::kHN3600, 300, 2704.6}, {ScannerModel::kQV910, 200, 1289.6},
  };
  for (const Row& r : rows) {
    ModelParams m = GetModelParams(r.model, r.dpi);
    SCOPED_TRACE(m.name);
    EXPECT_NEAR(m.samplesPerInch, r.spi, 0.1);
    // The own decoder conditions to about 1,600 samples per inch (10-bit
    // models after inserting one sample in five).
    double own = m.samplesPerInch * 50000.0 / m.ownSourceRate * (m.sampleBits == 10 ? 1.25 : 1.0);
    EXPECT_NEAR(own, 1600, 1);
    // The KRM decoder reads 14 to 17 conditioned samples per square. (The
    // 10-bit QV610 and QV615 are decoded on board, not by the KRM method.)
    if (m.sampleBits == 10) continue;
    double krm = m.samplesPerInch * 0.013 * 50000.0 / m.krmRate;
    EXPECT_GE(krm, 14.0);
    EXPECT_LE(krm, 17.0);
  }
  EXPECT_EQ(GetModelParams(ScannerModel::kHN3600, 200).krmRate, 76898);
  EXPECT_EQ(GetModelParams(ScannerModel::kHN3600, 300).krmRate, 104120);
  ScannerModel m;
  EXPECT_TRUE(ParseScannerModel("qv840", &m));
  EXPECT_EQ(m, ScannerModel::kQV840);
  EXPECT_TRUE(ParseScannerModel("3600", &m));
  EXPECT_EQ(m, ScannerModel::kHN3600);
  EXPECT_FALSE(ParseScannerModel("QV999", &m));
}

// Largest signed deviation from rest, in the direction `sign`, within
// `reach` samples of `at`; returns its index.
int PeakNear(const Waveform& wf, int at, int sign, int reach, double* height) {
  double rest = wf.model.restLevel;
  int best = -1;
  double bv = -1e9;
  for (int i = std::max(0, at - reach); i <= std::min<int>(static_cast<int>(wf.samples.size()) - 1, at + reach); ++i) {
    double v = sign * (wf.samples[static_cast<size_t>(i)] - rest);
    if (v > bv) { bv = v; best = i; }
  }
  *height = bv;
  return best;
}

TEST(Waveform, PeaksAtInkEdgesWithTheirSigns) {
  for (ScannerModel model : AllScannerModels()) {
    for (Font font : {Font::kE13b, Font::kCmc7}) {
      DocumentSpec docSpec = LineSpec(font == Font::kE13b ? kAllE13b : "0123456789<=;>:");
      docSpec.font = font;
      Waveform wf = SynthesiseWaveform(docSpec, model);
      SCOPED_TRACE(std::string(wf.model.name) + (font == Font::kE13b ? " E13B" : " CMC7"));
      ASSERT_FALSE(wf.edges.empty());
      double full = wf.model.maxLevel + 1.0;
      int checked = 0;
      for (const WaveformEdge& e : wf.edges) {
        if (std::fabs(e.step) < 0.2) continue;  // small steps sit on their neighbours' slopes
        double h;
        int p = PeakNear(wf, e.sample, e.rawSign, 4, &h);
        EXPECT_LE(std::abs(p - e.sample), 2) << "edge at " << e.sample << " pos " << e.position;
        EXPECT_GT(h, 0.05 * full * std::fabs(e.step)) << "edge at " << e.sample;
        ++checked;
      }
      EXPECT_GT(checked, 20);
    }
  }
}

TEST(Waveform, OrderAndPolarityPerModel) {
  DocumentSpec docSpec = LineSpec(kAllE13b);
  for (ScannerModel model : AllScannerModels()) {
    Waveform wf = SynthesiseWaveform(docSpec, model);
    const ModelParams& m = wf.model;
    SCOPED_TRACE(m.name);
    ASSERT_EQ(wf.chars.size(), 24u);
    // Raw order: position 1 first on the QV840 and QV910, last elsewhere.
    bool rtl = model == ScannerModel::kQV840 || model == ScannerModel::kQV910;
    EXPECT_EQ(m.rightToLeft, rtl);
    EXPECT_EQ(m.inverted, model == ScannerModel::kQV910);
    EXPECT_EQ(wf.chars.front().position, rtl ? 1 : 25);
    for (size_t i = 1; i < wf.chars.size(); ++i) EXPECT_GT(wf.chars[i].firstSample, wf.chars[i - 1].lastSample);
    // The right edge of position 1 is where ink begins in travel: a
    // positive raw peak, negative with inverted levels.
    const WaveformChar& p1 = rtl ? wf.chars.front() : wf.chars.back();
    int rightEdge = rtl ? p1.firstSample : p1.lastSample;
    double h;
    PeakNear(wf, rightEdge, m.inverted ? -1 : 1, 3, &h);
    EXPECT_GT(h, 0.1 * (m.maxLevel + 1.0));
    // Rest level near mid-scale; 10-bit samples on the QV610 and QV615.
    EXPECT_EQ(m.restLevel, m.sampleBits == 10 ? 512 : (m.inverted ? 0x7FFF : 0x8000));
    uint16_t top = *std::max_element(wf.samples.begin(), wf.samples.end());
    if (m.sampleBits == 10) {
      EXPECT_LE(top, 1023);
    }
    EXPECT_EQ(wf.samples.front(), m.restLevel);
    EXPECT_EQ(wf.samples.back(), m.restLevel);
  }
}

TEST(Waveform, QuietLeadInAndOut) {
  DocumentSpec docSpec = LineSpec(kAllE13b);
  docSpec.wave.noise = 0.01;  // the loudest quiet noise the decoders accept is 5 %
  for (ScannerModel model : AllScannerModels()) {
    Waveform wf = SynthesiseWaveform(docSpec, model);
    const ModelParams& m = wf.model;
    SCOPED_TRACE(m.name);
    size_t lead = static_cast<size_t>(300 * m.samplesPerInch / 1600.0);
    double band = 0.05 * (m.maxLevel + 1.0);
    int start = wf.chars.front().firstSample, end = wf.chars.back().lastSample;
    ASSERT_GT(static_cast<size_t>(start), lead);
    ASSERT_GT(wf.samples.size() - static_cast<size_t>(end), lead);
    for (size_t i = 0; i < lead; ++i) {
      EXPECT_LT(std::fabs(wf.samples[i] - double(m.restLevel)), band) << i;
      EXPECT_LT(std::fabs(wf.samples[wf.samples.size() - 1 - i] - double(m.restLevel)), band) << i;
    }
  }
}

TEST(Waveform, LongestLineFitsAndQv640HighBytes) {
  DocumentSpec docSpec = LineSpec(std::string(64, '8'));
  docSpec.wave.amplitude = 2.0;
  docSpec.wave.noise = 0.02;
  for (ScannerModel model : AllScannerModels()) {
    for (int dpi : {200, 300}) {
      docSpec.dpi = dpi;
      Waveform wf = SynthesiseWaveform(docSpec, model);
      SCOPED_TRACE(wf.model.name);
      EXPECT_LE(wf.samples.size(), kMaxWaveformSamples);
      EXPECT_EQ(wf.chars.size(), 64u);
      if (model == ScannerModel::kQV640) {
        for (uint16_t s : wf.samples) ASSERT_NE(s >> 8, 0);
      }
      if (model == ScannerModel::kHN3600) {
        // The whole document passes the head.
        EXPECT_NEAR(wf.samples.size(), (8.5 + 0.2) * wf.model.samplesPerInch, 2);
      }
    }
  }
}

// The method-2 templates of the own decoder: peak positions in conditioned
// samples from the character's start, and their signs.
struct Template {
  char ch;
  int peaks[6];
  int signs[6];
};
const Template kTemplates[] = {
    {'0', {4, 24, 126, 147, 0, 0}, {1, -1, 1, -1, 0, 0}},
    {'1', {4, 43, 63, 83, 0, 0}, {1, 1, -1, -1, 0, 0}},
    {'2', {4, 24, 64, 85, 0, 0}, {1, -1, 1, -1, 0, 0}},
    {'3', {4, 24, 44, 105, 0, 0}, {1, 1, -1, -1, 0, 0}},
    {'4', {4, 44, 80, 118, 0, 0}, {1, -1, 1, -1, 0, 0}},
    {'5', {4, 24, 83, 105, 0, 0}, {1, -1, 1, -1, 0, 0}},
    {'6', {4, 22, 44, 62, 103, 123}, {1, -1, 1, -1, 1, -1}},
    {'7', {4, 22, 44, 64, 87, 106}, {1, -1, 1, -1, 1, -1}},
    {'8', {4, 22, 44, 104, 125, 143}, {1, 1, -1, 1, -1, -1}},
    {':', {4, 40, 52, 64, 104, 144}, {1, 1, 1, -1, 1, -1}},
    {';', {4, 42, 61, 78, 101, 142}, {1, -1, 1, -1, 1, -1}},
    {'<', {4, 62, 84, 102, 125, 144}, {1, -1, 1, -1, 1, -1}},
    {'=', {4, 24, 42, 84, 106, 145}, {1, -1, 1, -1, 1, -1}},
};

TEST(Waveform, MatchesTheOwnDecodersTemplates) {
  // On the QV840 the raw samples are already in travel order at 1,600 a
  // inch, as the own decoder conditions them.
  for (const Template& t : kTemplates) {
    if (t.ch == ':') continue;  // its two middle bumps are not ink edges
    DocumentSpec docSpec = LineSpec(std::string(1, t.ch));
    Waveform wf = SynthesiseWaveform(docSpec, ScannerModel::kQV840);
    SCOPED_TRACE(t.ch);
    ASSERT_EQ(wf.chars.size(), 1u);
    // Find the template's peaks in order, each the extreme of its sign
    // within 8 samples of where the template puts it.
    double h;
    int origin = PeakNear(wf, wf.chars[0].firstSample, 1, 4, &h) - t.peaks[0];
    for (int k = 0; k < 6 && t.peaks[k]; ++k) {
      int want = origin + t.peaks[k];
      int got = PeakNear(wf, want, t.signs[k], 12, &h);
      EXPECT_GT(h, 0) << "peak " << k;
      // These templates place the later peaks of wide characters a few
      // samples early (about 1,540 samples per inch; the '4' 7 samples
      // earlier than the first method's template does); the method searches
      // 16 samples either side.
      EXPECT_LE(std::abs(got - want), 11) << "peak " << k;
    }
  }
}

TEST(Waveform, MatchesTheOwnDecodersPeakTemplates) {
  // The peak templates of the first method (the rows that are given in
  // full) place every peak within 4 samples of the glyphs' edges.
  const Template kMethod1[] = {
      {'0', {4, 24, 126, 147, 0, 0}, {1, -1, 1, -1, 0, 0}},
      {'1', {2, 43, 65, 83, 0, 0}, {1, 1, -1, -1, 0, 0}},
      {'4', {2, 43, 85, 125, 0, 0}, {1, -1, 1, -1, 0, 0}},
      {':', {3, 63, 104, 145, 0, 0}, {1, -1, 1, -1, 0, 0}},
      {'<', {2, 62, 84, 102, 125, 144}, {1, -1, 1, -1, 1, -1}},
  };
  for (const Template& t : kMethod1) {
    Waveform wf = SynthesiseWaveform(LineSpec(std::string(1, t.ch)), ScannerModel::kQV840);
    SCOPED_TRACE(t.ch);
    double h;
    int origin = PeakNear(wf, wf.chars[0].firstSample, 1, 4, &h) - t.peaks[0];
    for (int k = 0; k < 6 && t.peaks[k]; ++k) {
      int got = PeakNear(wf, origin + t.peaks[k], t.signs[k], 8, &h);
      EXPECT_GT(h, 0) << "peak " << k;
      EXPECT_LE(std::abs(got - origin - t.peaks[k]), 4) << "peak " << k;
    }
  }
}

TEST(Waveform, ParametersShapeTheSignal) {
  DocumentSpec docSpec = LineSpec("00000");
  Waveform base = SynthesiseWaveform(docSpec, ScannerModel::kQV630);
  auto peak = [](const Waveform& w) {
    int m = 0;
    for (uint16_t s : w.samples) m = std::max(m, std::abs(int(s) - 0x8000));
    return m;
  };
  docSpec.wave.amplitude = 2.0;
  EXPECT_NEAR(peak(SynthesiseWaveform(docSpec, ScannerModel::kQV630)), 2 * peak(base), 3);
  docSpec.wave.amplitude = 0.5;
  EXPECT_NEAR(peak(SynthesiseWaveform(docSpec, ScannerModel::kQV630)), peak(base) / 2, 3);
  docSpec.wave.amplitude = 1.0;
  docSpec.wave.clip = 0.2;
  EXPECT_LE(peak(SynthesiseWaveform(docSpec, ScannerModel::kQV630)), 0.2 * 32768 + 1);
  docSpec.wave.clip = 0;
  docSpec.wave.dcOffset = 0.01;
  EXPECT_NEAR(SynthesiseWaveform(docSpec, ScannerModel::kQV630).samples[0], 0x8000 + 655, 1);
  docSpec.wave.dcOffset = 0;
  // A missing character leaves its stretch quiet; a weak one is smaller.
  docSpec.wave.strength = {{3, 0.0}, {4, 0.5}};
  Waveform weak = SynthesiseWaveform(docSpec, ScannerModel::kQV630);
  for (const WaveformChar& c : weak.chars) {
    int m = 0;
    for (int i = c.firstSample; i <= c.lastSample; ++i) m = std::max(m, std::abs(int(weak.samples[size_t(i)]) - 0x8000));
    if (c.position == 3) {
      EXPECT_LT(m, 200);
    } else if (c.position == 4) {
      EXPECT_NEAR(m, peak(base) / 2, 200);
    } else {
      EXPECT_NEAR(m, peak(base), 200);
    }
  }
  // Speed variation moves the edges; the truth follows them.
  docSpec.wave.strength.clear();
  docSpec.wave.speedVariation = 0.05;
  Waveform fast = SynthesiseWaveform(docSpec, ScannerModel::kQV630);
  EXPECT_NE(fast.samples.size(), base.samples.size());
  for (const WaveformEdge& e : fast.edges) {
    double h;
    EXPECT_LE(std::abs(PeakNear(fast, e.sample, e.rawSign, 4, &h) - e.sample), 2);
  }
}

TEST(Waveform, ConstantSpeedOffsetScalesTheSamplesPerInch) {
  // +5 % speed: 5 % fewer samples for the same stretch of the line; the
  // characters' widths in samples shrink alike and the peaks stay on the
  // truth's edges.
  DocumentSpec docSpec = LineSpec("0123456789");
  const Waveform base = SynthesiseWaveform(docSpec, ScannerModel::kQV630);
  struct Row {
    double offset;
    double ratio;
  } rows[] = {{0.05, 1 / 1.05}, {-0.05, 1 / 0.95}, {0.1, 1 / 1.1}, {-0.1, 1 / 0.9}, {0.5, 1 / 1.1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.offset);
    docSpec.wave.speedOffset = r.offset;
    const Waveform wf = SynthesiseWaveform(docSpec, ScannerModel::kQV630);
    EXPECT_NEAR(static_cast<double>(wf.samples.size()) / static_cast<double>(base.samples.size()), r.ratio, 0.002);
    ASSERT_EQ(wf.chars.size(), base.chars.size());
    const double span = wf.chars.back().lastSample - wf.chars.front().firstSample;
    const double span0 = base.chars.back().lastSample - base.chars.front().firstSample;
    EXPECT_NEAR(span / span0, r.ratio, 0.003);
    for (const WaveformEdge& e : wf.edges) {
      if (std::fabs(e.step) < 0.2) continue;
      double h;
      EXPECT_LE(std::abs(PeakNear(wf, e.sample, e.rawSign, 4, &h) - e.sample), 2);
    }
  }
}

TEST(Waveform, DeterministicBySeed) {
  DocumentSpec docSpec = LineSpec(kAllE13b);
  docSpec.wave.noise = 0.01;
  docSpec.wave.speedVariation = 0.02;
  Waveform a = SynthesiseWaveform(docSpec, ScannerModel::kPK15);
  Waveform b = SynthesiseWaveform(docSpec, ScannerModel::kPK15);
  EXPECT_EQ(a.samples, b.samples);
  docSpec.seed = 2;
  EXPECT_NE(SynthesiseWaveform(docSpec, ScannerModel::kPK15).samples, a.samples);
  std::vector<uint8_t> le = a.LittleEndianBytes();
  ASSERT_EQ(le.size(), 2 * a.samples.size());
  EXPECT_EQ(le[0] | (le[1] << 8), a.samples[0]);
}

}  // namespace
}  // namespace vexa::docgen
