/*
 * Checks that MessageBox hands its arguments to the installed hook and returns the hook's answer,
 * and that DefaultAnswer picks a button from the kind alone. The hook is state of the whole
 * process, so the tests that install one share a fixture that clears it on both sides.
 */
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::platform {
namespace {

// Removes any hook before and after each test.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageBoxHook(nullptr); }
  void TearDown() override { SetMessageBoxHook(nullptr); }
};

TEST_F(Dialogs, HookReceivesTextCaptionAndKindAndAnswers) {
  std::string text, caption;
  uint32_t kind = 0;
  int calls = 0;
  // The lambda refers to the locals above, so it must not be called once this test body ends;
  // TearDown removes it. Assigning t and c to a std::string needs non-null pointers, which
  // MessageBox ensures by passing "" for null.
  SetMessageBoxHook([&](const char* t, const char* c, uint32_t k) {
    text = t;
    caption = c;
    kind = k;
    ++calls;
    return kIdNo;
  });
  EXPECT_TRUE(HasMessageBoxHook());
  EXPECT_EQ(MessageBox("Replace the cartridge?", "Printer", kMbYesNo | kMbIconQuestion), kIdNo);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(text, "Replace the cartridge?");
  EXPECT_EQ(caption, "Printer");
  EXPECT_EQ(kind, kMbYesNo | kMbIconQuestion);

  // Null texts reach the hook as empty texts.
  EXPECT_EQ(MessageBox(nullptr, nullptr, kMbOk), kIdNo);
  EXPECT_EQ(text, "");
  EXPECT_EQ(caption, "");
}

TEST_F(Dialogs, WithoutAHookNothingIsShown) {
  EXPECT_FALSE(HasMessageBoxHook());
  EXPECT_EQ(MessageBox("text", "caption", kMbOk), std::nullopt);
  SetMessageBoxHook([](const char*, const char*, uint32_t) { return kIdOk; });
  EXPECT_TRUE(HasMessageBoxHook());
  SetMessageBoxHook(nullptr);
  EXPECT_EQ(MessageBox("text", "caption", kMbOk), std::nullopt);
}

TEST_F(Dialogs, HookMayReplaceItselfWhileShowing) {
  // A box shown meanwhile finishes with the hook it started with.
  SetMessageBoxHook([](const char*, const char*, uint32_t) {
    // This takes the hook mutex, so it would deadlock if MessageBox held that lock during the
    // call. MessageBox's own shared_ptr keeps the running lambda alive after it is replaced.
    SetMessageBoxHook([](const char*, const char*, uint32_t) { return kIdCancel; });
    return kIdOk;
  });
  EXPECT_EQ(MessageBox("a", "b", kMbOkCancel), kIdOk);
  EXPECT_EQ(MessageBox("a", "b", kMbOkCancel), kIdCancel);
}

// kMbYesNoCancel | kMbDefButton3 | kMbIconWarning is 0x233: set 3, index 2, so kIdCancel, with the
// icon bits ignored. 0xF00 gives index 15, past the three columns, so the first button answers.
TEST(DefaultAnswer, TheDefaultButtonOfEachKind) {
  const struct {
    uint32_t kind;
    int32_t want;
  } cases[] = {
      {kMbOk, kIdOk},
      {kMbOk | kMbIconError, kIdOk},
      {kMbOkCancel, kIdOk},
      {kMbOkCancel | kMbDefButton2, kIdCancel},
      {kMbAbortRetryIgnore | kMbDefButton3, kIdIgnore},
      {kMbYesNoCancel, kIdYes},
      {kMbYesNoCancel | kMbDefButton3 | kMbIconWarning, kIdCancel},
      {kMbYesNo | kMbDefButton2, kIdNo},
      {kMbYesNo | kMbDefButton3, kIdYes},  // no third button: the first
      {kMbRetryCancel, kIdRetry},
      {kMbCancelTryContinue | kMbDefButton2, kIdTryAgain},
      {0xE, kIdOk},                        // unknown button set
      {kMbOk | 0xF00, kIdOk},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultAnswer(c.kind), c.want) << std::hex << c.kind;
}

}  // namespace
}  // namespace vexa::platform
