// The multi-source verification: one constructed source set per exit, each
// exit found by its trace suffix in the MICR verification log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "micr/micr_verify_test_util.h"

namespace vexa {
namespace {

using micrtest::Verdict;

std::string Nines(const std::string& text) { return std::string(text.size(), '9'); }
std::string Fours(const std::string& text) { return std::string(text.size(), '4'); }
std::string With(std::string s, size_t at, char c) {
  s[at] = c;
  return s;
}

class MultiSourceMerge : public micrtest::VerifyTest {
 protected:
  void SetUp() override {
    VerifyTest::SetUp();
    funcQV810SetParam(167, 630);
    funcQV810SetParam(117, 2);
  }
  static void Sources(const std::string& kw1, const std::string& d1, const std::string& kw2, const std::string& d2,
                      const std::string& krm) {
    MicrState& st = GetMicrState();
    std::lock_guard<std::mutex> hold(st.sources_lock);
    std::memset(&st.sources, 0, sizeof st.sources);
    std::strncpy(st.sources.szKW1, kw1.c_str(), 99);
    std::strncpy(st.sources.szKW1Conf, d1.c_str(), 99);
    std::strncpy(st.sources.szKW2, kw2.c_str(), 99);
    std::strncpy(st.sources.szKW2Conf, d2.c_str(), 99);
    std::strncpy(st.sources.szKRM, krm.c_str(), 255);
  }
  static void SameMethods(const std::string& kw, const std::string& d, const std::string& krm) {
    Sources(kw, d, kw, d, krm);
  }
  static std::string Krm() {
    std::lock_guard<std::mutex> hold(GetMicrState().sources_lock);
    return GetMicrState().sources.szKRM;
  }
  // The caller's line is only the work buffer: what it holds on the way in
  // does not matter.
  Verdict Run(const std::string& ocr, const std::string& conf, int32_t max = 3) {
    return Verify("unused work line", ocr, conf, max);
  }
};

const std::string kLine = ":021000021: 1234<";
const std::string kFormatted = ":021000021:1234<";

TEST_F(MultiSourceMerge, Phase1BothMethodsAgreeWithTheOpticalRead) {
  SameMethods(kLine, Nines(kLine), "");
  Verdict v = Run(kLine, Fours(kLine));
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_EQ(v.flags, 0x100u);
  EXPECT_EQ(v.status, 3);
  EXPECT_EQ(work_, kLine);
  // The trace is written before the identical bit is set.
  EXPECT_TRUE(TraceHasLineEnding("    0 -- Phase 1 Same")) << TraceText();
  // Format 0 puts the marker in front of every multi-source result.
  funcQV810SetParam(107, 0);
  v = Run(kLine, Fours(kLine));
  EXPECT_EQ(v.line, "E" + kFormatted);
}

TEST_F(MultiSourceMerge, TheVoteOfTheTwoMethods) {
  const struct {
    const char* label;
    char k1, d1, k2, d2, vote;
  } cases[] = {
      {"method 1 above method 2 and at least 6", '8', '7', '3', '6', '8'},
      {"a tie goes to method 2", '8', '7', '3', '7', '3'},
      {"method 1 below 6 loses to method 2 at 6", '@', '0', '3', '6', '3'},
      {"method 1 above but below 6", '8', '5', '3', '4', '@'},
      {"both below 6", '8', '5', '3', '5', '@'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sources(With(kLine, 4, c.k1), With(Nines(kLine), 4, c.d1), With(kLine, 4, c.k2), With(Nines(kLine), 4, c.d2), "");
    Run(kLine, Fours(kLine));
    EXPECT_EQ(work_, With(kLine, 4, c.vote));
  }
}

TEST_F(MultiSourceMerge, Phase2TheKrmTextMatchesTheOpticalRead) {
  const std::string d = With(Nines(kLine), 13, '3');
  SameMethods(kLine, d, kLine);
  const Verdict v = Run(kLine, Fours(kLine));
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_EQ(v.flags, 0x100u);
  EXPECT_EQ(work_, With(kLine, 13, '@'));
  EXPECT_TRUE(TraceHasLineEnding("    0 -- Phase 2 KRM/OCR Match")) << TraceText();
}

TEST_F(MultiSourceMerge, Phase3AKrmLeadingColonAheadOfTheVote) {
  const std::string vote = "021000021: 1234<";
  SameMethods(vote, Nines(vote), ":0210@0021: 1234<");
  Verdict v = Run(kLine, Fours(kLine));
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_EQ(v.flags, 0x100u);
  EXPECT_TRUE(TraceHasLineEnding("    0 -- Phase 3 Same")) << TraceText();
  EXPECT_NE(TraceText().find("Adding KRM Leading Character\r\n"), std::string::npos);
  // An extra optical reject: only the phase 3a form skips it.
  const std::string ocr = ":0210@00021: 1234<";
  v = Run(ocr, With(Fours(ocr), 5, '0'));
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_EQ(v.flags, 0u);
  EXPECT_TRUE(TraceHasLineEnding(" -- Phase 3a Same"));
}

TEST_F(MultiSourceMerge, TooManyRejectsInTheVote) {
  std::string d = Nines(kLine);
  for (size_t at : {2, 4, 6, 8}) d[at] = '3';
  SameMethods(kLine, d, "@@@");
  for (int32_t max : {3, 0}) {
    SCOPED_TRACE(max);
    const Verdict v = Run(kLine, Fours(kLine), max);
    EXPECT_EQ(v.line, ":0@1@0@0@1:1234<");
    EXPECT_EQ(v.flags, 0x1u);
    EXPECT_EQ(v.mag_errors, 1);
    EXPECT_TRUE(TraceHasLineEnding(" -- Too Many Mag Errors - MICR VerEvent (0)"));
  }
  // Four are accepted at max 4 (the multi-source path does not cut max).
  const Verdict v = Run(kLine, Fours(kLine), 4);
  EXPECT_NE(v.line, ":0@1@0@0@1:1234<");
}

TEST_F(MultiSourceMerge, KrmPathFlipsAndLostSync) {
  const std::string lost = ":021000021: 134<";  // the own methods lost the 2
  SameMethods(lost, Nines(lost), kLine);
  Verdict v = Run(":021000021: 1534<", Fours(kLine));
  EXPECT_EQ(v.line, ":021000021:1534<");
  EXPECT_EQ(v.flags, 0x8u);
  EXPECT_EQ(v.substitutions, 1);
  std::string t = TraceText();
  EXPECT_NE(t.find("Attempting KRM/LC OCR Compare\r\n"), std::string::npos);
  EXPECT_NE(t.find("Flipped 2 or 5\r\n"), std::string::npos);
  EXPECT_TRUE(TraceHasLineEnding(" -- MICR VerEvent KRM/OCR Only"));
  // A confident optical 8 against the KRM's 2 right after a match, the next
  // cells agreeing: the KRM cell lost sync and is marked in the set too.
  v = Run(":021000021: 1834<", Fours(kLine));
  EXPECT_EQ(v.line, ":021000021:1@34<");
  EXPECT_EQ(Krm(), ":021000021: 1@34<");
  EXPECT_EQ(v.flags, 0x1u);
  EXPECT_EQ(v.mag_errors, 1);
  EXPECT_NE(TraceText().find("OCR/KRM Lost Sync -  Error\r\n"), std::string::npos);
}

TEST_F(MultiSourceMerge, KrmPathFallbackWithoutAlignment) {
  SameMethods("1234", "9999", kLine);
  const Verdict v = Run("88888888888", "44444444444");
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_EQ(v.flags, 0u);
  EXPECT_TRUE(TraceHasLineEnding(" -- UNMATCHED OCR KRM Default"));
}

TEST_F(MultiSourceMerge, Phase4OpticalReadFixesTheConflict) {
  std::string d = With(Nines(kLine), 13, '5');
  SameMethods(kLine, d, "");
  const Verdict v = Run(kLine, Fours(kLine));
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_EQ(v.flags, 0x4u);
  EXPECT_EQ(v.fills, 1);
  EXPECT_NE(TraceText().find("Skipping KRM MICR\r\n"), std::string::npos);
  EXPECT_TRUE(TraceHasLineEnding(" -- Phase 4 - OCR Fixed Conflict"));
}

TEST_F(MultiSourceMerge, Phase4MergeFillsAReject) {
  SameMethods(With(kLine, 13, '@'), With(Nines(kLine), 13, '0'), "");
  const Verdict v = Run(kLine, Fours(kLine));
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_EQ(v.flags, 0x4u);
  EXPECT_EQ(v.fills, 1);
  EXPECT_EQ(v.corrected, 1);
  const std::string t = TraceText();
  EXPECT_NE(t.find("Phase4 UnResolved OCR 2 (4)  Mag @ (0) @ (0) -1\r\n"), std::string::npos) << t;
  EXPECT_TRUE(TraceHasLineEnding(" -- MICR VerEvent"));
}

TEST_F(MultiSourceMerge, Phase4MergeAgreesWithAWeakMethod) {
  // Both methods read the 2 at digit 3: the vote rejects it, the optical
  // read agrees with the methods, and nothing needs a flag.
  SameMethods(kLine, With(Nines(kLine), 13, '3'), "");
  const Verdict v = Run(kLine, Fours(kLine));
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_EQ(v.flags, 0u);
  EXPECT_TRUE(TraceHasLineEnding(" -- MICR OCR Low Confidence Ignored"));
}

// An optical reject standing where the result has a gap does not count
// against the optical read when the trace suffix is chosen.
TEST_F(MultiSourceMerge, Phase4OpticalRejectAtAGapIsIgnored) {
  const std::string k = "12345678 9012";
  SameMethods(k, Nines(k), "");
  const std::string ocr = "12345678@ 9012";
  const Verdict v = Run(ocr, Fours(ocr));
  EXPECT_EQ(v.line, "123456789012");
  EXPECT_EQ(v.flags, 0u);
  EXPECT_TRUE(TraceHasLineEnding(" -- MICR OCR Low Confidence Ignored")) << TraceText();
}

// The vote holds a cell before the optical read's first: the best shift is
// negative, and the vote's cells ahead of the optical read are written as
// they are while the optical index stays where it is.
TEST_F(MultiSourceMerge, Phase4NegativeShiftIsUsedUpAlongTheVote) {
  const std::string k = "921000021: 1234<";  // the transit field without its ':'
  SameMethods(k, With(Nines(k), 1, '6'), "");
  const std::string ocr = ":21000021: 1234<";
  const Verdict v = Run(ocr, Fours(ocr));
  EXPECT_EQ(v.line, ":921000021:1234<");
  EXPECT_EQ(v.flags, 0x4u);
  EXPECT_EQ(work_, k);
  const std::string t = TraceText();
  EXPECT_NE(t.find("Adding First Colon - Dropped\r\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("Error2"), std::string::npos) << t;
}

TEST_F(MultiSourceMerge, Phase4UnmatchedMarksAQuestionableCell) {
  std::string d = With(Nines(kLine), 3, '6');
  SameMethods(kLine, d, "");
  const Verdict v = Run("8888888888", "4444444444");
  EXPECT_EQ(v.line, ":02@000021:1234<");
  EXPECT_EQ(v.flags, 0x1u);
  EXPECT_EQ(v.mag_errors, 1);
  const std::string t = TraceText();
  EXPECT_NE(t.find("NO OCR/KRM and Questionable KW -- Error\r\n"), std::string::npos);
  EXPECT_TRUE(TraceHasLineEnding(" -- UNMATCHED OCR"));
}

// The error rules of the vote's merge when the optical read matches
// nowhere (column Unmatched): the first cell a rule holds for is marked.
TEST_F(MultiSourceMerge, UnmatchedErrorRules) {
  const std::string dropped = kLine.substr(1);  // the vote lost its transit symbol
  const struct {
    const char* label;
    std::string kw;      // both methods
    std::string digits;  // of both methods
    std::string krm;
    const char* trace;
    uint32_t flags;
  } cases[] = {
      {"no KRM text, questionable methods", kLine, With(Nines(kLine), 3, '6'), "",
       "NO OCR/KRM and Questionable KW -- Error", 0x1},
      {"KRM reject, questionable methods", kLine, With(Nines(kLine), 3, '6'), With(kLine, 3, '@'),
       "NO OCR -- KRM @ and Questionable KW -- Error", 0x1},
      {"KRM text against sure methods", kLine, Nines(kLine), With(kLine, 3, '7'),
       "NO OCR -- Conflict KRM and KW -- Error", 0x1},
      // The result holds the added ':' in front of the vote: the mark goes
      // on the questionable cell, not on the one before it.
      {"vote behind an added transit symbol", dropped, With(Nines(dropped), 2, '6'), "",
       "NO OCR/KRM and Questionable KW -- Error", 0x5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove("vexaapi.log");
    SameMethods(c.kw, c.digits, c.krm);
    const Verdict v = Run("8888888888", "4444444444");
    EXPECT_EQ(v.line, ":02@000021:1234<");
    EXPECT_EQ(v.flags, c.flags);
    EXPECT_EQ(v.mag_errors, 1);
    EXPECT_NE(TraceText().find(std::string(c.trace) + "\r\n"), std::string::npos) << TraceText();
    EXPECT_TRUE(TraceHasLineEnding(" -- UNMATCHED OCR"));
  }
}

TEST_F(MultiSourceMerge, DropOutTestBySkipSetting) {
  SameMethods(kLine, Nines(kLine), "");
  const std::string ocr = kLine + "56";
  Verdict v = Run(ocr, Fours(ocr));
  EXPECT_EQ(v.line, kFormatted + "@");
  EXPECT_EQ(v.flags, 0x1u);
  EXPECT_EQ(v.mag_errors, 1);
  funcQV810SetParam(187, 1);
  v = Run(ocr, Fours(ocr));
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_EQ(v.flags, 0x10u);
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(TraceText().find("Review -- Possible Magnetic MICR Drop Out\r\n"), std::string::npos);
}

TEST_F(MultiSourceMerge, AConflictIsClearedWhenTheResultHoldsAReject) {
  // Cell 3 rejected by both methods and read weakly; cell 7 a confident
  // optical 7 against a sure magnetic 0 right after a match.
  std::string k = With(kLine, 3, '@');
  SameMethods(k, With(Nines(kLine), 3, '0'), "");
  const std::string ocr = ":021000721: 1234<";
  const Verdict v = Run(ocr, With(Fours(ocr), 3, '0'));
  EXPECT_EQ(v.line, ":02@000021:1234<");
  EXPECT_EQ(v.flags, 0x1u);
  // The weak optical cell under the rejected vote cell: column Other.
  EXPECT_NE(TraceText().find("NO KRM and Questionable KW -- Error\r\n"), std::string::npos);
}

// A usable optical cell against a questionable vote cell that no flip or
// override takes: column Usable marks it, and the conflict after it finds
// last-match cleared.
TEST_F(MultiSourceMerge, UsableErrorRuleMarksTheVoteCell) {
  SameMethods(kLine, With(Nines(kLine), 7, '6'), "");
  const std::string ocr = ":021000721: 1234<";
  const Verdict v = Run(ocr, With(Fours(ocr), 8, '2'));
  EXPECT_EQ(v.line, ":021000@21:1234<");
  EXPECT_EQ(v.flags, 0x1u);
  EXPECT_EQ(work_, With(kLine, 7, '@'));
  EXPECT_NE(TraceText().find("NO KRM and Questionable KW -- Error2\r\n"), std::string::npos);
}

TEST_F(MultiSourceMerge, MisreadTransitSymbolRepaired) {
  const std::string k = "4021000021: 1234<";
  SameMethods(k, Nines(k), "");
  const Verdict v = Run(kLine, Fours(kLine));
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_TRUE(v.flags & 0x4u);
  EXPECT_EQ(work_, kLine);  // the vote itself is repaired
  EXPECT_NE(TraceText().find("Adding First Colon - Misread\r\n"), std::string::npos);
}

TEST_F(MultiSourceMerge, NullBuffers) {
  char w[128] = "x", o[8] = "1", c[8] = "4", r[256] = "untouched";
  EXPECT_EQ(VerifyMICRWithOCR(nullptr, o, c, r, 3), 1);
  EXPECT_EQ(VerifyMICRWithOCR(w, nullptr, c, r, 3), 1);
  EXPECT_EQ(VerifyMICRWithOCR(w, o, c, nullptr, 3), 1);
  EXPECT_STREQ(r, "untouched");
}

TEST_F(MultiSourceMerge, TestEntryFillsTheSetAndALaterVerificationMergesIt) {
  funcQV810SetParam(117, 0);
  EXPECT_EQ(TestMICRMultiSource(kLine.c_str(), Fours(kLine).c_str(), kLine.c_str(), Nines(kLine).c_str(),
                                kLine.c_str(), Nines(kLine).c_str(), kLine.c_str()),
            0);
  EXPECT_EQ(funcQV810GetParam(117), 2);
  EXPECT_NE(TraceText().find("KW1 => " + kLine + "\r\n"), std::string::npos);
  EXPECT_TRUE(TraceHasLineEnding(" -- Phase 1 Same"));
  const Verdict v = Run(kLine, Fours(kLine));
  EXPECT_EQ(v.line, kFormatted);
  EXPECT_EQ(v.flags, 0x100u);
  // Long texts are cut: 99 cells for each method and its digits, 255 for
  // the KRM text; digits no longer than their text.
  const std::string long_kw(150, '1'), long_krm(300, '2');
  TestMICRMultiSource("1", "4", long_kw.c_str(), std::string(150, '9').c_str(), "12", "99999",
                      long_krm.c_str());
  std::lock_guard<std::mutex> hold(GetMicrState().sources_lock);
  const MicrSourceSet& s = GetMicrState().sources;
  EXPECT_EQ(std::string(s.szKW1), std::string(99, '1'));
  EXPECT_EQ(std::string(s.szKW1Conf), std::string(99, '9'));
  EXPECT_EQ(std::string(s.szKW2), "12");
  EXPECT_EQ(std::string(s.szKW2Conf), "99");
  EXPECT_EQ(std::string(s.szKRM).size(), 255u);
}

}  // namespace
}  // namespace vexa
