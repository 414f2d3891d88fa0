/*
 * Tests the binding against simulated libraries: loading and releasing, failed loads, the log line
 * of each forwarder, and the passing of arguments and results. CallAll and kLogLines work as a
 * pair, one giving the calls and the other the expected lines in the same order. The remaining
 * checks compare the forwarders' results with what the simulation recorded.
 */
#include "device/sheet/zqn_dll.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "device/sheet/sorvel_test_support.h"

namespace vexa {
namespace {

using sheet_test::SheetTest;
using sheet_test::SimLibrary;

class ZqnDll : public SheetTest {};

bool Resident(const std::string& path) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
  // load it. A handle obtained this way still adds a reference, which has to be closed again or
  // the library would stay resident and spoil later checks.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  ::dlclose(h);
  return true;
}

// Calls every forwarder once with recognisable arguments.
void CallAll() {
  // The calls follow the index order of the entry point list, because the log test compares line i
  // with kLogLines[i].
  char text[100] = {};
  int16_t value = 0;
  uint8_t buffer[16] = {};
  ZQNDeviceInit(nullptr, nullptr);
  ZQNDeviceClose(1);
  ZQNVersion(1, 2, 3);
  ZQNDeviceInfo(1, 2, 3, 4);
  ZQNDeviceSN(1, text, 20);
  ZQNDeviceStatus(1);
  ZQNLastResultGet();
  ZQNLastResultMsg(1, 2);
  ZQNCalibrate(1);
  ZQNCalibrationCheck(1);
  ZQNConfigDirGet(1, 2, 3);
  ZQNLogFNameGet(1, 2, 3);
  ZQNParameterSet(9, 1500);
  ZQNParameterGet(9, &value);
  ZQNImgFree(1);
  ZQNImgScan(1, 200, 200, 1);
  ZQNImgSave(1, 2, 3, 4, 5);
  ZQNImgSaveFR(1, 2, 3, 4, 5, 6);
  ZQNImgGet(1, 1, 8, 4, buffer, sizeof buffer);
  ZQNImgGetFR(1, 2, 3, 4, 5, 6, 7);
  ZQNImgBright(1, 2);
  ZQNImgContr(1, 2);
  ZQNClean(1);
  ZQNMultiPageInit(1, 2, 3, 4);
  ZQNMultiPageAdd(1, 2);
  ZQNMultiPageClose(1);
  ZQNPagNumTot(1);
  ZQNPagNumCur(1, 2);
  ZQNIsPageBlank(1, 2, 3, 4);
  ZQNMoveScannerLines(1, 0, 2200, 200);
  ZQNOCRZoneInit(1);
  ZQNOCRRotateDoc(1, 2);
  ZQNOCRMICRAdd(1, 33, 1);
  ZQNOCRZoneAdd(1, 2, 3, 4, 5, 6, 7, 8, 9);
  ZQNOCRZoneCdl(1, 2, text, 100);
  ZQNOCRZoneCnf(1, 2, 3, 4);
}

// These are prefixes, not whole lines. The entries that end in a space are followed by a result,
// which differs between the bound and the unbound run.
const std::vector<std::string> kLogLines = {
    "ZQNDeviceInit  Path ()  SN ()  hDevice ",
    "ZQNDeviceClose", "ZQNVersion", "ZQNDevice", "ZQNDeviceSN", "ZQNDeviceStatus ", "ZQNLastResultGet",
    "ZQNLastResultMsg", "ZQNCalibrate", "ZQNCalibrationCheck ", "ZQNConfigDirGet", "ZQNLogFNameGet",
    "ZQNParameterSet", "ZQNParameterGet", "ZQNImgFree", "ZQNImgScan", "ZQNImgSave", "ZQNImgSaveFR", "ZQNImgGet",
    "ZQNImgGetFR", "ZQNImgBright", "ZQNImgContr", "ZQNClean", "ZQNMultiPageInit", "ZQNMultiPageAdd",
    "ZQNMultiPage", "ZQNPageNumTot", "ZQNPageNumCur", "ZQNIsPageBlank", "ZQNMoveScannerLines", "ZQNOCRZoneInit",
    "ZQNOCRRotateDoc", "ZQNOCRMICRAdd", "ZQNOCRZoneAdd", "ZQNOCRZoneCdl", "ZQNOCRZone",
};

// The stamped line's text: after "%8d -- ".
std::string Text(const std::string& line) {
  auto at = line.find(" -- ");
  // 4 is the length of the separator; a line without one is returned whole.
  return at == std::string::npos ? line : line.substr(at + 4);
}

TEST_F(ZqnDll, LoadsOnceAndReleases) {
  ASSERT_EQ(funcLoadLT165MDLL(165, nullptr), 1);
  EXPECT_TRUE(LT165MDllLoaded());
  EXPECT_EQ(funcLoadLT165MDLL(165, nullptr), 1);
  EXPECT_EQ(sim::zqn::LoadCount(), 1);
  EXPECT_TRUE(Resident(SimLibrary(166)));
  // 3 lacks bit 4, so the call reports success and the library stays loaded.
  EXPECT_EQ(funcUnLoadLT165MDLL(3), 1);
  EXPECT_TRUE(LT165MDllLoaded());
  EXPECT_EQ(funcUnLoadLT165MDLL(7), 1);
  EXPECT_FALSE(LT165MDllLoaded());
  EXPECT_FALSE(Resident(SimLibrary(166)));
  // Releasing again with nothing loaded also answers 1.
  EXPECT_EQ(funcUnLoadLT165MDLL(7), 1);
}

TEST_F(ZqnDll, FailedLoadsLeaveNothingBound) {
  const struct {
    const char* what;
    std::string folder;
    bool broken;
    int32_t want;
  } cases[] = {
      {"missing", "", false, -645},
      {"not a library", "", true, -5},
      {"without the last entry point", VEXA_TEST_SHEET_NO_ZONE_CNF_DIR, false, -645},
  };
  for (const auto& c : cases) {
    // An empty folder means the simulated set is used, with library 166 either absent or broken;
    // otherwise the search is pointed at the named folder.
    if (c.folder.empty()) UseLibraries({}, c.broken ? std::vector<int32_t>{166} : std::vector<int32_t>{});
    else ::setenv("VEXA_DEVICE_PATH", c.folder.c_str(), 1);
    EXPECT_EQ(funcLoadLT165MDLL(165, nullptr), c.want) << c.what;
    EXPECT_FALSE(LT165MDllLoaded()) << c.what;
    EXPECT_EQ(ZQNDeviceStatus(1), 0) << c.what;
    EXPECT_EQ(ZQNLastResultGet(), kZqnUnbound) << c.what;
    EXPECT_EQ(ZQNCalibrate(1), kZqnUnbound) << c.what;
  }
  // The library that lacked an entry point had been loaded before the gap was found, so it must
  // have been freed again.
  EXPECT_FALSE(Resident(std::string(VEXA_TEST_SHEET_NO_ZONE_CNF_DIR) + "/libzqn.so"));
}

// Every forwarder writes its line with the log level at 0, bound or not.
TEST_F(ZqnDll, EveryForwarderLogsAtLevelZero) {
  for (bool bound : {false, true}) {
    if (bound) {
      ASSERT_EQ(funcLoadLT165MDLL(165, nullptr), 1);
    }
    // The capture starts after the load, which writes log lines of its own that would upset the
    // count.
    testing_support::SinkCapture sink;
    SetLogLevel(0);
    CallAll();
    SetLogLevel(2);
    std::vector<std::string> lines;
    for (const std::string& l : sink.Lines()) lines.push_back(Text(l));
    ASSERT_EQ(lines.size(), kLogLines.size()) << bound;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(kLogLines[i], 0), 0u) << lines[i];
  }
  // The two passes make 72 calls, but the library sees only the 36 of the bound one: unbound
  // forwarders never reach it.
  EXPECT_EQ(sim::zqn::CallLog().size(), kLogLines.size());
}

TEST_F(ZqnDll, ForwardersPassArgumentsAndResults) {
  sim::si::SetModel(166);
  ASSERT_EQ(funcLoadLT165MDLL(165, nullptr), 1);
  testing_support::SinkCapture sink;
  const int32_t h = ZQNDeviceInit(nullptr, nullptr);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(sink.Contains("ZQNDeviceInit  Path ()  SN ()  hDevice " + std::to_string(h)));
  EXPECT_EQ(ZQNDeviceStatus(h), 0x10001);
  // 0x10001 is 65536 + 1, so the line shows 65537 in decimal and 10001 in hex.
  EXPECT_TRUE(sink.Contains("ZQNDeviceStatus 65537 (10001)"));
  EXPECT_EQ(ZQNParameterSet(9, 1234), 0);
  int16_t v = 0;
  EXPECT_EQ(ZQNParameterGet(9, &v), 0);
  EXPECT_EQ(v, 1234);
  EXPECT_EQ(ZQNParameterSet(77, 1), -3);
  char sn[20];
  // The result is the length of the text, 10 characters, without its terminator.
  EXPECT_EQ(ZQNDeviceSN(h, sn, 20), 10);
  EXPECT_STREQ(sn, "ZQN0001650");
  sim::zqn::FailCall("ZQNOCRZoneCnf", -22, 1);
  EXPECT_EQ(ZQNOCRZoneCnf(1, 2, 3, 4), -22);
  // The recorded line shows the four arguments in order and then the result, so swapped arguments
  // would be noticed.
  EXPECT_EQ(sim::zqn::CallLines().back(), "ZQNOCRZoneCnf|166|1|2|3|4|-22");
}

}  // namespace
}  // namespace vexa
