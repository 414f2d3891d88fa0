/*
 * Runs the program's start, its scanner defaults and its main window against a fake scanner API,
 * then checks the calls, parameters and message boxes that result. A test first sets what the fake
 * will answer through F(), then calls Start() or SetupScannerDefaults(), and reads back F(),
 * State() and prompter_. Tests that start the program several times install a new fake for each
 * case. They drop frame_ before removing that fake, so the frame closes against the API it was
 * started with.
 */
#include "app/frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/main_dialog.h"
#include "app/testing/fake_api.h"
#include "app/texts.h"
#include "platform/dialogs.h"

namespace vexa::app {
namespace {

using testing::F;
using testing::FakeApiTest;

class StartUp : public FakeApiTest {};

// Each call is found after the one before it.
void ExpectInOrder(const std::vector<std::string>& expected) {
  // With -1 the first search begins at index 0. Later searches begin one past the last match, so
  // an expected name given twice, such as AllocateBuffer, needs two separate calls, while other
  // calls may stand in between.
  int last = -1;
  for (const std::string& call : expected) {
    int at = -1;
    for (size_t i = last + 1; i < F().calls.size(); ++i)
      if (F().calls[i] == call) {
        at = static_cast<int>(i);
        break;
      }
    EXPECT_GE(at, 0) << call << " missing after call " << last;
    // A missing call leaves the position where it was, so the remaining names are still searched
    // from the last one found and one gap does not make them all fail.
    if (at >= 0) last = at;
  }
}

TEST_F(StartUp, StartsTheApiInOrder) {
  ASSERT_TRUE(Start());
  ExpectInOrder({"AllocateBuffer", "AllocateBuffer", "SetParam(201,0)", "SetParam(165,2)",
                 "SetParamString(135,NOINI)", "SetParamString(158,610)", "Init", "SetParam(31,0)", "SetParam(32,0)",
                 "SetParam(160,1)", "GetScannerInfo", "SetParam(157,1)", "SetParam(212,15)",
                 "SetParam(146,10492612)", "SetParam(147,450)", "SetParam(148,750)", "SetParam(149,150)",
                 "SetParam(150,200)", "SetParam(151,1200)", "SetParam(152,5)", "SetParam(153,60)",
                 "SetParam(154,20)", "SetParam(155,24)", "SetParam(156,3)", "StartImageWindow(1)",
                 "StartImageWindow(2)"});
  // ExpectInOrder accepts additional calls, so a second Init or an early Exit would show only in
  // these counts.
  EXPECT_EQ(F().Count("Init"), 1);
  EXPECT_EQ(F().Count("Exit"), 0);
  EXPECT_TRUE(prompter_->boxes.empty());
  EXPECT_EQ(State().iScanBatch, 1);
  EXPECT_STREQ(frame_->mainDialog()->TemplateName(), "KELVANE2MAIN");
  EXPECT_EQ(frame_->mainDialog()->Item(545), nullptr);
}

TEST_F(StartUp, RetriesWithTheLocalFirmwareOnYes) {
  // The first Init fails with -125 and the second succeeds. Yes to the one question is what leads
  // from the first to the second.
  F().initResults = {-125, 0};
  prompter_->answers = {platform::kIdYes};
  ASSERT_TRUE(Start());
  char folder[4096];
  ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
  // The expected firmware path is built from the working directory at run time, so the test holds
  // wherever it is started. SetParamString must fall between the two Init calls.
  ExpectInOrder({"Init", "SetParamString(138," + std::string(folder) + "/QV620Firmware.bin)", "Init"});
  ASSERT_EQ(prompter_->boxes.size(), 1u);
  EXPECT_EQ(prompter_->boxes[0].kind, platform::kMbYesNo | platform::kMbIconQuestion);
  EXPECT_EQ(prompter_->boxes[0].caption, "Quit Kelvane?\tQuitter la KELVANE?\tDejar Kelvane?\tSair do kelvane?");
}

TEST_F(StartUp, NoEndsWithOneBoxAndOneExit) {
  F().initResults = {-125};
  prompter_->answers = {platform::kIdNo};
  EXPECT_FALSE(Start());
  // Box 0 is the question answered with No, box 1 the final message with the caption START.
  ASSERT_EQ(prompter_->boxes.size(), 2u);
  EXPECT_EQ(prompter_->boxes[1].caption, "START");
  EXPECT_FALSE(prompter_->boxes[1].owned);
  // rfind with position 0 tests only whether the text starts with this string, so what follows the
  // first two languages is left open.
  EXPECT_EQ(prompter_->boxes[1].text.rfind("VEXAInit => -125.  Is the scanner on and connected?\n"
                                            "VEXAInit => -125.  Est-Scanner et connecté?\n",
                                            0),
            0u);
  EXPECT_EQ(F().Count("Init"), 1);
  EXPECT_EQ(F().Count("Exit"), 1);
  EXPECT_EQ(F().Count("StartImageWindow"), 0);
}

TEST_F(StartUp, FailedBufferShowsTheMemoryBoxWithoutInit) {
  // The second allocation fails after the first has succeeded. That is the case in which one
  // buffer must be released, its pointer in State() cleared, and Init not reached.
  F().allocFailAt = 2;
  EXPECT_FALSE(Start());
  ASSERT_EQ(prompter_->boxes.size(), 1u);
  EXPECT_EQ(prompter_->boxes[0].text.rfind("Memory Allocation Error\n", 0), 0u);
  EXPECT_EQ(F().Count("Init"), 0);
  EXPECT_EQ(F().Count("FreeBuffer"), 1);  // the first buffer is given back
  EXPECT_EQ(State().ImageBuffer1, nullptr);
}

// Where a model's own calls belong depends on the model: for 3600 they come after SetParam(156,3)
// but before the first image window, for 910 after both windows are started.
TEST_F(StartUp, ModelSettingsComeLast) {
  struct Case {
    int32_t model;
    int32_t uv;
    const char* lastBefore;   // the call that must come before
    const char* last;         // the model's calls
    const char* last2;
    const char* dialog;
  } const cases[] = {
      {3600, 0, "SetParam(156,3)", "SetCallBack(0x20000000,fn)", "SetParam(218,6)", "KELVANE2MAIN"},
      {910, 1, "StartImageWindow(2)", "SetParam(319,3)", "SetCallBack(0x2,fn)", "KELVANE2MAINUV"},
  };
  for (const Case& c : cases) {
    // Every case needs an empty call list, since Index looks through all recorded calls.
    // InstallFake returns the new fake's prompter, so prompter_ must be pointed at it again.
    prompter_ = &testing::InstallFake();
    F().params[167] = c.model;
    F().params[230] = c.uv;
    ASSERT_TRUE(Start());
    const int before = F().Index(c.lastBefore);
    // Checked first because a negative index for a missing call would let the comparison below
    // pass without proving any order.
    EXPECT_GE(before, 0);
    EXPECT_GT(F().Index(c.last), before) << c.model;
    EXPECT_GT(F().Index(c.last2), F().Index(c.last)) << c.model;
    if (c.model == 3600) {
      EXPECT_LT(F().Index(c.last2), F().Index("StartImageWindow(1)"));
    }
    EXPECT_STREQ(frame_->mainDialog()->TemplateName(), c.dialog);
    // Control 545 belongs to the UV dialog only: it must exist for the 910 case with uv 1 and be
    // absent for the 3600 case with uv 0.
    EXPECT_EQ(frame_->mainDialog()->Item(545) != nullptr, c.uv != 0);
    frame_.reset();
    testing::RemoveFake();
  }
}

class Defaults : public FakeApiTest {};

// The index depends on the product text together with the numbers: "PK 15" gives 8 with type and
// model 15 but 12 with 910, and "QV630" gives 11 with 3600. Near misses stand beside the matches,
// as "PK15" gives 0 and so does "xLT160". In the last two rows "QV630" starts at offset 19, which
// gives 0, and at offset 18, which gives 6.
TEST_F(Defaults, ModelIndexByTable) {
  struct Case {
    const char* product;
    int32_t scannerType;
    int32_t model;
    int index;
  } const cases[] = {
      {"Scanner Qv630", 630, 630, 6},  {"PK 15", 15, 15, 8},     {"PK15", 15, 15, 0},
      {"LT160", 160, 160, 10},         {"xLT160", 160, 160, 0},  {"LT150 sheet", 150, 150, 10},
      {"QV610", 724, 610, 4},          {"Scanner QV610", 610, 610, 3}, {"vv615", 615, 615, 3},
      {"Q620", 620, 620, 5},           {"kk 15", 15, 15, 8},     {"QV840 Sorter", 840, 840, 7},
      {"QV640", 640, 640, 9},          {"V1300", 610, 610, 0},   {"xV1350", 610, 610, 1},
      {"QV811", 610, 610, 2},          {"QV710", 610, 610, 2},   {"QV630", 3600, 3600, 11},
      {"PK 15", 910, 910, 12},         {"", 610, 610, 0},        {"Q", 610, 610, 0},
      {"QV6", 610, 610, 0},            {"PK 1", 15, 15, 0},      {"LT16", 160, 160, 0},
      // A match past position 19 is not seen.
      {"1234567890123456789QV630", 630, 630, 0},
      {"123456789012345678QV630", 630, 630, 6},
  };
  for (const Case& c : cases) {
    F().product = c.product;
    F().scannerType = c.scannerType;
    F().params[167] = c.model;
    EXPECT_EQ(SetupScannerDefaults(), c.index) << c.product;
    // Later code reads the index from State(), so it must agree with the returned value.
    EXPECT_EQ(State().iGuiModel, c.index) << c.product;
  }
}

TEST_F(Defaults, DoubleFeedAndImageWaitByModel) {
  struct Case {
    int32_t model;
    int32_t doubleFeed;
    int32_t imageWait;
  } const cases[] = {{610, 0, 4000}, {618, 0, 4000}, {15, 0, 4000}, {150, 0, 4000},
                     {160, 0, 4000}, {630, 2, 500},  {3600, 2, 500}, {910, 2, 500}};
  // All cases share one fake, so each call must overwrite what the one before it left. From model
  // 160 to 630, for example, parameter 7 goes from 0 to 2 and parameter 109 from 4000 to 500.
  for (const Case& c : cases) {
    F().params[167] = c.model;
    SetupScannerDefaults();
    EXPECT_EQ(State().iDoubleFeedMode, c.doubleFeed) << c.model;
    EXPECT_EQ(F().params[7], c.doubleFeed) << c.model;
    EXPECT_EQ(F().params[109], c.imageWait) << c.model;
    EXPECT_EQ(F().params[108], 64);
  }
}

TEST_F(Defaults, RefusalsShowTheirCaptionsInTheLanguage) {
  F().setResults[2] = -102;
  F().setResults[6] = -102;
  F().setResults[11] = -102;
  F().setResults[12] = -102;
  F().infoResult = -125;
  State().iLanguage = kFrench;
  SetupScannerDefaults();
  // Five prepared failures give five boxes, so one refusal does not stop the remaining settings.
  // The scanner information box comes first although its failure is set last above: the order is
  // that of the calls.
  ASSERT_EQ(prompter_->boxes.size(), 5u);
  EXPECT_EQ(prompter_->boxes[0].caption, "Impossible Obtenez Infos scanner");
  EXPECT_EQ(prompter_->boxes[0].text, "(-125)  Erreur Scanner Ne Pas Répondre");
  EXPECT_EQ(prompter_->boxes[1].caption, "Erreur: Réglage du type de MICR");
  EXPECT_EQ(prompter_->boxes[2].caption, "Erreur Réglage DPI 200x200");
  EXPECT_EQ(prompter_->boxes[3].caption, "Erreur: Seuil de l'avant");
  EXPECT_EQ(prompter_->boxes[4].caption, "Erreur: Seuil arrière");
  EXPECT_EQ(prompter_->boxes[1].text, "(-102)  Erreur Mauvais paramètre");
}

class FrameWindow : public FakeApiTest {};

TEST_F(FrameWindow, PanesAndPanelFillTheClient) {
  ASSERT_TRUE(Start());
  frame_->resize(800, 601 + frame_->menuBar()->sizeHint().height());
  // The first resize only estimates the menu bar's height from its size hint. The second adds the
  // difference between the wanted and the real client size, and processEvents lets the layout
  // settle before each reading.
  QApplication::processEvents();
  // Whatever the menu bar takes, the client's size decides.
  const QSize client = frame_->client()->size();
  frame_->resize(frame_->width() + 800 - client.width(), frame_->height() + 601 - client.height());
  QApplication::processEvents();
  ASSERT_EQ(frame_->client()->size(), QSize(800, 601));
  // The panel takes 120 of the 800 columns, which leaves 680 for the panes. The height is odd on
  // purpose: 601 / 2 gives 300 for each pane, the last row stays free, and the panel still covers
  // all 601.
  EXPECT_EQ(frame_->pane(1)->geometry(), QRect(120, 0, 680, 300));
  EXPECT_EQ(frame_->pane(2)->geometry(), QRect(120, 300, 680, 300));
  EXPECT_EQ(frame_->panel()->geometry(), QRect(0, 0, 120, 601));
}

TEST_F(FrameWindow, MenusHoldTheirIdsInOrder) {
  ASSERT_TRUE(Start());
  std::vector<std::vector<int>> menus;
  std::vector<QString> titles;
  for (QAction* top : frame_->menuBar()->actions()) {
    titles.push_back(top->text());
    std::vector<int> ids;
    // A separator is recorded as 0, so the expected lists below fix the places of the separators
    // as well as the ids.
    for (QAction* a : top->menu()->actions()) ids.push_back(a->isSeparator() ? 0 : a->data().toInt());
    menus.push_back(ids);
  }
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(titles[0], QString::fromUtf8("&Help--Aide--Ayuda--Ajuda"));
  EXPECT_EQ(titles[1], QString::fromUtf8("&MICR"));
  EXPECT_EQ(menus[0], (std::vector<int>{600, 0, 540, 0, 601, 0, 576, 0, 542, 0, 543}));
  EXPECT_EQ(menus[1], (std::vector<int>{607, 0, 608}));
}

TEST_F(FrameWindow, MicrFontAndAutoScanMicrCommands) {
  ASSERT_TRUE(Start());
  // 608 goes first so that the 1 written by 607 is seen as a change from 0.
  frame_->MenuCommand(608);
  EXPECT_EQ(F().params[2], 0);
  frame_->MenuCommand(607);
  EXPECT_EQ(F().params[2], 1);
  for (int model = 0; model <= 12; ++model) {
    F().callbacks.clear();
    prompter_->boxes.clear();
    // The menu command must look at the model when it is chosen, so changing State() after the
    // start is enough to go through all thirteen. Models 5 to 10 register the callback without a
    // box; the others show one box.
    State().iGuiModel = model;
    frame_->MenuCommand(540);
    const bool offered = model >= 5 && model <= 10;
    EXPECT_EQ(F().callbacks.count(0x100000) == 1, offered) << model;
    EXPECT_EQ(prompter_->boxes.size(), offered ? 0u : 1u) << model;
    if (!offered) {
      EXPECT_EQ(prompter_->boxes[0].text, "Scanner Does Not Support Callbacks");
    }
  }
}

TEST_F(FrameWindow, SystemLanguageChoosesTheTexts) {
  const char* saved = std::getenv("LC_ALL");
  // The value is copied because setenv below may invalidate the pointer that getenv returned.
  const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* locale;
    // German stands for a language without texts and falls back to English. The entries without
    // ".UTF-8" show that the encoding part is optional.
    int language;
  } const cases[] = {{"de_DE.UTF-8", kEnglish}, {"fr_FR.UTF-8", kFrench}, {"es_ES", kSpanish},
                     {"pt_BR.UTF-8", kPortuguese}, {"pt_PT", kPortuguese}};
  for (const Case& c : cases) {
    prompter_ = &testing::InstallFake();
    setenv("LC_ALL", c.locale, 1);
    ASSERT_TRUE(Start());
    EXPECT_EQ(State().iLanguage, c.language) << c.locale;
    frame_.reset();
    testing::RemoveFake();
  }
  if (keep) setenv("LC_ALL", keep->c_str(), 1);
  else unsetenv("LC_ALL");
}

TEST_F(FrameWindow, ClosingTheFrameExitsTheApiOnce) {
  ASSERT_TRUE(Start());
  frame_->close();
  // The second close and the destruction below must add no further calls. Count with the bare name
  // covers both windows, hence 2 at the end.
  frame_->close();
  EXPECT_EQ(F().Count("Exit"), 1);
  EXPECT_EQ(F().Count("CloseImageWindow(1)"), 1);
  EXPECT_EQ(F().Count("CloseImageWindow(2)"), 1);
  frame_.reset();
  EXPECT_EQ(F().Count("CloseImageWindow"), 2);
}

}  // namespace
}  // namespace vexa::app
