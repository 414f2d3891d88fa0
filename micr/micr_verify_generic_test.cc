// The generic aligned merge of VerifyMICRWithOCR and the card scanner's
// variant, on hand-made lines.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "micr/micr_state.h"
#include "micr/micr_verify_test_util.h"

namespace vexa {
namespace {

using micrtest::Verdict;

class GenericMerge : public micrtest::VerifyTest {};

std::string Digits(const std::string& text, char d = '4') { return std::string(text.size(), d); }
std::string WithDigit(std::string conf, size_t at, char d) {
  conf[at] = d;
  return conf;
}

// Each case on its own; deltas are counter changes by the one call.
struct MergeCase {
  const char* label;
  const char* mag;
  const char* ocr;
  std::string conf;  // empty: all '4'
  int32_t max;
  int32_t hongkong, low_confidence;
  const char* result;
  uint32_t flags;
  int32_t status;
  int32_t fills, substitutions, corrected, mag_errors;
};

TEST_F(GenericMerge, CellLoopCasesInTheirOrder) {
  const std::string line = ":123456789: 1234<";
  const MergeCase cases[] = {
      {"identical behind an E", "E:123456789:", ":123456789:", "", 3, 0, 0, "E:123456789:", 0x100, 3, 0, 0, 0, 0},
      {"identical with other blanks", ":123456789:1234<", ":123456789: 1234<", "", 3, 0, 0, ":123456789:1234<", 0x100, 3,
       0, 0, 0, 0},
      {"reject filled, next cell confirms", ":12345@789: 1234<", ":123456789: 1234<", "", 3, 0, 0, ":123456789: 1234<",
       0x4, 2, 1, 0, 1, 0},
      {"reject kept, digit 1", ":12345@789: 1234<", ":123456789: 1234<", WithDigit(Digits(line), 6, '1'), 3, 0, 0,
       ":12345@789: 1234<", 0x1, 0, 0, 0, 0, 1},
      {"reject filled at digit 1 with 142 = 1", ":12345@789: 1234<", ":123456789: 1234<",
       WithDigit(Digits(line), 6, '1'), 3, 1, 0, ":123456789: 1234<", 0x4, 2, 1, 0, 1, 0},
      {"reject kept at digit 1 with 142 = 2", ":12345@789: 1234<", ":123456789: 1234<",
       WithDigit(Digits(line), 6, '1'), 3, 2, 0, ":12345@789: 1234<", 0x1, 0, 0, 0, 0, 1},
      {"four rejects at max -4", ":1@3@5@7@9: 1234<", line.c_str(), "", -4, 0, 0, ":123456789: 1234<", 0x4, 2, 4, 0, 1,
       0},
      {"four rejects refused at max -3", ":1@3@5@7@9: 1234<", line.c_str(), "", -3, 0, 0, ":1@3@5@7@9: 1234<", 0x1, 0, 0,
       0, 0, 1},
      {"six rejects refused at max 9 (cut to 5)", "@@@@@@123456789", "123456789123456", "", 9, 0, 0, "@@@@@@123456789",
       0x1, 0, 0, 0, 0, 1},
      {"five rejects accepted at max 9", "123456781@3@5@7@9@", "123456781234567890", "", 9, 0, 0, "123456781234567890", 0x4,
       2, 5, 0, 1, 0},
      {"rejects in every other cell leave too little to align", "1@3@5@7@9@12345", "123456789012345", "", 9, 0, 0,
       "1@3@5@7@9@12345", 0x1, 0, 0, 0, 0, 1},
      {"2 kept against a weak 5", ":123426789: 1234<", line.c_str(), WithDigit(Digits(line), 5, '2'), 3, 0, 0,
       ":123426789: 1234<", 0, 2, 0, 0, 0, 0},
      {"2 replaced by a confident 5", ":123426789: 1234<", line.c_str(), "", 3, 0, 0, line.c_str(), 0x8, 2, 0, 1, 1, 0},
      {"the only trailing reject dropped", "12345678@", "12345678", "", 3, 0, 0, "12345678", 0x4, 2, 1, 0, 1, 0},
      {"too short to align", "123@", "123", "", 3, 0, 0, "123@", 0x1, 0, 0, 0, 0, 1},
      {"transit symbol taken from the optical read", "021000021: 1234<", ":021000021: 1234<", "", 3, 0, 0,
       ":021000021: 1234<", 0x2, 2, 1, 0, 1, 0},
      {"stray leading reject removed", "@ :123456789:", ":123456789:", "", 3, 0, 0, ":123456789:", 0x4, 2, 1, 0, 1, 0},
      {"conflict keeps the magnetic character", line.c_str(), ":123476789: 1234<", "", 3, 0, 0, line.c_str(), 0x10, 1, 0,
       0, 0, 0},
      {"conflict writes a reject with 157", line.c_str(), ":123476789: 1234<", "", 3, 0, 1, ":1234@6789: 1234<", 0x10, 1,
       0, 0, 0, 0},
      {"extra magnetic cell kept", ":1234556789:", ":123456789:", "", 3, 0, 0, ":1234556789:", 0, 2, 0, 0, 0, 0},
      {"dropped character added", "12345 789012", "123456789012", "", 3, 0, 0, "123456789012", 0x4, 2, 1, 0, 1, 0},
      {"dropped character needs digit 3", "12345 789012", "123456789012", WithDigit(Digits("123456789012"), 5, '2'), 3, 0,
       0, "12345 789012", 0, 2, 0, 0, 0, 0},
      {"optical read short", line.c_str(), ":123456789", "", 3, 0, 0, line.c_str(), 0x20, 0, 0, 0, 0, 0},
      {"end rule appends the last optical character", "123456789012", "1234567890123", "", 3, 0, 0, "1234567890123", 0x4,
       2, 1, 0, 1, 0},
      {"end rule needs digit 3", "123456789012", "1234567890123", WithDigit(Digits("1234567890123"), 12, '2'), 3, 0, 0,
       "123456789012", 0, 2, 0, 0, 0, 0},
      // A whole trailing run of rejects and blanks goes with 142 set, and the
      // count drops by one however many rejects it held.
      {"trailing run kept without 142", "12345678@@ @", "12345678", "", 3, 0, 0, "12345678@@ @", 0x1, 0, 0, 0, 0, 1},
      {"trailing run dropped with 142 = 1", "12345678@@ @", "12345678", "", 3, 1, 0, "12345678", 0x5, 0, 1, 0, 0, 1},
      {"trailing run dropped with 142 = 2", "12345678@ @", "12345678", "", 3, 2, 0, "12345678", 0x5, 0, 1, 0, 0, 1},
      {"single trailing run reject dropped with 142", "12345678@ ", "12345678", "", 3, 1, 0, "12345678", 0x4, 2, 1, 0, 1,
       0},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.label);
    funcQV810SetParam(142, c.hongkong);
    funcQV810SetParam(157, c.low_confidence);
    const std::string conf = c.conf.empty() ? Digits(c.ocr) : c.conf;
    const Verdict v = Verify(c.mag, c.ocr, conf, c.max);
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.line, c.result);
    EXPECT_EQ(v.flags, c.flags);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.fills, c.fills);
    EXPECT_EQ(v.substitutions, c.substitutions);
    EXPECT_EQ(v.corrected, c.corrected);
    EXPECT_EQ(v.mag_errors, c.mag_errors);
  }
}

// Each confusion pair: replaced with its confirmation, kept without it.
TEST_F(GenericMerge, SubstitutionPairsNeedTheirConfirmation) {
  const struct {
    char mag, ocr;
    bool wider;  // confirmed by the wider test (a blank after the optical cell)
  } pairs[] = {{'2', '5', true}, {'5', '2', true}, {':', '4', false}, {'4', ':', false},
               {'0', '6', false}, {'0', '9', false}, {'6', '5', false}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(1, p.mag) + " read as " + p.ocr);
    const std::string mag = std::string("12345") + p.mag + "7812345";
    const std::string confirmed = std::string("12345") + p.ocr + "7812345";
    Verdict v = Verify(mag, confirmed, Digits(confirmed), 3);
    EXPECT_EQ(v.line, confirmed);
    EXPECT_EQ(v.flags, 0x8u);
    EXPECT_EQ(v.substitutions, 1);
    // The cells after disagree: no substitution.
    const std::string unconfirmed = std::string("12345") + p.ocr + "8712345";
    v = Verify(mag, unconfirmed, Digits(unconfirmed), 3);
    EXPECT_EQ(v.substitutions, 0);
    EXPECT_EQ(v.line.substr(0, 6), mag.substr(0, 6));
    EXPECT_FALSE(v.flags & 0x8u);
    // A blank after the optical cell and the magnetic next cell after it:
    // only the 2 and 5 pairs take the wider confirmation.
    const std::string blank_after = std::string("12345") + p.ocr + " 7812345";
    v = Verify(mag, blank_after, Digits(blank_after), 3);
    EXPECT_EQ(v.substitutions, p.wider ? 1 : 0);
  }
  // With 142 = 1 any pair whose next two cells agree is replaced.
  funcQV810SetParam(142, 1);
  const Verdict v = Verify("1234537812345", "1234587812345", Digits("1234587812345"), 3);
  EXPECT_EQ(v.line, "1234587812345");
  EXPECT_EQ(v.substitutions, 1);
}

TEST_F(GenericMerge, EdgeCases) {
  // A null buffer, with the trace on: 1, the flag word cleared.
  funcQV810SetParam(117, 2);
  char mag[32] = ":123@56789:", ocr[32] = ":123456789:", conf[32] = "44444444444", result[256] = "untouched";
  GetMicrState().verify_flags.store(0x10);
  EXPECT_EQ(VerifyMICRWithOCR(nullptr, ocr, conf, result, 3), 1);
  EXPECT_EQ(GetMicrState().verify_flags.load(), 0u);
  EXPECT_EQ(VerifyMICRWithOCR(mag, nullptr, conf, result, 3), 1);
  EXPECT_EQ(VerifyMICRWithOCR(mag, ocr, nullptr, result, 3), 1);
  EXPECT_EQ(VerifyMICRWithOCR(mag, ocr, conf, nullptr, 3), 1);
  EXPECT_STREQ(result, "untouched");
  // Optical text and digits of unequal lengths.
  char short_conf[32] = "4444";
  EXPECT_EQ(VerifyMICRWithOCR(mag, ocr, short_conf, result, 3), 1);
  EXPECT_STREQ(result, "untouched");
  // Trailing optical blanks are trimmed in the caller's buffers.
  const Verdict v = Verify(":123456789:", ":123456789:   ", "44444444444000", 3);
  EXPECT_EQ(v.line, ":123456789:");
  EXPECT_EQ(ocr_after_, ":123456789:");
  EXPECT_EQ(conf_after_, "44444444444");
}

TEST_F(GenericMerge, NegativeMaxOnAMultiSourceModelRunsTheGenericMerge) {
  funcQV810SetParam(167, 640);
  const Verdict v = Verify("E:12345@789:", ":123456789:", "44444444444", -1);
  EXPECT_EQ(v.line, "E:123456789:");  // the generic merge keeps the 'E'; nothing formats it
  EXPECT_EQ(v.flags, 0x4u);
  EXPECT_EQ(work_, "E:12345@789:");  // the magnetic line is only read
}

// A multi-source model whose back end recorded no decoded reading for the
// document (the scanner read the line itself) has only the line given:
// it is merged as such, not lost to an empty vote.
TEST_F(GenericMerge, AMultiSourceModelWithoutDecodedReadingsMergesTheLineGiven) {
  {
    MicrState& st = GetMicrState();
    std::lock_guard<std::mutex> hold(st.sources_lock);
    st.sources = MicrSourceSet{};
  }
  funcQV810SetParam(167, 630);
  const Verdict v = Verify(":12345@789:", ":123456789:", "44444444444", 3);
  EXPECT_EQ(v.line, ":123456789:");
  EXPECT_EQ(v.flags, 0x4u);
}

TEST_F(GenericMerge, TraceOfAMergeAndOfARefusal) {
  funcQV810SetParam(117, 2);
  Verify("123@", "123", "444", 3);
  EXPECT_TRUE(TraceHasLineEnding(" -- ReSync Failed - NO OCR MICR"));
  Verify("@@@@@@@", "1234567", "4444444", 3);
  EXPECT_TRUE(TraceHasLineEnding(" -- Too Many Mag Errors - MICR VerEvent"));
  Verify(":12345@789:", ":123456789:", "44444444444", 3);
  const std::string t = TraceText();
  EXPECT_NE(t.find("Combine MagMICR => :12345@789:\r\n"), std::string::npos);
  EXPECT_NE(t.find("OCR             => :123456789:\r\n"), std::string::npos);
  EXPECT_NE(t.find("OCR Conf        => 44444444444\r\n"), std::string::npos);
  EXPECT_TRUE(TraceHasLineEnding(" -- MICR VerEvent"));
}

// Lines of up to 255 cells: every result stops at 255 cells.
TEST_F(GenericMerge, LongLinesStopAt255Cells) {
  std::string mag(255, '1');
  std::string ocr = ":" + std::string(254, '1');
  mag[0] = '1';
  const Verdict v = Verify(mag, ocr + "1", Digits(ocr + "1"), 3);
  EXPECT_EQ(v.result, 0);
  EXPECT_LE(v.line.size(), 255u);
}

class SheetMerge : public micrtest::VerifyTest {
 protected:
  void SetUp() override {
    VerifyTest::SetUp();
    funcQV810SetParam(167, 166);
  }
};

TEST_F(SheetMerge, FourRejectsRefuseWhateverMaxSays) {
  const std::string ocr = ":123456789: 1234<";
  for (int32_t max : {9, 5, 0, -5}) {
    SCOPED_TRACE(max);
    Verdict v = Verify(":1@3@5@7@9: 1234<", ocr, Digits(ocr), max);
    EXPECT_EQ(v.line, ":1@3@5@7@9: 1234<");
    EXPECT_EQ(v.flags, 0x1u);
    EXPECT_EQ(v.mag_errors, 1);
    v = Verify(":1@3@5@789: 1234<", ocr, Digits(ocr), max);
    EXPECT_EQ(v.line, ocr);
    EXPECT_EQ(v.fills, 3);
  }
}

TEST_F(SheetMerge, AtMostOneSubstitutionAndItsTraces) {
  funcQV810SetParam(117, 2);
  const std::string ocr = ":123456789: 1254<";
  const Verdict v = Verify(":123426789: 1224<", ocr, Digits(ocr), 3);
  // The second 2 read as 5 meets the lock: the conflict rule writes '@'.
  EXPECT_EQ(v.line, ":123456789: 12@4<");
  EXPECT_EQ(v.substitutions, 1);
  EXPECT_EQ(v.flags, 0x8u | 0x10u);
  const std::string t = TraceText();
  EXPECT_NE(t.find("$$Common Sub OCR Mag 2 OCR 5 at 5\r\n"), std::string::npos) << t;
  Verify(":12345@789:", ":123456789:", "44444444444", 3);
  EXPECT_NE(TraceText().find("$$Fixing MICR @ OCR 6 at 6\r\n"), std::string::npos);
  Verify("021000021:", ":021000021:", "44444444444", 3);
  EXPECT_NE(TraceText().find("$$Fixing Leading :\r\n"), std::string::npos);
  Verify(":123456789:", ":123476789:", "44444144444", 3);
  EXPECT_NE(TraceText().find("$$Low Qual OCR Mag 5 OCR 7 at 5\r\n"), std::string::npos);
}

TEST_F(SheetMerge, WeakOpticalEndsAreTrimmed) {
  // The last optical cell stands behind a blank with a weak digit: trimmed.
  const Verdict v = Verify(":123456789:", ":123456789: 7", "4444444444401", 3);
  EXPECT_EQ(v.line, ":123456789:");
  EXPECT_EQ(ocr_after_, ":123456789:");
  EXPECT_EQ(v.flags, 0u);  // the identical test ran before the trim
}

}  // namespace
}  // namespace vexa
