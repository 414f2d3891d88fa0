/*
 * Checks ScoreRead on small pairs whose counts can be worked out by hand, then checks that Add
 * sums counts and confusions over several reads.
 */
#include "sim/docgen/read_score.h"

#include <gtest/gtest.h>

namespace vexa::docgen {
namespace {

TEST(ReadScore, HandMadePairs) {
  // In each row chars equals right plus rejects plus the substitutions that are not added
  // characters. The last row pairs 2 with '@' for the reject and 5 with 3 for the substitution.
  struct Case {
    const char* label;
    const char* read;
    const char* truth;
    int64_t chars, right, subst, reject, extra;
  } cases[] = {
      {"identical", ":021000021:", ":021000021:", 11, 11, 0, 0, 0},
      {"blanks do not count", "  :0210 00021: ", ":021000021:", 11, 11, 0, 0, 0},
      {"one substitution", ":021800021:", ":021000021:", 11, 10, 1, 0, 0},
      {"one reject", ":021@00021:", ":021000021:", 11, 10, 0, 1, 0},
      {"a character missing", ":02100021:", ":021000021:", 11, 10, 0, 1, 0},
      {"an added character", ":0210000217:", ":021000021:", 11, 11, 1, 0, 0},
      {"an added reject", "@:021000021:", ":021000021:", 11, 11, 0, 0, 1},
      {"empty read", "", "1234", 4, 0, 0, 4, 0},
      {"empty truth", "12@", "", 0, 0, 2, 0, 1},
      {"a reject among the digits", ";00@0012550;", ";0000012550;", 12, 11, 0, 1, 0},
      {"a substitution and a reject", "1@34", "1254", 4, 2, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ReadScore s = ScoreRead(c.read, c.truth);
    EXPECT_EQ(s.chars, c.chars);
    EXPECT_EQ(s.right, c.right);
    EXPECT_EQ(s.substitutions, c.subst);
    EXPECT_EQ(s.rejects, c.reject);
    EXPECT_EQ(s.extraRejects, c.extra);
  }
}

TEST(ReadScore, ConfusionsAndSums) {
  ReadScore total;
  total.Add(ScoreRead("1834", "1234"));
  total.Add(ScoreRead("18", "12"));
  total.Add(ScoreRead("127", "12"));
  EXPECT_EQ(total.chars, 8);
  EXPECT_EQ(total.substitutions, 3);
  // The outer parentheses keep the macro from splitting its argument at the comma in the key. The
  // first two reads both have an 8 for a 2 and share this entry.
  EXPECT_EQ((total.confusions[{'2', '8'}]), 2);
  EXPECT_EQ((total.confusions[{'-', '7'}]), 1);
}

}  // namespace
}  // namespace vexa::docgen
