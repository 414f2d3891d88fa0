// The CMC7 reader on generated check fronts: clean checks with all fifteen
// characters at 300 and 600 dpi, plain and sliced, in 8-bit gray cut to the
// document's box.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "micr/cmc7_docgen_test_util.h"
#include "micr/cmc7_ocr.h"
#include "micr/micr_state.h"

namespace vexa {
namespace {

std::string NoBlanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

struct Cmc7E2eCase {
  int dpi;
  bool sliced;
  const char* line;
};

class Cmc7EndToEnd : public ::testing::TestWithParam<Cmc7E2eCase> {};

TEST_P(Cmc7EndToEnd, ReadsTheTruthLine) {
  const Cmc7E2eCase c = GetParam();
  const std::vector<uint8_t> rec = ocrtest::MakeCmc7Front(c.line, c.dpi, c.sliced);
  ASSERT_FALSE(rec.empty());
  char text[80], conf[80];
  EXPECT_EQ(Cmc7OcrRead(reinterpret_cast<const ImageRecord*>(rec.data()), text, conf), 0);
  EXPECT_EQ(NoBlanks(text), NoBlanks(c.line)) << text << "\n" << conf;
  ASSERT_EQ(std::string(conf).size(), std::string(text).size());
  // '4' wherever the three decodings agree (on a clean check, everywhere).
  const Cmc7ReaderState& r = GetMicrState().cmc7;
  int cell = 0, agreeing = 0;
  for (int j = 0; j < r.count; ++j) {
    if (text[cell] == ' ') ++cell;
    if ((r.records[j].flags & kCmc7FlagAgreements) == kCmc7FlagAgreements) {
      ++agreeing;
      EXPECT_EQ(conf[cell], '4') << j;
    }
    ++cell;
  }
  EXPECT_EQ(agreeing, r.count);
}

INSTANTIATE_TEST_SUITE_P(
    Fronts, Cmc7EndToEnd,
    ::testing::Values(Cmc7E2eCase{300, false, "0123456789<=;>:"}, Cmc7E2eCase{600, false, "0123456789<=;>:"},
                      Cmc7E2eCase{300, true, "0123456789<=;>:"}, Cmc7E2eCase{600, true, "0123456789<=;>:"},
                      Cmc7E2eCase{300, false, "<0012345< 00012345678> 123456789012:"},
                      Cmc7E2eCase{600, true, "<0012345< 00012345678> 123456789012:"}));

// Reads from two threads at once: each gets its own line (one read at a
// time holds the reader's state).
TEST(Cmc7OcrRead, ReadsOnTwoThreadsDoNotMix) {
  const std::vector<uint8_t> a = ocrtest::MakeCmc7Front("<0012345< 00012345678> 123456789012:", 300, false);
  const std::vector<uint8_t> b = ocrtest::MakeCmc7Front(">987654321<=;: 5555:", 300, true);
  auto reader = [](const std::vector<uint8_t>* rec, const char* want, int* wrong) {
    for (int i = 0; i < 15; ++i) {
      char text[80], conf[80];
      Cmc7OcrRead(reinterpret_cast<const ImageRecord*>(rec->data()), text, conf);
      if (NoBlanks(text) != NoBlanks(want)) ++*wrong;
    }
  };
  int wrong_a = 0, wrong_b = 0;
  std::thread ta(reader, &a, "<0012345< 00012345678> 123456789012:", &wrong_a);
  std::thread tb(reader, &b, ">987654321<=;: 5555:", &wrong_b);
  ta.join();
  tb.join();
  EXPECT_EQ(wrong_a, 0);
  EXPECT_EQ(wrong_b, 0);
}

}  // namespace
}  // namespace vexa
