#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "micr/micr_decode.h"
#include "micr/micr_state.h"
#include "micr/micr_wave_test_util.h"

namespace vexa {
namespace {

using wavetest::SetParam;

class FormatFinalMICRTest : public ::testing::Test {
 protected:
  wavetest::SavedSettings saved_;

  // Puts a decode's method-1 text and positions in the result store.
  static void Decoded(const std::string& text, const std::vector<int32_t>& positions) {
    std::lock_guard<std::mutex> g(GetMicrState().mag_lock);
    MagDecoderState& m = GetMicrState().mag;
    std::memset(m.szMICR, 0, sizeof m.szMICR);
    std::memset(m.positions, 0, sizeof m.positions);
    std::memcpy(m.szMICR, text.c_str(), text.size() + 1);
    std::memset(m.szConf, '9', text.size());
    m.szConf[text.size()] = '\0';
    for (size_t k = 0; k < positions.size() && k < 100; ++k) m.positions[k] = positions[k];
  }
  static std::string Format(int32_t format, const std::string& line, size_t size = 256) {
    SetParam(107, format);
    std::vector<char> buf(size + 8, 'Z');
    std::memcpy(buf.data(), line.c_str(), std::min(line.size() + 1, size));
    FormatFinalMICR(buf.data(), size);
    EXPECT_EQ(buf[size], 'Z');  // nothing past the buffer
    return buf.data();
  }
  // Positions of characters at the given offsets, read right to left as the
  // decoder writes them (the positions run backwards).
  static std::vector<int32_t> Backwards(const std::vector<int32_t>& gaps, int32_t start = 9000) {
    std::vector<int32_t> p = {start};
    for (int32_t g : gaps) p.push_back(p.back() - g);
    return p;
  }
};

TEST_F(FormatFinalMICRTest, BlanksRemovedOrMarked) {
  Decoded("", {});
  const struct {
    int32_t format;
    const char* in;
    const char* want;
  } rows[] = {
      {0, "1 2", "E12"}, {0, "", ""},           {1, " :123 ", ":123"},       {1, "", ""},
      {2, " 1 2 ", " 1 2 "}, {4, "1  2", "1  2"}, {-1, "1 2", "1 2"},
      {3, "12 34", "12 34"},  // no decode: unchanged
  };
  for (const auto& r : rows) EXPECT_EQ(Format(r.format, r.in), r.want) << r.format << " [" << r.in << "]";
}

TEST_F(FormatFinalMICRTest, Format0CutToTheBuffer) {
  // A 255-character line in a 256-byte buffer, or 127 in 128 bytes: the 'E'
  // pushes the last character out instead of past the buffer.
  EXPECT_EQ(Format(0, std::string(255, '1')), "E" + std::string(254, '1'));
  EXPECT_EQ(Format(0, std::string(127, '2'), 128), "E" + std::string(126, '2'));
  EXPECT_EQ(Format(0, "12 3", 4), "E12");
}

TEST_F(FormatFinalMICRTest, Format3SpacesByThePositions) {
  const struct {
    const char* what;
    std::string text;
    std::vector<int32_t> gaps;
    std::string line;
    std::string want;
  } rows[] = {
      // 600 samples apart at pitch 200: three blanks; 280 apart: none.
      {"600", "1234", {200, 600, 200}, "1234", "12   34"},
      {"280", "1234", {200, 280, 200}, "1234", "1234"},
      // d / pitch, halves up: 500 gives three, 450 two.
      {"500", "123", {200, 500}, "123", "12   3"},
      {"450", "123", {200, 450}, "123", "12  3"},
      // A decoded blank stands one pitch before the next character: the
      // line's blank is kept, and a line without it gets none.
      {"decoded blank", "12 34", {200, 200, 200, 200}, "12 34", "12 34"},
      {"decoded blank skipped", "12 34", {200, 200, 200, 200}, "1234", "1234"},
      // A cell the verification changed still follows by its neighbours.
      {"changed cell", "1@345", {200, 200, 200, 200}, "12345", "12345"},
      // A line that does not follow the decoded text comes back as it was.
      {"unmatched", "1234", {200, 600, 200}, "9876", "9876"},
  };
  for (const auto& r : rows) {
    Decoded(r.text, Backwards(r.gaps));
    EXPECT_EQ(Format(3, r.line), r.want) << r.what;
  }
}

TEST_F(FormatFinalMICRTest, Format3PitchFromTheDistances) {
  // Distances outside 121..249 do not count: with none usable the pitch is
  // 200, so 390 apart gives two blanks; with a measured pitch of 130 the
  // same 390 gives three.
  Decoded("123", Backwards({260, 390}));
  EXPECT_EQ(Format(3, "123"), "12  3");
  Decoded("1234", Backwards({130, 130, 390}));
  EXPECT_EQ(Format(3, "1234"), "123   4");
  // Positions running forwards work alike.
  Decoded("1234", {1000, 1200, 1800, 2000});
  EXPECT_EQ(Format(3, "1234"), "12   34");
}

TEST_F(FormatFinalMICRTest, Format3SqueezesToSixtyFiveCells) {
  // 62 characters with one gap of eight blanks: 70 cells; five blanks of
  // the run are dropped.
  std::string text(62, '5');
  std::vector<int32_t> gaps(61, 200);
  gaps[30] = 1800;  // eight blanks
  Decoded(text, Backwards(gaps, 20000));
  const std::string got = Format(3, text);
  EXPECT_EQ(got.size(), 65u);
  EXPECT_EQ(got, std::string(31, '5') + "   " + std::string(31, '5'));
}

}  // namespace
}  // namespace vexa
