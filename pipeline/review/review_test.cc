#include "pipeline/review/review.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/special_docs.h"

namespace vexa {
namespace {

SpecialDocumentEntry Entry(const char* routing, const char* account, int32_t options = 0) {
  SpecialDocumentEntry e{};
  std::strncpy(e.Routing, routing, sizeof e.Routing - 1);
  std::strncpy(e.Account, account, sizeof e.Account - 1);
  e.Options = options;
  return e;
}

class ReviewTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = SpecialDocumentsSnapshot(); }
  void TearDown() override { SetSpecialDocuments(saved_); }
  std::vector<SpecialDocumentEntry> saved_;
};

TEST_F(ReviewTest, ExpectFindMatchesBothPatterns) {
  struct Case {
    const char* routing;
    const char* account;
    const char* line;
    int32_t want;
  };
  const Case cases[] = {
      {"0?1", "", ":021:", 0},      // '?' takes a digit
      {"0?1", "", ":0A1:", -1},     // not a letter
      {"123", "", "1123", -1},      // a mismatch restarts without retrying the cell
      {"123", "", "0123", 0},
      {"12", "99", "12 3 99", 0},   // the account at the very end
      {"12", "98", "12 3 99", -1},
      {"0?1", "", "", -1},
      {"", "", "", -1},             // an entry without a Routing matches nothing
      {"", "", ":021: 123<", -1},
      {"", "123", ":021: 123<", -1},
      {"021", "", ":021:", 0},      // an empty Account is found at once
  };
  for (const Case& c : cases) {
    SetSpecialDocuments({Entry(c.routing, c.account)});
    EXPECT_EQ(OVXScanExpectFind(c.line), c.want) << c.routing << " " << c.account << " in " << c.line;
  }
}

TEST_F(ReviewTest, ExpectFindTakesTheFirstEntryAndRefusesNull) {
  SetSpecialDocuments({Entry("55", ""), Entry("12", ""), Entry("1", "")});
  EXPECT_EQ(OVXScanExpectFind("x12x"), 1);
  EXPECT_EQ(OVXScanExpectFind(nullptr), -1);
  SetSpecialDocuments({});
  EXPECT_EQ(OVXScanExpectFind("x12x"), -1);
}

TEST_F(ReviewTest, TopEdgeCheckAndUVWriterAnswerFailures) {
  EXPECT_EQ(IQAStatusCombTopEdge(nullptr, "123"), -103);  // no bitmap to check
  int32_t size = 77;
  EXPECT_EQ(ScanWriteUVImage("x.jpg", nullptr, &size, 4), -104);
  EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace vexa
