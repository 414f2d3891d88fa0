/*
 * Shows message boxes with and without a hook and reads the log through the captured sink. Hook
 * and log level outlive a test, so the fixture clears the hook on both sides and restores the
 * level it found.
 */
#include "core/message_box.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/testing/test_support.h"

namespace vexa {
namespace {

using testing_support::SinkCapture;

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxHook(nullptr);
    level_ = LogLevel();
  }
  void TearDown() override {
    platform::SetMessageBoxHook(nullptr);
    SetLogLevel(level_);
  }
  uint32_t level_ = 2;
};

TEST_F(MessageBoxTest, InstalledHookShowsTheBoxAndNothingIsLogged) {
  SinkCapture sink;
  SetLogLevel(1);
  std::string text, caption;
  // The hook holds references to this test's strings, so it must not be called after the test body
  // ends; TearDown removes it.
  platform::SetMessageBoxHook([&](const char* t, const char* c, uint32_t) {
    text = t;
    caption = c;
    return platform::kIdCancel;
  });
  EXPECT_EQ(ShowMessageBox("Line 1\nLine 2", "SCSI Information", platform::kMbOkCancel), platform::kIdCancel);
  EXPECT_EQ(text, "Line 1\nLine 2");
  EXPECT_EQ(caption, "SCSI Information");
  EXPECT_FALSE(sink.Contains("Line 1"));
}

TEST_F(MessageBoxTest, WithoutAHookTheTextIsLoggedAtLevelOneAndTheDefaultAnswers) {
  SinkCapture sink;
  SetLogLevel(1);
  // kMbDefButton2 makes the second button the default, which is No for a Yes/No box.
  EXPECT_EQ(ShowMessageBox("Cartridge empty", "Printer", platform::kMbYesNo | platform::kMbDefButton2),
            platform::kIdNo);
  EXPECT_TRUE(sink.Contains("Printer: Cartridge empty"));

  // Below level 1 nothing is logged; the answer is the same.
  sink.Clear();
  SetLogLevel(0);
  EXPECT_EQ(ShowMessageBox("Cartridge empty", "Printer", platform::kMbOk), platform::kIdOk);
  EXPECT_TRUE(sink.Lines().empty());

  // A text from outside is never a format.
  SetLogLevel(1);
  // The null caption counts as "", so the logged line begins with the colon.
  EXPECT_EQ(ShowMessageBox("100%s %n", nullptr, platform::kMbOk), platform::kIdOk);
  EXPECT_TRUE(sink.Contains(": 100%s %n"));
}

}  // namespace
}  // namespace vexa
