// The HN3600 code-line completion: the twelve-rule merge, the stretch and
// the "better" test of the second pass, and both passes on a slot with
// scripted decoders.
#include "device/qv6/hn3600_micr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/qv6/hn3600_test_fixture.h"
#include "device/qv6/qv610_pending.h"
#include "sim/docgen/deck.h"
#include "sim/docgen/waveform.h"

namespace vexa {
namespace {

using testing_qv6::Hn3600;

struct MergeCase {
  const char* name;
  const char* u;
  const char* k;
  std::string merged;
  int32_t repaired, left;
};

TEST(Hn3600Micr, MergeTakesTheFirstRuleThatApplies) {
  const std::string ones(199, '1');
  const MergeCase cases[] = {
      {"agree", "0123", "0123", "0123", 0, 0},
      {"reject settled by the KRM digit (rule 7)", "12@4", "1234", "1234", 1, 0},
      {"5 read as 6 repaired (rule 11)", "15", "16", "16", 1, 0},
      {"three repairs", "555", "666", "666", 3, 0},
      {"2 against 5 kept (rule 9)", "2", "5", "2", 0, 0},
      {"1 against 7 left (rule 12)", "1", "7", "1", 0, 1},
      {"a used-up own line takes and counts the rest (rule 2)", "12", "1234", "1234", 2, 0},
      {"a used-up own line takes blanks too", "1", "1 2", "1 2", 2, 0},
      {"amount symbol at both ends (rule 3)", "12;", "12:", "12;", 1, 0},
      {"amount symbol read by KRM only", "12:", "12;", "12;", 1, 0},
      {"blank between agreeing neighbours (rule 4)", "12 34", "12534", "12534", 1, 0},
      {"own blank kept (rule 5)", "1 2", "12", "1 2", 0, 0},
      {"KRM blank skipped (rule 6)", "12", "1 2", "12", 0, 0},
      {"KRM reject takes the own digit (rule 8)", "123", "1@3", "123", 0, 0},
      {"KRM reject against a used-up own line ends the line", "12", "12@3", "12", 0, 0},
      {"transit against 4 takes the KRM character (rule 10)", "1:", "14", "14", 1, 0},
      {"own reject with KRM used up is left", "12@", "12", "12@", 0, 1},
      {"own line longer than KRM", "1234", "12", "1234", 0, 2},
      {"both empty", "", "", "", 0, 0},
      {"capped at 127", "", ones.c_str(), std::string(127, '1'), 127, 0},
  };
  for (const MergeCase& c : cases) {
    const PipeMergeResult r = MergeHn3600Readings(c.u, c.k);
    EXPECT_EQ(r.text, c.merged) << c.name;
    EXPECT_EQ(r.repaired, c.repaired) << c.name;
    EXPECT_EQ(r.left, c.left) << c.name;
  }
  const PipeMergeResult none = MergeHn3600Readings(nullptr, nullptr);
  EXPECT_STREQ(none.text, "");
}

TEST(Hn3600Micr, StretchTruncatesTowardZeroAndClamps) {
  const std::pair<uint16_t, uint16_t> cases[] = {
      {0x7F00, 0x7F00}, {0x7FFF, 0x7F00}, {0x8000, 0x8000}, {0x8100, 0x8100}, {0x8200, 0x8300},
      {0x7E00, 0x7D00}, {0x0000, 0x0000}, {0xFFFF, 0xFF00}, {0xC000, 0xE000}, {0x4000, 0x2000},
  };
  for (auto [in, out] : cases) EXPECT_EQ(PipeStretchSample(in), out) << std::hex << in;
}

TEST(Hn3600Micr, SecondReadingIsBetterByCountsOfCharactersAndRejects) {
  struct Case {
    const char* first;
    const char* second;
    bool better;
  };
  const Case cases[] = {
      {"123", "1234", true},       // more characters, no more rejects
      {"1@2", "1 2", true},        // as many characters, fewer rejects
      {"1", "12345@@@", true},     // four more characters, whatever the rejects
      {"1", "1234@", false},       // three more, with more rejects
      {"12", "123@", false},       // one more, with more rejects
      {"1234", "1234", false},     // the same
      {"1234", "123", false},      // fewer
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PipeKrmBetter(c.first, c.second), c.better) << c.first << " / " << c.second;
}

TEST(Hn3600Micr, SecondPassTriggerFollowsTheWalkAndTheParameters) {
  struct Case {
    const char* final_line;
    const char* krm;
    int32_t p219, p2, p218;
    bool run;
  };
  const Case cases[] = {
      {"0123456789", "0123456789", 1, 1, 0, false},
      {"01234", "01234", 1, 1, 0, true},           // shorter than 10
      {"01234", "01234", 1, 1, 9, false},          // sort mode 9 never
      {"01234", "01234", 1, 0, 0, false},          // CMC7 never
      {"01234", "01234", 1, 2, 0, false},          // either font never
      {"01234", "01234", 0, 1, 0, false},          // resample off
      {"0123 456789", "0123456789", 1, 1, 0, false},  // inserted blanks compare equal
      {"0123456789", "01 23456789", 1, 1, 0, false},
      {"01234@6789", "0123456789", 1, 1, 0, true},   // a reject
      {"01234@6789", "01234@6789", 1, 1, 0, true},   // a reject even where KRM agrees
      {"E0123456789", "0123456789", 1, 1, 0, true},  // the "E" of format 0
      {"0123456789", "01234567890", 1, 1, 0, true},  // a character against the end
      {"0123456789", "0123456780", 1, 1, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PipeNeedsSecondPass(c.final_line, c.krm, c.p219, c.p2, c.p218), c.run)
        << c.final_line << " / " << c.krm << " " << c.p219 << c.p2 << c.p218;
}

TEST(Hn3600Micr, KrmRateFollowsTheResolution) {
  for (int32_t p6 = 0; p6 <= 5; ++p6) EXPECT_EQ(PipeKrmRate(p6), (p6 >= 1 && p6 <= 3) ? 76898 : 104120) << p6;
}

class Hn3600MicrSlot : public Hn3600 {
 protected:
  // Files a waveform of n samples starting with key into slot 0 (as
  // event 7 does), without starting a worker.
  void File(uint16_t key, size_t n = 500) {
    samples_.assign(n, 0x8000);
    if (n) samples_[0] = key;
    rec_ = MicrSamples{samples_.data(), static_cast<uint32_t>(n)};
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    PipelineSlot& s = p.stPipeline[0];
    s.used = true;
    s.bDocId = 5;
    s.pstMICR = &rec_;
    s.pSamples = samples_.data();
    s.iMICRBytes = 2 * n;
    s.iState.fetch_or(kPipeMicrIn);
  }
  // An empty ring and fresh scripted readings, E13B.
  void Fresh() {
    ResetPipe();
    script_.Clear();
    SetStored(2, 1);
  }
  void Read(uint16_t key, std::string kw, std::vector<std::string> krm) {
    script_.Add(key, {std::move(kw), std::move(krm)}, PipeStretchSample(key));
  }
  std::vector<uint16_t> samples_;
  MicrSamples rec_{};
};

TEST_F(Hn3600MicrSlot, BytesGoToTheOwnDecoderAndSamplesToKrmOnCopies) {
  File(0x9100, 500);
  Read(0x9100, "0123456789", {"0123456789"});
  ASSERT_EQ(MICRCmp(0, kPipeMicrDone), 1);
  ASSERT_EQ(script_.kw_counts.size(), 1u);
  EXPECT_EQ(script_.kw_counts[0], 500u);  // the seam sees bytes / 2
  ASSERT_EQ(script_.krm_counts.size(), 1u);
  EXPECT_EQ(script_.krm_counts[0], 500);
  EXPECT_EQ(script_.krm_kinds[0], 2);
  EXPECT_NE(script_.kw_pointers[0], script_.krm_pointers[0]);
  EXPECT_NE(script_.kw_pointers[0], samples_.data());
  EXPECT_NE(script_.krm_pointers[0], samples_.data());
  EXPECT_EQ(Final(0), "0123456789");  // not formatted here
  EXPECT_EQ(Krm(0), "0123456789");
  EXPECT_TRUE(State(0) & kPipeMicrDone);
}

TEST_F(Hn3600MicrSlot, RateOfTheKrmSetUpFollowsTheResolution) {
  for (int32_t p6 : {1, 4}) {
    SetStored(6, p6);
    script_.setups.clear();
    File(0x9100);
    ASSERT_EQ(MICRCmp(0, kPipeMicrDone), 1);
    ASSERT_EQ(script_.setups.size(), 1u);
    EXPECT_EQ(script_.setups[0].second, p6 == 1 ? 76898 : 104120);
  }
}

TEST_F(Hn3600MicrSlot, KindAndMergeFollowTheFont) {
  struct Case {
    int32_t font;
    const char* kw;
    std::vector<std::string> krm;
    std::vector<int32_t> kinds;
    std::string final_line, krm_line, method2;
  };
  const Case cases[] = {
      // E13B merges: the KRM digit settles the reject.
      {1, "12@456", {"123456"}, {2}, "123456", "123456", "12@456"},
      // CMC7 never merges.
      {0, "12@456", {"123456"}, {1}, "12@456", "123456", "12@456"},
      // Either font, good own reading: KRM line mode 1, merged.
      {2, "12@456", {"123456"}, {0}, "123456", "123456", "12@456"},
      // Either font, poor own reading (3 characters), KRM reading of 12:
      // the KRM reading is the final line and the method-2 text.
      {2, "123", {"012345678901"}, {0}, "012345678901", "012345678901", "012345678901"},
      // Poor own reading, KRM not good enough (4 characters): merged with
      // it, and the slot's KRM line stays empty.
      {2, "123", {"1234"}, {0}, "1234", "", "123"},
      // Any other font: no KRM reading.
      {3, "12@456", {"123456"}, {}, "12@456", "", "12@456"},
  };
  for (const Case& c : cases) {
    Fresh();
    SetStored(2, c.font);
    File(0x9100);
    Read(0x9100, c.kw, c.krm);
    ASSERT_EQ(MICRCmp(0, kPipeMicrDone), 1);
    EXPECT_EQ(script_.krm_kinds, c.kinds) << c.font << c.kw;
    EXPECT_EQ(Final(0), c.final_line) << c.font << c.kw;
    EXPECT_EQ(Krm(0), c.krm_line) << c.font << c.kw;
    {
      PipeState& p = GetPipeState();
      std::lock_guard<std::mutex> g(p.mu);
      EXPECT_EQ(std::string(p.stPipeline[0].szMethod2), c.method2) << c.font << c.kw;
    }
  }
}

TEST_F(Hn3600MicrSlot, EmptyWaveformGivesAnEmptyLineAndNoRecordGivesZero) {
  File(0x9100, 0);
  ASSERT_EQ(MICRCmp(0, kPipeMicrDone), 1);
  EXPECT_EQ(Final(0), "");
  EXPECT_TRUE(State(0) & kPipeMicrDone);
  EXPECT_TRUE(script_.kw_counts.empty());
  {
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    p.stPipeline[1].used = true;
  }
  EXPECT_EQ(MICRCmp(1, kPipeMicrDone), 0);
  EXPECT_EQ(State(1) & kPipeMicrDone, 0);
  EXPECT_EQ(MICRCmp(-1, kPipeMicrDone), 0);
  EXPECT_EQ(MICRCmp(8, kPipeMicrDone), 0);
  EXPECT_EQ(MICRCmpReSample(1, kPipeMicrDone), 0);
}

TEST_F(Hn3600MicrSlot, VerifyLogWithParameter117Bit2) {
  char folder[] = "/tmp/hn3600_verify_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(folder), 0);
  for (int32_t p117 : {0, 2}) {
    SetStored(117, p117);
    const uint16_t key = static_cast<uint16_t>(0x9100 + p117);
    File(key);
    Read(key, "12@456", {"123456"});
    ASSERT_EQ(MICRCmp(0, kPipeMicrDone), 1);
  }
  std::ifstream f("vexaapi.log");
  std::stringstream text;
  text << f.rdbuf();
  ASSERT_EQ(chdir(old), 0);
  const std::string log = text.str();
  EXPECT_NE(log.find("Magnetic MICR Event, Repaired 1, Left 0"), std::string::npos) << log;
  EXPECT_NE(log.find("KW Combined => 12@456"), std::string::npos);
  EXPECT_NE(log.find("Internal KRM=> 123456"), std::string::npos);
  EXPECT_NE(log.find("Updated     => 123456"), std::string::npos);
  // Written once, by the run with the bit.
  EXPECT_EQ(log.find("Magnetic MICR Event"), log.rfind("Magnetic MICR Event"));
  std::remove((std::string(folder) + "/vexaapi.log").c_str());
  rmdir(folder);
}

TEST_F(Hn3600MicrSlot, SecondPassRebuildsTheLineFromTheFirstMergedLine) {
  struct Case {
    const char* name;
    const char* kw;
    std::vector<std::string> krm;  // first pass, second pass
    std::string final_line, krm_line;
  };
  const Case cases[] = {
      // Same count, fewer rejects: taken, and the reject is repaired.
      {"fewer rejects", "1@3@5", {"1@3@5", "123@5"}, "123@5", "123@5"},
      // Not better: nothing changes.
      {"not better", "12345", {"123", "12"}, "12345", "123"},
      // Four more characters: taken, merged onto the first line.
      {"four more", "1234@", {"1", "12345"}, "12345", "12345"},
      // Better but the merge leaves a disagreement: the KRM line changes,
      // the final line does not.
      {"better, merge refused", "1777", {"1", "12227"}, "1777", "12227"},
  };
  for (const Case& c : cases) {
    Fresh();
    File(0x9100);
    Read(0x9100, c.kw, c.krm);
    ASSERT_EQ(MICRCmp(0, kPipeMicrDone), 1);
    ASSERT_EQ(MICRCmpReSample(0, kPipeMicrDone), 1);
    EXPECT_EQ(script_.krm_first.size(), 2u) << c.name;
    if (script_.krm_first.size() == 2) {
      EXPECT_EQ(script_.krm_first[1], PipeStretchSample(0x9100)) << c.name;
    }
    EXPECT_EQ(Krm(0), c.krm_line) << c.name;
    EXPECT_EQ(Final(0), c.final_line) << c.name;
  }
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// Generated documents through the code-line worker with the real decoders:
// the share of final lines equal to the document's own, against the own
// reading alone, with the second pass off and on.
class Hn3600MicrDeck : public Hn3600 {
 protected:
  void SetUp() override {
    Hn3600::SetUp();
    SetMicrDecoderSeam(nullptr);
  }
  static std::string NoBlanks(std::string t) {
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    return t;
  }
};

TEST_F(Hn3600MicrDeck, MergedLineIsRightAtLeastAsOftenAsTheOwnReading) {
  std::vector<docgen::DocumentSpec> e13b, cmc7;
  for (const auto& d : docgen::DefaultDeck().documents) {
    if (d.codeLine.empty() || d.faults.missingParts || d.size == docgen::DocSize::kLong) continue;
    docgen::DocumentSpec c = d;
    c.faults = {};
    c.wave = {};
    if (c.font == docgen::Font::kE13b && e13b.size() < 6) e13b.push_back(c);
    if (c.font == docgen::Font::kCmc7 && cmc7.size() < 6) cmc7.push_back(c);
  }
  ASSERT_FALSE(e13b.empty());
  ASSERT_FALSE(cmc7.empty());
  // More CMC7 lines: the first one with a digit changed.
  for (int i = 1; cmc7.size() < 6; ++i) {
    docgen::DocumentSpec c = cmc7[0];
    const size_t at = c.codeLine.find_first_of("0123456789", static_cast<size_t>(i));
    if (at == std::string::npos) break;
    c.codeLine[at] = static_cast<char>('0' + (c.codeLine[at] - '0' + i) % 10);
    cmc7.push_back(c);
  }
  int total_merged = 0, total_own = 0;
  uint8_t id = 0;
  for (int32_t resample : {0, 1}) {
    for (bool is_e13b : {true, false}) {
      for (double amp : {1.0, 0.6}) {
        for (int32_t dpi : {200, 300}) {
          SetStored(2, is_e13b ? 1 : 0);
          SetStored(6, dpi == 300 ? 4 : 1);
          SetStored(219, resample);
          int merged_right = 0, own_right = 0, n = 0;
          for (docgen::DocumentSpec d : is_e13b ? e13b : cmc7) {
            d.dpi = dpi;
            d.wave.amplitude = amp;
            const docgen::Waveform w = docgen::SynthesiseWaveform(d, docgen::ScannerModel::kHN3600);
            const std::string want = NoBlanks(d.codeLine);
            // The own reading alone, on a copy as the worker decodes it.
            std::vector<uint16_t> copy(w.samples.size() + 512, 0);
            std::copy(w.samples.begin(), w.samples.end(), copy.begin());
            char own[kMicrTextSize] = {}, conf[kMicrTextSize] = {};
            DecodeMICRWaveform(copy.data(), static_cast<uint32_t>(w.samples.size() * 2), own, conf);
            // Through the worker.
            ResetPipe();
            MicrSamples rec{w.samples.data(), static_cast<uint32_t>(w.samples.size())};
            cbPipeMICRData(QV6_EV_DOC_MICR, ++id, reinterpret_cast<uintptr_t>(&rec));
            ASSERT_TRUE(WaitWorker(0));
            PipeJoinWorkers();
            merged_right += Final(0) == want;
            own_right += NoBlanks(own) == want;
            ++n;
          }
          std::printf("font %s amp %.1f %d dpi resample %d: merged %d/%d own %d/%d\n", is_e13b ? "E13B" : "CMC7", amp,
                      dpi, resample, merged_right, n, own_right, n);
          EXPECT_GE(merged_right, own_right) << (is_e13b ? "E13B " : "CMC7 ") << amp << " " << dpi << " " << resample;
          total_merged += merged_right;
          total_own += own_right;
        }
      }
    }
  }
  RecordProperty("merged_right", total_merged);
  RecordProperty("own_right", total_own);
  EXPECT_GT(total_merged, 0);
}

}  // namespace
}  // namespace vexa
