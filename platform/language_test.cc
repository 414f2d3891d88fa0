/*
 * Checks the locale table and the environment lookup separately. The first test passes names
 * straight in, while the fixture's test changes process-wide variables and so starts with all
 * three cleared.
 */
#include "platform/language.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace vexa::platform {
namespace {

TEST(Language, LocaleNames) {
  struct Case {
    const char* locale;
    uint16_t id;
  } const cases[] = {
      {"fr_FR.UTF-8", 0x040C}, {"fr", 0x040C},       {"fr_CA", 0x040C},        {"es_ES.UTF-8", 0x0C0A},
      {"es_MX", 0x0C0A},       {"pt_BR.UTF-8", 0x0416}, {"pt_BR", 0x0416},     {"pt_BR@euro", 0x0416},
      {"pt_PT.UTF-8", 0x0816}, {"pt", 0x0816},       {"pt_BRX", 0x0816},       {"de_DE.UTF-8", 0x0409},
      {"en_GB", 0x0409},       {"C", 0x0409},        {"POSIX", 0x0409},        {"", 0x0409},
      {"fre_FR", 0x0409},      {"f", 0x0409},        {"esperanto", 0x0409},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageIdOfLocale(c.locale), c.id) << c.locale;
  EXPECT_EQ(LanguageIdOfLocale(nullptr), 0x0409);
}

// Restores the three variables after each case.
class LanguageEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const char* v = getenv(kNames[i]);
      // The text is copied because the pointer from getenv may not survive a change of the
      // variable. nullopt keeps "not set" apart from "set but empty", so TearDown can restore
      // either state.
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(kNames[i]);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) {
      if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[3];
};

// Variables are added from the weakest to the strongest, so each must override the answer before
// it. Emptying LC_ALL then falls back to LC_MESSAGES.
TEST_F(LanguageEnv, FirstSetVariableWins) {
  EXPECT_EQ(SystemLanguageId(), 0x0409);
  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(SystemLanguageId(), 0x0416);
  setenv("LC_MESSAGES", "es_ES", 1);
  EXPECT_EQ(SystemLanguageId(), 0x0C0A);
  setenv("LC_ALL", "fr_FR", 1);
  EXPECT_EQ(SystemLanguageId(), 0x040C);
  // An empty variable counts as unset.
  setenv("LC_ALL", "", 1);
  EXPECT_EQ(SystemLanguageId(), 0x0C0A);
}

}  // namespace
}  // namespace vexa::platform
