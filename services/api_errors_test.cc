/*
 * Checks the API error table in three ways: its layout, the lookup by code, and the spread of
 * severities. The layout test walks the status codes and then pins the two closing entries by
 * index, while the lookup test goes through LookUpApiError and IsApiErrorCode with the same list
 * of codes.
 */
#include "services/api_errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vexa {
namespace {

TEST(ApiErrorTable, Layout) {
  std::set<int32_t> codes;
  for (int i = 0; i < kApiErrorCodes; ++i) {
    // Status codes must stay below zero, which keeps 0 free for the "Error Unknown Error" entry.
    EXPECT_LT(ApiErrorTable[i].iCode, 0) << i;
    EXPECT_NE(std::string(ApiErrorTable[i].pcText), "") << i;
    codes.insert(ApiErrorTable[i].iCode);
  }
  // A set drops duplicates, so 90 members mean that no code occurs twice.
  EXPECT_EQ(codes.size(), 90u);
  EXPECT_EQ(ApiErrorTable[90].iCode, 0);
  EXPECT_EQ(ApiErrorTable[90].iSeverity, 10);
  EXPECT_STREQ(ApiErrorTable[90].pcText, "Error Unknown Error");
  EXPECT_EQ(ApiErrorTable[91].iCode, 0);
  EXPECT_EQ(ApiErrorTable[91].iSeverity, 0);
  EXPECT_STREQ(ApiErrorTable[91].pcText, "");
  EXPECT_EQ(ApiErrorTable[0].iCode, -1);
  EXPECT_EQ(ApiErrorTable[89].iCode, -620);
}

TEST(ApiErrorTable, LookUp) {
  const struct {
    int32_t code;
    int32_t severity;
    const char* text;
    // Kept apart from the text because code 0 finds an entry with a text and severity 10, yet is
    // not a status code.
    bool known;
  } cases[] = {
      {-1, 10, "General Vexa Error", true},
      {-5, 10, "No SCSI Tavik Manager", true},
      {-104, 10, "Error Unsupported Image Type -- Incompatiable DPI and Image Format", true},
      {-126, 10, "Error No OVX Scanner", true},
      {-202, 10, "Error during SCSI communication", true},
      {-209, 10, "Error during SCSI communication", true},
      {-211, 10, "Error during SCSI communication", true},
      {-212, 1, "Please Load More Documents -- Input Feeder is Empty", true},
      {-216, 3, "Error Feeding Current Document", true},
      {-217, 5, "Error Double Feed Detected", true},
      {-220, 5, "Error Document Jam", true},
      {-227, 5, "Error MICR Parsing Error", true},
      {-233, 10, "Error Disk Read/Write", true},
      {-319, 10, "Error Setting MICR Tag In Tiff File", true},
      {-554, 10, "Error 100x100 DPI Scanning is Not Supported in B/W Mode", true},
      {-607, 10, "Error Document Too Long", true},
      {-620, 10, "Error Too Many Callback Functions", true},
      {0, 10, "Error Unknown Error", false},
      {-121, 0, "", false},
      {-221, 0, "", false},
      {-608, 0, "", false},
      {1, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const ApiErrorEntry& e = LookUpApiError(c.code);
    EXPECT_EQ(e.iSeverity, c.severity);
    EXPECT_STREQ(e.pcText, c.text);
    EXPECT_EQ(IsApiErrorCode(c.code), c.known);
  }
}

// Every code but five has severity 10.
TEST(ApiErrorTable, Severities) {
  // The five are -212 with severity 1, -216 with 3, and -217, -220 and -227 with 5, all covered in
  // the lookup cases above. A new code with another severity changes this count.
  int others = 0;
  for (int i = 0; i < kApiErrorCodes; ++i)
    if (ApiErrorTable[i].iSeverity != 10) ++others;
  EXPECT_EQ(others, 5);
}

}  // namespace
}  // namespace vexa
