/*
 * Checks how the settings readers turn INI text into parameter values, return codes and output
 * bytes. The tests write small files, run a reader and compare what the getters report afterwards.
 * The fixture runs every test through both read paths, points the folder variables at an empty
 * folder, and replaces the call that sends the device configuration with a fake whose result a
 * test can choose. Parameters keep their values from one read to the next within a test, so the
 * order of the reads matters.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/param_rules.h"
#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/settings_cache.h"
#include "core/settings_ini.h"
#include "core/settings_search.h"
#include "core/special_docs.h"
#include "core/testing/test_support.h"
#include "platform/testing/test_env.h"
#include "vexa/params.h"

namespace vexa {
namespace {

using testing_env::EnvGuard;
using testing_env::TempDir;

// Drops the cache after each write, so that a read cannot be answered from content cached before
// the write.
void WriteText(const std::string& file, const std::string& text) {
  testing_env::WriteText(file, text);
  DropIniCache();
}

// The first-generation device configuration as the reader sends it.
int32_t g_config_result = 0;
std::string g_config_file;
// Keeps the name it was given, so a test can check which file was sent, and answers whatever the
// test put in g_config_result.
int32_t FakeSetConfig(const char* file) {
  g_config_file = file;
  return g_config_result;
}

// Opens a scanner family so that the reader's VEXASetParam calls store, and
// chooses the read path (parameter 250).
class MainReader : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The fake's result is a global and would otherwise carry over from the test before.
    g_config_result = 0;
    GetParamDeviceCalls().funcQV610SetCONFIG = FakeSetConfig;
    // No overlay or settings file of the machine may take part.
    setenv("TMPDIR", empty_.path().c_str(), 1);
    setenv("VEXA_OVERLAY_DEFAULT_DIR", empty_.path().c_str(), 1);
    setenv("VEXA_WINDIR", empty_.path().c_str(), 1);
    unsetenv("OVXALTINI");
    internal::ResetSettingsState();
    Open(kQV610, kQV610);
  }
  void TearDown() override {
    SetSpecialDocuments({});
    internal::ResetSettingsState();
  }
  void Open(int32_t family, int32_t model) {
    SetCurrentScannerType(family);
    SetCurrentScannerModel(model);
    // Comes after the family is set, because parameter 250 is not stored without one. The
    // assertion below then proves that the read path under test is really in use, so a test that
    // changes family must do it through this method.
    VEXASetParam(250, GetParam() ? 1 : 0);
    DropIniCache();
    ASSERT_EQ(IniReadsUseCache(), GetParam());
  }
  int32_t Read(const std::string& body) {
    // Each read gets a file name of its own, such as vexascan1.ini and then vexascan2.ini, so no
    // two reads in a test share a file.
    std::string f = dir_.File("vexascan" + std::to_string(++n_) + ".ini");
    WriteText(f, body);
    // Starts at 0xff so that an output the reader fails to write does not pass for one of the
    // small values the tests expect.
    uint8_t adapter = 0xff, target = 0xff;
    int32_t r = funcKRMWriteIniFileQV610(f.c_str(), nullptr, &adapter, &target);
    adapter_ = adapter;
    target_ = target;
    return r;
  }
  EnvGuard tmpdir_{"TMPDIR"}, overlay_dir_{"VEXA_OVERLAY_DEFAULT_DIR"}, windir_{"VEXA_WINDIR"},
      ovxaltini_{"OVXALTINI"};
  testing_support::ParamStateReset reset_;
  TempDir dir_, empty_;
  int n_ = 0;
  uint8_t adapter_ = 0, target_ = 0;
};

struct ChainRow {
  const char* name;
  const char* body;
  int32_t id;
  int32_t want;  // as VEXAGetParam reports it
};

TEST_P(MainReader, SentinelChainsRowByRow) {
  // The keys for a parameter form a chain tried in order, and a sentinel value counts as missing
  // unless it stands at the last key. For parameter 7, Doc.thickness=65535 is passed over and the
  // next key gives 1; for parameter 2, 65535 at the last key is stored as it is. The sentinel
  // depends on the chain: Crop uses 4095 and takes 65535 as a value, and FileNamesTerminated uses
  // 4096.
  const ChainRow rows[] = {
      {"old key only", "[Setup]\r\nMICR: Font=0\r\n", 2, 0},
      {"current key wins", "[ACQ. SETUP]\r\nMICR: font=1\r\n[Setup]\r\nMICR: Font=0\r\n", 2, 1},
      {"second key of the chain", "[ACQ. SETUP]\r\nMICR: Font=0\r\n", 2, 0},
      {"sentinel counts as missing",
       "[ACQ. SETUP]\r\nAcq: Doc.thickness=65535\r\nDevices: Double feed detect=1\r\n", 7, 1},
      {"last key of a chain keeps the sentinel value", "[Setup]\r\nMICR: Font=65535\r\n", 2, 65535},
      {"no key: default", "", 2, 1},
      {"crop sentinel 4095 missing", "[ACQ. SETUP]\r\nImage: Crop=4095\r\n", 36, 1},
      {"crop sentinel then old key", "[ACQ. SETUP]\r\nImage: Crop=4095\r\n[Setup]\r\nImage: Crop=0\r\n", 36, 0},
      {"crop 65535 is a value", "[ACQ. SETUP]\r\nImage: Crop=65535\r\n", 36, 65535},
      {"names sentinel 4096", "[ACQ. SETUP]\r\nFileNamesTerminated=4096\r\n[Setup]\r\nFileNamesTerminated=0\r\n", 104, 0},
      {"third key", "[ACQ. SETUP]\r\nPhoto_delay=55\r\n", 98, 55},
      {"third key after sentinels", "[ACQ. SETUP]\r\nDouble feed: length=65535\r\nPhoto_delay=12\r\n", 98, 12},
      {"old section key", "[Setup]\r\nWindowX2=3000\r\n", 21, 3000},
      {"double light source", "[DOUBLE LIGHT SOURCE]\r\nFront: intensity share=33\r\n", 63, 33},
      {"ovxscan section", "[OVXSCAN]\r\nStartContrast=500\r\n", 147, 500},
      {"ovxscan default", "", 146, 8395493},
      {"key only in ACQ. SETUP", "[Setup]\r\nMICR: Format=1\r\n", 107, 0},
      {"external reader second spelling", "[ACQ. SETUP]\r\nDevices: External reader=1\r\n", 47, 1},
      {"magnetic type old key", "[Setup]\r\nMagnType=2\r\n", 73, 2},
      {"threshold coded and decoded", "[ACQ. SETUP]\r\nAcq: Front B/W threshold=9\r\n", 11, 9},
      {"gray inverted", "[ACQ. SETUP]\r\nAcq: Gray=1\r\n", 23, 1},
      {"45 always 1", "[ACQ. SETUP]\r\nAcq: Gray 256=0\r\n", 45, 1},
      {"92 set to 4", "", 92, 4},
      {"upside down default", "", 243, 9500},
      {"first generation row", "[QV610 CONFIG]\r\nREAR_IMG Top=900\r\n", 131, 900},
      {"first generation default", "", 124, 1100},
  };
  for (const ChainRow& r : rows) {
    // Nothing is reset between rows, so a missing key must write the default over the old value:
    // parameter 2 goes from 65535 back to 1 in the "no key" row.
    Read(r.body);
    EXPECT_EQ(VEXAGetParam(r.id), r.want) << r.name;
  }
}

TEST_P(MainReader, ClampsRowByRow) {
  struct Row {
    const char* key;
    int32_t id, value, want;
  };
  // Double feed delay is moved to a limit: 10 becomes 30 and 80 becomes 50, but -1 also becomes
  // 50, not 30. The other keys fall back to one fixed value on either side of their range, so a
  // quality of 4 and one of 99 both give 75.
  const Row rows[] = {
      {"Double feed: delay", 133, 10, 30},   {"Double feed: delay", 133, 80, 50},
      {"Double feed: delay", 133, -1, 50},   {"Double feed: delay", 133, 40, 40},
      {"JPEG Quality", 110, 99, 75},         {"JPEG Quality", 110, 4, 75},
      {"JPEG Quality", 110, -5, 75},         {"JPEG Quality", 110, 95, 95},
      {"Image Too Long Size", 244, 50, 241}, {"Image Too Long Size", 244, 901, 241},
      {"Image Too Long Size", 244, 300, 300}, {"Image Too Short Size", 246, 65, 74},
      {"Image Too Short Size", 246, 167, 74}, {"Image Too Short Size", 246, 100, 100},
  };
  for (const Row& r : rows) {
    Read(std::string("[ACQ. SETUP]\r\n") + r.key + "=" + std::to_string(r.value) + "\r\n");
    EXPECT_EQ(VEXAGetParam(r.id), r.want) << r.key << "=" << r.value;
  }
  // Kept apart because this key is read from [OVXSCAN]. A value out of range on either side
  // becomes 0, not the nearest limit.
  const Row rear[] = {{"Rear Threshold", 200, 150, 0}, {"Rear Threshold", 200, 950, 0},
                      {"Rear Threshold", 200, 500, 500}, {"Rear Threshold", 200, -300, 0}};
  for (const Row& r : rear) {
    Read(std::string("[OVXSCAN]\r\n") + r.key + "=" + std::to_string(r.value) + "\r\n");
    EXPECT_EQ(VEXAGetParam(r.id), r.want) << r.key << "=" << r.value;
  }
}

TEST_P(MainReader, ReturnsOneWhenImageSideOrResolutionKeysArePresent) {
  struct Row {
    const char* body;
    int32_t result, p43, p6;
  };
  // The result depends on a key being present, not on its value: "Back=0" already gives 1, and a
  // file with none of these keys gives 2. Keys in the old [Setup] section count as well.
  const Row rows[] = {
      {"", 2, 1, 1},
      {"[ACQ. SETUP]\r\nAcq: Front + Rear=0\r\n", 1, 0, 1},
      {"[Setup]\r\nBack=0\r\n", 1, 0, 1},
      {"[ACQ. SETUP]\r\nAcq: Resolution=4\r\n", 1, 1, 4},
      {"[Setup]\r\nResolution=2\r\n", 1, 1, 3},  // coded 3, which reads back as 3
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Read(r.body), r.result) << r.body;
    EXPECT_EQ(VEXAGetParam(43), r.p43) << r.body;
    EXPECT_EQ(VEXAGetParam(6), r.p6) << r.body;
  }
}

TEST_P(MainReader, CodeLineWindowKeepsAConfiguredStart) {
  struct Row {
    const char* name;
    int32_t cur14, cur71;  // before the read; -1: as at start
    const char* body;
    int32_t want14, want71;
  };
  // The two moving rows guard the order in which start and end are stored. Going from 500..1000 to
  // 100..300 the start has to drop first, and going from 100..300 to 500..900 the end has to rise
  // first, or the start would for a moment not be below the end. A configured start that is not
  // below the configured end becomes 1, as with 900 and 800.
  const Row rows[] = {
      {"first read", -1, -1, "[ACQ. SETUP]\r\nMICR: initial pos.=200\r\nMICR: end pos.=800\r\n", 200, 800},
      {"defaults", -1, -1, "", 0, 1000},
      {"start not below end", -1, -1, "[ACQ. SETUP]\r\nMICR: initial pos.=900\r\nMICR: end pos.=800\r\n", 1, 800},
      {"end not above start", -1, -1, "[ACQ. SETUP]\r\nMICR: initial pos.=0\r\nMICR: end pos.=0\r\n", 1, 1001},
      {"window moves down", 500, 1000, "[ACQ. SETUP]\r\nMICR: initial pos.=100\r\nMICR: end pos.=300\r\n", 100, 300},
      {"window moves up", 100, 300, "[ACQ. SETUP]\r\nMICR: initial pos.=500\r\nMICR: end pos.=900\r\n", 500, 900},
      {"inverted before", 900, 100, "[ACQ. SETUP]\r\nMICR: initial pos.=300\r\nMICR: end pos.=400\r\n", 300, 400},
  };
  for (const Row& r : rows) {
    if (r.cur14 >= 0) {
      // A very high end makes room for the row's start, whatever window the row before left
      // behind.
      funcQV810SetParam(71, 100000);
      funcQV810SetParam(14, r.cur14);
      // An end not above the start can only be put in place directly.
      if (r.cur71 > r.cur14) {
        funcQV810SetParam(71, r.cur71);
      } else {
        // Writes the table entry itself and so goes round the check in the setter.
        FindParamEntry(71)->iValue.store(r.cur71);
      }
      // Makes sure the window from before the read is really in place; otherwise the row could
      // pass without testing a move.
      ASSERT_EQ(VEXAGetParam(14), r.cur14) << r.name;
      ASSERT_EQ(VEXAGetParam(71), r.cur71) << r.name;
    } else {
      // Puts both values back to 0 by hand, since the rows before have changed them.
      FindParamEntry(14)->iValue.store(0);
      FindParamEntry(71)->iValue.store(0);
    }
    Read(r.body);
    EXPECT_EQ(VEXAGetParam(14), r.want14) << r.name;
    EXPECT_EQ(VEXAGetParam(71), r.want71) << r.name;
  }
}

TEST_P(MainReader, LogLevelAndSwitchDefaultToTheirCurrentValues) {
  SetLogLevel(3);
  SetLogFileSwitch(0);
  // With no key in the file the level stays at 3, because the default is the current level and not
  // a fixed number.
  Read("");
  EXPECT_EQ(LogLevel(), 3u);
  EXPECT_EQ(LogFileSwitch(), 0);
  Read("[ACQ. SETUP]\r\nDelay QV610=1\r\n");
  EXPECT_EQ(LogLevel(), 1u);
  SetLogLevel(2);
}

// An empty value leaves the earlier path alone, unlike a missing number key, whose default is
// written over the old value.
TEST_P(MainReader, TavikPathIsStoredOnlyWhenNotEmpty) {
  funcQV810SetString(177, "/opt/agent");
  Read("[OVXSCAN]\r\nTavik Path=\r\n");
  EXPECT_STREQ(funcQV810GetString(177), "/opt/agent");
  Read("[OVXSCAN]\r\nTavik Path=/srv/agent\r\n");
  EXPECT_STREQ(funcQV810GetString(177), "/srv/agent");
}

TEST_P(MainReader, ReadsTheSpecialDocumentsAndTheAdapterOutputs) {
  Read("[OVXSCAN EXCEPTION]\r\nCount=1\r\n1Routing=123\r\n");
  EXPECT_EQ(SpecialDocumentCount(), 1);
  // The output is a single byte, so only the low eight bits of the parameter arrive: 0x105 gives
  // 5.
  funcQV810SetParam(103, 0x105);
  funcQV810SetParam(102, 7);
  Read("");
  EXPECT_EQ(adapter_, 5);
  EXPECT_EQ(target_, 7);
}

TEST_P(MainReader, FamilyStepsDecideWhatElseIsRead) {
  // Starts at 1 so that the sheet scanner step can be seen to clear it.
  GetParamStoreFlags().iCfgAutoWrite.store(1);
  const std::string body = "[QV610 CONFIG]\r\nFRONT_IMG Top=700\r\n[ACQ. SETUP]\r\nAcq: Resolution=1\r\n";
  // Sheet scanners: 1 at once, the first-generation rows are not read.
  Open(kLT150, kLT150);
  EXPECT_EQ(Read(body), 1);
  EXPECT_EQ(VEXAGetParam(124), 0);
  EXPECT_EQ(GetParamStoreFlags().iCfgAutoWrite.load(), 0);
  // For this family the answer is 1 even without a resolution key, where the first generation
  // would answer 2.
  EXPECT_EQ(Read(""), 1);
  // Second generation: the configuration is marked to be sent.
  Open(kQV910, kQV910);
  // Cleared first, so that the 1 checked below can only come from this read.
  GetParamStoreFlags().iUpdateCfg.store(0);
  EXPECT_EQ(Read(body), 1);
  EXPECT_EQ(VEXAGetParam(124), 0);
  EXPECT_EQ(GetParamStoreFlags().iCfgAutoWrite.load(), 1);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
  // First generation: its rows are read and the configuration sent.
  Open(kQV610, kQV610);
  EXPECT_EQ(Read(body), 1);
  EXPECT_EQ(VEXAGetParam(124), 700);
  EXPECT_EQ(GetParamStoreFlags().iCfgAutoWrite.load(), 1);
}

TEST_P(MainReader, DeviceConfigurationFailuresEndTheReader) {
  struct Row {
    int32_t sent, result, auto_write;
  };
  // Zero and positive answers let the reader finish with 2. Of the negative ones, -619 becomes
  // -235 and -700 becomes -233, and both leave the auto-write flag at 0; -622 is let through and
  // ends like a success.
  const Row rows[] = {{0, 2, 1}, {5, 2, 1}, {-619, -235, 0}, {-622, 2, 1}, {-700, -233, 0}};
  for (const Row& r : rows) {
    testing_support::SinkCapture sink;
    g_config_result = r.sent;
    GetParamStoreFlags().iCfgAutoWrite.store(0);
    EXPECT_EQ(Read("[QV610 CONFIG]\r\nFRONT_IMG Top=700\r\n"), r.result) << r.sent;
    EXPECT_EQ(g_config_file, "./QV8CFG.TMP");
    EXPECT_EQ(VEXAGetParam(124), 700);  // what was read stays set
    EXPECT_EQ(GetParamStoreFlags().iCfgAutoWrite.load(), r.auto_write) << r.sent;
    // The message is logged for each negative answer, including -622, which does not stop the
    // reader.
    EXPECT_EQ(sink.Contains("Disk Write Error 1 in funcKRMWriteIniFileQV610"), r.sent < 0) << r.sent;
    if (r.sent < 0) {
      EXPECT_TRUE(sink.Contains("iReturn1 = " + std::to_string(r.sent)));
    }
  }
}

// Only parameter 92 is refused with -700, the code the test expects back from the reader; the -552
// for other parameters must not end it.
int32_t RefuseImageFormat(int32_t id, int32_t) { return id == 92 ? -700 : -552; }

TEST_P(MainReader, ARefusedImageFormatEndsTheReader) {
  Open(kLT150, kLT150);
  GetParamDeviceCalls().SorvelSetApiParam = RefuseImageFormat;
  EXPECT_EQ(Read("[ACQ. SETUP]\r\nJPEG Quality=60\r\n"), -700);
  EXPECT_EQ(VEXAGetParam(110), 60);  // what was read before stays set
}

TEST_P(MainReader, NoIniKeepsEveryDefault) {
  funcQV810SetString(135, "NOINI");
  ASSERT_EQ(FindMainSettingsFile(), 0);
  EXPECT_STREQ(funcQV810GetString(135), "NOINI");
  // A file of that name in the current folder is not read either.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  // A decoy: if the name were opened as a file, the quality would come out as 50. The 33 set next
  // would show a reader that leaves old values in place, so only the default of 75 passes.
  WriteText("NOINI", "[ACQ. SETUP]\r\nJPEG Quality=50\r\n");
  funcQV810SetParam(110, 33);
  uint8_t a, t;
  // With a null file name the reader goes by parameter 135. The current folder is changed around
  // this call because "NOINI" is a relative name.
  int32_t r = funcQV810GetIniFile(nullptr, nullptr, &a, &t);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(r, 2);
  const struct {
    int32_t id, want;
  } rows[] = {{51, 0},   {62, 1},    {1, 1},      {2, 1},    {71, 1000}, {81, 300}, {86, 8},
              {140, 185}, {54, 2},   {43, 1},     {6, 1},    {11, 8},    {36, 1},   {21, 4000},
              {93, 1},   {104, 1},   {115, -1},   {139, 8000}, {133, 30}, {108, 80}, {109, 10000},
              {110, 75}, {116, 3},   {118, 96},   {146, 8395493}, {155, 85}, {156, 1}, {192, 40},
              {163, 100}, {164, 1},  {193, 100},  {201, 2},  {217, 1},   {216, 96}, {219, 1},
              {221, 13}, {225, 1},   {234, 1},    {238, 210}, {239, 245}, {243, 9500}, {244, 241},
              {246, 74}, {310, 1},   {311, 16},   {203, 6},  {92, 4},    {45, 1},   {120, 100},
              {124, 1100}, {132, 100}};
  for (const auto& row : rows) EXPECT_EQ(VEXAGetParam(row.id), row.want) << row.id;
}

TEST_P(MainReader, OverlayOverridesItsKeysAndKeepsTheTableWithoutRecords) {
  TempDir tmp;
  // Replaces the empty folder from the fixture, so that the overlay search finds a file at its
  // first candidate.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  WriteText(tmp.File("OVXAlt.ini"),
            "[ACQ. SETUP]\r\nOCR MICR Verify Log=2\r\nDelay QV610=0\r\n[OVXSCAN]\r\nDirty Image Size=9\r\n");
  uint8_t a, t;
  std::string main_file = dir_.File("main.ini");
  WriteText(main_file, "[ACQ. SETUP]\r\nOCR MICR Verify Log=1\r\n[OVXSCAN EXCEPTION]\r\nCount=1\r\n1Routing=5\r\n");
  int32_t r = funcQV810GetIniFile(main_file.c_str(), nullptr, &a, &t);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(VEXAGetParam(117), 2);
  EXPECT_EQ(VEXAGetParam(212), 9);
  EXPECT_EQ(LogLevel(), 0u);
  // The overlay has no exception section, and reading it must not clear the one document the main
  // file supplied.
  EXPECT_EQ(SpecialDocumentCount(), 1);
  SetLogLevel(2);
}

TEST_P(MainReader, ReadModesDifferInLetterCaseAndBlanks) {
  Read("[acq. setup]\r\nmicr: FONT = 0\r\n");
  // On the cache path neither the section nor the key matches in case, so the default of 1 comes
  // back; the profile path finds the key and reads 0.
  EXPECT_EQ(VEXAGetParam(2), GetParam() ? 1 : 0);
  Read("[ACQ. SETUP]\r\n  MICR: font=0\r\n");
  EXPECT_EQ(VEXAGetParam(2), GetParam() ? 1 : 0);
  Read("[ACQ. SETUP]\r\nMICR: font=\"0\"\r\n");
  EXPECT_EQ(VEXAGetParam(2), 0);  // the cache reads the number after the quote as 0 too
  Read("[ACQ. SETUP]\r\nMICR: font=\"1\"\r\n");
  // This value tells the paths apart where "0" could not: the cache meets the quote first and
  // reads 0, while the profile path strips the quotes and reads 1.
  EXPECT_EQ(VEXAGetParam(2), GetParam() ? 0 : 1);
}

TEST_P(MainReader, ScsiKeysAndTheFamilyHint) {
  struct Row {
    const char* body;
    const char* hint;
    int32_t adapters, adapter, target, family;
  };
  // A hint of "150" wins over the Type in the file, but "999" is not accepted and the 910 from the
  // file stands; with neither, the family is 610. The adapter count is also the return value, so
  // -2 here is a number from the file and not an error code.
  const Row rows[] = {
      {"", "", 4, 0, 2, 610},
      {"[SCSI]\r\nAdapters=3\r\nAdapter ID=1\r\nTarget ID=5\r\n[SCANNER]\r\nType=910\r\n", "", 3, 1, 5, 910},
      {"[SCANNER]\r\nType=910\r\n", "150", 4, 0, 2, 150},
      {"[SCANNER]\r\nType=910\r\n", "999", 4, 0, 2, 910},
      {"[SCSI]\r\nAdapters=-2\r\n", "", -2, 0, 2, 610},
  };
  for (const Row& r : rows) {
    std::string f = dir_.File("scsi" + std::to_string(++n_) + ".ini");
    WriteText(f, r.body);
    funcQV810SetString(158, r.hint);
    int32_t family = 0;
    uint8_t adapter = 0xff, target = 0xff;
    EXPECT_EQ(funcReadSCSIConfig(f.c_str(), nullptr, &family, &adapter, &target), r.adapters) << r.body;
    EXPECT_EQ(family, r.family) << r.body;
    EXPECT_EQ(adapter, r.adapter) << r.body;
    EXPECT_EQ(target, r.target) << r.body;
    EXPECT_EQ(VEXAGetParam(101), r.adapters) << r.body;
  }
}

TEST_P(MainReader, FileArgumentResolution) {
  std::string f = dir_.File("resolve.ini");
  WriteText(f, "[SCSI]\r\nAdapters=7\r\n");
  funcQV810SetString(135, f.c_str());
  int32_t family;
  uint8_t a, t;
  // A null name is resolved anew from parameter 135 and an empty one reuses the last result. So
  // the middle call still reads 7 after the parameter has changed, and the last call moves to
  // "elsewhere.ini" and gets the default of 4.
  EXPECT_EQ(funcReadSCSIConfig(nullptr, nullptr, &family, &a, &t), 7);
  funcQV810SetString(135, "elsewhere.ini");
  EXPECT_EQ(funcReadSCSIConfig("", nullptr, &family, &a, &t), 7);  // keeps the name resolved before
  EXPECT_EQ(funcReadSCSIConfig(nullptr, nullptr, &family, &a, &t), 4);
}

TEST_P(MainReader, ConfigurationFolderMovesTheDeviceFileNames) {
  int32_t family;
  uint8_t a, t;
  EXPECT_EQ(DeviceConfigTempName(), "./QV8CFG.TMP");
  funcReadSCSIConfig("x.ini", "/cfg", &family, &a, &t);  // first generation: unchanged
  EXPECT_EQ(DeviceConfigTempName(), "./QV8CFG.TMP");
  // The same call now takes effect: in this family the folder is put in front and the file names
  // change to lower case.
  Open(kQV910, kQV910);
  funcReadSCSIConfig("x.ini", "/cfg", &family, &a, &t);
  EXPECT_EQ(DeviceConfigTempName(), "/cfg/qv8cfg.tmp");
  EXPECT_EQ(DeviceConfigFileName(), "/cfg/qv8cfg.cfg");
}

TEST_P(MainReader, WholeTableReaderReadsTheParameterTableKeys) {
  std::string f = dir_.File("table.ini");
  WriteText(f, "[MICR]\r\nFont=0\r\n[IJ PRINTER]\r\nBMP filename=Other.bmp\r\n[SCSI]\r\nTarget ID=3\r\n");
  uint8_t a = 0xff, t = 0xff;
  EXPECT_EQ(funcKRMGetIniFile(f.c_str(), &a, &t), 1);
  EXPECT_EQ(funcQV810GetParam(2), 0);
  // The whole-table reader also makes the value it read the entry's new default, so 0 replaces the
  // table's own default.
  EXPECT_EQ(FindParamEntry(2)->iDefault.load(), 0);
  EXPECT_EQ(funcQV810GetParam(86), 90);  // not in the file: its table default
  EXPECT_STREQ(funcQV810GetString(35), "Other.bmp");
  EXPECT_STREQ(funcQV810GetString(83), "Qv8ij_k.fnt");
  EXPECT_EQ(t, 3);
  EXPECT_EQ(a, 0);
}

// Runs each test once per read path. The name function makes the results end in "/Cache" or
// "/Profile" instead of an index, so a failure shows which path broke.
INSTANTIATE_TEST_SUITE_P(ReadPaths, MainReader, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Cache") : std::string("Profile");
                         });

}  // namespace
}  // namespace vexa
