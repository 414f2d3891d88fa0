#include "device/qv6/qv610_ident.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "device/qv6/qv6_test_fixture.h"

namespace vexa {
namespace {

using testing_qv6::Qv6Backend;

class Ident : public Qv6Backend {
 protected:
  void SetUp() override {
    Qv6Backend::SetUp();
    ResetIdentification();
    SetStored(167, 610);
  }
  void TearDown() override {
    ResetIdentification();
    Qv6Backend::TearDown();
  }
  static int Count(int32_t ordinal) {
    auto v = sim::qv6::CallOrdinals();
    return static_cast<int>(std::count(v.begin(), v.end(), ordinal));
  }
};

TEST(MatchIdString, ComparesTheLowFiveBits) {
  const struct {
    const char* haystack;
    const char* needle;
    int32_t want;
  } cases[] = {
      {"OVX Corporation", "OVX Corporation", 1},
      {"stravo scanner qv640", "Stravo Scanner Qv640", 1},  // letter case does not matter
      {"xxScanner QV610", "Scanner QV610", 1},              // anywhere in the text
      {"Q", "1", 1},                                        // '1' and 'Q' share the low bits
      {"Stravo Scanner Qv655", "Stravo Scanner Qv640", 0},
      {"OVX", "OVX Corp.", 0},                               // needle longer than the text
      {"PLM SpA", "PLM SpA ", 0},                            // the trailing blank counts
      {"", "", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchIdString(c.haystack, c.needle), c.want) << c.haystack << "|" << c.needle;
}

TEST(ParseIdentificationBlock, StaysInsideAnUnterminatedBlock) {
  char block[kIdentificationBlockSize];
  std::memset(block, 'A', sizeof block);
  std::memcpy(block, "OVX\0Prod\0", 9);
  IdentificationStrings id = ParseIdentificationBlock(block, sizeof block);
  EXPECT_EQ(id.vendor, "OVX");
  EXPECT_EQ(id.product, "Prod");
  EXPECT_EQ(id.spare.size(), sizeof block - 9);  // runs to the block's end, no further
  EXPECT_TRUE(id.serial.empty());
  EXPECT_TRUE(id.count2.empty());
}

TEST_F(Ident, TypeQueryNamesEachSimulatedModel) {
  const struct {
    int32_t sim_model, want_model, want_type;
  } cases[] = {{15, 15, 15},    {610, 610, 610}, {615, 615, 610}, {618, 630, 610},  {620, 620, 610},
               {630, 630, 610}, {640, 640, 610}, {840, 840, 610}, {3600, 3600, 610}, {655, -5, -5}};
  for (const auto& c : cases) {
    Open(c.sim_model);
    int32_t model = 0, type = 0;
    EXPECT_EQ(QV610GetScannerType(&model, &type), c.want_model) << c.sim_model;
    EXPECT_EQ(model, c.want_model) << c.sim_model;
    EXPECT_EQ(type, c.want_type) << c.sim_model;
  }
}

TEST_F(Ident, TypeQueryFailureLeavesOutputsAtMinusFive) {
  sim::qv6::FailCall(7, QV6_ERR_NOT_CONNECTED, 1);
  int32_t model = 0, type = 0;
  EXPECT_LT(QV610GetScannerType(&model, &type), 0);
  EXPECT_EQ(model, -5);
  EXPECT_EQ(type, -5);
}

TEST_F(Ident, SerialNumberSetsModelParameterAndCache) {
  Open(840);
  SetCurrentScannerModel(610);
  sim::qv6::SetSerialNumber("QV840-77");
  char serial[51] = {};
  int32_t c1 = -1, c2 = -1;
  EXPECT_EQ(QV610GetScannerSerialNumberSized(serial, sizeof serial, &c1, &c2), 610);
  EXPECT_STREQ(serial, "QV840-77");
  EXPECT_EQ(CurrentScannerModel(), 840);
  EXPECT_EQ(funcQV810GetParam(167), 840);
  EXPECT_EQ(c1, 1000);
  EXPECT_EQ(c2, 3600);
  EXPECT_EQ(Count(7), 1);

  // Within 120 s the cached answer comes back without asking the device.
  sim::qv6::SetSerialNumber("CHANGED");
  std::memset(serial, 0, sizeof serial);
  c1 = c2 = 0;
  EXPECT_EQ(QV610GetScannerSerialNumberSized(serial, sizeof serial, &c1, &c2), 610);
  EXPECT_STREQ(serial, "QV840-77");
  EXPECT_EQ(c1, 1000);
  EXPECT_EQ(Count(7), 1);

  // After 120 s the device is asked again.
  platform::SetClockSpeed(100000);
  platform::Sleep(kIdentCacheMs + 10);
  platform::SetClockSpeed(1);
  EXPECT_EQ(QV610GetScannerSerialNumberSized(serial, sizeof serial, &c1, &c2), 610);
  EXPECT_STREQ(serial, "CHANGED");
  EXPECT_EQ(Count(7), 2);
}

TEST_F(Ident, UnknownProductKeepsModelAndReportsMinusFive) {
  Open(655);
  SetCurrentScannerModel(655);
  sim::qv6::SetSerialNumber("XY3Z");
  char serial[51] = {};
  EXPECT_EQ(QV610GetScannerSerialNumberSized(serial, sizeof serial, nullptr, nullptr), -5);
  EXPECT_EQ(CurrentScannerModel(), 655);
  EXPECT_STREQ(serial, "XY3Z");
  // The QV655's multi-line print head digit is the serial's third character.
  EXPECT_EQ(GetQv6IdentState().iPrintHeadNumber.load(), 3);
}

TEST_F(Ident, SerialCopiesAreBoundedByTheBuffer) {
  const std::string long_serial(120, '7');
  sim::qv6::SetSerialNumber(long_serial);
  char small[32];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(QV610GetScannerSerialNumber(small, nullptr, nullptr), 610);
  EXPECT_EQ(std::string(small), std::string(31, '7'));

  ResetIdentification();
  char api[51 + 8];
  std::memset(api, 'x', sizeof api);
  EXPECT_EQ(QV610GetScannerSerialNumberSized(api, 51, nullptr, nullptr), 610);
  EXPECT_EQ(std::string(api), std::string(50, '7'));
  EXPECT_EQ(api[52], 'x');  // nothing written past the size
}

TEST_F(Ident, Qv630WithOptionBitIsQv618) {
  Open(630);
  SetCurrentScannerModel(610);
  SetStored(160, 1);
  sim::qv6::SetOptionWord(1);
  char serial[51] = {};
  EXPECT_EQ(QV610GetScannerSerialNumberSized(serial, sizeof serial, nullptr, nullptr), 610);
  EXPECT_EQ(CurrentScannerModel(), 618);
  EXPECT_EQ(funcQV810GetParam(167), 618);
  EXPECT_EQ(funcQV810GetParam(160), 0);
  EXPECT_EQ(funcQV810GetParam(7), 0);
}

TEST_F(Ident, Qv640DiagnosticsDecideDualMicrAndSerialThePrintHead) {
  const struct {
    bool dual;
    const char* serial;
    int32_t want_dual, want_head;
  } cases[] = {{true, "AB3-1", 1, 3}, {false, "AB9-1", 0, 0}, {false, "AB1", 0, 1}};
  for (const auto& c : cases) {
    Open(640);
    ResetIdentification();
    SetCurrentScannerModel(610);
    sim::qv6::SetDualMicr(c.dual);
    sim::qv6::SetSerialNumber(c.serial);
    char serial[51] = {};
    EXPECT_EQ(QV610GetScannerSerialNumberSized(serial, sizeof serial, nullptr, nullptr), 610);
    EXPECT_EQ(CurrentScannerModel(), 640);
    EXPECT_EQ(GetQv6IdentState().iDualMICR.load(), c.want_dual) << c.serial;
    EXPECT_EQ(GetQv6IdentState().iPrintHeadNumber.load(), c.want_head) << c.serial;
  }
  // FID:2 leaves an earlier dual-MICR finding as it was.
  ResetIdentification();
  GetQv6IdentState().iDualMICR.store(1);
  sim::qv6::SetDualMicr(false);
  EXPECT_EQ(QV610GetScannerSerialNumberSized(nullptr, 0, nullptr, nullptr), 610);
  EXPECT_EQ(GetQv6IdentState().iDualMICR.load(), 1);
}

TEST_F(Ident, Pk15TakesItsFirmwareAndDropsDoubleFeedOnFirstIdentification) {
  Open(15);
  SetCurrentScannerModel(610);
  FillFirmwareNames("/opt/fw/QV640Firmware.bin");
  SetStored(7, 1);
  EXPECT_EQ(QV610GetScannerSerialNumberSized(nullptr, 0, nullptr, nullptr), 610);
  EXPECT_EQ(CurrentScannerModel(), 15);
  EXPECT_EQ(funcQV810GetParam(7), 0);
  std::string fw = funcQV810GetString(138);
  EXPECT_NE(fw.find("/opt/fw/"), std::string::npos) << fw;
}

TEST_F(Ident, ScannerInfoCopiesVendorProductRelease) {
  SetStored(103, 0x102);
  SetStored(102, 5);
  uint8_t adapter = 0, target = 0;
  char vendor[256], product[256], release[256];
  EXPECT_EQ(QV610GetScannerInfo(&adapter, &target, vendor, product, release, 1), 610);
  EXPECT_EQ(adapter, 2);  // the low byte
  EXPECT_EQ(target, 5);
  EXPECT_STREQ(vendor, "PLM SpA ");
  EXPECT_STREQ(product, "Scanner QV610");
  EXPECT_STREQ(release, "1.07");

  // Bounded: a 6-byte product buffer gets 5 characters.
  char tiny[6];
  std::memset(tiny, 'x', sizeof tiny);
  EXPECT_EQ(QV610GetScannerInfoSized(nullptr, nullptr, nullptr, 0, tiny, sizeof tiny, nullptr, 0, 0), 610);
  EXPECT_STREQ(tiny, "Scann");

  sim::qv6::FailCall(7, QV6_ERR_NOT_CONNECTED, 1);
  EXPECT_LT(QV610GetScannerInfo(&adapter, &target, vendor, product, release, 0), 0);
  EXPECT_STREQ(vendor, "");
  EXPECT_STREQ(product, "");

  SetStored(167, 910);
  std::strcpy(vendor, "v");
  EXPECT_EQ(QV610GetScannerInfo(&adapter, &target, vendor, product, release, 0), 910);
  EXPECT_STREQ(vendor, "");
}

// Status of a QV610 by the device words.
TEST_F(Ident, StatusMapsTheErrorWord) {
  const struct {
    uint32_t error;
    int32_t p7;
    int32_t want;
  } cases[] = {{0x1, 1, -614}, {0x2, 1, -216}, {0x4, 1, -607}, {0x40, 1, -217},
               {0x40, 2, 0},   {0x80, 1, -220}, {0x100, 1, 0}};
  for (const auto& c : cases) {
    sim::qv6::SetErrorBits(c.error, 0xFFFFFFFF & ~c.error);
    SetStored(7, c.p7);
    GetParamStoreFlags().iUpdateCfg.store(0);
    EXPECT_EQ(funcQV610Status(), c.want) << std::hex << c.error;
    if (c.want < 0) {
      EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
    }
  }
  EXPECT_EQ(GetQv6State().iScannerStatus.load(), -644);  // the franker error is kept for the scan
}

TEST_F(Ident, DoubleFeedReportedOnlyModeSkipsTheClear) {
  Open(630);
  SetStored(7, 2);
  sim::qv6::SetErrorBits(0x40, 0);
  EXPECT_EQ(funcQV610Status(), 0);
  EXPECT_EQ(Count(29), 0);  // QV6ClearErrors
  SetStored(7, 1);
  EXPECT_EQ(funcQV610Status(), -217);
  EXPECT_EQ(Count(29), 2);  // cleared twice, the word kept for the mapping
}

TEST_F(Ident, AvailabilityRules) {
  sim::qv6::SetDeck({});
  // Parameter 111 on: any of the ready bits counts; the check ignores the feeder.
  SetStored(111, 1);
  sim::qv6::SetStatusBits(0x200000, 0);
  EXPECT_EQ(funcQV610Status(), 1);
  EXPECT_EQ(funcQV610StatusCheck(), 1);
  sim::qv6::SetStatusBits(0, 0x200000);
  EXPECT_EQ(funcQV610Status(), 0);
  // Parameter 111 off on a QV610: only a document at the feeder counts.
  SetStored(111, 0);
  sim::qv6::SetStatusBits(0x200000, 0);
  EXPECT_EQ(funcQV610Status(), 0);
  EXPECT_EQ(funcQV610StatusCheck(), 0);
}

TEST_F(Ident, MissingCartridgeWithPrinterOn) {
  SetStored(31, 1);
  SetStored(164, 1);
  sim::qv6::SetStatusBits(0, kStatCartridge);
  EXPECT_EQ(funcQV610Status(), -553);
  sim::qv6::SetStatusBits(kStatCartridge, 0);
  EXPECT_GE(funcQV610Status(), 0);
}

TEST_F(Ident, StatusReadFailingPastTheReconnectDelay) {
  platform::SetClockSpeed(1000);
  SetStored(139, 2000);
  sim::qv6::FailStatusFor(10000, false);
  const uint32_t start = platform::TickCount();
  EXPECT_LT(funcQV610Status(), 0);
  EXPECT_GE(platform::TickCount() - start, 2000u);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
}

}  // namespace
}  // namespace vexa
