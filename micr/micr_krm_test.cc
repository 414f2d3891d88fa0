/*
 * Checks the KRM decoder at three depths: whole synthesised documents, single steps fed with
 * made-up input, and the constant tables. The step tests write straight into the state that
 * GetMicrState returns, call one function and read the result back from there. Since that state is
 * shared by the whole program, the fixture resets it around each of its tests, and tests with
 * several set-ups depend on what a previous call left behind.
 */
#include "micr/micr_krm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "micr/micr_decode.h"
#include "micr/micr_krm_test_util.h"
#include "micr/micr_state.h"
#include "micr/micr_wave.h"
#include "micr/micr_wave_test_util.h"
#include "sim/docgen/document.h"
#include "sim/docgen/waveform.h"

namespace vexa {
namespace {

using docgen::Font;
using docgen::ScannerModel;

// Resets on both sides: before, so that a test does not see the readings of others, and after, so
// that it leaves none.
class Krm : public ::testing::Test {
 protected:
  void SetUp() override { ResetKrmDecoderForTest(); }
  void TearDown() override { ResetKrmDecoderForTest(); }
};

using wavetest::Doc;
using wavetest::OneBlankPerGap;

// A scanner model with a resolution; the same model can occur at two resolutions with different
// parameters.
struct Cell {
  ScannerModel model;
  int dpi;
};
const Cell kCells[] = {
    {ScannerModel::kPK15, 200},  {ScannerModel::kQV618, 200}, {ScannerModel::kQV620, 200},
    {ScannerModel::kQV630, 200}, {ScannerModel::kQV640, 200}, {ScannerModel::kQV655, 200},
    {ScannerModel::kQV840, 200}, {ScannerModel::kHN3600, 200}, {ScannerModel::kHN3600, 300},
    {ScannerModel::kQV910, 200},
};

// Reads one document per font for every cell, through the same set-up a caller would use. The
// expected text comes from the document itself with each gap reduced to one blank, so a failure
// may lie in any stage from synthesis to formatting.
TEST_F(Krm, EveryCallerSetUpEndToEnd) {
  const std::string e13b = docgen::ComposeCodeLine("267084131", "5512340", "0213", "0000004750", "0045");
  const std::string cmc7 = "<0012345< 00012345678> 123456789012:";
  for (const Cell& c : kCells) {
    for (Font font : {Font::kE13b, Font::kCmc7}) {
      const docgen::ModelParams p = docgen::GetModelParams(c.model, c.dpi);
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(c.dpi) + (font == Font::kE13b ? " E13B" : " CMC7"));
      const docgen::DocumentSpec d = Doc(font == Font::kE13b ? e13b : cmc7, font, 77, c.dpi);
      const docgen::Waveform wf = docgen::SynthesiseWaveform(d, c.model);
      EXPECT_EQ(krmtest::DecodeAsCaller(c.model, c.dpi, wf.samples, font == Font::kE13b ? 2 : 1),
                OneBlankPerGap(d.codeLine));
    }
  }
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// Kinds 9 to 11 end up as 1 to 3, with a range of their own in place of the one passed, and their
// direction comes out inverted. Kinds 1 and 2 also force the rate to 50000. The unknown kind 7
// becomes 0 and keeps its range, rate and direction.
TEST_F(Krm, SetUpByKind) {
  const struct {
    int32_t kind, minimum, maximum, rate, direction;
    int32_t want_kind, want_min, want_max, want_rate, want_direction;
    bool cubic;
  } rows[] = {
      {1, 5, 6, 70000, 0, 1, 0, 255, 50000, 1, false},      {9, 5, 6, 70000, 1, 1, 0, 255, 50000, 0, false},
      {2, 5, 6, 70000, 1, 2, 0, 1023, 50000, 0, false},     {10, 5, 6, 70000, 0, 2, 0, 1023, 50000, 1, false},
      {3, 5, 6, 70866, 1, 3, 0, 65535, 70866, 0, true},     {11, 5, 6, 50000, 0, 3, 0, 65535, 50000, 1, true},
      {7, 5, 600, 50000, 1, 0, 5, 600, 50000, 1, false},    {7, 5, 600, 48000, 0, 0, 5, 600, 48000, 0, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    // Without a reset for each row, cubic_built could still be set from the row before.
    ResetKrmDecoderForTest();
    EXPECT_EQ(KRMDecoderSetup(r.kind, 2, r.minimum, r.maximum, r.rate, r.direction, 9, 9), 0);
    const KrmState& k = GetMicrState().krm;
    EXPECT_EQ(k.setup.kind, r.want_kind);
    EXPECT_EQ(k.setup.minimum, r.want_min);
    EXPECT_EQ(k.setup.maximum, r.want_max);
    EXPECT_EQ(k.setup.rate, r.want_rate);
    EXPECT_EQ(k.setup.direction, r.want_direction);
    EXPECT_EQ(k.cond.cubic_built, r.cubic);
    double sum = 0;
    for (double t : k.cmc7.lowpass) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-9);  // built at every set-up
  }
}

// The expected values are recomputed from the tables, so a mistyped entry shows up. Equal taps
// from both ends make the filter symmetric, and each norm must be the sum of the squared weights.
TEST(KrmTables, E13bFilterTemplatesAndPatterns) {
  int64_t sum = 0;
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(kKrmE13bTaps[i], kKrmE13bTaps[31 - i]) << i;
    sum += kKrmE13bTaps[i];
  }
  EXPECT_EQ(sum, 174788);
  for (int c = 0; c < 14; ++c) {
    int32_t norm = 0;
    for (int16_t w : kKrmE13bTemplates[c].weight) norm += w * w;
    EXPECT_EQ(norm, kKrmE13bTemplates[c].norm) << kKrmE13bClasses[c];
    EXPECT_EQ(kKrmSpreadMasks[c] & 0x80, 0) << c;  // segments 1..7 only
  }
  std::string classes;
  for (const KrmPattern& p : kKrmPatterns) {
    // A value bit outside both masks could never be matched, and the pattern would be dead.
    EXPECT_EQ(p.value & ~(p.positive | p.negative), 0) << p.ch;  // reachable
    classes += p.ch;
  }
  // Fixes the order as well as the set of patterns; ';' has two of them.
  EXPECT_EQ(classes, "649<812375=;0:;");
}

TEST(KrmTables, Cmc7TablesForwardAndTurned) {
  // Reverses six bits, as the gaps are met when reading from the other end: code 3 becomes 48.
  auto reversed = [](int32_t code) {
    int32_t r = 0;
    for (int b = 0; b < 6; ++b)
      if (code >> b & 1) r |= 1 << (5 - b);
    return r;
  };
  int32_t valid = 0;
  for (int32_t code = 0; code < 64; ++code) {
    EXPECT_EQ(kKrmCmc7Forward[code], Cmc7CodeCharacter(code)) << code;  // the own decoder's pairs
    EXPECT_EQ(kKrmCmc7Turned[reversed(code)], kKrmCmc7Forward[code]) << code;
    if (kKrmCmc7Forward[code] != '@') ++valid;
  }
  // Two long gaps out of six can be placed in 15 ways, one for each character.
  EXPECT_EQ(valid, 15);
  // Entry 64 lies outside the loop; the decoder uses it for a group broken by a separator, so it
  // must be a reject in both tables.
  EXPECT_EQ(kKrmCmc7Forward[64], '@');
  EXPECT_EQ(kKrmCmc7Turned[64], '@');
}

// Tests the taps by their effect instead of their values: a quarter of the sampling rate is damped
// by more than 40 dB, and a constant level passes.
TEST_F(Krm, LowPassOracle) {
  KRMDecoderSetup(3, 2, 0, 0, 63200, 1, 0, 0);
  const double* h = GetMicrState().krm.cmc7.lowpass;
  // Real and imaginary parts of the frequency response at 0.25 cycles per sample.
  double re = 0, im = 0;
  for (int t = 0; t < kKrmLowPassTaps; ++t) {
    re += h[t] * std::cos(2 * M_PI * 0.25 * t);
    im -= h[t] * std::sin(2 * M_PI * 0.25 * t);
  }
  EXPECT_LT(20 * std::log10(std::hypot(re, im)), -40.0);
  std::vector<uint16_t> level(400, 173);
  KRMFirFilter(level.data(), 400, h, kKrmLowPassTaps, 128, 255, 0);
  // The first outputs still include inputs before the start, which count as 128, so comparison
  // begins when the filter is filled. Truncation can cost one level, hence the tolerance.
  for (int i = kKrmLowPassTaps; i < 400; ++i) ASSERT_NEAR(level[i], 173, 1) << i;
}

// The filter against its direct form (each output the offset plus tap t
// times the input t samples back, in tap order, inputs before the first
// counting as 0): equal to the last bit, across block boundaries, with the
// outputs limited and truncated toward zero.
TEST_F(Krm, FirFilterMatchesItsDirectForm) {
  KRMDecoderSetup(3, 2, 0, 0, 63200, 1, 0, 0);
  const double* h = GetMicrState().krm.cmc7.lowpass;
  // The lengths lie on both sides of the filter's block of 512 samples and include a single sample
  // and several blocks with a short rest.
  for (int32_t n : {1, 99, 100, 511, 512, 513, 1500, 4097}) {
    SCOPED_TRACE(n);
    std::vector<uint16_t> in(static_cast<size_t>(n));
    // A generator with a fixed seed for each length keeps a failure repeatable.
    uint32_t r = 12345u + static_cast<uint32_t>(n);
    for (uint16_t& v : in) {
      r = r * 1103515245u + 12345u;
      v = static_cast<uint16_t>((r >> 16) % 256);
    }
    // A sharp step and a long run at the top, so that the limits are met.
    for (int32_t i = n / 2; i < n && i < n / 2 + 150; ++i) in[static_cast<size_t>(i)] = 255;
    std::vector<uint16_t> want(in.size());
    for (int32_t i = 0; i < n; ++i) {
      // The sum must start at the offset and add the taps in the same order as the filter; another
      // order may round differently and break the exact comparison.
      double sum = 128;
      for (int32_t t = 0; t < kKrmLowPassTaps; ++t)
        sum += h[t] * (i - t >= 0 ? static_cast<double>(in[static_cast<size_t>(i - t)]) - 128 : 0.0);
      want[static_cast<size_t>(i)] = static_cast<uint16_t>(std::clamp(static_cast<int32_t>(sum), 0, 255));
    }
    std::vector<uint16_t> got = in;
    KRMFirFilter(got.data(), n, h, kKrmLowPassTaps, 128, 255, 0);
    ASSERT_EQ(got, want);
  }
}

// The result text is set as a reader leaves it.
void SetResult(int32_t kind, const char* text) {
  // Writes only the text that belongs to the kind; result_kind then decides which of the two the
  // formatter shows.
  KrmState& k = GetMicrState().krm;
  std::strcpy(kind == 1 ? k.cmc7_text : k.e13b_text, text);
  k.result_kind = kind;
}

// Mode 0 removes blanks, mode 1 reduces each run to one, and mode 2 keeps the inner runs; trailing
// blanks go in all three. Other modes give an empty line. The returned length must match the text
// after '@' has been replaced by the reject character.
TEST_F(Krm, FormatterModes) {
  char line[kKrmLineSize];
  EXPECT_EQ(KRMGetCodeLine(1, '@', line), 0);  // nothing decoded yet
  EXPECT_STREQ(line, "");
  const struct {
    int32_t kind;
    const char* text;
    int32_t mode;
    char reject;
    const char* want;
  } rows[] = {
      {2, "<12  3@4< ", 0, '?', "<123?4<"},   {2, "<12  3@4< ", 1, '@', "<12 3@4<"},
      {1, "<12  3@4<  ", 2, '#', "<12  3#4<"}, {1, "<12  3@4<", 3, '@', ""},
      {1, "<12  3@4<", -1, '@', ""},          {2, "@@  ", 1, '*', "**"},
  };
  for (const auto& r : rows) {
    SetResult(r.kind, r.text);
    EXPECT_EQ(KRMGetCodeLine(r.mode, r.reject, line), static_cast<int32_t>(std::strlen(r.want))) << r.mode;
    EXPECT_STREQ(line, r.want) << r.mode;
  }
}

std::vector<uint16_t> E13bSamples() {
  const docgen::DocumentSpec d = Doc(":021000021: 12345<", Font::kE13b, 5);
  return docgen::SynthesiseWaveform(d, ScannerModel::kQV630).samples;
}

// Follows how the mode picks a reader, seen in result_kind (1 for CMC7, 2 for E13B), and how trims
// shorten the input.
TEST_F(Krm, ModesAndTrims) {
  const std::vector<uint16_t> e13b = E13bSamples();
  const int32_t n = static_cast<int32_t>(e13b.size());
  const int32_t rate = docgen::GetModelParams(ScannerModel::kQV630).krmRate;
  // Sets up anew before each decoding. That does not erase the last reading, which the case with
  // the oversized end trim depends on.
  auto decode = [&](int32_t mode, int32_t end_trim, int32_t start_trim) {
    KRMDecoderSetup(3, 0, 0, 255, rate, 1, 0, 0);
    KRMDecode(e13b.data(), n, mode, end_trim, start_trim);
    char line[kKrmLineSize];
    KRMGetCodeLine(1, '@', line);
    return std::string(line);
  };
  EXPECT_EQ(decode(3, 0, 0), ":021000021: 12345<");  // no CMC7 structure: E13B
  EXPECT_EQ(GetMicrState().krm.result_kind, 2);
  EXPECT_NE(decode(1, 0, 0), ":021000021: 12345<");  // CMC7 however poor
  EXPECT_EQ(GetMicrState().krm.result_kind, 1);
  EXPECT_EQ(decode(2, -5, -7), ":021000021: 12345<");  // negative trims count as 0
  // An end trim of the whole waveform leaves nothing: the reading stays.
  EXPECT_EQ(decode(2, 1000000, 0), ":021000021: 12345<");
  // Zero samples leave the last reading in place too.
  KRMDecode(e13b.data(), 0, 2, 0, 0);
  char line[kKrmLineSize];
  KRMGetCodeLine(1, '@', line);
  EXPECT_STREQ(line, ":021000021: 12345<");
}

// Stroke cycles of 16 samples: exactly one fitting position each; a ramp
// first gives the stretch all 256 levels.
std::vector<uint16_t> Cycles(int32_t count) {
  std::vector<uint16_t> w;
  // With every level present, the 50th level from either end is 206 and 49, whatever the number of
  // cycles.
  for (int v = 0; v < 256; ++v) w.push_back(static_cast<uint16_t>(v));
  w.insert(w.end(), 40, 128);
  for (int32_t c = 0; c < count; ++c) {
    // The sine runs from 18 to 238, so its peak and trough pass those limits of 49 and 206.
    for (int k = 0; k < 16; ++k) w.push_back(static_cast<uint16_t>(std::lround(128 + 110 * std::sin(2 * M_PI * k / 16))));
    w.insert(w.end(), 8, 128);
  }
  // The distance signal ends 100 samples before the end; this rest keeps the last cycle well
  // inside it.
  w.insert(w.end(), 200, 128);
  return w;
}

// Pins the limit from both sides: 70 cycles build nothing, 71 do.
TEST_F(Krm, TemplateNeedsMoreThanSeventyCycles) {
  std::vector<uint16_t> d(kKrmWaveSamples);
  for (const auto& [cycles, built] : {std::pair{70, 0}, std::pair{71, 1}, std::pair{120, 1}}) {
    const std::vector<uint16_t> w = Cycles(cycles);
    EXPECT_EQ(KRMBuildDistanceSignal(w.data(), d.data(), static_cast<int32_t>(w.size())), built) << cycles;
  }
  // Too short or too few levels: no template, nothing read outside.
  const std::vector<uint16_t> flat(5000, 128);
  // A single level is fewer than the 50 needed at each end.
  EXPECT_EQ(KRMBuildDistanceSignal(flat.data(), d.data(), 5000), 0);
  const std::vector<uint16_t> w = Cycles(80);
  // One sample below the minimum length of 100.
  EXPECT_EQ(KRMBuildDistanceSignal(w.data(), d.data(), 99), 0);
}

// Positions are built by adding up the gaps, so n gaps make n + 1 valleys. In the third row only
// one gap is 20, below the cluster limit of 2, yet it is still the highest bin after the short
// cluster and becomes the long peak.
TEST_F(Krm, GapClassesFromTheHistogram) {
  KrmCmc7State& c = GetMicrState().krm.cmc7;
  const struct {
    std::vector<int32_t> gaps;
    bool check;
    int32_t result, short_peak, long_peak;
  } rows[] = {
      {{10, 10, 20, 10, 20, 10, 10, 10, 20, 10, 10, 20}, true, 1, 10, 20},
      {{10, 10, 20, 10}, true, 0, 0, 0},  // fewer than 5 stroke gaps
      {{10, 10, 20, 10}, false, 1, 10, 20},
      {{40, 40, 40, 40, 40, 40, 40, 10}, true, 0, 0, 0},  // fewer than a third
  };
  for (const auto& r : rows) {
    int32_t at = 100;
    c.position[0] = at;
    for (size_t i = 0; i < r.gaps.size(); ++i) c.position[i + 1] = at += r.gaps[i];
    const int32_t n = static_cast<int32_t>(r.gaps.size()) + 1;
    EXPECT_EQ(KRMGapClasses(n, r.check), r.result);
    // A failed call leaves the peaks unset, so they would show values from an earlier row.
    if (r.result == 0) continue;
    EXPECT_EQ(c.short_peak, r.short_peak);
    EXPECT_EQ(c.long_peak, r.long_peak);
    EXPECT_EQ(c.mid, (r.short_peak + r.long_peak) / 2 + 1);
    EXPECT_EQ(c.very_long, r.long_peak * 125 / 100);
    EXPECT_EQ(c.separator, r.long_peak * 140 / 100);
  }
}

// Gap classes of short 10 and long 20; one character '0' (gaps 10, 10, 20,
// 20, 10, 10) with an extra shallow valley at either end.
TEST_F(Krm, EightValleyGroupsDropTheShallowValley) {
  KrmCmc7State& c = GetMicrState().krm.cmc7;
  const struct {
    const char* name;
    std::vector<int32_t> positions, levels;
    int32_t valleys_after;
  } rows[] = {
      {"shallow first", {90, 100, 110, 120, 140, 160, 170, 180, 300}, {120, 20, 20, 20, 20, 20, 20, 20, 20}, 8},
      {"shallow last", {100, 110, 120, 140, 160, 170, 180, 190, 300}, {20, 20, 20, 20, 20, 20, 20, 120, 20}, 8},
      {"seven valleys", {100, 110, 120, 140, 160, 170, 180, 300}, {20, 20, 20, 20, 20, 20, 20, 20}, 8},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const int32_t n = static_cast<int32_t>(r.positions.size());
    for (int32_t k = 0; k < n; ++k) c.position[k] = r.positions[k], c.level[k] = r.levels[k];
    // The end mark as the valley search leaves it; dropping a valley moves it down with the
    // others.
    c.position[n] = 65535;
    c.valleys = n;
    // The first three are what peaks of 10 and 20 give. The lone valley at 300 is there to put a
    // gap above the separator behind the group, without which eight valleys are not recognised as
    // one group.
    c.mid = 16, c.very_long = 25, c.separator = 28, c.blank_step = 150, c.blank_limit = 225;
    char text[kKrmTextSize];
    EXPECT_EQ(KRMDecodeCMC7Gaps(n, kKrmCmc7Forward, text), 0);
    EXPECT_STREQ(text, "0");
    // Nine valleys lose one; the last row starts with eight and must lose none, since its seventh
    // gap of 120 is already a separator.
    EXPECT_EQ(c.valleys, r.valleys_after);
  }
}

}  // namespace
}  // namespace vexa
