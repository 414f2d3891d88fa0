// Edge cases of the KRM decoder's E13B blanks and lone first character, and
// of the CMC7 reader's second and turned attempts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "micr/micr_decode.h"
#include "micr/micr_krm.h"
#include "micr/micr_state.h"
#include "micr/micr_wave.h"
#include "micr/micr_wave_test_util.h"
#include "sim/docgen/document.h"
#include "sim/docgen/waveform.h"

namespace vexa {
namespace {

class KrmEdge : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKrmDecoderForTest();
    KRMDecoderSetup(11, 0, 0, 255, 50000, 1, 0, 0);
  }
  void TearDown() override { ResetKrmDecoderForTest(); }
};

// ---- E13B ------------------------------------------------------------------

// One E13B character drawn from its template at pitch 16: a triangle of the
// template's weight in the middle of each of the first 8 segments, the
// first segment's peak at the reference position ref.
void DrawE13b(std::vector<uint16_t>* w, int32_t ref, char ch) {
  const int32_t cls = static_cast<int32_t>(std::strchr(kKrmE13bClasses, ch) - kKrmE13bClasses);
  for (int32_t s = 0; s < 8; ++s) {
    const int32_t weight = kKrmE13bTemplates[cls].weight[s];
    for (int32_t d = -6; d <= 6; ++d) (*w)[ref + 16 * s + d] = static_cast<uint16_t>(128 + weight * (6 - std::abs(d)) / 6);
  }
}

struct Placed {
  int32_t ref;
  char ch;
};

std::string ReadE13b(const std::vector<Placed>& chars) {
  std::vector<uint16_t> w(static_cast<size_t>(chars.back().ref + 400), 128);
  for (const Placed& p : chars) DrawE13b(&w, p.ref, p.ch);
  char text[kKrmTextSize];
  KRMDecodeE13B(w.data(), static_cast<int32_t>(w.size()), text);
  return text;
}

// The drawn characters read at pitch 16 well above every fallback score, so
// the pitch (and with it the blank step of 154 and limit of 231) stays.
TEST_F(KrmEdge, DrawnCharactersReadAtPitchSixteen) {
  for (char ch : {'0', ';'}) {
    std::vector<uint16_t> w(600, 128);
    DrawE13b(&w, 100, ch);
    EXPECT_EQ(KRMFindE13BStart(w.data(), 600, 51), 100) << ch;
    const KrmPitchRecord r = KRMClassifyE13BAtPitch(w.data() + 100 - 49, 16);
    EXPECT_EQ(r.ch, ch);
    EXPECT_GE(r.score, 90u) << ch;
  }
  EXPECT_EQ(ReadE13b({{500, '0'}, {700, ';'}}), ";0");
  EXPECT_EQ(GetMicrState().krm.pitch, 16);
}

// The text is built backwards: the first character found ends up last.
TEST_F(KrmEdge, BlanksAtPitchSixteen) {
  const struct {
    int32_t gap;
    const char* want;
  } rows[] = {
      {150, ";0"},    {231, ";0"},    // at the limit: no blank
      {232, "; 0"},   {385, "; 0"},   // one step above the limit: one blank
      {386, ";  0"},  {539, ";  0"},  // two
      {540, ";   0"},
  };
  for (const auto& r : rows) EXPECT_EQ(ReadE13b({{500, '0'}, {500 + r.gap, ';'}}), r.want) << r.gap;
}

TEST_F(KrmEdge, LoneFirstCharacterBeforeSample400) {
  const struct {
    const char* name;
    std::vector<Placed> chars;
    const char* want;
  } rows[] = {
      {"';' after a lone first at 399", {{399, '0'}, {549, ';'}}, ";"},
      {"';' after a lone first at 400", {{400, '0'}, {550, ';'}}, ";0"},
      {"'0' close after a lone first", {{399, '0'}, {549, '0'}}, "00"},
      {"'0' at the limit after a lone first", {{399, '0'}, {630, '0'}}, "00"},
      {"'0' beyond the limit after a lone first", {{399, '0'}, {631, '0'}}, "0"},
      {"'0' beyond the limit after a first at 400", {{400, '0'}, {632, '0'}}, "0 0"},
      {"';' after two characters", {{200, '0'}, {350, '0'}, {500, ';'}}, ";00"},
      {"dropped first, then blanks count from the second", {{200, '0'}, {450, ';'}, {700, '0'}}, "0 ;"},
  };
  for (const auto& r : rows) EXPECT_EQ(ReadE13b(r.chars), r.want) << r.name;
}

// ---- CMC7 ------------------------------------------------------------------

// A generated CMC7 document conditioned as the decoder does for kind 11.
std::vector<uint16_t> ConditionedCmc7(const std::string& line, uint64_t seed, std::string* want) {
  const docgen::DocumentSpec d = wavetest::Doc(line, docgen::Font::kCmc7, seed);
  *want = wavetest::OneBlankPerGap(d.codeLine);
  const docgen::Waveform wf = docgen::SynthesiseWaveform(d, docgen::ScannerModel::kQV910);
  MagConditioner c;
  c.kind = 3, c.minimum = 0, c.maximum = 65535, c.rate = 50000, c.mode = 1;
  c.work1.reset(new uint16_t[kMagWorkSamples]);
  std::vector<uint16_t> out(kKrmWaveSamples, 128);
  const int32_t n = NormaliseWaveform(c, wf.samples.data(), static_cast<int32_t>(wf.samples.size()), out.data());
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<uint16_t> Turned(std::vector<uint16_t> w) {
  KRMTurnWaveform(w.data(), static_cast<int32_t>(w.size()));
  return w;
}

std::vector<uint16_t> LowPassed(std::vector<uint16_t> w) {
  KRMFirFilter(w.data(), static_cast<int32_t>(w.size()), GetMicrState().krm.cmc7.lowpass, kKrmLowPassTaps, 128, 255,
               0);
  return w;
}

// The text as the mode-1 line shows it: each run of blanks one blank, no
// trailing blank.
std::string OneBlankRuns(const std::string& text) {
  std::string out;
  for (char ch : text)
    if (ch != ' ' || (!out.empty() && out.back() != ' ')) out += ch;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Levels of input around the centre pulled to the rest level from one side:
// from below (a valley gone) or from above (a peak gone).
std::vector<uint16_t> Flattened(std::vector<uint16_t> w, int32_t centre, int32_t half, bool valley) {
  for (int32_t j = centre - half; j <= centre + half; ++j)
    w[j] = valley ? std::max<uint16_t>(w[j], 128) : std::min<uint16_t>(w[j], 128);
  return w;
}

// A clean forward reading runs neither the second attempt (which would turn
// the distance check off) nor the turned one (which would leave the stretch
// turned). A valley gone gives the forward reading a reject that the turned
// reading, which reads the peaks, does not have: the turned text wins. With
// a peak of another character gone as well, both readings have one reject
// in different cells: the forward text stands.
TEST_F(KrmEdge, TurnedAttemptOnlyWithRejectsAndWinsOnlyWithFewer) {
  std::string want;
  const std::vector<uint16_t> doc = ConditionedCmc7("<0012345< 00012345678> 123456789012:", 31, &want);
  const int32_t n = static_cast<int32_t>(doc.size());
  std::vector<uint16_t> d(kKrmWaveSamples);
  char text[kKrmTextSize];
  std::vector<uint16_t> w = doc;
  ASSERT_EQ(KRMDecodeCMC7(w.data(), d.data(), n, false, text), 0);
  ASSERT_EQ(OneBlankRuns(text), want);
  // Valleys of the clean reading, less the low-pass filter's delay.
  const KrmCmc7State& c = GetMicrState().krm.cmc7;
  ASSERT_GT(c.valleys, 40);
  const int32_t valley20 = c.position[20] - 50, valley40 = c.position[40] - 50;
  const std::vector<uint16_t> no_valley = Flattened(doc, valley20, 5, true);
  const struct {
    const char* name;
    std::vector<uint16_t> input;
    std::string want;
    bool turned_after;
  } rows[] = {
      {"clean", doc, want, false},
      {"a valley gone", no_valley, want, true},
      {"a valley and another peak gone", Flattened(no_valley, valley40, 16, false),
       "<0012345< 00012345678> 1234567890@2:", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    w = r.input;
    EXPECT_EQ(KRMDecodeCMC7(w.data(), d.data(), n, false, text), 0);
    EXPECT_EQ(OneBlankRuns(text), r.want);
    const std::vector<uint16_t> low = LowPassed(r.input);
    EXPECT_TRUE(w == (r.turned_after ? Turned(low) : low));
    if (!r.turned_after) {
      EXPECT_TRUE(GetMicrState().krm.cmc7.distance_check);
    }
  }
}

}  // namespace
}  // namespace vexa
