#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "micr/micr_state.h"
#include "micr/micr_wave.h"
#include "micr/micr_wave_test_util.h"
#include "sim/docgen/e13b.h"
#include "sim/docgen/waveform.h"

namespace vexa {
namespace {

constexpr int32_t kRest = 127;

// Holds the decoder's lock and its settings as its callers do.
class MagMethods : public ::testing::Test {
 protected:
  void SetUp() override { wavetest::SetParam(167, 630); }
  wavetest::SavedSettings saved_;
  std::unique_lock<std::mutex> hold_{GetMicrState().mag_lock};
};

// A conditioned waveform at rest with Gaussian peaks (place, level).
std::vector<uint16_t> Peaks(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& peaks, double sigma = 4.0) {
  std::vector<double> v(static_cast<size_t>(n), 0);
  for (auto [place, level] : peaks)
    for (int32_t i = std::max(0, place - 20); i < std::min(n, place + 21); ++i)
      v[static_cast<size_t>(i)] += (level - kRest) * std::exp(-0.5 * (i - place) * (i - place) / (sigma * sigma));
  std::vector<uint16_t> w(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) w[static_cast<size_t>(i)] = static_cast<uint16_t>(std::clamp<long>(std::lround(kRest + v[static_cast<size_t>(i)]), 0, 255));
  return w;
}

TEST(MagThresholds, ByProfile) {
  const struct {
    int32_t profile, e13b, cmc7;
  } rows[] = {{2, 32, 32}, {3, 32, 32}, {4, 32, 32}, {5, 24, 24}, {6, 32, 32}, {7, 32, 32},
              {8, 24, 24}, {9, 16, 18}, {11, 24, 24}, {12, 16, 32}};
  for (const auto& r : rows) {
    EXPECT_EQ(E13bPeakThreshold(r.profile), r.e13b) << r.profile;
    EXPECT_EQ(Cmc7PeakThreshold(r.profile), r.cmc7) << r.profile;
  }
}

TEST(MagThresholds, StrokeRetryLevels) {
  const int32_t offsets[10] = {12, 12, 9, 9, 7, 7, 7, 7, 7, 7};
  const int32_t depths[10] = {30, 30, 25, 25, 20, 20, 20, 20, 20, 20};
  for (int32_t p = 0; p < 10; ++p) {
    int32_t o = 0, d = 0;
    Cmc7RetryLevels(p, &o, &d);
    EXPECT_EQ(o, offsets[p]) << p;
    EXPECT_EQ(d, depths[p]) << p;
  }
}

TEST(MagFlatZones, PenaltyByDeviation) {
  const struct {
    int32_t deviation, penalty;
  } rows[] = {{17, 0}, {31, 0}, {32, 1}, {47, 1}, {48, 3}, {64, 5}, {80, 10}, {95, 10}, {96, 25}, {200, 25}};
  for (const auto& r : rows) EXPECT_EQ(FlatZonePenalty(r.deviation), r.penalty) << r.deviation;
}

TEST(MagUsableEnd, JumpRegions) {
  // A jump region: 3 of 5 steps over 96 levels.
  auto with_jump = [](int32_t n, int32_t at) {
    std::vector<uint16_t> w(static_cast<size_t>(n), 128);
    if (at >= 0)
      for (int32_t i = at; i < n; ++i) w[static_cast<size_t>(i)] = (i - at) % 2 ? 10 : 250;
    return w;
  };
  const struct {
    int32_t n, at, margin, limit, want;
  } rows[] = {
      {20000, 12000, 167, 15168, 15000}, {15000, 12000, 167, 15168, 15000 - 167}, {20000, -1, 167, 15168, 20000 - 167},
      {20000, 16000, 167, 15168, 15997 - 167},  // 3 of the 5 steps from 15997 on jump
      {20000, 12000, 174, 15175, 15000},        {15170, 12000, 174, 15175, 15170 - 174},
  };
  for (const auto& r : rows) {
    const std::vector<uint16_t> w = with_jump(r.n, r.at);
    EXPECT_EQ(UsableWaveformEnd(w.data(), r.n, r.margin, r.limit), r.want) << r.n << " " << r.at;
  }
}

TEST_F(MagMethods, RecordsNarrowerThanFiftyAreDropped) {
  // A square rise, then a square fall ending 45 or 50 samples after the
  // character's start.
  for (int32_t width : {45, 50}) {
    std::vector<uint16_t> w(2000, kRest);
    const int32_t start = 600;  // the character starts one sample before
    for (int32_t i = start + 1; i < start + 11; ++i) w[static_cast<size_t>(i)] = kRest + 100;
    for (int32_t i = start + 31; i < start + width; ++i) w[static_cast<size_t>(i)] = kRest - 100;
    GetMicrState().mag.profile = 6;
    for (MagCharRecord& r : GetMicrState().mag.records) r = MagCharRecord{};
    EXPECT_EQ(SegmentMagneticSignal(w.data(), 4000), width >= 50 ? 1 : 0) << width;
    if (width >= 50) {
      EXPECT_EQ(GetMicrState().mag.records[0].iCW, width);
    }
  }
}

// Square pulses (place from the start, signed height, 4 samples each) after
// a quiet lead; the character starts at 600.
std::vector<uint16_t> Pulses(const std::vector<std::pair<int32_t, int32_t>>& pulses) {
  std::vector<uint16_t> w(2000, kRest);
  for (auto [at, h] : pulses)
    for (int32_t i = 600 + at; i < 600 + at + 4; ++i) w[static_cast<size_t>(i)] = static_cast<uint16_t>(kRest + h);
  return w;
}
std::vector<int32_t> PeakPlaces(const MagCharRecord& r) {
  std::vector<int32_t> v;
  for (int q = 0; q < 16 && r.iPeak[q]; ++q) v.push_back(r.iPeak[q]);
  return v;
}

TEST_F(MagMethods, PeakSearchRetriesWithOtherLevels) {
  MagDecoderState& m = GetMicrState().mag;
  // Seven peaks or more: the levels rise by 5 and the window is searched
  // again, so a peak of 35 above the rest (over 32, under 37) is lost.
  const std::vector<uint16_t> many =
      Pulses({{5, 60}, {25, -60}, {45, 35}, {65, -60}, {85, 60}, {105, -60}, {125, 60}, {145, -60}});
  m.high = 32, m.low = -32;
  ExtractMagneticPeaks(0, 600, many.data(), 2000, kRest);
  EXPECT_EQ(PeakPlaces(m.records[0]), (std::vector<int32_t>{5, 25, 65, 85, 105, 125, 145}));
  // Only three: once more with the levels 5 nearer the rest, finding a
  // fall of 30.
  const std::vector<uint16_t> few = Pulses({{5, 60}, {30, -60}, {60, 60}, {90, -30}});
  m.high = 32, m.low = -32;
  ExtractMagneticPeaks(0, 600, few.data(), 2000, kRest);
  EXPECT_EQ(PeakPlaces(m.records[0]), (std::vector<int32_t>{5, 30, 60, 90}));
  // With a level of 10 left no second search: the fall of 8 stays unseen.
  const std::vector<uint16_t> faint = Pulses({{5, 60}, {30, -60}, {60, 60}, {90, -8}});
  m.high = 15, m.low = -15;
  ExtractMagneticPeaks(0, 600, faint.data(), 2000, kRest);
  EXPECT_EQ(PeakPlaces(m.records[0]), (std::vector<int32_t>{5, 30}));
}

TEST_F(MagMethods, SecondMethodWidthLimits) {
  // A '1' as its signal template draws it, the samples after its last peak
  // held low so that no tail is cut.
  std::vector<uint16_t> w = Peaks(800, {{304, 230}, {343, 230}, {363, 50}, {383, 15}});
  for (int32_t i = 383; i < 800; ++i) w[static_cast<size_t>(i)] = 15;
  MagCharRecord rec;
  rec.cC = '1';
  rec.iCOffset = 300;
  const struct {
    int32_t width;
    bool scores;
  } rows[] = {{49, false}, {301, false}, {107, false}, {106, true}, {90, true}, {74, true}, {73, false}};
  for (const auto& r : rows) {
    rec.iCW = r.width;
    const int32_t s = ScoreMagneticCorrelation(rec, w.data(), 1600, kRest);
    if (r.scores) {
      EXPECT_GT(s, 0) << r.width;
    } else {
      EXPECT_EQ(s, 0) << r.width;
    }
  }
  rec.iCW = 90;
  rec.cC = 'x';  // no template
  EXPECT_EQ(ScoreMagneticCorrelation(rec, w.data(), 1600, kRest), 0);
}

TEST_F(MagMethods, FourWithoutItsFirstFallScoresThroughItsPartialTemplate) {
  const std::vector<uint16_t> full = Peaks(800, {{304, 235}, {344, 64}, {380, 255}, {418, 10}});
  const std::vector<uint16_t> partial = Peaks(800, {{304, 235}, {380, 255}, {418, 10}});
  MagCharRecord rec;
  rec.cC = '4';
  rec.iCOffset = 300;
  rec.iCW = 130;
  const int32_t with = ScoreMagneticCorrelation(rec, full.data(), 1600, kRest);
  const int32_t without = ScoreMagneticCorrelation(rec, partial.data(), 1600, kRest);
  EXPECT_GE(with, 60);
  EXPECT_GE(without, 60);
  rec.cC = '0';  // its peaks are elsewhere
  EXPECT_LT(ScoreMagneticCorrelation(rec, partial.data(), 1600, kRest), without);
}

TEST(MagTemplates, PeaksLieAtTheGlyphsInkEdges) {
  // Each peak of a method-1 template lies within 4 samples of an ink edge
  // of its glyph with the same sign, at 1,600 samples an inch from the
  // character's first edge (half a square is 10.4 samples).
  for (int32_t t = 0; t < kMagTemplates; ++t) {
    const MagTemplate& tp = GetMagTemplate(t);
    const docgen::E13bGlyph* g = docgen::FindE13bGlyph(kMagTemplateClasses[t]);
    ASSERT_NE(g, nullptr);
    const std::vector<double> ink = docgen::E13bColumnInk(*g);
    std::vector<std::pair<double, int>> edges;  // (samples from the first edge, sign)
    double prev = 0;
    const int cols = static_cast<int>(ink.size());
    for (int j = 0; j <= cols; ++j) {
      const double cur = j < cols ? ink[static_cast<size_t>(cols - 1 - j)] : 0;
      if (cur != prev) edges.push_back({j * 10.4, cur > prev ? 1 : -1});
      prev = cur;
    }
    int peaks = 0, flats = 0;
    const int32_t origin = tp.e[0].position;
    for (int32_t e = 0; e < tp.entries; ++e) {
      const MagTemplateEntry& en = tp.e[e];
      if (en.height == 0) {
        ++flats;
        continue;
      }
      ++peaks;
      bool near = false;
      for (auto [at, sign] : edges) near = near || (std::abs(en.position - origin - at) <= 4 && sign == (en.height > 0 ? 1 : -1));
      EXPECT_TRUE(near) << kMagTemplateClasses[t] << " template " << t << " peak at " << en.position;
      EXPECT_GE(en.weight, 45);
      EXPECT_LE(en.weight, 120);
      EXPECT_GE(en.signal, 30);
      EXPECT_LE(en.signal, 48);
    }
    EXPECT_GE(peaks, 4) << t;
    EXPECT_LE(peaks, 6) << t;
    EXPECT_LE(flats, 3) << t;
    EXPECT_EQ(tp.extra_penalty, 100);
    EXPECT_LT(tp.minimum, tp.nominal);
    EXPECT_GT(tp.maximum, tp.nominal);
  }
}

// ---- CMC7 ----------------------------------------------------------------

TEST(Cmc7Code, TwoOfSix) {
  const struct {
    int32_t code;
    char ch;
  } rows[] = {{3, '>'},  {5, '='},  {6, '5'},  {9, '<'},  {10, '6'}, {12, '0'}, {17, ';'}, {18, '8'}, {20, '9'},
              {24, '2'}, {33, ':'}, {34, '1'}, {36, '4'}, {40, '3'}, {48, '7'}, {0, '@'},  {7, '@'},  {63, '@'},
              {65, '@'}, {-1, '@'}};
  for (const auto& r : rows) EXPECT_EQ(Cmc7CodeCharacter(r.code), r.ch) << r.code;
}

// A peak-decoder record from stroke starts (the even peaks) and ends (the
// odd ones).
MagCharRecord Intervals(const std::vector<int32_t>& starts, const std::vector<int32_t>& ends) {
  MagCharRecord r;
  for (size_t k = 0; k < 7; ++k) {
    r.iPeak[2 * k] = starts[k];
    r.iPeak[2 * k + 1] = ends[k];
  }
  return r;
}

TEST(Cmc7Intervals, BothSetsOrOne) {
  // '0': gaps 2 and 3 long (code 12).
  const std::vector<int32_t> starts = {5, 23, 41, 71, 101, 119, 137};
  std::vector<int32_t> ends;
  for (int32_t s : starts) ends.push_back(s + 8);
  MagCharRecord both = Intervals(starts, ends);
  EXPECT_EQ(DecodeCMC7Intervals(both, 9), 9);
  EXPECT_EQ(both.cC, '0');
  // The odd set spoiled (three long gaps): the even set alone, confidence 5.
  std::vector<int32_t> bad_ends = {13, 31, 49, 79, 109, 145, 175};
  MagCharRecord one = Intervals(starts, bad_ends);
  EXPECT_EQ(DecodeCMC7Intervals(one, 9), 5);
  EXPECT_EQ(one.cC, '0');
  // Only the odd set valid: its code.
  MagCharRecord odd = Intervals({5, 23, 41, 71, 101, 131, 161}, ends);
  EXPECT_EQ(DecodeCMC7Intervals(odd, 8), 5);
  EXPECT_EQ(odd.cC, '0');
  // Neither: a reject of confidence 0.
  MagCharRecord none = Intervals({5, 23, 41, 71, 101, 131, 161}, bad_ends);
  EXPECT_EQ(DecodeCMC7Intervals(none, 9), 0);
  EXPECT_EQ(none.cC, '@');
}

TEST(Cmc7Bars, WidthFrom126To160) {
  // Gaps 18, 18, 31, 31, 14, 14: '0', 126 wide.
  const int32_t places[7] = {0, 18, 36, 67, 98, 112, 126};
  for (int32_t width : {125, 126, 160, 161}) {
    MagCharRecord r;
    r.cC = '@';
    for (int k = 0; k < 7; ++k) r.iPeak[k] = places[k];
    r.iCW = width;
    DecodeCMC7Bars(r, 9);
    const bool decoded = width >= 126 && width <= 160;
    EXPECT_EQ(r.cC, decoded ? '0' : '@') << width;
    EXPECT_EQ(r.iConf, decoded ? 9 : 0) << width;
  }
  // A gap over 39 or under 14 spoils the record.
  MagCharRecord spoiled;
  spoiled.cC = '@';
  const int32_t wide[7] = {0, 18, 36, 76, 98, 112, 130};
  for (int k = 0; k < 7; ++k) spoiled.iPeak[k] = wide[k];
  spoiled.iCW = 130;
  DecodeCMC7Bars(spoiled, 9);
  EXPECT_EQ(spoiled.cC, '@');
}

TEST_F(MagMethods, FifteenPeaksWithTheLastBeyond165AreFourteen) {
  // Seven strokes of a '0' as square pulses: a rise at each start, a fall
  // at each end, and the next character's first rise at 170.
  std::vector<uint16_t> w(3000, kRest);
  const int32_t start = 1000;
  const int32_t starts[7] = {5, 23, 41, 71, 101, 119, 137};
  auto pulse = [&](int32_t at, int32_t level) {
    for (int32_t i = at; i < at + 3; ++i) w[static_cast<size_t>(start + i)] = static_cast<uint16_t>(level);
  };
  for (int32_t s : starts) {
    pulse(s, kRest + 60);
    pulse(s + 8, kRest - 60);
  }
  pulse(170, kRest + 60);
  MagDecoderState& m = GetMicrState().mag;
  for (MagCharRecord& r : m.records) r = MagCharRecord{};
  const int32_t resume = ExtractCMC7Peaks(0, start, w.data(), 3000, kRest, 32, -32);
  const MagCharRecord& r = m.records[0];
  EXPECT_EQ(r.cC, '0');
  EXPECT_EQ(r.iConf, 9);
  EXPECT_EQ(r.iPeak[13], 145);
  EXPECT_EQ(r.iCW, 155);
  EXPECT_EQ(resume, start + 155);
}

TEST_F(MagMethods, FewPeakCharactersTakeTheStrokeReading) {
  // Fewer than 5 characters from the peak decoder: the stroke decoder's
  // table replaces it whole.
  MagDecoderState& m = GetMicrState().mag;
  for (MagCharRecord& r : m.records) r = MagCharRecord{};
  for (MagCharRecord& r : m.bars) r = MagCharRecord{};
  for (int k = 0; k < 6; ++k) {
    m.bars[k].cC = static_cast<char>('1' + k);
    m.bars[k].iCOffset = 1000 + 200 * k;
    m.bars[k].iCW = 140;
    m.bars[k].iConf = 9;
  }
  for (int k = 0; k < 6; ++k) {
    m.records[k].cC = k < 4 ? '7' : '@';
    m.records[k].iCOffset = 1000 + 200 * k;
    m.records[k].iCW = 150;
    m.records[k].iConf = 9;
  }
  EXPECT_EQ(MergeCMC7PeakDecodes(6, 6), 6);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(m.records[k].cC, '1' + k);
  EXPECT_EQ(m.records[6].iCOffset, 0);
  // Ten characters or more from the peak decoder against fewer than 5
  // strokes: the peak table stays.
  for (int k = 0; k < 10; ++k) {
    m.records[k].cC = '7';
    m.records[k].iCOffset = 1000 + 200 * k;
    m.records[k].iCW = 150;
  }
  for (int k = 0; k < 6; ++k) m.bars[k].cC = k < 4 ? '1' : '@';
  EXPECT_EQ(MergeCMC7PeakDecodes(6, 10), 10);
  EXPECT_EQ(m.records[9].cC, '7');
  // A peak record wider than 179 is a reject.
  for (MagCharRecord& r : m.records) r = MagCharRecord{};
  for (int k = 0; k < 6; ++k) {
    m.records[k].cC = '7';
    m.records[k].iCOffset = 1000 + 200 * k;
    m.records[k].iCW = k == 5 ? 180 : 150;
    m.records[k].iConf = 9;
    m.bars[k].cC = '7';
    m.bars[k].iConf = 9;
  }
  MergeCMC7PeakDecodes(6, 6);
  EXPECT_EQ(m.records[5].cC, '7');  // the strokes read it
}

// The conditioned waveform of a generated CMC7 line: the QV840's samples
// come in travel order at 50,000 a second, conditioned in place.
std::vector<uint16_t> ConditionedCmc7(const std::string& line, docgen::Font font, int32_t* count_bytes) {
  wavetest::UseModel(docgen::ScannerModel::kQV840, 200, 0);
  docgen::DocumentSpec d;
  d.size = docgen::DocSize::kBusiness;
  d.codeLine = line;
  d.font = font;
  d.seed = 11;
  const docgen::Waveform wf = docgen::SynthesiseWaveform(d, docgen::ScannerModel::kQV840);
  std::vector<uint16_t> copy;
  wavetest::DecodeAsBackEnd(docgen::ScannerModel::kQV840, wf.samples, nullptr, &copy);
  *count_bytes = static_cast<int32_t>(wf.samples.size() * 2);
  return copy;
}

std::string TableText(const MagCharRecord* table, int32_t n) {
  std::string t;
  for (int32_t k = n - 1; k >= 0; --k) t += table[k].cC;  // travel order: the right end first
  return t;
}

TEST(Cmc7Decoders, EachReadsAGeneratedLineAlone) {
  wavetest::SavedSettings saved;
  for (docgen::Font font : {docgen::Font::kCmc7, docgen::Font::kCmc7Sliced}) {
    const std::string line = "0123456789<=;>:";
    int32_t count = 0;
    std::vector<uint16_t> w = ConditionedCmc7(line, font, &count);
    std::lock_guard<std::mutex> g(GetMicrState().mag_lock);
    MagDecoderState& m = GetMicrState().mag;
    for (MagCharRecord& r : m.records) r = MagCharRecord{};
    const int32_t bars = DetectCMC7Bars(w.data(), count);
    EXPECT_EQ(TableText(m.bars, bars), line) << static_cast<int>(font);
    for (int32_t k = 0; k < bars; ++k) EXPECT_GE(m.bars[k].iConf, 8) << k;  // first scan or first retry
    const int32_t peaks = DecodeCMC7Peaks(w.data(), count);
    EXPECT_EQ(TableText(m.records, peaks), line) << static_cast<int>(font);
    EXPECT_EQ(MergeCMC7PeakDecodes(bars, peaks), 15);
    EXPECT_EQ(TableText(m.records, 15), line);
  }
}

TEST_F(MagMethods, MergeFillsAndInserts) {
  MagDecoderState& m = GetMicrState().mag;
  auto set = [](MagCharRecord* t, int k, char c, int32_t at, int32_t conf) {
    t[k] = MagCharRecord{};
    t[k].cC = c;
    t[k].iCOffset = at;
    t[k].iCW = 140;
    t[k].iConf = conf;
  };
  for (MagCharRecord& r : m.records) r = MagCharRecord{};
  for (MagCharRecord& r : m.bars) r = MagCharRecord{};
  // Strokes: 1 @ 3 4 5 6 (the second a reject); peaks: 1 2 3 4 5 6 with a
  // '9' of confidence 8 in front that the strokes missed.
  const char strokes[] = "1@3456";
  for (int k = 0; k < 6; ++k) set(m.bars, k, strokes[k], 1400 + 200 * k, 9);
  set(m.records, 0, '9', 1000, 8);
  for (int k = 0; k < 6; ++k) set(m.records, k + 1, static_cast<char>('1' + k), 1405 + 200 * k, 8);
  const int32_t n = MergeCMC7PeakDecodes(6, 7);
  std::string got;
  for (int32_t k = 0; k < n; ++k) got += m.records[k].cC;
  EXPECT_EQ(got, "9123456");
  EXPECT_EQ(m.records[n].iCOffset, 0);  // an empty record ends the list
  EXPECT_EQ(m.records[2].iConf, 8);     // the peak decoder's reading filled the reject
}

}  // namespace
}  // namespace vexa
