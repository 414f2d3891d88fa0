/*
 * Checks the information, serial-number, print and firmware calls against two kinds of scanner: a
 * simulated first-generation one opened through VEXAInit, and a pretended one whose family, model
 * and initialised flag are written straight into the shared state. All of that state is
 * process-wide, so the fixture resets it before and after each test. Many tests run a table of
 * cases and check the return code together with the outputs or parameters the call should change
 * or leave alone.
 */
#include "api/scanner_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "api/api_init.h"
#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6dll.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using testing_env::EnvGuard;
using testing_support::ParamStateReset;
using testing_support::SinkCapture;
using testing_support::TempDirEnv;

class ScannerInfo : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override {
    // Runs before the simulator is reset, so the API closes against the device it opened.
    // Pretended scanners set the same flag and pass through here too.
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    sim::qv6::Reset();
    platform::SetClockSpeed(1);
    Fresh();
  }
  // The inner braces end the ParamStateReset at once, so its work is done before the steps that
  // follow. String 135 is stored last because an earlier parameter reset could undo it.
  void Fresh() {
    { ParamStateReset reset; }
    internal::ResetApiInit();
    ResetIdentification();
    GetQv6InitState().iConnectedOnce.store(0);
    sim::qv6::Reset();
    sim::qv6::FollowPlatformClock();
    funcQV810SetString(135, "NOINI");
  }
  // Opens a simulated first-generation scanner through VEXAInit.
  void OpenFirstGeneration(int32_t model, const std::string& serial) {
    // The USB tree, model and serial must be in place before VEXAInit, which looks for the
    // scanner.
    usb_ = std::make_unique<EnvGuard>("VEXA_USB_ROOT", tmp_.path() + "/usb");
    ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", model));
    sim::qv6::SetModel(model);
    sim::qv6::SetSerialNumber(serial);
    platform::SetClockSpeed(100);
    // A failed ASSERT leaves this helper but not the test that called it, so the test's later
    // checks still run.
    ASSERT_EQ(VEXAInit(), 1);
  }
  // Pretends an initialised API on a family with no device behind it.
  static void Pretend(int32_t family, int32_t model) {
    SetCurrentScannerType(family);
    SetCurrentScannerModel(model);
    // VEXAGetScannerSerialNumber reads this copy of the model, not the one behind
    // SetCurrentScannerModel, so both are written.
    GetScannerState().iCurrentScannerModel.store(model);
    GetScannerState().iApiInitialized.store(1);
  }
  TempDirEnv tmp_;
  // Outlives TearDown, so VEXAExit still runs with the USB root in place. Being declared after
  // tmp_, it is destroyed first. It stays empty in tests that only pretend a scanner.
  std::unique_ptr<EnvGuard> usb_;
};

TEST_F(ScannerInfo, InfoByFamily) {
  const struct {
    int32_t family;
    int32_t want;
    const char* vendor;
    const char* product;
  } cases[] = {
      {150, 150, "Orvanta", "LT150"},
      {160, 160, "Orvanta", "LT160"},
      {166, 166, "OVX Corporation", "LT165M"},
      {710, -1, "", ""},
  };
  for (const auto& c : cases) {
    Pretend(c.family, c.family);
    // 0x107 does not fit a byte: family 710 must report its low byte, 7. The other rows expect 0,
    // which shows that they ignore both parameters.
    funcQV810SetParam(103, 0x107);
    funcQV810SetParam(102, 3);
    uint8_t adapter = 9, target = 9;
    // The "x" must be gone afterwards, which proves that empty texts are really written.
    char vendor[VEXA_SCANNER_TEXT_SIZE] = "x", product[VEXA_SCANNER_TEXT_SIZE] = "x";
    char release[VEXA_SCANNER_TEXT_SIZE] = "x";
    EXPECT_EQ(VEXAGetScannerInfo(&adapter, &target, vendor, product, release, 0), c.want) << c.family;
    EXPECT_STREQ(vendor, c.vendor);
    EXPECT_STREQ(product, c.product);
    EXPECT_STREQ(release, "");
    EXPECT_EQ(adapter, c.family == 710 ? 7 : 0);
    EXPECT_EQ(target, c.family == 710 ? 3 : 0);
  }
  // No family: -125 and the outputs stay as they were.
  Pretend(-125, 610);
  uint8_t adapter = 9, target = 9;
  char vendor[VEXA_SCANNER_TEXT_SIZE] = "keep";
  // Null product and release pointers are accepted as well.
  EXPECT_EQ(VEXAGetScannerInfo(&adapter, &target, vendor, nullptr, nullptr, 0), -125);
  EXPECT_EQ(adapter, 9);
  EXPECT_STREQ(vendor, "keep");
  EXPECT_EQ(funcGetSCSIInfo(0, 0), -125);
}

TEST_F(ScannerInfo, FirstGenerationInfoSerialAndRunInfo) {
  OpenFirstGeneration(610, "SER-610");
  uint8_t adapter = 9, target = 9;
  char vendor[VEXA_SCANNER_TEXT_SIZE], product[VEXA_SCANNER_TEXT_SIZE], release[VEXA_SCANNER_TEXT_SIZE];
  // The result is the family code, put in place of the device query's own non-negative status.
  EXPECT_EQ(VEXAGetScannerInfo(&adapter, &target, vendor, product, release, 0), 610);
  EXPECT_STREQ(vendor, "PLM SpA ");
  EXPECT_STREQ(product, "Scanner QV610");
  EXPECT_STREQ(release, "1.07");
  EXPECT_EQ(funcGetSCSIInfo(0, 0), 610);

  ScannerType();
  char serial[VEXA_SERIAL_SIZE];
  int32_t documents = -1, run_time = -1;
  EXPECT_EQ(VEXAGetScannerSerialNumber(serial, &documents, &run_time), 610);
  EXPECT_STREQ(serial, "SER-610");
  EXPECT_EQ(documents, 1000);
  EXPECT_EQ(run_time, 3600);

  documents = run_time = -1;
  // The run time comes first here, while VEXAGetScannerSerialNumber takes the document count
  // first. The differing values 1000 and 3600 would show a swap.
  EXPECT_EQ(funcQV810GetScannerRunInfo(&run_time, &documents), 0);
  EXPECT_EQ(documents, 1000);
  EXPECT_EQ(run_time, 3600);
}

TEST_F(ScannerInfo, SerialNumberByModel) {
  const struct {
    int32_t family, model, want;
    const char* serial;
  } cases[] = {
      // No sheet library is loaded: the SI family finds no serial, the
      // LT165M's query answers the unbound library's code.
      {150, 150, -126, "NO OVX SN"}, {166, 166, -9, ""}, {910, 910, -102, ""}, {610, 3600, -605, ""},
      {610, 615, -605, ""}};
  for (const auto& c : cases) {
    Pretend(c.family, c.model);
    // Old values in all three outputs show that they are cleared even when the query fails. Models
    // 3600 and 615 run under family 610 and still get -605, because the choice goes by model.
    char serial[VEXA_SERIAL_SIZE] = "old";
    int32_t documents = 5, run_time = 5;
    EXPECT_EQ(VEXAGetScannerSerialNumber(serial, &documents, &run_time), c.want) << c.model;
    EXPECT_STREQ(serial, c.serial);
    EXPECT_EQ(documents, 0);
    EXPECT_EQ(run_time, 0);
  }
}

TEST_F(ScannerInfo, RunInfoZeroOnSheetScanners) {
  Pretend(150, 150);
  // The call overwrites the shared model with parameter 167, so Pretend alone would not settle
  // which branch it takes.
  funcQV810SetParam(167, 150);
  int32_t documents = 5, run_time = 5;
  EXPECT_EQ(funcQV810GetScannerRunInfo(&run_time, &documents), 0);
  EXPECT_EQ(documents, 0);
  EXPECT_EQ(run_time, 0);
}

TEST_F(ScannerInfo, PrintNeedsAnInitialisedApi) {
  SetCurrentScannerType(610);
  // Kind 34 with a long text would set this to 0 if the initialisation check came any later.
  funcQV810SetParam(33, 1);
  EXPECT_EQ(funcQV810SetPrint(34, 0, "text"), -124);
  EXPECT_EQ(funcQV810SetPrint(35, 0, "logo.bmp"), -124);
  EXPECT_EQ(funcQV810ClearPrint(0, 0), -124);
  EXPECT_EQ(funcQV810GetParam(33), 1);  // nothing changed
}

TEST_F(ScannerInfo, PrintKindsOnFamiliesWithoutAPrintSetUp) {
  // The answers of families whose print settings the API answers itself.
  const struct {
    int32_t family;
    int32_t kind;
    // Parameter 33 before the call; want_p33 is its value afterwards.
    int32_t p33;
    const char* text;
    int32_t want;
    int32_t want_p33;
  } cases[] = {
      {910, 34, 1, "E", 0, 1},           // one character while the bitmap is on: nothing changes
      {910, 34, 1, "ENDORSE", 1, 0},     // a text turns the bitmap off
      {910, 34, 0, nullptr, -102, 0},
      {910, 35, 0, "", 0, 0},            // no file while the bitmap is off: nothing changes
      {910, 35, 0, nullptr, 0, 0},
      {910, 60, 0, nullptr, -102, 0},
      {910, 60, 0, "third", 1, 0},
      {910, 61, 0, "text", -102, 0},
      {710, 60, 0, nullptr, 1, 0},
      {724, 60, 0, nullptr, 1, 0},
      {710, 34, 1, "ENDORSE", 1, 0},
      {150, 34, 1, "ENDORSE", 0, 1},     // the sheet scanners take no print settings
      {150, 99, 0, "text", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.family) + "/" + std::to_string(c.kind));
    Pretend(c.family, c.family);
    funcQV810SetParam(33, c.p33);
    // Two rows fix the order of the checks: unknown kind 61 gives -102 on family 910, but kind 99
    // gives 0 on family 150, since the sheet families return before the kind is read.
    EXPECT_EQ(funcQV810SetPrint(c.kind, 800, c.text), c.want);
    EXPECT_EQ(funcQV810GetParam(33), c.want_p33);
  }
}

TEST_F(ScannerInfo, FirstGenerationPrintTextAndBitmapSwitchTheBitmapFlag) {
  OpenFirstGeneration(620, "S");
  SinkCapture sink;
  // The calls log from level 1 upwards, so the Contains check below needs this.
  SetLogLevel(1);
  ASSERT_GE(VEXASetParam(33, 1), 0);
  EXPECT_EQ(funcQV810SetPrint(34, 800, "E"), 0);  // too short to replace the bitmap
  EXPECT_EQ(VEXAGetParam(33), 1);
  // The return value comes from the device module and is left unchecked; the flag and the log line
  // are what count here.
  funcQV810SetPrint(34, 800, "ENDORSE");           // handed to the device's print set-up
  EXPECT_EQ(VEXAGetParam(33), 0);
  EXPECT_TRUE(sink.Contains("funcQV810SetPrint(34,800,ENDORSE)"));
  EXPECT_EQ(funcQV810SetPrint(35, 800, ""), 0);    // no file while the bitmap is off
  EXPECT_EQ(VEXAGetParam(33), 0);
  funcQV810SetPrint(35, 800, "logo.bmp");
  EXPECT_EQ(VEXAGetParam(33), 1);
  // On this generation kind 60 answers 1 even without a text.
  EXPECT_EQ(funcQV810SetPrint(60, 800, nullptr), 1);
  EXPECT_EQ(funcQV810SetPrint(61, 800, "text"), -102);
}

TEST_F(ScannerInfo, KioskCapabilityReadsTheProductTextThroughTheApi) {
  const std::string own = "Stravo Scanner PK 15";
  OpenFirstGeneration(15, "PK-1");
  const struct {
    std::string product;
    int32_t want;
  } cases[] = {{"", 0}, {own + " KF", 1}, {own + " kf", 0}, {own + " Kf", 0}, {own + " K F", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    sim::qv6::SetProductText(c.product);
    // A capture for each case, so a line logged for an earlier product text cannot satisfy the
    // check.
    SinkCapture sink;
    SetLogLevel(1);
    // The answer follows the product text from case to case without a new VEXAInit, and only the
    // upper-case " KF" ending gives 1.
    EXPECT_EQ(VEXAGetParam(210), c.want);
    EXPECT_TRUE(sink.Contains("VEXAGetScannerInfo"));
  }
}

TEST_F(ScannerInfo, LogoFileOnTheSecondGeneration) {
  Pretend(910, 910);
  funcQV810SetParam(33, 0);
  // Read just before the print call, so the comparison at the end covers everything that call
  // stores.
  const int32_t update = GetParamStoreFlags().iUpdateCfg.load();
  EXPECT_EQ(funcQV810SetPrint(35, 800, "/logos/bank.bmp"), 0);
  EXPECT_EQ(funcQV810GetParam(33), 1);
  EXPECT_EQ(funcQV810GetParam(114), 800);
  EXPECT_STREQ(funcQV810GetString(35), "/logos/bank.bmp");
  EXPECT_STREQ(funcQV810GetString(112), "/logos/bank.bmp");
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), update);
}

TEST_F(ScannerInfo, FirmwareDownloadOnlyOnTheFirstGeneration) {
  Pretend(910, 910);
  EXPECT_EQ(funcDownLoadFirmWare("fw.bin"), 0);
  // An empty call log shows that the 0 came from the family check, before any library call.
  EXPECT_TRUE(sim::qv6::CallLog().empty());
  // Clears away the pretended 910 so that VEXAInit can open the simulated scanner from a fresh
  // state.
  Fresh();
  OpenFirstGeneration(620, "S");
  const std::string fw = tmp_.path() + "/QV620Firmware.bin";
  FILE* f = std::fopen(fw.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("firmware", f);
  // Closing flushes the buffered text, so the file is complete before it is downloaded.
  std::fclose(f);
  const struct {
    const char* name;
    std::string file;
    int32_t fault;  // library code of a refused download, 0 for none
    int32_t want;
  } cases[] = {
      {"downloaded", fw, 0, 1},
      {"no such file", tmp_.path() + "/none.bin", 0, funcQV6ConvertKWStatus(QV6_ERR_FIRMWARE)},
      {"the device refuses", fw, QV6_ERR_BUSY, funcQV6ConvertKWStatus(QV6_ERR_BUSY)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) sim::qv6::FailCall(17, c.fault, 1);
    // Emptied for each case, so the count below covers one download call.
    sim::qv6::ClearCallLog();
    EXPECT_EQ(funcDownLoadFirmWare(c.file.c_str()), c.want);
    int downloads = 0;
    for (const auto& call : sim::qv6::CallLog())
      if (call.ordinal == 17 && call.text == c.file) ++downloads;
    // Exactly one attempt is expected in every case: a missing file still reaches the library, and
    // a refused download is not repeated.
    EXPECT_EQ(downloads, 1);
  }
}

}  // namespace
}  // namespace vexa
