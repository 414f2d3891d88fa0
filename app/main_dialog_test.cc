/*
 * Drives the main dialog against a fake scanner API and compares what the user would see with what
 * the device was asked to do. A test puts the fake's parameters in place, calls Start(), clicks
 * controls, lets Settle() drain the event queue, then checks the title, the control texts, State()
 * and the recorded calls. The ovxScan hook stands for the device: its return value decides whether
 * a batch goes on, and code inside it runs in the middle of a scan, which is how presses, posts
 * and a close during scanning are tried out.
 */
#include "app/main_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/templates.h"
#include "app/testing/fake_api.h"
#include "app/texts.h"
#include "platform/messages.h"

namespace vexa::app {
namespace {

using testing::F;

// A started application on the fake API, with helpers to press its
// controls as a user would.
class Dialog : public testing::FakeApiTest {
 protected:
  // Parameter 167 has to be in place before Start(), which each test calls for itself; a test for
  // another model overwrites it in between.
  void SetUp() override {
    testing::FakeApiTest::SetUp();
    F().params[167] = model_;
  }
  // Fetched anew on each call because some tests drop the frame and start another within one test.
  MainDialog* D() { return frame_->mainDialog(); }
  // The assertion leaves only Press, not the calling test, so a missing control is reported and
  // the test goes on.
  void Press(int id) {
    auto* button = qobject_cast<QAbstractButton*>(D()->Item(id));
    ASSERT_NE(button, nullptr) << id;
    // Near the left edge: a radio button or check box takes a click only on
    // its indicator and label.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
  }
  // Runs the posted commands until the scan loop is idle.
  void Settle() {
    // Commands still in the queue get a hundred passes to set the two fields before these are
    // looked at. The second loop has no limit: a batch that nothing ends would keep the test here
    // for good, so the hooks for batches finish with -212.
    for (int i = 0; i < 100; ++i) QApplication::processEvents();
    while (State().bScanPending || State().lDocsLeft > 0) QApplication::processEvents();
  }
  // The result is UTF-8, so texts with accents compare byte by byte with the literals below.
  std::string Text(int id) { return D()->ItemText(id).toStdString(); }
  std::string Title() { return frame_->windowTitle().toStdString(); }
  int32_t model_ = 630;
};

TEST_F(Dialog, LanguageButtonsPutTheTableOnEveryControl) {
  ASSERT_TRUE(Start());
  struct Case {
    int button;
    int language;
  } const cases[] = {{712, kFrench}, {714, kSpanish}, {715, kPortuguese}, {713, kEnglish}};
  // English comes last, so its press has to replace the Portuguese texts rather than find its own
  // already there.
  for (const Case& c : cases) {
    Press(c.button);
    EXPECT_EQ(State().iLanguage, c.language);
    int shown = 0;
    for (const ControlText& t : ControlTexts) {
      if (D()->Item(t.id) == nullptr) continue;  // 507, 530, 545: no control in this template
      EXPECT_EQ(Text(t.id), t.text[c.language]) << t.id << " language " << c.language;
      ++shown;
    }
    // Keeps the skip above honest: a fourth control missing from the template would otherwise go
    // unnoticed.
    EXPECT_EQ(shown, kControlTextCount - 3);
  }
}

TEST_F(Dialog, OneDocumentWithBatchOff) {
  ASSERT_TRUE(Start());
  State().iScanBatch = 0;
  Press(504);
  Settle();
  EXPECT_EQ(F().Count("OVXScan("), 1);
  EXPECT_EQ(Title(), "MICR Code Line -> A1");
  EXPECT_EQ(Text(504), "Scan");
  EXPECT_EQ(Text(503), "2");
  // Gray-B/W: the front TIFF to buffer 1 and the front JPEG to buffer 2,
  // shown in slots 1 and 2.
  char n1[64], n2[64];
  // The fake logs a buffer as MD: and its address in decimal, and an unused one as a dash, so the
  // expected text is built from the addresses in State().
  std::snprintf(n1, sizeof n1, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(State().ImageBuffer1));
  std::snprintf(n2, sizeof n2, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(State().ImageBuffer2));
  EXPECT_EQ(F().Index(std::string("OVXScan(") + n1 + ",-," + n2 + ",-)") >= 0, true);
  EXPECT_GE(F().Index(std::string("SetImageMultPage(") + n1 + ",1,1)"), 0);
  EXPECT_GE(F().Index(std::string("SetImageMultPage(") + n2 + ",1,2)"), 0);
  // The start's settings.
  EXPECT_GE(F().Index("SetParam(222,0)"), 0);
  EXPECT_GE(F().Index("SetParam(11,9)"), 0);
  EXPECT_GE(F().Index("SetParam(12,8)"), 0);
}

// The number is tidied before the device is called, so the hook reads field 503 during the scan. A
// negative or non-numeric entry becomes 0, and digits before other characters count: 12x scans as
// 12.
TEST_F(Dialog, ScanNumberAndThresholdFallBacks) {
  ASSERT_TRUE(Start());
  State().iScanBatch = 0;
  struct Case {
    const char* typed;
    const char* atScan;
  } const cases[] = {{"-5", "0"}, {"41", "41"}, {"abc", "0"}, {"12x", "12"}};
  for (const Case& c : cases) {
    std::string seen;
    F().ovxScan = [&](const char*, const char*, const char*, const char*, char* line) {
      seen = Text(503);
      std::strcpy(line, "L");
      return 0;
    };
    // Sets the text without key presses, so letters and a minus sign get into the field too.
    static_cast<QLineEdit*>(D()->Item(503))->setText(c.typed);
    Press(504);
    Settle();
    EXPECT_EQ(seen, c.atScan) << c.typed;
    // Each document raises the number by one: -5 scans as 0 and leaves 1, 12x scans as 12 and
    // leaves 13.
    EXPECT_EQ(Text(503), std::to_string(std::stol(c.atScan) + 1)) << c.typed;
  }
  // No field 527 in the templates: always 9.
  EXPECT_EQ(State().iFrontThreshold, 9);
}

// The hook reads field 525 before its own document counts, so rates[i] is the text left after i
// documents. The tenth document's rate first appears in rates[10] and stays until the fifteenth
// replaces it in rates[15].
TEST_F(Dialog, RateAfterTheTenthDocumentThenEveryFifth) {
  ASSERT_TRUE(Start());
  State().iScanBatch = 1;
  F().params[160] = 1;
  std::vector<std::string> rates;
  int n = 0;
  F().ovxScan = [&](const char*, const char*, const char*, const char*, char* line) {
    rates.push_back(Text(525));
    std::strcpy(line, "L");
    // Seventeen documents, then the empty feeder: 18 calls in all, and the scan number goes from 1
    // to 18.
    return ++n <= 17 ? 0 : -212;
  };
  // A fast scanner: the tick does not move, and no division by zero.
  F().tickStep = 0;
  // With the tick standing still the elapsed time is 0 and is taken as 1 ms, hence the very high
  // rates below.
  Press(504);
  Settle();
  ASSERT_EQ(rates.size(), 18u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(rates[i], "") << i;
  EXPECT_EQ(rates[10], "540000 per min.");  // 9 x 60000 / 1
  EXPECT_EQ(rates[14], "540000 per min.");
  EXPECT_EQ(rates[15], "840000 per min.");  // after the 15th: 14 x 60000 / 1
  EXPECT_EQ(Text(524), "Scan Rate");
  // The empty feeder after the first document ends the batch silently.
  EXPECT_EQ(Title(), "MICR Code Line -> L");
  EXPECT_EQ(Text(504), "Scan");
  EXPECT_EQ(Text(503), "18");
}

TEST_F(Dialog, RateWithAMovingTick) {
  ASSERT_TRUE(Start());
  State().iScanBatch = 1;
  F().params[160] = 1;
  int n = 0;
  F().ovxScan = [&](const char*, const char*, const char*, const char*, char*) { return ++n <= 10 ? 0 : -212; };
  // The tick is read just twice for this rate. A read at each document would make the elapsed time
  // 9 x 500 = 4500 ms and the rate 120.
  F().tickStep = 500;  // each read 500 ms after the one before
  Press(504);
  Settle();
  // Read at the 1st and the 10th document: 9 x 60000 / 500.
  EXPECT_EQ(Text(525), "1080 per min.");
}

// On the first document -212 is shown, unlike the same code later in a batch, which leaves the
// last code line in the title. A code without a text of its own, such as -4711, gives the general
// status wording in the current language with the number.
TEST_F(Dialog, EmptyFeederOnTheFirstDocumentShowsTheStatus) {
  ASSERT_TRUE(Start());
  F().ovxScan = [](const char*, const char*, const char*, const char*, char*) { return -212; };
  Press(504);
  Settle();
  EXPECT_EQ(Title(), "(-212)  Please Load More Documents -- Input Feeder is Empty");
  F().ovxScan = [](const char*, const char*, const char*, const char*, char*) { return -4711; };
  Press(715);
  Press(504);
  Settle();
  EXPECT_EQ(Title(), "Estado Scanner -4711");
}

// Adds nothing to Dialog; it only gives the test a suite name of its own.
class QuitPress : public Dialog {};

// The press comes during scan 2, and the count in parameter 211 includes that scan: 3 gives scans
// 2, 3 and 4, 2 gives scans 2 and 3, and 0 lets just scan 2 finish.
TEST_F(QuitPress, StopsByModel) {
  struct Case {
    int32_t model;
    const char* stop;
    int32_t travelling;
    int scans;
  } const cases[] = {{910, "SetParam(178,1)", 3, 4}, {3600, "SetParam(178,1)", 0, 2}, {630, "SetParam(160,0)", 2, 3}};
  for (const Case& c : cases) {
    prompter_ = &testing::InstallFake();
    F().params[167] = c.model;
    ASSERT_TRUE(Start());
    State().iScanBatch = 1;
    F().params[160] = 1;
    F().params[211] = c.travelling;
    int n = 0;
    F().ovxScan = [&](const char*, const char*, const char*, const char*, char*) {
      if (++n == 2) {
        // The press arrives through the device wait's message pump.
        QTimer::singleShot(0, [&] { Press(504); });
        // Runs the press inside the scan, so the stop call and the button's text are checked
        // before the hook returns.
        platform::PumpMessages();
        EXPECT_GE(F().Index(c.stop), 0) << c.model;
        EXPECT_EQ(Text(504), "Scan");
      }
      // The limit of 50 ends the batch even if the stop has no effect, so the count below fails
      // instead of Settle() hanging.
      return n < 50 ? 0 : -212;
    };
    Press(504);
    Settle();
    EXPECT_EQ(n, c.scans) << c.model;
    // The frame goes before the fake, so that calls made while it is torn down still find one.
    frame_.reset();
    testing::RemoveFake();
  }
}

// A choice the model lacks falls back to another button. On 3600, No Stop becomes Stop, and
// parameter 7 gets 2 although the mode is 1; on 610, 618 and 160 the choice returns to Off and the
// parameter is not written.
TEST_F(Dialog, DoubleFeedChoices) {
  struct Case {
    int32_t model;
    int press;
    int mode;
    int checked;
    int param7;  // -1 untouched
  } const cases[] = {{3600, 535, 1, 534, 2}, {3600, 533, 0, 533, 0}, {630, 535, 2, 535, 2}, {630, 534, 1, 534, 1},
                     {610, 535, 0, 533, -1}, {618, 534, 0, 533, -1}, {160, 535, 0, 533, -1}};
  for (const Case& c : cases) {
    prompter_ = &testing::InstallFake();
    F().params[167] = c.model;
    ASSERT_TRUE(Start());
    // Removes what the start may have written, so an entry found afterwards comes from the press.
    F().params.erase(7);
    Press(c.press);
    EXPECT_EQ(State().iDoubleFeedMode, c.mode) << c.model << " " << c.press;
    for (int id = 533; id <= 535; ++id) EXPECT_EQ(D()->IsChecked(id), id == c.checked) << c.model << " " << id;
    EXPECT_EQ(F().params.count(7) ? F().params[7] : -1, c.param7) << c.model;
    frame_.reset();
    testing::RemoveFake();
  }
}

TEST_F(Dialog, ColourChoicesNeedAModelAboveFour) {
  ASSERT_TRUE(Start());
  State().iGuiModel = 3;
  for (int id : {509, 511}) {
    // Beeps add up over both rounds, so each press is measured against the count just before it.
    const int beeps = prompter_->beeps;
    Press(id);
    EXPECT_EQ(prompter_->beeps, beeps + 1);
    EXPECT_EQ(State().iImageType, 4);
    EXPECT_TRUE(D()->IsChecked(510));
    EXPECT_FALSE(D()->IsChecked(id));
  }
  State().iGuiModel = 6;
  Press(511);
  EXPECT_EQ(State().iImageType, 5);
  EXPECT_TRUE(D()->IsChecked(511));
  EXPECT_FALSE(D()->IsChecked(510));
  // The two radio groups do not touch each other.
  const bool off = D()->IsChecked(533), stop = D()->IsChecked(534), noStop = D()->IsChecked(535);
  // A click in the image type group must leave the DoubleFeed buttons as they were, and the press
  // of 534 below checks the other direction.
  Press(508);
  EXPECT_EQ(D()->IsChecked(533), off);
  EXPECT_EQ(D()->IsChecked(534), stop);
  EXPECT_EQ(D()->IsChecked(535), noStop);
  Press(534);
  EXPECT_TRUE(D()->IsChecked(508));
}

// Image type 2 goes through ScanGray and makes no OVXScan call at all, so hooks on ovxScan have no
// part in it.
TEST_F(Dialog, GrayscaleShowsFrontAndRear) {
  ASSERT_TRUE(Start());
  State().iScanBatch = 0;
  Press(508);
  EXPECT_EQ(State().iImageType, 2);
  Press(504);
  Settle();
  EXPECT_EQ(F().Count("ScanGray(7,"), 1);
  EXPECT_EQ(F().Count("OVXScan("), 0);
  EXPECT_EQ(Title(), "MICR Code Line -> G1");
}

class Sorting : public Dialog {};

TEST_F(Sorting, QV840SendsEveryEighthFromTheSeventhToPocketOne) {
  prompter_ = &testing::InstallFake();
  F().params[167] = 840;
  F().product = "QV840";
  ASSERT_TRUE(Start());
  // The model follows from the parameter and product name set before Start(); the sorting below
  // rests on it.
  ASSERT_EQ(State().iGuiModel, 7);
  Press(514);
  EXPECT_EQ(State().iSortOn, 1);
  State().iScanBatch = 1;
  F().params[160] = 1;
  int n = 0;
  F().ovxScan = [&](const char*, const char*, const char*, const char*, char*) { return ++n <= 24 ? 0 : -212; };
  Press(504);
  Settle();
  std::vector<int> pocketOne;
  int doc = 0;
  for (const std::string& c : F().calls)
    if (c.rfind("SetPocket(", 0) == 0) {
      // Each document makes one SetPocket call, so the running count of these calls is the
      // document's number.
      ++doc;
      if (c == "SetPocket(1)") pocketOne.push_back(doc);
    }
  EXPECT_EQ(doc, 24);
  EXPECT_EQ(pocketOne, (std::vector<int>{7, 15, 23}));
}

// Calls the callback without a started application, so the fake is installed and removed here. Ids
// one above a multiple of four go to pocket 1, such as 9 = 2 x 4 + 1; the others, 0 included, go
// to pocket 0. With parameter 32 at 0 no pocket is set.
TEST(SortPocket, EveryFourthDocumentIdToPocketOne) {
  testing::InstallFake();
  F().params[32] = 1;
  F().micrIds = {1, 5, 9, 0, 2, 3, 4};
  for (int i = 0; i < 7; ++i) cbSortPocket(0);
  EXPECT_EQ(F().pockets, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {5, 1}, {9, 1}, {0, 0}, {2, 0}, {3, 0}, {4, 0}}));
  F().params[32] = 0;
  F().micrIds = {1};
  cbSortPocket(0);
  EXPECT_EQ(F().pockets.size(), 7u);
  testing::RemoveFake();
}

TEST_F(Dialog, DeviceCallbacksPostTheirCommands) {
  ASSERT_TRUE(Start());
  State().iScanBatch = 0;
  // The start button while a scan runs: ignored.
  State().lDocsLeft = 5;
  // The count is back at 0 before the queue runs, so a posted command would have scanned. No scan
  // therefore means that the callback itself turned the press down. The count must be cleared
  // before Settle(), which would wait on it forever.
  cbStartButton(0);
  State().lDocsLeft = 0;
  Settle();
  EXPECT_EQ(F().Count("OVXScan("), 0);
  // Idle: it presses Scan.
  cbStartButton(0);
  Settle();
  EXPECT_EQ(F().Count("OVXScan("), 1);
  // The code-line-ready callback scans one document through 536.
  cbMicrReady(0);
  Settle();
  EXPECT_EQ(F().Count("OVXScan("), 2);
  EXPECT_EQ(Text(503), "3");
  // The smart button refreshes the options from the state.
  State().iEndorse = 1;
  // Changing the state alone does not touch the check box; only the posted refresh does.
  EXPECT_FALSE(D()->IsChecked(513));
  cbSmartButton2(0);
  Settle();
  EXPECT_TRUE(D()->IsChecked(513));
}

class ScanLoop : public Dialog {};

// A scan on an empty feeder waits in the device loop for seconds, pumping
// messages: an event and a language press posted meanwhile are handled
// while the wait still runs.
TEST_F(ScanLoop, StaysResponsive) {
  ASSERT_TRUE(Start());
  std::vector<std::string> order;
  QObject receiver;
  F().ovxScan = [&](const char*, const char*, const char*, const char*, char*) {
    order.push_back("wait begins");
    QTimer::singleShot(0, &receiver, [&] { order.push_back("event"); });
    QTimer::singleShot(0, [&] { Press(712); });
    // The wait gives up after 200 passes, so a press that never arrives shows as a missing entry
    // in order.
    for (int i = 0; i < 200 && State().iLanguage != kFrench; ++i) platform::PumpMessages();
    if (State().iLanguage == kFrench) order.push_back("language");
    order.push_back("wait ends");
    return -212;
  };
  Press(504);
  Settle();
  EXPECT_EQ(order, (std::vector<std::string>{"wait begins", "event", "language", "wait ends"}));
  // The status text is looked up after the scan returns, so it comes in the language chosen while
  // the scan was waiting.
  EXPECT_EQ(Title(), "(-212)  S'il vous plaît Charger Plus Documents - Chargeur d'entrée est vide");
  EXPECT_EQ(Text(504), "Numérisation");
}

// A scan started from inside another would raise depth to 2. The twenty passes give the second
// command every chance to do so, yet it must be held back and run once the first has returned.
TEST_F(ScanLoop, AScanPostedDuringAScanWaitsForIt) {
  ASSERT_TRUE(Start());
  int depth = 0, deepest = 0, n = 0;
  F().ovxScan = [&](const char*, const char*, const char*, const char*, char*) {
    ++n;
    deepest = std::max(deepest, ++depth);
    if (n == 1) {
      D()->Post(536);
      for (int i = 0; i < 20; ++i) platform::PumpMessages();
    }
    --depth;
    return 0;
  };
  D()->Post(536);
  Settle();
  EXPECT_EQ(n, 2);
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(Text(503), "3");
}

// The hook never reports an empty feeder, so only the close can end this batch. The third document
// is finished, no fourth begins, and Exit is called once, after the scan has returned.
TEST_F(ScanLoop, ClosingTheFrameDuringABatchEndsAfterTheDocument) {
  ASSERT_TRUE(Start());
  State().iScanBatch = 1;
  F().params[160] = 1;
  int n = 0;
  F().ovxScan = [&](const char*, const char*, const char*, const char*, char*) {
    if (++n == 3) {
      QTimer::singleShot(0, [&] { frame_->close(); });
      platform::PumpMessages();
      EXPECT_EQ(F().Count("Exit"), 0);  // not inside the scan
    }
    return 0;
  };
  Press(504);
  Settle();
  EXPECT_EQ(n, 3);
  EXPECT_EQ(F().Count("Exit"), 1);
  EXPECT_TRUE(State().bApiExited);
  EXPECT_EQ(State().lDocsLeft, 0);
}

TEST_F(Dialog, EjectTitleAndFailureBox) {
  ASSERT_TRUE(Start());
  Press(506);
  EXPECT_EQ(Title(), "Document Ejected -- Waiting to Scan");
  // The value under key -1 is the code the next eject fails with. Success is told in the title,
  // failure in a message box.
  F().params[-1] = -220;
  Press(506);
  ASSERT_EQ(prompter_->boxes.size(), 1u);
  EXPECT_EQ(prompter_->boxes[0].caption, "Error Ejecting Document");
  EXPECT_EQ(prompter_->boxes[0].text, "(-220)  Error Document Jam");
}

TEST_F(Dialog, EndorseOnBatchSetsTheBatchText) {
  struct Case {
    int32_t model;
    int position;
  } const cases[] = {{3600, 200}, {910, 200}, {630, 800}};
  for (const Case& c : cases) {
    prompter_ = &testing::InstallFake();
    F().params[167] = c.model;
    ASSERT_TRUE(Start());
    F().params[160] = 1;
    Press(513);
    // The text reaches the API with its number placeholder unfilled, so the log holds the format
    // itself. Only the position depends on the model.
    EXPECT_GE(F().Index("BatchPrintString(  BATCH%04d," + std::to_string(c.position) + ",0,1,1)"), 0) << c.model;
    EXPECT_EQ(F().params[31], 1);
    EXPECT_EQ(F().params[106], 1);
    frame_.reset();
    testing::RemoveFake();
  }
}

TEST_F(Dialog, QV910OptionsOnlyThere) {
  ASSERT_TRUE(Start());
  Press(546);
  ASSERT_EQ(prompter_->boxes.size(), 1u);
  EXPECT_EQ(prompter_->boxes[0].text, "QV910 Option Only");
  EXPECT_EQ(State().iTrackOptions, 0);
  // A click on a check box ticks it in Qt, so the refusal also has to take the tick back.
  EXPECT_FALSE(D()->IsChecked(546));
}

}  // namespace
}  // namespace vexa::app
