// The device's own code-line reader, as the back end's code-line event
// meets it: the deck's magnetic faults become rejects at their positions,
// counted from the right end of the line.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "device/qv6/qv6dll.h"
#include "platform/clock.h"
#include "sim/docgen/deck.h"
#include "sim/qv6/qv6sim.h"

namespace vexa::sim::qv6 {
namespace {

// Feeds one document per case through an open device and compares the code lines its event
// delivers with the expected readings. OnMicr collects the lines in g_lines under g_mu, and the
// order of arrival ties each line to its case.
std::mutex g_mu;
std::vector<std::string> g_lines;

void OnMicr(uintptr_t h, uintptr_t) {
  const char* t = QV6GetMICR(h);
  std::lock_guard<std::mutex> g(g_mu);
  g_lines.push_back(t ? t : "(null)");
}

TEST(DeviceCodeLine, MagneticFaultsBecomeRejects) {
  const struct {
    const char* label;
    const char* faults;
    const char* reading;
  } cases[] = {
      {"no fault", "", ":021000021: 1234<"},
      {"missing last character", "missing=1", ":021000021: 1234@"},
      {"a blank has no ink to miss", "missing=6", ":021000021: 1234<"},
      {"weak below half", "weak=2:0.3", ":021000021: 123@<"},
      {"weak at half is read", "weak=2:0.5", ":021000021: 1234<"},
      {"the last strength given holds", "weak=3:0.2 weak=3:0.9", ":021000021: 1234<"},
      {"two faults", "missing=17 weak=5:0", "@021000021: @234<"},
      {"beyond the line", "missing=40", ":021000021: 1234<"},
  };
  std::string text;
  // The three leading blanks are absent from the expected readings. Without them the line has 17
  // characters, so missing=17 hits the first colon and weak=5:0 the digit 1.
  for (const auto& c : cases) text += std::string("codeline=\"   :021000021: 1234<\" ") + c.faults + "\n";
  docgen::Deck deck;
  docgen::DeckError error;
  ASSERT_TRUE(docgen::ParseDeck(text, &deck, &error)) << error.message;
  ASSERT_EQ(deck.documents.size(), std::size(cases));

  Reset();
  FollowPlatformClock();
  platform::SetClockSpeed(20);
  g_lines.clear();
  SetModel(640);
  ASSERT_EQ(QV6InitDriver("", "QV620DRIVER", 0), 1);
  const uintptr_t h = QV6OpenConnection(1, 0, 0);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(QV6InitDeviceFromMem(h, "[Scanner]\nMICR Enable=1\n", "Scanner", 0), 1);
  QV6SetEventFunctions(h, QV6_EV_MICR, OnMicr);
  // Replaces the starting deck, before the first scan can take a document from it.
  SetDeck(deck.documents);
  for (size_t i = 0; i < std::size(cases); ++i) {
    QV6EnableScan(h);
    // Waiting after each scan lets its event arrive before the next document is fed.
    ASSERT_TRUE(WaitIdle());
  }
  QV6CloseConnection(h);
  Reset();
  // The clock speed is not the device's, so Reset does not restore it.
  platform::SetClockSpeed(1);
  std::lock_guard<std::mutex> g(g_mu);
  ASSERT_EQ(g_lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(g_lines[i], cases[i].reading) << cases[i].label;
}

}  // namespace
}  // namespace vexa::sim::qv6
