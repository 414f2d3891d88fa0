/*
 * Checks the cutting rule with an explicit flag first, then through the per-thread buffer, and
 * last with stored parameter 104 and the current scanner type choosing the rule. The last test
 * changes state that other code reads too, so it saves both values first and puts them back at its
 * end.
 */
#include "core/image_file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "core/params.h"
#include "core/scanner_state.h"

namespace vexa {
namespace {

TEST(CutFileName, CutsAtFirstBlankUnlessTerminated) {
  char out[kCutFileNameSize];
  CutFileName("scan front.tif", false, out);
  EXPECT_STREQ(out, "scan");
  CutFileName("scan front.tif", true, out);
  EXPECT_STREQ(out, "scan front.tif");
  // The blank at index 0 stops the copy at once, leaving only the terminating zero.
  CutFileName(" leading", false, out);
  EXPECT_STREQ(out, "");
  CutFileName(nullptr, true, out);
  EXPECT_STREQ(out, "");
}

TEST(CutFileName, KeepsAtMost255Characters) {
  const std::string long_name(300, 'a');
  char out[kCutFileNameSize];
  for (bool terminated : {false, true}) {
    CutFileName(long_name.c_str(), terminated, out);
    EXPECT_EQ(std::string(out), std::string(255, 'a'));
  }
}

TEST(CutFileNameStatic, EachCallOverwritesTheBuffer) {
  const char* first = CutFileNameStatic("one.tif");
  const std::string copy = first;
  const char* second = CutFileNameStatic("two.tif");
  // The pointers are equal because both calls run on one thread.
  EXPECT_EQ(first, second);
  EXPECT_EQ(copy, "one.tif");
  EXPECT_STREQ(second, "two.tif");
}

// Parameter 104 ("FileNamesTerminated") chooses the rule once a scanner
// family is open; before that the API answers -125 for it and names are used
// whole.
TEST(CutFileNameStatic, ParameterChoosesTheRule) {
  const int32_t saved = funcQV810GetParam(104);
  const int32_t saved_type = CurrentScannerType();
  // Goes straight to the store: VEXASetParam would answer -125 for 104 while the scanner type is 0
  // or less.
  ASSERT_EQ(funcQV810SetParam(104, 0), 0);
  SetCurrentScannerType(-125);
  EXPECT_STREQ(CutFileNameStatic("scan front.tif"), "scan front.tif");
  SetCurrentScannerType(610);
  EXPECT_STREQ(CutFileNameStatic("scan front.tif"), "scan");
  funcQV810SetParam(104, 1);
  EXPECT_STREQ(CutFileNameStatic("scan front.tif"), "scan front.tif");
  funcQV810SetParam(104, saved);
  SetCurrentScannerType(saved_type);
}

}  // namespace
}  // namespace vexa
