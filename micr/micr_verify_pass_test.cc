// The choice between the two magnetic passes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "micr/micr_verify_test_util.h"

namespace vexa {
namespace {

class PassChoice : public micrtest::VerifyTest {};

TEST_F(PassChoice, RulesAndMerge) {
  // In the merge row "12@45 7" against "12345 @", the '@' at position 2 takes the 3 because 4 and
  // 5 follow on both sides. The closing 7 then stands against the second line's '@'. The rows with
  // two and three rejects part at the limit for ten more valid cells: 13 against 2 is enough in
  // both, but three rejects still lead to the merge.
  const struct {
    const char* label;
    const char* first;
    const char* second;
    int32_t taken;
    const char* result;
  } cases[] = {
      {"second without a reject and as many valid cells", "123@5", "12345", 1, "12345"},
      {"first without a reject and as many valid cells", "12345", "12@45", 0, "12345"},
      {"first without a reject, but only the second has an amount", ":123456789: 12<", ":123456789: 12< ;0000001234;",
       1, ":123456789: 12< ;0000001234;"},
      {"second with four rejects: the first all the same", "12@45", "1@@@@5", 0, "12@45"},
      {"second with two rejects and ten more valid cells", "1@3", "1234567890123@@", 1, "1234567890123@@"},
      {"second with three rejects: merged", "1@3", "1234567890123@@@", 2, "123"},
      {"merge: rejects on both sides", "12@45 7", "12345 @", 2, "12345 7"},
      {"merge: a blank only in the first line", "12@456 7", "123456@", 2, "123456 7"},
      {"merge: amount from the second after the first's ';'", ":123456789: 1234< ;000",
       ":12345@789: 1234< ;0000001234;", 2, ":123456789: 1234< ;0000001234;"},
      {"merge: amount from the second behind a first line without ';'", ":123456789: 1234<",
       ":12345@789: 1234< ;00001234;", 2, ":123456789: 1234< ;00001234;"},
      {"merge: a difference before the amount keeps the first's rest", ":12345@789: 1234< 99",
       ":123@56789: 1234< ;00001234;", 2, ":12345@789: 1234< 99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    char result[128];
    // The filler makes leftover bytes visible, so the loop at the end proves that the rest of the
    // 80 bytes was zeroed.
    std::memset(result, 'x', sizeof result);
    EXPECT_EQ(SelectMICRPass(c.first, c.second, result), c.taken);
    EXPECT_STREQ(result, c.result);
    for (size_t i = std::strlen(result); i < 80; ++i) ASSERT_EQ(result[i], '\0') << i;
  }
}

TEST_F(PassChoice, TraceAndLongLines) {
  // The counts are written only while tracing is on, so this has to come before the call.
  funcQV810SetParam(117, 2);
  char result[128];
  EXPECT_EQ(SelectMICRPass("123@5", "12345", result), 1);
  const std::string t = TraceText();
  EXPECT_NE(t.find("iValid1 4, iError1 1, Amount1 0, iValid2 5, iError2 0, Amount2 0\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Defaulting to Second Pass MICR\r\n"), std::string::npos);
  // The choice writes at most 79 cells into its 80 bytes.
  const std::string long_line(200, '1');
  std::memset(result, 'x', sizeof result);
  // The 200 digits have no reject and outnumber the single cell, so the first line is taken and
  // the writer stops at 79.
  EXPECT_EQ(SelectMICRPass(long_line.c_str(), "1", result), 0);
  EXPECT_EQ(std::strlen(result), 79u);
  // Index 80 is the first byte past the cleared area and must keep its filler.
  EXPECT_EQ(result[80], 'x');
}

}  // namespace
}  // namespace vexa
