#include "device/qv6/qv610_ident.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv6_test_fixture.h"
#include "platform/dialogs.h"
#include "platform/testing/test_env.h"

namespace vexa {
namespace {

using testing_qv6::Qv6Backend;

class Ident : public Qv6Backend {
 protected:
  void SetUp() override {
    Qv6Backend::SetUp();
    ResetIdentification();
    SetStored(167, 610);
    saved_ini_ = funcQV810GetString(135);
    saved_firmware_ = funcQV810GetString(138);
    saved_level_ = LogLevel();
    platform::SetMessageBoxHook(nullptr);
  }
  void TearDown() override {
    platform::SetMessageBoxHook(nullptr);
    SetLogLevel(saved_level_);
    funcQV810SetString(135, saved_ini_.c_str());
    funcQV810SetString(138, saved_firmware_.c_str());
    ResetIdentification();
    Qv6Backend::TearDown();
  }
  static int Count(int32_t ordinal) {
    auto v = sim::qv6::CallOrdinals();
    return static_cast<int>(std::count(v.begin(), v.end(), ordinal));
  }
  // Makes the main settings file (parameter 135) one holding these lines of
  // section [ACQ. SETUP].
  void UseAcqSetup(const std::string& lines) {
    const std::string file = dir_.File("vexascan.ini");
    ASSERT_TRUE(testing_env::WriteText(file, "[ACQ. SETUP]\n" + lines));
    funcQV810SetString(135, file.c_str());
  }
  // Lets the identification cache run out on the fast clock.
  static void ExpireCache() {
    platform::SetClockSpeed(100000);
    platform::Sleep(kIdentCacheMs + 10);
    platform::SetClockSpeed(1);
  }
  // The value of the firmware key table row keyed key.
  static std::string FirmwareRow(const char* key) {
    FirmwareKeyEntry* t = GetFirmwareKeyTable();
    for (int i = 0; t[i].id != -1; ++i)
      if (std::strcmp(t[i].key, key) == 0) return t[i].value;
    return "?";
  }

 private:
  testing_env::TempDir dir_{"qv6ident"};
  std::string saved_ini_, saved_firmware_;
  uint32_t saved_level_ = 2;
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

TEST_F(Ident, LaterIdentificationsKeepTheApplicationsBatchAndDoubleFeed) {
  Open(630);
  SetCurrentScannerModel(610);
  UseAcqSetup("SCANBATCH Enable=0\nDevices: Double feed detect=1\n");
  ASSERT_EQ(QV610GetScannerSerialNumberSized(nullptr, 0, nullptr, nullptr), 610);
  EXPECT_EQ(CurrentScannerModel(), 630);
  EXPECT_EQ(VEXAGetParam(7), 1);  // the settings file's values at the first identification
  EXPECT_EQ(VEXAGetParam(160), 0);

  // The application changes both; two minutes later the scanner is
  // identified again (the cache has run out) and the values stay its own.
  EXPECT_EQ(VEXASetParam(7, 0), 0);
  EXPECT_EQ(VEXASetParam(160, 1), 0);
  ExpireCache();
  ASSERT_EQ(QV610GetScannerSerialNumberSized(nullptr, 0, nullptr, nullptr), 610);
  EXPECT_EQ(Count(7), 2);  // the device was asked again
  EXPECT_EQ(CurrentScannerModel(), 630);
  EXPECT_EQ(VEXAGetParam(7), 0);
  EXPECT_EQ(VEXAGetParam(160), 1);
}

// The extras of a first identification per model: the firmware row of the
// model into string parameter 138, and the settings file's double-feed
// (parameter 7) and batch (parameter 160) keys. A later identification, with
// the model known, changes none of them.
TEST_F(Ident, FirstIdentificationExtrasPerModel) {
  const struct {
    int32_t model;
    const char* key;      // firmware key table row
    const char* acq;      // [ACQ. SETUP] lines
    int32_t want_p7, want_p160;
  } cases[] = {
      // QV620: the thickness key first, then the detection key (default 65535,
      // taken as it stands); parameter 160 is not read.
      {620, "QV620_Firmw", "Acq: Doc.thickness=2\nDevices: Double feed detect=0\nSCANBATCH Enable=1\n", 2, 77},
      {620, "QV620_Firmw", "Devices: Double feed detect=0\n", 0, 77},
      {620, "QV620_Firmw", "", 65535, 77},
      {620, "QV620_Firmw", "Acq: Doc.thickness=65538\n", 2, 77},  // the 16-bit value
      // QV630, QV640, QV840, HN3600: batch key (default 0), detection default 1.
      {630, "QV630_Firmw", "SCANBATCH Enable=1\n", 1, 1},
      {630, "QV630_Firmw", "Acq: Doc.thickness=0\n", 0, 0},
      {640, "QV640_Firmw", "SCANBATCH Enable=1\nDevices: Double feed detect=2\n", 2, 1},
      {840, "QV840_Firmw", "Devices: Double feed detect=0\n", 0, 0},
      {3600, "HN3600_Firmw", "SCANBATCH Enable=1\nDevices: Double feed detect=2\n", 1, 1},  // 2 is 1 on the HN3600
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " " << c.acq);
    Open(c.model);
    ResetIdentification();
    SetCurrentScannerModel(610);
    FillFirmwareNames("/opt/fw/QV640Firmware.bin");
    funcQV810SetString(138, "before.bin");
    UseAcqSetup(c.acq);
    SetStored(7, 77);
    SetStored(160, 77);
    ASSERT_EQ(QV610GetScannerSerialNumberSized(nullptr, 0, nullptr, nullptr), 610);
    EXPECT_EQ(CurrentScannerModel(), c.model);
    const std::string fw = funcQV810GetString(138);
    EXPECT_EQ(fw, FirmwareRow(c.key));
    EXPECT_NE(fw.find("/opt/fw/"), std::string::npos) << fw;
    EXPECT_EQ(funcQV810GetParam(7), c.want_p7);
    EXPECT_EQ(funcQV810GetParam(160), c.want_p160);

    // Identified again: the model is known, nothing of the above is redone.
    funcQV810SetString(138, "application.bin");
    SetStored(7, 55);
    SetStored(160, 55);
    ExpireCache();
    ASSERT_EQ(QV610GetScannerSerialNumberSized(nullptr, 0, nullptr, nullptr), 610);
    EXPECT_STREQ(funcQV810GetString(138), "application.bin");
    EXPECT_EQ(funcQV810GetParam(7), 55);
    EXPECT_EQ(funcQV810GetParam(160), 55);
  }
}

TEST_F(Ident, Qv640SpecialModeFollowsTheResolution) {
  // Stored resolution codes: 2 reads back as 1 (200 dpi high speed), 3 as 3.
  const struct {
    int32_t stored6;
    bool first;
    int32_t want_312;
  } cases[] = {{2, true, 1}, {3, true, 0}, {2, false, 1}};
  for (const auto& c : cases) {
    Open(640);
    ResetIdentification();
    SetCurrentScannerModel(c.first ? 610 : 640);
    SetStored(6, c.stored6);
    SetStored(312, 0);
    ASSERT_EQ(QV610GetScannerSerialNumberSized(nullptr, 0, nullptr, nullptr), 610);
    EXPECT_EQ(funcQV810GetParam(312), c.want_312) << c.stored6 << " " << c.first;
  }
}

TEST_F(Ident, Qv640DualMicrSearchCoversTheWholeDiagnosticsText) {
  const struct {
    std::string text;
    int32_t want_dual;
  } cases[] = {
      {"FID:3\r\n", 1},
      {"FID:2\r\n", 0},
      {std::string("Photo\0sensors\r\nFID:3\r\n", 23), 1},  // a zero byte before the key
      {std::string(4000, '\0') + "FID:3", 1},
      {std::string(4091, 'x') + "FID:3", 1},  // the digit is the text's last byte
      {std::string(4092, 'x') + "FID:3", 0},  // the digit lies past the 4096 bytes
      {"FID:2 FID:3", 0},                     // the first key wins
      {"fid:3", 0},                           // F, I, D in capitals only
  };
  for (const auto& c : cases) {
    Open(640);
    ResetIdentification();
    SetCurrentScannerModel(610);
    sim::qv6::SetDiagnosticsText(c.text);
    ASSERT_EQ(QV610GetScannerSerialNumberSized(nullptr, 0, nullptr, nullptr), 610);
    EXPECT_EQ(GetQv6IdentState().iDualMICR.load(), c.want_dual) << c.text.size() << " " << c.text.substr(0, 12);
  }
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

TEST_F(Ident, ScannerInfoShowsItsTextInAMessageBox) {
  SetStored(103, 2);
  SetStored(102, 5);
  std::vector<std::string> texts, captions;
  std::vector<uint32_t> kinds;
  platform::SetMessageBoxHook([&](const char* t, const char* c, uint32_t k) {
    texts.push_back(t);
    captions.push_back(c);
    kinds.push_back(k);
    return platform::kIdOk;
  });
  uint8_t adapter = 0, target = 0;
  char vendor[256], product[256], release[256];
  EXPECT_EQ(QV610GetScannerInfo(&adapter, &target, vendor, product, release, 1), 610);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(captions[0], "SCSI Information");
  EXPECT_EQ(texts[0],
            "Host Adapter:  2\nSCSI ID           :  5\nVendor            :  PLM SpA \n"
            "Product           :  Scanner QV610\nRelease         :  1.07");
  EXPECT_EQ(kinds[0] & 0xF, platform::kMbOk);

  // Without the show flag no box.
  EXPECT_EQ(QV610GetScannerInfo(&adapter, &target, vendor, product, release, 0), 610);
  EXPECT_EQ(texts.size(), 1u);
}

TEST_F(Ident, ScannerInfoWithoutAHookLogsTheTextAtLevelOne) {
  testing_support::SinkCapture sink;
  SetStored(103, 2);
  SetStored(102, 5);
  uint8_t adapter = 0, target = 0;
  char vendor[256], product[256], release[256];
  SetLogLevel(1);
  EXPECT_EQ(QV610GetScannerInfo(&adapter, &target, vendor, product, release, 1), 610);
  EXPECT_TRUE(sink.Contains("SCSI Information: Host Adapter:  2\nSCSI ID           :  5\n"));
  EXPECT_TRUE(sink.Contains("Product           :  Scanner QV610\nRelease         :  1.07"));
  sink.Clear();
  SetLogLevel(0);
  EXPECT_EQ(QV610GetScannerInfo(&adapter, &target, vendor, product, release, 1), 610);
  EXPECT_FALSE(sink.Contains("Host Adapter"));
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
  // The reads fail for the whole test (some days of device time), so that
  // no stall of the loaded machine lets the failure run out within the
  // 2 s the query waits.
  sim::qv6::FailStatusFor(1u << 30, false);
  const uint32_t start = platform::TickCount();
  EXPECT_LT(funcQV610Status(), 0);
  EXPECT_GE(platform::TickCount() - start, 2000u);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
}

TEST_F(Ident, NegativeReconnectDelayDoesNotWait) {
  SetStored(139, -1);
  sim::qv6::FailStatusFor(1000000, false);
  const uint32_t start = platform::TickCount();
  EXPECT_LT(funcQV610Status(), 0);
  EXPECT_LT(platform::TickCount() - start, 1000u);
}

}  // namespace
}  // namespace vexa
