// Removing a key that stands more than once in its section: every line of
// it goes, so that the key then reads as missing and no later line of the
// name comes to be read in its place.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/testing/test_env.h"

namespace vexa::platform {
namespace {

TEST(ProfileRemove, EveryLineOfTheKeyInTheSectionGoes) {
  const std::string before = "[A]\r\nk=1\r\nz=2\r\nK = 3\r\n[B]\r\nk=4\r\n[A]\r\nk=5\r\n";
  const std::vector<ProfileChange> remove{{"k", std::nullopt}};
  // Only the first section of the name is edited; other sections keep theirs.
  EXPECT_EQ(internal::ProfileEdit(before, "A", remove), "[A]\r\nz=2\r\n[B]\r\nk=4\r\n[A]\r\nk=5\r\n");
  // A new value still replaces the first line alone.
  const std::vector<ProfileChange> set{{"k", std::string("9")}};
  EXPECT_EQ(internal::ProfileEdit(before, "A", set), "[A]\r\nk=9\r\nz=2\r\nK = 3\r\n[B]\r\nk=4\r\n[A]\r\nk=5\r\n");
}

TEST(ProfileRemove, ARemovedKeyReadsAsMissing) {
  testing_env::TempDir dir;
  const std::string f = dir.File("dup.ini");
  ASSERT_TRUE(testing_env::WriteText(f, "[OVXSCAN EXCEPTION]\r\n4Encrypt=abc\r\nCount=1\r\n4Encrypt=d=350\r\n"));
  ASSERT_TRUE(WritePrivateProfileString("OVXSCAN EXCEPTION", "4Encrypt", nullptr, f.c_str()));
  char value[16];
  EXPECT_EQ(GetPrivateProfileString("OVXSCAN EXCEPTION", "4Encrypt", "none", value, sizeof value, f.c_str()), 4u);
  EXPECT_STREQ(value, "none");
  EXPECT_EQ(GetPrivateProfileInt("OVXSCAN EXCEPTION", "Count", 0, f.c_str()), 1);
  EXPECT_EQ(testing_env::ReadText(f), "[OVXSCAN EXCEPTION]\r\nCount=1\r\n");
}

}  // namespace
}  // namespace vexa::platform
