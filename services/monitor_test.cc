#include "services/monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "core/testing/test_support.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "services/monitor_test_support.h"
#include "sim/tavik/taviksim.h"
#include "vexa/params.h"
#include "vexa/quality.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using monitor_testing::kTime;
using monitor_testing::MonitorFixture;
using monitor_testing::RecordLines;
using testing_env::EnvGuard;
using testing_env::WriteText;
using testing_support::SinkCapture;

std::string T(const std::string& pattern) {
  // "{T}" in a golden line stands for the time group.
  std::string out = pattern;
  for (size_t at = out.find("{T}"); at != std::string::npos; at = out.find("{T}"))
    out.replace(at, 3, kTime);
  return out;
}

// The document of the record tests: 8.5 x 3.5 inches at 200 dpi.
DocStatus RecordDocument() {
  DocStatus d{};
  d.slot[1] = 7;                 // speckles
  d.slot[4] = 1;                 // corners TL, TR, BL, BR
  d.slot[5] = 2;
  d.slot[6] = 3;
  d.slot[7] = 4;
  d.slot[9] = 8;                 // code-line quality
  d.slot[10] = 12;               // black percentage
  d.slot[11] = 30000;            // compressed size
  d.slot[20] = 0;                // streaks
  d.slot[23] = 85 * 256 + 35;    // width and height in tenths
  d.slot[24] = 200;              // dpi
  d.slot[25] = 5;                // skew angle
  d.slot[31] = 9;                // rear black percentage
  return d;
}

// Optical line and confidence: '1' and '2' rated 3 (high), '@' rated 1
// (low), the blank rated ' ' (low: blanks count), '4' rated 9 (high), '5'
// rated 1 (low): 3 high + 3 low.
constexpr const char* kOcr = "12@ 45";
constexpr const char* kConf = "331 91";
constexpr const char* kDevice = "1@3 45";
constexpr const char* kFinal = ":123: 45@";  // 8 cells returned, 1 reject

void ReportRecordDocument() {
  const DocStatus d = RecordDocument();
  TavikReportDocument(&d, 300, 45, kOcr, kConf, kDevice, kFinal, 70, 3);
}

constexpr const char* kNumbers = "8|1|6|3|85|35|200|300|45|30000|0|12|5|1|2|3|4|7|9|";
constexpr const char* kTexts = "1@3 45|12@ 45|331 91|:123: 45@|";

class Monitor : public MonitorFixture {};

// Every mode against every record kind: I at start-up, E for -105, D for
// the record document, S for a special document, then the exit's Q or the
// close.
TEST_F(Monitor, ModeMatrix) {
  const std::string i_serial = "ISN1000042|{T}|610|1611|0|1.07|1000|";
  const std::string i_time = "I{T}|SN1000042|610|1611|0|1.07|1000|";
  const std::string d_short = std::string("D") + kNumbers + "||||";
  const std::string d_short_texts = std::string("D") + kNumbers + kTexts;
  const std::string d_long = std::string("D{T}|") + kNumbers + "||||70|3|";
  const std::string d_long_texts = std::string("D{T}|") + kNumbers + kTexts + "70|3|";
  const std::string s = "S{T}|1|2|3|4|";
  const std::string q = "Q{T}|";
  const struct {
    int32_t mode;
    const char* file;
    std::vector<std::string> lines;
    bool open_after_exit;
  } cases[] = {
      {0, "vexaapi.txt", {}, false},
      {1, "vexaapi.txt", {i_serial, "E105|", d_short}, false},
      {2, "vexaapi.txt", {i_serial, "E105|", d_short_texts}, false},
      {3, "vexaapi.txt", {i_serial, "E{T}|105|", d_short}, false},
      {4, "OVX_RM.log", {i_time, "E{T}|105|", d_long, s, q}, true},
      {5, "OVX_RM.log", {i_time, "E{T}|105|", d_long, s, q}, true},
      {6, "OVX_RM.log", {i_time, "E{T}|105|", d_long_texts, s, q}, true},
      {7, "OVX_RM.log", {i_time, "E{T}|105|", d_long_texts, s, q}, true},
      {8, "OVX_RM.log", {s}, false},
      {12, "OVX_RM.log", {i_time, "E{T}|105|", d_long, s, q}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    internal::ResetMonitor();
    fs::remove(Path("vexaapi.txt"));
    fs::remove(Path("OVX_RM.log"));
    SetMode(c.mode);
    EXPECT_EQ(TavikLoad(), 1);
    EXPECT_EQ(TavikRecordLogPath(), Path(c.file));
    TavikReportError(-105, nullptr);
    ReportRecordDocument();
    TavikReportSpecialDoc(1, 2, 3, 4);
    TavikExit();
    EXPECT_EQ(TavikRecordLogOpen(), c.open_after_exit);
    std::vector<std::string> want;
    for (const std::string& l : c.lines) want.push_back(T(l));
    EXPECT_EQ(RecordLines(LogText(c.file)), want);
    if (c.lines.empty()) { EXPECT_FALSE(tmp_.Exists(c.file)); }
  }
}

// Only -217 takes a suffix: .1 with detection mode below 2; else .2 without
// a code line or with more than one reject; .3 with more than two transit or
// amount symbols; else .4.
TEST_F(Monitor, DoubleFeedSuffixes) {
  const struct {
    int32_t detection;
    const char* line;
    const char* want;
  } cases[] = {
      {1, ":123:456;", "E217.1|"},     // mode 1 wins over the code line
      {0, nullptr, "E217.1|"},
      {2, nullptr, "E217.2|"},
      {2, ":12@4@6:", "E217.2|"},      // two rejects
      {2, ":12@4:6:", "E217.3|"},      // one reject, three transit symbols
      {2, ";1;2;3", "E217.3|"},        // three amount symbols
      {2, ":12:34;5;", "E217.4|"},     // two of each: a clean single line
      {2, "", "E217.4|"},
      {3, ":123@", "E217.4|"},
  };
  SetMode(1);
  TavikLoad();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "(none)");
    funcQV810SetParam(7, c.detection);
    const size_t before = RecordLines(LogText()).size();
    TavikReportError(-217, c.line);
    const auto lines = RecordLines(LogText());
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), c.want);
  }
  // Other codes carry their absolute value and no suffix, even with a line.
  TavikReportError(-220, ":1:2:3:");
  EXPECT_EQ(RecordLines(LogText()).back(), "E220|");
}

// The feeder-empty report leaves no trace: no record, no log line, nothing
// to the agent.
TEST_F(Monitor, FeederEmptyLeavesNoTrace) {
  SetMode(3);
  EnableAgent();
  ASSERT_EQ(TavikLoad(), 0);
  const std::string before = LogText();
  sim::tavik::ClearCallLog();
  SinkCapture sink;
  EXPECT_EQ(TavikReportError(-212, nullptr), 0);
  EXPECT_EQ(LogText(), before);
  EXPECT_TRUE(sim::tavik::CallLog().empty());
  EXPECT_TRUE(sink.Lines().empty());
}

// Width and height come from slot 23 by C division and remainder, negative
// values included; the tail only in the time-first modes.
TEST_F(Monitor, DocumentRecordSizeFields) {
  const struct {
    int32_t mode;
    int32_t slot23;
    const char* want;
  } cases[] = {
      {1, 85 * 256 + 35, "D0|0|0|0|85|35|0|0|0|0|0|0|0|0|0|0|0|0|0|||||"},
      {1, -(85 * 256 + 35), "D0|0|0|0|-85|-35|0|0|0|0|0|0|0|0|0|0|0|0|0|||||"},
      {1, -1, "D0|0|0|0|0|-1|0|0|0|0|0|0|0|0|0|0|0|0|0|||||"},
      {1, 255, "D0|0|0|0|0|255|0|0|0|0|0|0|0|0|0|0|0|0|0|||||"},
      {5, 256, "D{T}|0|0|0|0|1|0|0|0|0|0|0|0|0|0|0|0|0|0|0|||||0|0|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot23);
    internal::ResetMonitor();
    fs::remove(Path("vexaapi.txt"));
    fs::remove(Path("OVX_RM.log"));
    SetMode(c.mode);
    ASSERT_EQ(TavikLoad(), 1);
    DocStatus d{};
    d.slot[23] = c.slot23;
    TavikReportDocument(&d, 0, 0, "", "", "", "", 0, 0);
    EXPECT_EQ(RecordLines(tmp_.Read(fs::path(TavikRecordLogPath()).filename())).back(), T(c.want));
  }
}

// The optical counts read both texts only as far as the shorter one goes,
// and a null document or null texts count as empty.
TEST_F(Monitor, DocumentRecordCountsOverTheShorterText) {
  SetMode(1);
  TavikLoad();
  DocStatus d{};
  TavikReportDocument(&d, 0, 0, "1234567", "33", nullptr, nullptr, 0, 0);
  EXPECT_EQ(RecordLines(LogText()).back(), "D0|0|2|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|||||");
  TavikReportDocument(nullptr, 5, 6, nullptr, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(RecordLines(LogText()).back(), "D0|0|0|0|0|0|0|5|6|0|0|0|0|0|0|0|0|0|0|||||");
}

// ---- the log's file --------------------------------------------------

TEST_F(Monitor, LongRecordIsCutTo510Characters) {
  SetMode(1);
  TavikLoad();
  const std::string record(600, 'x');
  TavikLogWrite(record.c_str());
  const std::string text = LogText();
  ASSERT_GE(text.size(), 512u);
  EXPECT_EQ(text.substr(text.size() - 512), std::string(510, 'x') + "\r\n");
  EXPECT_EQ(RecordLines(text).size(), 2u);
}

// The file opens with the first record and stays open: a record after the
// file was moved away lands in the moved file.
TEST_F(Monitor, LogStaysOpenBetweenRecords) {
  SetMode(1);
  TavikLoad();
  ASSERT_TRUE(TavikRecordLogOpen());
  fs::rename(Path("vexaapi.txt"), Path("moved.txt"));
  TavikReportError(-105, nullptr);
  EXPECT_FALSE(tmp_.Exists("vexaapi.txt"));
  EXPECT_EQ(RecordLines(LogText("moved.txt")).back(), "E105|");
}

// A log whose name is a symlink is never written through it.
TEST_F(Monitor, LogIsNotOpenedThroughASymlink) {
  ASSERT_TRUE(WriteText(Path("target.txt"), "kept\r\n"));
  fs::create_symlink(Path("target.txt"), Path("vexaapi.txt"));
  SetMode(1);
  funcQV810SetParam(188, 3);
  TavikLoad();
  TavikReportError(-105, nullptr);
  EXPECT_FALSE(TavikRecordLogOpen());
  EXPECT_EQ(LogText("target.txt"), "kept\r\n");
}

// A log of 50 lines of 100 bytes (5000 bytes): I records on lines 43 and 47,
// and an 'I' inside every other line (a serial holding an I).
std::string FiftyLines(int first_i_record = 43) {
  std::string text;
  for (int n = 0; n < 50; ++n) {
    std::string line = (n == first_i_record || n == 47) ? "I" : "D";
    line += std::to_string(n) + "|SNIX|";
    line += std::string(98 - line.size(), 'x');
    line[60] = 'I';
    text += line + "\r\n";
  }
  return text;
}

// At the next opening a log longer than the cap is cut to at most cap bytes
// that begin with an I record at the start of a line, or emptied.
TEST_F(Monitor, CapTrimsAtOpening) {
  const std::string lines = FiftyLines();
  const std::string i_record = T("ISN1000042|{T}|610|1611|0|1.07|1000|\r\n");
  const struct {
    const char* name;
    std::string log;
    int32_t cap;
    std::string want;  // before the new I record
  } cases[] = {
      {"tail on a line start", lines, 1000, lines.substr(4300)},
      // The tail begins in the middle of line 40, whose inner 'I' is no record.
      {"tail in a line", lines, 950, lines.substr(4300)},
      // The tail's first byte is an inner 'I': not the start of a line.
      {"tail on an inner I", lines, 5000 - 4060, lines.substr(4300)},
      {"tail begins with an I record", FiftyLines(40), 1000, FiftyLines(40).substr(4000)},
      {"no I record in the tail", lines.substr(0, 4300) + std::string(80, 'y') + "\r\n", 82, ""},
      {"within the cap", lines, 5000, lines},
      {"no cap", lines, 0, lines},
      {"largest cap", lines, 2147483647, lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    internal::ResetMonitor();
    ASSERT_TRUE(WriteText(Path("vexaapi.txt"), c.log));
    SetMode(1);
    funcQV810SetParam(188, c.cap);
    TavikLoad();
    EXPECT_EQ(LogText(), c.want + i_record);
    if (c.cap > 0) { EXPECT_LE(c.want.size(), static_cast<size_t>(c.cap)); }
    // The cut went through a file of its own, renamed over the log.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"vexaapi.txt"});
  }
}

// The cap applies only when the log opens: within a run the file grows
// freely; after "EXIT" the next record opens it and cuts again.
TEST_F(Monitor, CapAppliesOnlyAtOpening) {
  SetMode(1);
  funcQV810SetParam(188, 200);
  TavikLoad();
  for (int n = 0; n < 40; ++n) TavikReportError(-105, nullptr);
  const std::string grown = LogText();
  EXPECT_GT(grown.size(), 200u);
  TavikExit();
  EXPECT_FALSE(TavikRecordLogOpen());
  TavikLoad();
  const std::string cut = LogText();
  EXPECT_LT(cut.size(), grown.size());
  EXPECT_EQ(cut.substr(0, 1), "I");
}

// ---- the log's path -----------------------------------------------------

class MonitorPath : public MonitorFixture {
 protected:
  // $BRINDLE_HOME/../NyrHwlOrvanta/settings.ini with this text.
  void PartnerSettings(const std::string& text) {
    fs::create_directories(Path("home"));
    fs::create_directories(Path("NyrHwlOrvanta"));
    ASSERT_TRUE(WriteText(Path("NyrHwlOrvanta/settings.ini"), text));
    ::setenv("BRINDLE_HOME", Path("home").c_str(), 1);
  }
};

TEST_F(MonitorPath, PartnerHostChoosesTheLog) {
  PartnerSettings("[Logging]\r\nLevel=2\r\nLog Output Path=" + Path("scan01") + "\r\nOther=1\r\n");
  SetMode(1);
  SinkCapture sink;
  EXPECT_EQ(TavikLoad(), 1);
  EXPECT_EQ(VEXAGetParam(186), 4);  // forced whatever the settings say
  EXPECT_EQ(TavikRecordLogPath(), Path("scan01.log"));
  EXPECT_EQ(RecordLines(LogText("scan01.log")), std::vector<std::string>{T("I{T}|SN1000042|610|1611|0|1.07|1000|")});
  EXPECT_TRUE(sink.Contains("Setting up Nyrdale Log File"));
  EXPECT_TRUE(sink.Contains("Nyrdale Mode"));
}

TEST_F(MonitorPath, WithoutAValueTheLogIsOvxRm) {
  const struct {
    const char* name;
    const char* settings;  // null: no settings file
    const char* trace;
  } cases[] = {
      {"no file", nullptr, "Could Not Open settings.ini"},
      {"no key", "[Logging]\r\nLog Path=/x\r\n", nullptr},
      {"empty value", "Log Output Path=\r\n", nullptr},
      {"key in lower case", "log output path=/x\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    internal::ResetMonitor();
    fs::remove_all(Path("NyrHwlOrvanta"));
    if (c.settings) {
      PartnerSettings(c.settings);
    } else {
      fs::create_directories(Path("home"));
      ::setenv("BRINDLE_HOME", Path("home").c_str(), 1);
    }
    SinkCapture sink;
    TavikLoad();
    EXPECT_EQ(TavikRecordLogPath(), Path("OVX_RM.log"));
    if (c.trace) { EXPECT_TRUE(sink.Contains(c.trace)); }
  }
}

TEST_F(MonitorPath, ByMode) {
  const struct {
    int32_t mode;
    const char* file;
  } cases[] = {{0, "vexaapi.txt"}, {1, "vexaapi.txt"}, {2, "vexaapi.txt"}, {3, "vexaapi.txt"},
               {4, "OVX_RM.log"},  {7, "OVX_RM.log"},  {8, "OVX_RM.log"},  {-1, "vexaapi.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SetMode(c.mode);
    SinkCapture sink;
    TavikLoad();
    EXPECT_EQ(TavikRecordLogPath(), Path(c.file));
    EXPECT_EQ(TavikRecordLogPath().find('\\'), std::string::npos);
    if (c.mode >= 4) { EXPECT_TRUE(sink.Contains("BRINDLE_HOME is NULL, Reverting back to OVX_RM.log")); }
  }
}

TEST(PartnerLogPath, FindsTheValue) {
  const std::string key = "Log Output Path=";
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"at the start", key + "C:\\Logs\\scan01\r\n", "C:\\Logs\\scan01"},
      {"ends at a blank", key + "/var/log/scan 01", "/var/log/scan"},
      {"ends at a byte of 0x80 or more", key + "/v\x80x", "/v"},
      {"ends at a control byte", key + "/v\tx", "/v"},
      {"runs to the end of the text", key + "/var/log/scan", "/var/log/scan"},
      {"key at 489", std::string(489, '.') + key + "/x", "/x"},
      {"key at 490 is not looked at", std::string(490, '.') + key + "/x", ""},
      {"after a zero byte", std::string("a\0", 2) + key + "/x", ""},
      {"first of two", key + "/a\r\n" + key + "/b", "/a"},
      {"no key", "Log Output Path /x", ""},
      {"key alone", key, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindPartnerLogPath(c.text.data(), c.text.size()), c.want);
  }
  // Only what was read counts: the value stops at the size given.
  const std::string text = key + "/abcdef";
  EXPECT_EQ(FindPartnerLogPath(text.data(), key.size() + 3), "/ab");
  // No more than the first 511 bytes are looked at.
  const std::string long_value = std::string(480, '.') + key + std::string(100, 'v');
  EXPECT_EQ(FindPartnerLogPath(long_value.data(), long_value.size()), std::string(511 - 496, 'v'));
}

TEST(TrimKeep, FirstIThatBeginsALine) {
  const struct {
    std::string tail;
    bool first_begins_line;
    size_t want;
  } cases[] = {
      {"I1|\r\n", true, 0},
      {"I1|\r\n", false, 5},
      {"xI\r\nI2|\r\n", true, 4},
      {"D|SNI|\r\nDI\r\nI|", false, 12},
      {"", true, 0},
      {"no record", true, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(TrimKeepOffset(c.tail.data(), c.tail.size(), c.first_begins_line), c.want);
  }
}

// ---- start-up, agent and exit -----------------------------------------

// The I record is written before the agent setting is looked at.
TEST_F(Monitor, StartUpWritesTheIRecordWithTheAgentOff) {
  SetMode(1);
  EXPECT_EQ(TavikLoad(), 1);
  EXPECT_EQ(RecordLines(LogText()), std::vector<std::string>{T("ISN1000042|{T}|610|1611|0|1.07|1000|")});
  EXPECT_TRUE(sim::tavik::CallLog().empty());
  EXPECT_FALSE(TavikAgentActive());
}

TEST_F(Monitor, StartUpGreetsTheAgentInOrder) {
  SetMode(1);
  EnableAgent();
  SinkCapture sink;
  EXPECT_EQ(TavikLoad(), 0);
  EXPECT_TRUE(TavikAgentActive());
  const auto calls = sim::tavik::CallLog();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().Line(), "Reserved1|1");
  EXPECT_EQ(sim::tavik::CallLines(), (std::vector<std::string>{
                                         "Initialize|PLM SpA|Stravo Scanner|Qv610",
                                         "SetSerialNumber|SN1000042",
                                         "WriteData|WorkstationID|ScannerFirmwareVersion|1.07",
                                         "WriteData|WorkstationID|ScannerAPIVersion|1611",
                                         "WriteData|WorkstationID|LifetimeDocumentCount|1000",
                                         "WriteData|WorkstationID|SecondaryApiVersion|0",
                                     }));
  EXPECT_EQ(RecordLines(LogText()).size(), 1u);
  // The log names the library, then says the agent is up.
  const auto lines = sink.Lines();
  size_t named = lines.size(), up = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(std::string("TavikLoad(") + VEXA_TEST_TAVIK_LIBRARY + ")") != std::string::npos) named = i;
    if (lines[i].find("Tavik initialized") != std::string::npos) up = i;
  }
  EXPECT_LT(named, up);
  EXPECT_LT(up, lines.size());
}

TEST_F(Monitor, BindFailuresReturnTwoAndTheLogGoesOn) {
  const struct {
    const char* name;
    const char* library;
    bool no_object;
  } cases[] = {
      {"missing library", "/nonexistent/libtavikscannerdll.so", false},
      {"a name missing", VEXA_TEST_TAVIK_INCOMPLETE, false},
      {"no object", VEXA_TEST_TAVIK_LIBRARY, true},  // 1 from the binding is a failure too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    internal::ResetMonitor();
    fs::remove(Path("vexaapi.txt"));
    sim::tavik::Reset();
    sim::tavik::SetNoObject(c.no_object);
    SetMode(1);
    EnableAgent(c.library);
    SinkCapture sink;
    EXPECT_EQ(TavikLoad(), 2);
    EXPECT_TRUE(sink.Contains("TavikLoad FAILED"));
    EXPECT_FALSE(TavikAgentActive());
    TavikReportError(-105, nullptr);
    EXPECT_EQ(RecordLines(LogText()).size(), 2u);
    EXPECT_TRUE(sim::tavik::CallLines().empty());
  }
}

// A second start-up clears the agent flag before anything else, so with
// the agent disabled the second time nothing reaches it.
TEST_F(Monitor, SecondStartUpClearsTheAgentFlag) {
  SetMode(1);
  EnableAgent();
  ASSERT_EQ(TavikLoad(), 0);
  funcQV810SetParam(182, 0);
  EXPECT_EQ(TavikLoad(), 1);
  EXPECT_FALSE(TavikAgentActive());
  sim::tavik::ClearCallLog();
  TavikReportError(-105, nullptr);
  EXPECT_TRUE(sim::tavik::CallLog().empty());
  EXPECT_EQ(RecordLines(LogText()).size(), 3u);  // two I records and the E
}

TEST_F(Monitor, ExitShutsTheAgentDownOnce) {
  SetMode(4);
  EnableAgent();
  ASSERT_EQ(TavikLoad(), 0);
  sim::tavik::ClearCallLog();
  EXPECT_EQ(TavikExit(), 0);
  EXPECT_EQ(TavikExit(), 0);
  EXPECT_EQ(sim::tavik::CallLines(), std::vector<std::string>{"ShutDown"});
  EXPECT_FALSE(TavikAgentActive());
  const auto lines = RecordLines(LogText("OVX_RM.log"));
  EXPECT_EQ(lines.back(), T("Q{T}|"));
  EXPECT_EQ(lines.size(), 3u);  // I and two Q records
}

// Code 0 and codes missing from the table reach the agent as "10" and
// "Unknown Error"; the log shows the table entry's own text.
TEST_F(Monitor, ErrorReportToTheAgent) {
  const struct {
    int32_t code;
    const char* severity;
    const char* text;
    const char* trace;
  } cases[] = {
      {-217, "5", "Error Double Feed Detected", "Tavik Error (-217) => Error Double Feed Detected"},
      {-105, "10", "Error Opening File", "Tavik Error (-105) => Error Opening File"},
      {-216, "3", "Error Feeding Current Document", "Tavik Error (-216) => Error Feeding Current Document"},
      {0, "10", "Unknown Error", "Tavik Error (0) => Error Unknown Error"},
      {-121, "10", "Unknown Error", "Tavik Error (-121) => "},
  };
  SetMode(1);
  EnableAgent();
  ASSERT_EQ(TavikLoad(), 0);
  funcQV810SetParam(7, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    sim::tavik::ClearCallLog();
    SinkCapture sink;
    TavikReportError(c.code, nullptr);
    EXPECT_EQ(sim::tavik::CallLines(), (std::vector<std::string>{
                                           "BeginDocument",
                                           "WriteData|Exception|BeginException|",
                                           std::string("WriteData|Exception|Severity|") + c.severity,
                                           "WriteData|Exception|Class|0",
                                           "WriteData|Exception|APIError|" + std::to_string(c.code),
                                           std::string("WriteData|Exception|APIText|") + c.text,
                                           "WriteData|Exception|EndException|",
                                           "EndDocument",
                                       }));
    bool traced = false;
    for (const std::string& l : sink.Lines())
      if (l.size() >= std::strlen(c.trace) && l.compare(l.size() - std::strlen(c.trace), std::string::npos, c.trace) == 0)
        traced = true;
    EXPECT_TRUE(traced) << c.trace;
  }
}

// ---- the agent's document report -------------------------------------

class MonitorDocument : public MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    funcQV810SetParam(151, 100);  // MaxSpeckles
    funcQV810SetParam(153, 20);   // MaxBentCorner
    funcQV810SetParam(154, 50);   // MaxRawDensity
    funcQV810SetParam(146, 0);
    SetMode(1);
    EnableAgent();
    ASSERT_EQ(TavikLoad(), 0);
    sim::tavik::ClearCallLog();
  }
  static std::vector<std::string> Framed(std::vector<std::string> properties) {
    std::vector<std::string> lines{"BeginDocument"};
    for (std::string& p : properties) lines.push_back("WriteData|" + p);
    lines.push_back("EndDocument");
    return lines;
  }
};

// An 800-byte front at 10 % black with a quality of 0: below the minimum
// compressed size, q reaches 256 and the document has defects; the D record
// keeps the caller's 0.
TEST_F(MonitorDocument, SmallCompressedFront) {
  DocStatus d{};
  d.slot[9] = 8;
  d.slot[10] = 10;
  d.slot[11] = 800;
  d.slot[23] = 85 * 256 + 35;
  d.slot[24] = 200;
  TavikReportDocument(&d, 0, 45, "123", "444", "123", "123", 0, 0);
  EXPECT_EQ(sim::tavik::CallLines(), Framed({
                                         "MICRReadsStatics|NumberOfScannerMICRRejectCharacter|0",
                                         "MICRReadsStatics|NumberOfCodelineCharacterReturned|3",
                                         "MICRReadsStatics|NumberOfVeltorMICRRejectCharacter|0",
                                         "MICRReadsStatics|NumberOfMisreadSuspects|0",
                                         "OEMDocInfo|MicrResultStatus|8",
                                         "OEMDocInfo|NumMicrCharsHighConfidence|3",
                                         "OEMDocInfo|NumOcrCharsHighConfidence|3",
                                         "OEMDocInfo|NumOcrCharsLowConfidence|0",
                                         "OEMDocInfo|ImageDpi|200",
                                         "OEMDocInfo|TotalImageQuality|0",
                                         "OEMDocInfo|ImageThresholdUsed|45",
                                         "IQAStaticFront|ImageHeight|35",
                                         "IQAStaticFront|ImageWidth|85",
                                         "IQAStaticFront|UnderSizeImage|2",
                                         "IQAStaticFront|OverSizeImage|2",
                                         "IQAStaticFront|CompressedImageSize|800",
                                         "IQAStaticFront|BelowMinimumCompressedImageSize|1",
                                         "IQAStaticFront|AboveMaximumCompressedImageSize|2",
                                         "IQAStaticFront|FrontRearImageMismatch|2",
                                         "IQAStaticFront|HorizontalStreaks|0",
                                         "IQAStaticFront|ImageTooDark|2",
                                         "IQAStaticFront|ImageTooLight|2",
                                         "IQAStaticFront|PercentageBlackPixels|10",
                                         "IQAStaticFront|FramingError|2",
                                         "IQAStaticFront|ExcessiveDocumentSkew|2",
                                         "IQAStaticFront|TornAndFoldedDocumentEdges|0",
                                         "IQAStaticFront|TornAndFoldedDocumentCorners|2",
                                         "IQAStaticFront|ExcessiveSpotNoise|2",
                                         "IQAStaticFront|DocWithDefects|1",
                                         "ExtendedInfo|BeginExtendedInfo|",
                                         "ExtendedInfo|ExtendedDetails|85x35x200Q256T45C800S0D10S0B0S0M0",
                                         "ExtendedInfo|Number1|100",
                                     }));
  EXPECT_EQ(RecordLines(LogText()).back(), "D3|0|3|0|85|35|200|0|45|800|0|10|0|0|0|0|0|0|0|||||");
}

// Corners 30, 0, 0, 0 at 200 dpi over a limit of 20: 1 under both keys of
// the top-left corner, 0 under the others. With it: a short document, a
// streak with the streak test on, a dark image (which raises nothing), a
// skew, spot noise, rejects and optical cells on both sides of '3', and an
// optical line longer than its confidence digits.
TEST_F(MonitorDocument, BentCornerAndTheOtherVerdicts) {
  funcQV810SetParam(146, 0x200000);
  DocStatus d{};
  d.slot[1] = 150;
  d.slot[4] = 30;
  d.slot[9] = 5;
  d.slot[10] = 60;
  d.slot[20] = 0x11;
  d.slot[23] = 60 * 256 + 5;
  d.slot[24] = 200;
  d.slot[25] = 12;
  TavikReportDocument(&d, 100, 40, "12 45", "3219", "@@@", "1@3@", 0, 0);
  EXPECT_EQ(sim::tavik::CallLines(), Framed({
                                         "MICRReadsStatics|NumberOfScannerMICRRejectCharacter|2",
                                         "MICRReadsStatics|NumberOfCodelineCharacterReturned|4",
                                         "MICRReadsStatics|NumberOfVeltorMICRRejectCharacter|3",
                                         "MICRReadsStatics|NumberOfMisreadSuspects|0",
                                         "OEMDocInfo|MicrResultStatus|5",
                                         "OEMDocInfo|NumMicrCharsHighConfidence|2",
                                         "OEMDocInfo|NumOcrCharsHighConfidence|2",
                                         "OEMDocInfo|NumOcrCharsLowConfidence|1",
                                         "OEMDocInfo|ImageDpi|200",
                                         "OEMDocInfo|TotalImageQuality|100",
                                         "OEMDocInfo|ImageThresholdUsed|40",
                                         "IQAStaticFront|ImageHeight|5",
                                         "IQAStaticFront|ImageWidth|60",
                                         "IQAStaticFront|UnderSizeImage|1",
                                         "IQAStaticFront|OverSizeImage|2",
                                         "IQAStaticFront|BelowMinimumCompressedImageSize|0",
                                         "IQAStaticFront|AboveMaximumCompressedImageSize|0",
                                         "IQAStaticFront|FrontRearImageMismatch|2",
                                         "IQAStaticFront|HorizontalStreaks|1",
                                         "IQAStaticFront|ImageTooDark|1",
                                         "IQAStaticFront|ImageTooLight|2",
                                         "IQAStaticFront|PercentageBlackPixels|60",
                                         "IQAStaticFront|FramingError|2",
                                         "IQAStaticFront|ExcessiveDocumentSkew|1",
                                         "IQAStaticFront|ExcessiveDocumentSkewAngle|12",
                                         "IQAStaticFront|TornAndFoldedDocumentEdges|0",
                                         "IQAStaticFront|TornAndFoldedDocumentCorners|1",
                                         "IQAStaticFront|TornAndFoldedDocumentCornersWidthTL|1",
                                         "IQAStaticFront|TornAndFoldedDocumentCornersHeightTL|1",
                                         "IQAStaticFront|TornAndFoldedDocumentCornersWidthTR|0",
                                         "IQAStaticFront|TornAndFoldedDocumentCornersHeightTR|0",
                                         "IQAStaticFront|TornAndFoldedDocumentCornersWidthBL|0",
                                         "IQAStaticFront|TornAndFoldedDocumentCornersHeightBL|0",
                                         "IQAStaticFront|TornAndFoldedDocumentCornersWidthBR|0",
                                         "IQAStaticFront|TornAndFoldedDocumentCornersHeightBR|0",
                                         "IQAStaticFront|ExcessiveSpotNoise|1",
                                         "IQAStaticFront|ExcessiveSpotNoiseNormalizedSpotNoise|150",
                                         "IQAStaticFront|DocWithDefects|0",
                                     }));
}

// q rises for a light image and a large front, not for a dark one; the
// details show q, the streak word in hexadecimal and the deepest corner
// (at least 0).
TEST_F(MonitorDocument, ExtendedDetails) {
  const struct {
    int32_t black;
    int32_t compressed;
    int32_t quality;
    const char* details;  // null: no defects reported
  } cases[] = {
      {2, 70000, 0, "85x35x0Q512T7C70000S1abD2S0B0S0M0"},
      {2, 5000, 0, "85x35x0Q256T7C5000S1abD2S0B0S0M0"},
      {90, 5000, 150, nullptr},  // dark: q stays 150
      {90, 5000, 200, "85x35x0Q200T7C5000S1abD90S0B0S0M0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.black);
    sim::tavik::ClearCallLog();
    DocStatus d{};
    d.slot[4] = -5;
    d.slot[5] = -3;
    d.slot[6] = -1;
    d.slot[7] = -2;
    d.slot[10] = c.black;
    d.slot[11] = c.compressed;
    d.slot[20] = 0x1ab;
    d.slot[23] = 85 * 256 + 35;
    TavikReportDocument(&d, c.quality, 7, "", "", "", "", 0, 0);
    std::string details;
    for (const std::string& l : sim::tavik::CallLines())
      if (l.rfind("WriteData|ExtendedInfo|ExtendedDetails|", 0) == 0) details = l.substr(39);
    EXPECT_EQ(details, c.details ? c.details : "");
  }
}

// The D record is committed before the agent hears of the document, and a
// slow agent changes nothing but the timing.
TEST_F(MonitorDocument, RecordIsCommittedBeforeTheAgentHearsOfIt) {
  std::vector<std::string> seen;
  const std::string path = Path("vexaapi.txt");
  sim::tavik::SetBeginDocumentHook([&seen, path] { seen.push_back(testing_env::ReadText(path)); });
  ReportRecordDocument();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(RecordLines(seen[0]).back(), std::string("D") + kNumbers + "||||");
  const auto fast = sim::tavik::CallLines();

  platform::SetClockSpeed(100);
  sim::tavik::FollowPlatformClock();
  sim::tavik::SetSlowCalls(500);
  sim::tavik::ClearCallLog();
  ReportRecordDocument();
  platform::SetClockSpeed(1);
  EXPECT_EQ(sim::tavik::CallLines(), fast);
  ASSERT_EQ(seen.size(), 2u);
  const auto lines = RecordLines(LogText());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 1], lines[lines.size() - 2]);
}

// $VEXA_SIM_AGENT_TRACE receives one line per call.
TEST_F(Monitor, AgentTraceFile) {
  ::setenv("VEXA_SIM_AGENT_TRACE", Path("trace.txt").c_str(), 1);
  SetMode(1);
  EnableAgent();
  ASSERT_EQ(TavikLoad(), 0);
  TavikExit();
  std::vector<std::string> want{"Reserved1|1"};
  for (const std::string& l : sim::tavik::CallLines()) want.push_back(l);
  std::vector<std::string> got;
  std::istringstream in(LogText("trace.txt"));
  for (std::string l; std::getline(in, l);) got.push_back(l);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.back(), "ShutDown");
  EXPECT_EQ(got[4], "WriteData|WorkstationID|ScannerAPIVersion|1611");
}

TEST_F(Monitor, SpecialDocumentIsLogged) {
  SetMode(1);
  SinkCapture sink;
  EXPECT_EQ(TavikReportSpecialDoc(10, -2, 30, 4), 0);
  EXPECT_TRUE(sink.Contains("Tavik Special Doc 10,-2,30,4"));
}

TEST_F(Monitor, LogDataIsBounded) {
  SinkCapture sink;
  const std::string a(300, 'a');
  TavikLogData(a.c_str(), "b", nullptr);
  const auto lines = sink.Lines();
  ASSERT_FALSE(lines.empty());
  const std::string& line = lines.back();
  const size_t at = line.find("Data aaa");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(line.size() - at, 255u);
  TavikLogData("x", "y", nullptr);
  EXPECT_TRUE(sink.Contains("Data x--y--(null)"));
}

}  // namespace
}  // namespace vexa
