/*
 * Checks the configuration path from stored parameters to the simulated device: the INI text
 * editor, the library-code mapping, the key tables, firmware name filling, and the calls that
 * send, disable and set single values. Most fixture tests store parameters, run a configuration
 * call, then compare the returned status with the text in memory, the settings the simulator
 * applied or the ordinals it logged. The key tables live for the whole run, so values written by
 * one test are still there for the next unless cleared. Tests that count device calls clear the
 * log after their own setup calls.
 */
#include "device/qv6/qv6_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/log.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv6_test_fixture.h"

namespace vexa {
namespace {

using testing_qv6::Qv6Backend;

// ------------------------------------------------------------ text writer

std::string Write(std::string text, const char* section, const char* key, const char* value, int32_t limit = 8192,
                  int32_t* result = nullptr) {
  // Sixteen spare zero bytes follow the limit, so the returned string ends inside the buffer even
  // when the writer fills it up to the limit. The starting text and its terminator must fit in
  // limit + 16 bytes.
  std::vector<char> buf(static_cast<size_t>(limit) + 16, '\0');
  std::memcpy(buf.data(), text.c_str(), text.size() + 1);
  int32_t r = WriteIniTextValue(section, key, value, buf.data(), limit);
  if (result) *result = r;
  return buf.data();
}

TEST(WriteIniTextValue, EditsTheTextByTheRules) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  // A section counts only as a header line and its case matters: the bracket in "k=[Scanner]" is
  // plain value text, and "[scanner]" does not match "Scanner". A key must match as a whole apart
  // from trailing spaces, which are kept. New keys go to the end of their section, before the next
  // header; a new section follows a blank line unless the text was empty. An empty or null value
  // is written as one space.
  const Case cases[] = {
      {"", "Scanner", "MICR Enable", "1", "[Scanner]\nMICR Enable=1\n"},
      {"[Scanner]\nMICR Enable=1\n[QV620DRIVER]\nX=2\n", "Scanner", "MICR Font", "1",
       "[Scanner]\nMICR Enable=1\nMICR Font=1\n[QV620DRIVER]\nX=2\n"},
      {"[Scanner]\nMICR AGC=0\nMICR Gain (x0.01)=100\n", "Scanner", "MICR AGC", "5",
       "[Scanner]\nMICR AGC=5\nMICR Gain (x0.01)=100\n"},
      {"[Scanner]\nMICR AGC  =0\n", "Scanner", "MICR AGC", "7", "[Scanner]\nMICR AGC  =7\n"},
      {"[A]\nk=[Scanner]\n", "Scanner", "K", "1", "[A]\nk=[Scanner]\n\n[Scanner]\nK=1\n"},
      {"[Scanner]\nA=1", "Scanner", "B", "2", "[Scanner]\nA=1\nB=2\n"},
      {"[Scanner]\n", "Scanner", "Empty", "", "[Scanner]\nEmpty= \n"},
      {"[Scanner]\n", "Scanner", "Null", nullptr, "[Scanner]\nNull= \n"},
      {"[scanner]\nA=1\n", "Scanner", "A", "2", "[scanner]\nA=1\n\n[Scanner]\nA=2\n"},
      {"[Scanner]\nMICR Enable2=1\n", "Scanner", "MICR Enable", "0", "[Scanner]\nMICR Enable2=1\nMICR Enable=0\n"},
      {"[Other]\nA=1\n", "Scanner", "A", "2", "[Other]\nA=1\n\n[Scanner]\nA=2\n"},
  };
  for (const Case& c : cases) {
    // Starting at -1 makes the check for 0 meaningful, since a result that was never written would
    // fail it.
    int32_t r = -1;
    EXPECT_EQ(Write(c.before, c.section, c.key, c.value, 8192, &r), c.after) << c.before;
    EXPECT_EQ(r, 0);
  }
}

TEST(WriteIniTextValue, NeverWritesPastTheLimit) {
  // "[S]\nK=1\n" is 8 characters and the terminator.
  int32_t r = 0;
  // Eight characters and the terminator use up the limit of 9 exactly, so this is the largest edit
  // that may succeed.
  EXPECT_EQ(Write("", "S", "K", "1", 9, &r), "[S]\nK=1\n");
  EXPECT_EQ(r, 0);
  // The 'x' filling makes a byte written at or beyond the limit visible; only the first byte is
  // zeroed, to present an empty text.
  std::vector<char> buf(32, 'x');
  buf[0] = '\0';
  // One more digit makes 9 characters plus the terminator, 10 bytes against a limit of 9, so the
  // edit is refused before the text is touched.
  EXPECT_EQ(WriteIniTextValue("S", "K", "12", buf.data(), 9), -107);
  EXPECT_EQ(buf[0], '\0');  // left as it was
  EXPECT_EQ(buf[9], 'x');
  EXPECT_EQ(WriteIniTextValue("S", "K", "1", nullptr, 9), -102);
  // The terminator stands at index 3, just outside the limit of 3, so the text cannot be measured
  // within its bounds and is refused.
  char small[4] = "abc";  // no terminator within the limit
  EXPECT_EQ(WriteIniTextValue("S", "K", "1", small, 3), -107);
}

TEST(WriteIniTextValue, IntVariantFormatsDecimal) {
  char buf[64] = "";
  EXPECT_EQ(WriteIniIntValue("S", "K", -42, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "[S]\nK=-42\n");
}

// --------------------------------------------------------- library codes

TEST(ConvertKWStatus, MapsEveryPairAndDefaultsToMinus213) {
  // The status codes run from -615 to -642 without a gap in this order, while the library codes
  // are sparse, so a mapping by arithmetic on the library code would not work.
  const int32_t pairs[][2] = {{-1, -615},   {-2, -616},   {-3, -617},   {-4, -618},   {-5, -619},   {1, -620},
                              {2, -621},    {5, -622},    {6, -623},    {8, -624},    {12, -625},   {13, -626},
                              {20, -627},   {21, -628},   {22, -629},   {24, -630},   {29, -631},   {30, -632},
                              {31, -633},   {87, -634},   {1114, -635}, {1117, -636}, {1154, -637}, {1157, -638},
                              {1164, -639}, {1167, -640}, {1247, -641}, {1248, -642}};
  for (const auto& p : pairs) EXPECT_EQ(funcQV6ConvertKWStatus(p[0]), p[1]) << p[0];
  // These codes sit in the gaps and just outside the ends of the table: 0 between -1 and 1, 3 and
  // 7 between mapped codes, -6 below -5 and 1249 above 1248.
  for (int32_t other : {0, 3, 7, -6, 1249, 100000}) EXPECT_EQ(funcQV6ConvertKWStatus(other), -213) << other;
}

// ------------------------------------------------------------ key tables

// The device reads each setting under the key its table row names.
TEST_F(Qv6Backend, EverySettingTheDeviceReadsArrivesUnderItsKey) {
  using Applied = sim::qv6::AppliedConfig;
  // The getter is a plain function pointer, which the capture-free lambdas below convert to; it
  // lets each row read a different field of the applied configuration as an int32_t.
  struct Case {
    const char* name;
    int32_t id, value;
    int32_t (*got)(const Applied&);
    int32_t want;
  };
  // Stored values carry over from row to row, so the order counts: with 43 already at 1 the front
  // would be switched on and "front off" would fail. The wanted value is what the device reads,
  // which may differ from the parameter, as with 45 = 0 arriving as 16 gray levels.
  const Case cases[] = {
      {"front off", 42, 0, [](const Applied& a) { return int32_t{a.front_enabled}; }, 0},
      {"rear on", 43, 1, [](const Applied& a) { return int32_t{a.rear_enabled}; }, 1},
      {"rear off", 43, 0, [](const Applied& a) { return int32_t{a.rear_enabled}; }, 0},
      {"gray levels", 45, 0, [](const Applied& a) { return a.gray_levels; }, 16},
      {"colour", 119, 5, [](const Applied& a) { return a.color; }, 5},
      {"MICR on", 1, 1, [](const Applied& a) { return int32_t{a.micr_enabled}; }, 1},
      {"CMC7", 2, 0, [](const Applied& a) { return a.micr_font; }, 0},
      {"automatic font", 2, 2, [](const Applied& a) { return a.micr_font; }, 2},
      {"double feed off", 7, 0, [](const Applied& a) { return a.double_feed; }, 0},
      {"double feed reported", 7, 2, [](const Applied& a) { return a.double_feed; }, 2},
      {"one document per enable", 313, 1, [](const Applied& a) { return int32_t{a.single_doc}; }, 1},
      {"scan mode", 191, 3, [](const Applied& a) { return a.scan_mode; }, 3},
      {"MICR gain", 193, 140, [](const Applied& a) { return a.micr_gain; }, 140},
      {"MICR AGC", 194, 1, [](const Applied& a) { return a.micr_agc; }, 1},
  };
  for (const Case& c : cases) {
    SetStored(c.id, c.value);
    // The whole configuration is sent again for each row, so the getter sees the device's reading
    // of the text and not just the table value.
    ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1) << c.name;
    EXPECT_EQ(c.got(sim::qv6::Config()), c.want) << c.name;
  }
}

// The driver section names each model's firmware under the key its device
// looks for; a device that needs its firmware opens only with its own file.
TEST_F(Qv6Backend, EveryModelFindsItsFirmwareUnderItsKey) {
  // The trailing slash matters, because file names are appended to this string directly.
  const std::string folder = ::testing::TempDir() + "qv6_config_fw/";
  std::filesystem::create_directories(folder);
  const struct {
    int32_t model;
    const char* file;
  } cases[] = {{620, "QV620FIRMWARE.BIN"}, {630, "QV630FIRMWARE.BIN"}, {840, "QV840FIRMWARE.BIN"},
               {15, "PK15FIRMWARE.BIN"},   {640, "QV640FIRMWARE.BIN"}, {3600, "HN3600FIRMWARE.BIN"}};
  // One name is enough for all models: its folder is reused for the other rows, with each row's
  // own standard file name.
  FillFirmwareNames((folder + "QV640FIRMWARE.BIN").c_str());
  ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
  // The text is held in a separate string because Close() runs in the loop before the text is
  // handed to QV6InitDriver.
  const std::string driver = Text();
  sim::qv6::SetFirmwareRequired(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    // Every model's file is removed, including the one left by the previous round, so the later
    // successful open can only come from the file created for this model.
    for (const auto& other : cases) std::filesystem::remove(folder + other.file);
    Close();
    sim::qv6::SetModel(c.model);
    ASSERT_EQ(QV6InitDriver(driver.c_str(), "QV620DRIVER", 0), 1);
    uintptr_t h = QV6OpenConnection(1, 0, 0);
    EXPECT_EQ(h, 0u);  // its file is missing
    if (h) QV6CloseConnection(h);
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the next open looks for it.
    std::ofstream(folder + c.file) << "firmware";
    h = QV6OpenConnection(1, 0, 0);
    EXPECT_NE(h, 0u);
    if (h) QV6CloseConnection(h);
  }
  // The requirement is a simulator-wide setting and has to be lifted before the reopening below
  // and for later tests.
  sim::qv6::SetFirmwareRequired(false);
  std::filesystem::remove_all(folder);
  Open(610);
}

// Finds a row by its exact key, walking up to the end row with id -1. A missing key fails the test
// and yields -9999, which no caller expects as a value.
int32_t RowValue(const char* key) {
  const ConfigKeyEntry* t = GetConfigKeyTable();
  for (int i = 0; t[i].id != -1; ++i)
    if (std::strcmp(t[i].key, key) == 0) return t[i].value;
  ADD_FAILURE() << key;
  return -9999;
}

TEST_F(Qv6Backend, SetConfigDataAppliesTheValueRules) {
  struct Case {
    int32_t id, value;
    const char* key;
    int32_t expected;
  };
  // Parameters are converted rather than copied: 86 gives 4 for both 10 and 90 but 10 for 200, and
  // 87 gives 2 for 4 but 4 for 1. Parameter 45 feeds both the front and the rear gray level rows,
  // and a negative 98 comes out as 20.
  const Case cases[] = {
      {86, 90, "PRINTER Intensity", 4},  {86, 10, "PRINTER Intensity", 4}, {86, 200, "PRINTER Intensity", 10},
      {87, 4, "PRINTER Density", 2},     {87, 1, "PRINTER Density", 4},    {45, 1, "FRONT_IMG GrayLevels", 256},
      {45, 0, "REAR_IMG GrayLevels", 16}, {7, 2, "DOUBLE FEED Enable", 2}, {98, -5, "DOUBLE FEED Length", 20},
  };
  for (const Case& c : cases) {
    SetStored(c.id, c.value);
    // This only recomputes the table; nothing is sent, so the result is read from the row itself.
    SetConfigData();
    EXPECT_EQ(RowValue(c.key), c.expected) << c.key << " " << c.value;
  }
  // Parameter rows that are no API parameters carry their defaults.
  EXPECT_EQ(RowValue("RS232 BaudeRate"), 38400);
  EXPECT_EQ(RowValue("MICR Save Samples"), 0);
}

TEST_F(Qv6Backend, SetConfigDataTranslatesResolutionAndSides) {
  for (int32_t api : {0, 1, 2, 3, 4, 5}) {
    ASSERT_GE(VEXASetParam(6, api), 0);
    SetConfigData();
    // Indexed by the API value: 0 gives 100, 4 gives 300 and the other four give 200. The same
    // number must reach both the front image row and the general resolution row.
    const int32_t dpi[] = {100, 200, 200, 200, 300, 200};  // 600 dpi goes to the device as 200
    EXPECT_EQ(RowValue("FRONT_IMG Resolution"), dpi[api]) << api;
    EXPECT_EQ(RowValue("Resolution (DPI)"), dpi[api]);
  }
  SetStored(42, 0);
  SetStored(43, 1);
  SetConfigData();
  EXPECT_EQ(RowValue("FRONT_IMG Enable"), 1);  // front and rear implies the front
  // Shows that MICR can be switched on before the model changes, so that the 0 expected after
  // Open(640) has a contrast.
  SetStored(1, 1);
  SetConfigData();
  EXPECT_EQ(RowValue("MICR Enable"), 1);
  Open(640);
  SetConfigData();
  EXPECT_EQ(RowValue("MICR Enable"), 0);  // never on the QV640
  Open(3600);
  // The same 2 that passes through unchanged in the value rules test is reduced to 1 on this
  // model.
  SetStored(7, 2);
  SetConfigData();
  EXPECT_EQ(RowValue("DOUBLE FEED Enable"), 1);
}

TEST_F(Qv6Backend, SetConfigDataDropsSpecialModeForColourAt200Dpi) {
  // Parameter 312 asks for the special mode, but the row also depends on 119 and on the
  // resolution. At 200 dpi (6 = 1) a 119 of 0 keeps it and 1 drops it; at 300 dpi (6 = 4) a 119 of
  // 1 keeps it.
  SetStored(312, 1);
  ASSERT_GE(VEXASetParam(6, 1), 0);
  SetStored(119, 0);
  SetConfigData();
  EXPECT_EQ(RowValue("SpecialMode"), 1);
  SetStored(119, 1);
  SetConfigData();
  EXPECT_EQ(RowValue("SpecialMode"), 0);
  ASSERT_GE(VEXASetParam(6, 4), 0);
  SetConfigData();
  EXPECT_EQ(RowValue("SpecialMode"), 1);
  // At 300 dpi the mode is not kept for every colour value: 119 = 3 drops it where 1 did not.
  SetStored(119, 3);
  SetConfigData();
  EXPECT_EQ(RowValue("SpecialMode"), 0);
}

// ------------------------------------------------------------- firmware

TEST(FillFirmwareNames, KeepsTheCaseAndSplitsTheFolder) {
  // Cleared first so that the 1 checked further down proves that this call raised the flag.
  GetParamStoreFlags().iUpdateCfg.store(0);
  // The marker in the name picks the row, here 7, which takes the name exactly as given. The other
  // rows get the same folder with their standard upper-case file name.
  ASSERT_EQ(FillFirmwareNames("/home/Op/.config/vexa/drivers/QV640Firmware.bin"), 0);
  const FirmwareKeyEntry* f = GetFirmwareKeyTable();
  EXPECT_STREQ(f[7].value, "/home/Op/.config/vexa/drivers/QV640Firmware.bin");  // QV640_Firmw
  EXPECT_STREQ(f[0].value, "/home/Op/.config/vexa/drivers/QV620FIRMWARE.BIN");
  EXPECT_STREQ(f[8].value, "/home/Op/.config/vexa/drivers/HN3600FIRMWARE.BIN");
  EXPECT_STREQ(f[9].value, "/home/Op/.config/vexa/drivers/OVXFIRMWARE.BIN");
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);

  // A backslash also ends the folder, and markers are found whatever their case. The longer PK15KF
  // name must land in row 4 and not in row 3, which gets the standard PK15 name instead.
  ASSERT_EQ(FillFirmwareNames("C:\\fw\\pk15kffirmware.bin"), 0);
  EXPECT_STREQ(f[4].value, "C:\\fw\\pk15kffirmware.bin");  // PK15KF_Firmw
  EXPECT_STREQ(f[3].value, "C:\\fw\\PK15FIRMWARE.BIN");
  ASSERT_EQ(FillFirmwareNames("/opt/fw/ovxfirmware.bin"), 0);
  EXPECT_STREQ(f[9].value, "/opt/fw/ovxfirmware.bin");
  EXPECT_STREQ(f[1].value, "/opt/fw/QV630FIRMWARE.BIN");

  // Too short, or no marker past the first character: nothing changes.
  GetParamStoreFlags().iUpdateCfg.store(0);
  // An unusable name still returns 0, so the caller cannot tell from the result; only the
  // unchanged rows and the flag left at 0 show that it was ignored.
  ASSERT_EQ(FillFirmwareNames("/a/QV640.bin"), 0);
  ASSERT_EQ(FillFirmwareNames("QV640FIRMWARE.BIN"), 0);
  EXPECT_STREQ(f[1].value, "/opt/fw/QV630FIRMWARE.BIN");
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
  // A name too long for the 256-byte value field is ignored as a whole and not shortened, so the
  // earlier folder stays in the table.
  std::string longest(240, 'd');
  ASSERT_EQ(FillFirmwareNames(("/" + longest + "/QV620Firmware.bin").c_str()), 0);  // 258 characters
  EXPECT_STREQ(f[1].value, "/opt/fw/QV630FIRMWARE.BIN");
  std::string folder = "/" + std::string(236, 'e') + "/";
  ASSERT_EQ(FillFirmwareNames((folder + "QV620Firmware.bin").c_str()), 0);  // 255 characters
  // The folder has 238 characters and HN3600FIRMWARE.BIN 18, together 256, so the last character
  // is dropped to leave room for the terminator. The given name, 238 + 17 = 255, fits in full.
  EXPECT_EQ(std::strlen(f[8].value), 255u);  // cut to the value field
  EXPECT_EQ(std::string(f[0].value), folder + "QV620Firmware.bin");
}

// ------------------------------------------------------ send and disable

TEST_F(Qv6Backend, SetConfigWritesTheTextAndTheDeviceAppliesIt) {
  ASSERT_GE(VEXASetParam(6, 4), 0);
  SetStored(1, 1);
  SetStored(45, 1);
  SetStored(43, 0);
  SetStored(42, 1);
  FillFirmwareNames("/srv/Drivers/QV640Firmware.bin");
  ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
  std::string t = Text();
  // Searching backwards from position 0 can match only at the start, so this checks how the text
  // begins, including the order of its first lines.
  EXPECT_EQ(t.rfind("[Scanner]\nFRONT_IMG Enable=1\nFRONT_IMG Color=0\n", 0), 0u) << t;
  EXPECT_NE(t.find("\nFRONT_IMG Resolution=300\n"), std::string::npos);
  // The load modes precede the file names, and the package name follows directly after the first
  // firmware entry, taking its value from the last row of the table.
  EXPECT_NE(t.find("\n[QV620DRIVER]\nFIRMW_LOAD_MODE=2\nFILE_WRITE_ALLOWED=1\nDIAG_DIALOG_MODE=6\n"
                   "QV620_Firmw=/srv/Drivers/QV620FIRMWARE.BIN\n"
                   "PACK_FW_FILENAME=/srv/Drivers/OVXFIRMWARE.BIN\nQV630_Firmw="),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("QV640_Firmw=/srv/Drivers/QV640Firmware.bin\n"), std::string::npos);
  // The simulator must have received the same text that stands in memory.
  EXPECT_EQ(sim::qv6::LastConfigText(), t);
  sim::qv6::AppliedConfig c = sim::qv6::Config();
  EXPECT_EQ(c.resolution_dpi, 300);
  EXPECT_TRUE(c.micr_enabled);
  EXPECT_EQ(c.gray_levels, 256);
  EXPECT_TRUE(c.front_enabled);
  EXPECT_FALSE(c.rear_enabled);
  // Idle scanner: status read and send only.
  EXPECT_EQ(DeviceCalls(), std::vector<int32_t>{44});
}

TEST_F(Qv6Backend, PackageNameFollowsTheFirstFirmwareEntryUntilItsOwnEntry) {
  FirmwareKeyEntry* f = GetFirmwareKeyTable();
  // Empty rows are left out of the text, so clearing them all makes row 1 the first firmware
  // entry.
  for (int i = 0; i < kFirmwareKeyRows; ++i) f[i].value[0] = '\0';
  // A colon ends the folder too: "D:" is taken over and the package name becomes
  // "D:ovxfirmware.bin" while row 9 is empty.
  std::strcpy(f[1].value, "D:QV630FIRMWARE.BIN");
  ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
  EXPECT_NE(Text().find("QV630_Firmw=D:QV630FIRMWARE.BIN\nPACK_FW_FILENAME=D:ovxfirmware.bin\n"), std::string::npos);
  std::strcpy(f[9].value, "/x/OVXFIRMWARE.BIN");
  ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
  EXPECT_NE(Text().find("PACK_FW_FILENAME=/x/OVXFIRMWARE.BIN\n"), std::string::npos);
  // The search respects case, so this shows that the derived lower-case name was replaced and did
  // not stay as a second line.
  EXPECT_EQ(Text().find("ovxfirmware.bin"), std::string::npos);
  for (int i = 0; i < kFirmwareKeyRows; ++i) f[i].value[0] = '\0';
}

TEST_F(Qv6Backend, ResendDisablesSendsAndEnablesAgain) {
  ASSERT_EQ(QV6EnableScan(h_), 1);
  // The scanner is enabled through the library directly, so the backend's own flag has to be set
  // by hand to match.
  GetQv6State().iEnableScan.store(1);
  sim::qv6::ClearCallLog();
  // 258 is kUpdateReEnable (256) plus kUpdateSend (2).
  ASSERT_EQ(funcQV610Update(258), 1);
  // The order is disable (9), send (44), enable (8): the configuration goes out while scanning is
  // off.
  EXPECT_EQ(DeviceCalls(), (std::vector<int32_t>{9, 44, 8}));
  // DeviceCalls() leaves out the status read, so the full ordinal list is needed to show that
  // ordinal 6 came before the disable.
  EXPECT_EQ(sim::qv6::CallOrdinals().front(), 6);
  EXPECT_EQ(GetQv6State().iEnableScan.load(), 1);
  // Without scanning enabled nothing is enabled afterwards.
  QV6DisableScan(h_);
  GetQv6State().iEnableScan.store(0);
  sim::qv6::ClearCallLog();
  ASSERT_EQ(funcQV610Update(258), 1);
  EXPECT_EQ(DeviceCalls(), std::vector<int32_t>{44});
}

TEST_F(Qv6Backend, DocumentInTheTrackRefusesTheSend) {
  sim::qv6::SetStatusBits(0x4, 0);
  ASSERT_TRUE(sim::qv6::WaitIdle());
  sim::qv6::ClearCallLog();
  // The refusal comes from the status read, before any disable or send. The code is the same one
  // that library error 5 maps to, so the empty call list is what tells the two apart.
  EXPECT_EQ(funcQV610Update(258), -622);
  EXPECT_EQ(funcQV610SetCONFIG(nullptr), -622);
  EXPECT_EQ(DeviceCalls(), std::vector<int32_t>{});
  EXPECT_EQ(funcQV610Disable(), -622);
  Open(3600);
  sim::qv6::SetStatusBits(0x4, 0);
  EXPECT_EQ(funcQV610Disable(), 1);  // not on the HN3600
  // On this model the disable also leaves a request for the pipeline in the shared state.
  EXPECT_EQ(GetQv6State().iPipelineDisableRequest.load(), 1);
}

TEST_F(Qv6Backend, FailingSendAndEnableAreMapped) {
  struct Case {
    int32_t ordinal, library, expected;
  };
  // The send's library error is mapped before it is returned: 1248 becomes -642, and 3, which has
  // no pair, becomes -213.
  for (const Case& c : {Case{44, 1248, -642}, Case{44, 3, -213}, Case{44, 5, -622}}) {
    sim::qv6::FailCall(c.ordinal, c.library, 1);
    EXPECT_EQ(funcQV610Update(258), c.expected) << c.library;
  }
  QV6EnableScan(h_);
  GetQv6State().iEnableScan.store(1);
  sim::qv6::FailCall(8, 1164, 1);
  EXPECT_EQ(funcQV610Update(258), -639);
  // The disable and the send had already gone through when the enable failed, so the flag must
  // drop to 0 to match a scanner that is no longer scanning.
  EXPECT_EQ(GetQv6State().iEnableScan.load(), 0);
  // A failed status read is the pending result; the send still goes out.
  sim::qv6::FailCall(6, 30, 1);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(funcQV610Update(258), -632);
  // Only the send appears, with no disable or enable around it, because the failed enable above
  // left iEnableScan at 0.
  EXPECT_EQ(DeviceCalls(), std::vector<int32_t>{44});
  // The earlier failure was used up by one call and does not stick to the next send.
  EXPECT_EQ(funcQV610SetCONFIG(nullptr), 1);
  FreeConfigText();
  // Without the text buffer there is nothing to write the settings into, which is reported as the
  // no-memory status.
  EXPECT_EQ(funcQV610SetCONFIG(nullptr), -106);
}

TEST_F(Qv6Backend, DisableOnlyWhenScanningIsOn) {
  // Disabling an idle scanner counts as success and makes no disable call.
  EXPECT_EQ(funcQV610Disable(), 1);
  EXPECT_EQ(DeviceCalls(), std::vector<int32_t>{});
  QV6EnableScan(h_);
  GetQv6State().iEnableOK.store(1);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(funcQV610Disable(), 1);
  EXPECT_EQ(DeviceCalls(), std::vector<int32_t>{9});
  EXPECT_EQ(GetQv6State().iEnableOK.load(), 0);
}

TEST_F(Qv6Backend, DirectSettersReachTheDeviceAndTheText) {
  // The first send builds the text, so the setters below have existing lines to edit.
  ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(funcQV610SetDeviceParam(nullptr, 193, 150), 1);
  EXPECT_EQ(funcQV610SetDeviceParam(nullptr, 194, 5), 1);
  EXPECT_EQ(funcQV610SetDeviceParam(nullptr, 191, 2), 1);
  // Parameter 192 is accepted with result 1 but makes no device call, which is why four setters
  // leave three log entries.
  EXPECT_EQ(funcQV610SetDeviceParam(nullptr, 192, 2), 1);
  auto log = sim::qv6::CallLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].ordinal, 36);
  EXPECT_EQ(log[0].args, std::vector<int64_t>{150});
  EXPECT_EQ(log[1].ordinal, 37);
  EXPECT_EQ(log[2].ordinal, 38);
  std::string t = Text();
  // The values are replaced on their existing lines, so gain and AGC still stand next to each
  // other.
  EXPECT_NE(t.find("\nMICR Gain (x0.01)=150\nMICR AGC=5\n"), std::string::npos);
  EXPECT_NE(t.find("\nSCAN Mode=2\n"), std::string::npos);
  EXPECT_EQ(sim::qv6::Config().micr_gain, 150);
}

TEST_F(Qv6Backend, Usb11DiagnosticsSetParameter168) {
  // Parameter 168 starts at 0 and must stay there on the first check, so the later 1 can only come
  // from the USB 1.1 text.
  SetStored(168, 0);
  funcQV610CheckUSB11();
  EXPECT_EQ(VEXAGetParam(168), 0);
  sim::qv6::SetUsb11(true);
  funcQV610CheckUSB11();
  EXPECT_EQ(VEXAGetParam(168), 1);
}

// Where "USB 1" and "USB 2" stand in the diagnostics text decides: the
// first found in positions 0 to 249 ends the search; "USB 1" logs the switch
// and sets parameter 168 only at position 1.
TEST_F(Qv6Backend, Usb11CheckLooksForTheFirstUsbMark) {
  // The texts are std::string because two of them contain a zero byte; those are built with an
  // explicit length, as a plain literal would be cut at the zero.
  const struct {
    std::string text;
    bool want_logged;
    int32_t want_168;
  } cases[] = {
      {"[USB 1.1 Full Speed]", true, 1},
      {"USB 1.1 Full Speed", true, 0},                   // at position 0
      {"Link: USB 1.1", true, 0},                        // further on
      {"[USB 2.0 High Speed] USB 1.1", false, 0},        // "USB 2" first
      {"USB 1.1 [USB 2.0]", true, 0},                    // "USB 1" first, not at 1
      {std::string("[\0USB 1.1", 9), true, 0},           // a zero byte does not end the search
      {std::string("\0USB 1.1", 8), true, 1},            // position 1 behind a zero byte
      {std::string(249, 'x') + "USB 1.1", true, 0},      // the last position looked at
      {std::string(250, 'x') + "USB 1.1", false, 0},     // past it
      {"[usb 1.1]", false, 0},                           // compared exactly
  };
  // Captures the log output, since for a mark away from position 1 the log line is the only
  // visible effect.
  testing_support::SinkCapture sink;
  for (const auto& c : cases) {
    SetStored(168, 0);
    // The captured log and parameter 168 are both reset for each row, so a row cannot pass on what
    // an earlier one left behind.
    sink.Clear();
    sim::qv6::SetDiagnosticsText(c.text);
    funcQV610CheckUSB11();
    // The failure message gives the length and the first 30 characters, enough to tell apart the
    // long rows of 249 and 250 filler characters.
    EXPECT_EQ(sink.Contains("AutoSwitching to USB1.1 mode"), c.want_logged) << c.text.size() << " " << c.text.substr(0, 30);
    EXPECT_EQ(VEXAGetParam(168), c.want_168) << c.text.size() << " " << c.text.substr(0, 30);
  }
}

TEST_F(Qv6Backend, Usb11CheckSkipsTheScsiModels) {
  // The simulator reports USB 1.1 throughout, so parameter 168 would turn to 1 if the model were
  // not excluded.
  sim::qv6::SetUsb11(true);
  for (int32_t model : {710, 724, 810}) {
    // Only the current model number changes; the connection is not reopened.
    SetCurrentScannerModel(model);
    SetStored(168, 0);
    sim::qv6::ClearCallLog();
    funcQV610CheckUSB11();
    EXPECT_EQ(VEXAGetParam(168), 0) << model;
    EXPECT_EQ(DeviceCalls(), std::vector<int32_t>{}) << model;  // the diagnostics are not asked for
  }
  // Going back to a USB model with the same diagnostics sets the parameter, which proves that the
  // model alone held it at 0 above.
  SetCurrentScannerModel(610);
  funcQV610CheckUSB11();
  EXPECT_EQ(VEXAGetParam(168), 1);
}

}  // namespace
}  // namespace vexa
