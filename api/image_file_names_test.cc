/*
 * Pins the file-name rule: where a name is cut, how long it may be, and that the static variant
 * hands out one shared buffer.
 */
#include "api/image_file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa {
namespace {

TEST(CutFileName, CutsAtFirstBlankUnlessTerminated) {
  char out[kCutFileNameSize];
  CutFileName("scan front.tif", false, out);
  EXPECT_STREQ(out, "scan");
  CutFileName("scan front.tif", true, out);
  EXPECT_STREQ(out, "scan front.tif");
  CutFileName(" leading", false, out);
  EXPECT_STREQ(out, "");
  CutFileName(nullptr, true, out);
  EXPECT_STREQ(out, "");
}

TEST(CutFileName, KeepsAtMost255Characters) {
  // 300 characters exceed the limit in both modes, so 45 are dropped without an error.
  const std::string long_name(300, 'a');
  char out[kCutFileNameSize];
  for (bool terminated : {false, true}) {
    CutFileName(long_name.c_str(), terminated, out);
    EXPECT_EQ(std::string(out), std::string(255, 'a'));
  }
}

TEST(CutFileNameStatic, EachCallOverwritesTheBuffer) {
  const char* first = CutFileNameStatic("one.tif");
  // The text is copied before the second call, because first points into the buffer that call
  // overwrites.
  const std::string copy = first;
  const char* second = CutFileNameStatic("two.tif");
  EXPECT_EQ(first, second);
  EXPECT_EQ(copy, "one.tif");
  EXPECT_STREQ(second, "two.tif");
}

}  // namespace
}  // namespace vexa
