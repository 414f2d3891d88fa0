// A sheet scanner and a first-generation scanner opened in turn in one
// process: each open takes the scanner plugged in then, and scans as it does
// in a process of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/api_init.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "device/sheet/sorvel_params.h"
#include "device/sheet/sorvel_test_support.h"
#include "micr/micr_decode.h"
#include "sim/docgen/document.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using sheet_test::SheetTest;
namespace fs = std::filesystem;

// What one open, scan and close showed, kept so that a run in a shared process can be compared
// with a run on its own. When the open fails, Run returns early and the scan fields keep their
// empty defaults.
struct Session {
  int32_t init = 0;
  int32_t model = 0, family = 0, reported = 0;
  int32_t scan = 0;
  std::string code_line;
  int32_t front_width = 0, front_height = 0;
  std::string back_end;
  int32_t exit = 0;
};

class SorvelReinit : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    NewProcess();
  }
  void TearDown() override {
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    NewProcess();
    sim::qv6::Reset();
    SheetTest::TearDown();
  }
  // Puts the process-wide state back to what a fresh process has. The exit comes first, because
  // the flag it depends on must still tell of an open session.
  void NewProcess() {
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    Fresh();
    ResetIdentification();
    ResetMicrWaveformDecoderForTest();
    GetScannerState().iScannerType.store(-1);
    GetScannerState().iScannerModel.store(kQV610);
    GetScannerState().iCurrentScannerModel.store(-1);
    GetQv6InitState().iInitStatus.store(0);
    GetQv6InitState().iConnectedOnce.store(0);
  }
  // Unplugs the scanner and plugs model in its place, one check in its
  // feeder.
  void Plug(int32_t model) {
    // The whole USB tree goes, so the former scanner cannot be found beside the new one. The
    // library's own state is left alone on purpose: that is what NewProcess clears and what the
    // test carries over.
    fs::remove_all(tmp_.path() + "/usb");
    fs::create_directories(tmp_.path() + "/usb");
    sim::qv6::Reset();
    sim::qv6::FollowPlatformClock();
    sim::qv6::SetModel(0);
    sim::si::Reset();
    sim::si::FollowPlatformClock();
    docgen::DocumentSpec d;
    // The same code line and seed each time give the same check, so differing results come from
    // the scanner's state and not from the document.
    d.codeLine = docgen::ComposeCodeLine("021000021", "4455017", "1001", "1250");
    d.seed = 7;
    if (IsSheetFamily(model)) {
      ASSERT_TRUE(sim::si::WriteUsbTree(tmp_.path() + "/usb", model));
      sim::si::SetDeck({d});
    } else {
      ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", model));
      sim::qv6::SetModel(model);
      sim::qv6::SetDeck({d});
    }
  }
  Session Run(int32_t model) {
    Session s;
    s.init = VEXAInit();
    s.model = CurrentScannerModel();
    s.family = CurrentScannerType();
    s.reported = VEXAGetParam(167);
    if (s.init != 1) return s;
    const bool sheet = IsSheetFamily(model);
    if (sheet) {
      // A window wide enough for a personal check at 200 dpi.
      EXPECT_EQ(SorvelSetParam(14, 2000), 0);
      // SorvelScan waits up to three times this value for a sheet, here 300 ticks.
      funcQV810SetParam(109, 100);  // "Image Wait"
    }
    // The two simulators count in opposite directions: fed sheets go up, documents left in the
    // first-generation feeder go down.
    const size_t sheets_before = sim::si::FedDocuments().size();
    const size_t qv6_before = sim::qv6::FeederCount();
    // Room for the record header and 2000 by 2800 colour pixels, 16800000 bytes, plus spare bytes.
    std::vector<uint8_t> front(8 + 2000 * 2800 * 3 + 64008), rear(front.size());
    auto* f = reinterpret_cast<ImageRecord*>(front.data());
    auto* r = reinterpret_cast<ImageRecord*>(rear.data());
    char line[VEXA_CODE_LINE_SIZE] = {};
    int32_t fs = 0, rs = 0, length = 0;
    s.scan = VEXAScanMemoryGray(7, f, &fs, r, &rs, line, &length, sheet ? 0 : 3);
    s.code_line = line;
    s.front_width = f->width;
    s.front_height = f->height;
    if (sim::si::FedDocuments().size() > sheets_before) s.back_end = "sheet";
    else if (sim::qv6::FeederCount() < qv6_before) s.back_end = "first generation";
    s.exit = VEXAExit();
    return s;
  }
  Session Alone(int32_t model) {
    NewProcess();
    Plug(model);
    return Run(model);
  }
  // Compares results and sizes, not pixels.
  static void ExpectSame(const Session& got, const Session& want) {
    EXPECT_EQ(got.init, want.init);
    EXPECT_EQ(got.model, want.model);
    EXPECT_EQ(got.family, want.family);
    EXPECT_EQ(got.reported, want.reported);
    EXPECT_EQ(got.scan, want.scan);
    EXPECT_EQ(got.code_line, want.code_line);
    EXPECT_EQ(got.front_width, want.front_width);
    EXPECT_EQ(got.front_height, want.front_height);
    EXPECT_EQ(got.back_end, want.back_end);
    EXPECT_EQ(got.exit, want.exit);
  }
};

TEST_F(SorvelReinit, SheetAndFirstGenerationScannersInTurn) {
  const struct {
    int32_t first, second;
    const char* second_back_end;
  } rows[] = {
      {kQV630, kLT150, "sheet"},
      {kLT150, kQV630, "first generation"},
      {kQV630, kLT160, "sheet"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + " then " + std::to_string(row.second));
    // Both baselines are taken before the shared run, since Alone resets the state that run has to
    // carry over.
    const Session alone_first = Alone(row.first);
    const Session alone_second = Alone(row.second);
    ASSERT_EQ(alone_first.init, 1);
    ASSERT_EQ(alone_second.init, 1);
    EXPECT_GE(alone_second.scan, 0);
    // Checks the baseline itself. Without it, two runs that both used the wrong scanner would
    // agree and pass.
    EXPECT_EQ(alone_second.back_end, row.second_back_end);

    NewProcess();
    Plug(row.first);
    {
      SCOPED_TRACE("first open");
      ExpectSame(Run(row.first), alone_first);
    }
    // No NewProcess here: whatever the first open left behind must not affect the second.
    Plug(row.second);
    {
      SCOPED_TRACE("second open");
      ExpectSame(Run(row.second), alone_second);
    }
    // Going back shows that the second scanner leaves nothing behind either.
    Plug(row.first);
    {
      SCOPED_TRACE("back to the first");
      ExpectSame(Run(row.first), alone_first);
    }
  }
}

}  // namespace
}  // namespace vexa
