// The text and XML reports of statistics files made on a fixed clock. The
// XML is checked by xmllint (libxml2), not by anything written here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_env.h"
#include "services/statistics.h"
#include "services/testing/statistics_files.h"
#include "vexa/statistics.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace statistics_files;
using testing_env::ReadText;
using testing_env::WriteText;

// The output of a command and its exit status.
std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// True when xmllint finds the file well-formed.
bool XmlWellFormed(const std::string& file, std::string* errors) {
  int status = 0;
  *errors = Run("xmllint --noout '" + file + "' 2>&1", &status);
  return status == 0;
}

// An XPath answer of xmllint.
std::string XPath(const std::string& file, const std::string& path) {
  int status = 0;
  std::string out = Run("xmllint --xpath '" + path + "' '" + file + "' 2>&1", &status);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// The part of text between the first start and the end after it.
std::string Between(const std::string& text, const std::string& start, const std::string& end, size_t from = 0) {
  const size_t a = text.find(start, from);
  if (a == std::string::npos) return "<missing>";
  const size_t b = text.find(end, a + start.size());
  if (b == std::string::npos) return "<missing>";
  return text.substr(a + start.size(), b - a - start.size());
}

class StatisticsReport : public StatisticsTest {
 protected:
  std::string Report() const { return tmp_.path() + "/report.txt"; }
  std::string Xml() const { return tmp_.path() + "/report.xml"; }
  // Two runs: the first with a bit of everything, the second one image.
  void MakeTwoRuns() {
    ASSERT_EQ(StatisticsOpen(610), 0);
    for (int32_t bits : {1, 1, 8, 24, 4, 16}) StatisticsImage(bits);
    for (int32_t code : {-216, -217, -217, -220, -607, -212, -213, -5}) StatisticsError(code);
    for (int32_t s : {3, 3, 2, 1, 0}) StatisticsMICR(s);
    StatisticsEndorse();
    for (int32_t v : {0, 3, 3, 128, 255}) StatisticsDensity(v);
    SetClock(2016, 11, 16, 9, 30, 0);
    ASSERT_EQ(StatisticsSave(610), 0);
    SetClock(2016, 11, 17, 8, 0, 1);
    ASSERT_EQ(StatisticsOpen(610), 0);
    StatisticsImage(8);
    SetClock(2016, 11, 17, 8, 15, 2);
    ASSERT_EQ(StatisticsSave(610), 0);
  }
};

TEST_F(StatisticsReport, TextReportMatchesTheGoldenFile) {
  TheFakes().product = "Scanner QV610";
  MakeTwoRuns();
  ASSERT_EQ(StatisticsToText("SN-1.OVX", 0, Report().c_str()), -1);  // relative to the current folder: none
  ASSERT_EQ(StatisticsToText(File().c_str(), 0, Report().c_str()), 7987);
  std::string report = ReadText(Report());
  // The report names the file as it was passed; the golden file has a
  // stand-in for the test's folder.
  const size_t at_name = report.find(File());
  ASSERT_NE(at_name, std::string::npos);
  report.replace(at_name, File().size(), "WINDIR/SN-1.OVX");
  const char* source_dir = std::getenv("VEXA_TEST_SOURCE_DIR");  // set by CTest
  ASSERT_NE(source_dir, nullptr);
  const std::string golden_file = std::string(source_dir) + "/testdata/statistics/report.txt";
  // VEXA_UPDATE_GOLDEN=1 writes the golden file anew, on purpose.
  if (std::getenv("VEXA_UPDATE_GOLDEN")) {
    ASSERT_TRUE(WriteText(golden_file, report));
  }
  const std::string golden = ReadText(golden_file);
  ASSERT_FALSE(golden.empty()) << golden_file;
  EXPECT_EQ(report, golden);
  // Every line ends in CR LF, and no bare line feed is left.
  EXPECT_EQ(CountOf(report, "\r\n"), CountOf(report, "\n"));
  EXPECT_NE(report.find("\r\n   RUNNING STATISTICS 227\r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\n   RUNNING STATISTICS 1779\r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\n   RUNNING STATISTICS 3331\r\n"), std::string::npos);
  EXPECT_EQ(report.find("RUNNING STATISTICS 4883"), std::string::npos);  // empty slots are skipped
  EXPECT_NE(report.find("\r\n      ImageTooLongErrors=        1\r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\n      Density[  0 -  3] =        1,       0,       0,       2\r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\n      ImageQual[ 60- 63]=        0,       0,       0,       0\r\n"), std::string::npos);
  // The report appends.
  ASSERT_EQ(StatisticsToText(File().c_str(), 0, Report().c_str()), 7987);
  EXPECT_EQ(ReadText(Report()).size(), 2 * golden.size() - 2 * std::string("WINDIR/SN-1.OVX").size() +
                                           2 * File().size());
}

TEST_F(StatisticsReport, WalkingThreeRecordsNewestFirst) {
  for (int32_t version : {1611, 1612, 1613}) {
    TheFakes().version = version;
    ASSERT_EQ(StatisticsOpen(610), 0);
    StatisticsImage(1);
    ASSERT_EQ(StatisticsSave(610), 0);
  }
  ASSERT_EQ(Read().size(), 3 * at::kRecord);
  std::vector<int32_t> offsets;
  int32_t offset = 0;
  for (int i = 0; i < 5 && offset >= 0; ++i) {
    offset = StatisticsToText(File().c_str(), offset, Report().c_str());
    offsets.push_back(offset);
  }
  EXPECT_EQ(offsets, (std::vector<int32_t>{7987, 15974, 23961, -708}));
  const std::string report = ReadText(Report());
  EXPECT_EQ(CountOf(report, "FileName:  "), 3u);
  const size_t a = report.find("OVXAPIVersion     =     1613");
  const size_t b = report.find("OVXAPIVersion     =     1612");
  const size_t c = report.find("OVXAPIVersion     =     1611");
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST_F(StatisticsReport, MissingFileGivesMinusOne) {
  const std::string missing = tmp_.path() + "/none.OVX";
  EXPECT_EQ(StatisticsToText(missing.c_str(), 0, Report().c_str()), -1);
  EXPECT_FALSE(fs::exists(Report()));
  EXPECT_EQ(StatisticsToXml(missing.c_str(), Xml().c_str()), -1);
  ASSERT_TRUE(fs::exists(Xml()));
  EXPECT_EQ(fs::file_size(Xml()), 0u);  // made, and left empty
  EXPECT_EQ(StatisticsToText(nullptr, 0, Report().c_str()), -1);
  EXPECT_EQ(StatisticsToXml(nullptr, Xml().c_str()), -1);
}

// Headers a report cannot step by, and reads that come short, give -708;
// the text report writes nothing before its header is read.
TEST_F(StatisticsReport, DamagedRecordsGiveMinus708) {
  std::string record(at::kRecord, '\0');
  Put32(record, at::kStatisticsLength, 7987);
  Put32(record, at::kCurrentStatistics, 4);
  struct Case {
    const char* name;
    int32_t length;
    size_t file_size;
    int32_t offset;
  };
  const Case cases[] = {
      {"length 0", 0, at::kRecord, 0},          {"negative length", -7987, at::kRecord, 0},
      {"length below one block", 1778, at::kRecord, 0}, {"short header", 7987, 226, 0},
      {"negative offset", 7987, at::kRecord, -1}, {"offset past the end", 7987, at::kRecord, 7987},
      {"offset and length past 2^31", 7987, at::kRecord, INT32_MAX - 100},
  };
  const std::string file = tmp_.path() + "/bad.OVX";
  for (const Case& c : cases) {
    std::string bytes = record;
    Put32(bytes, at::kStatisticsLength, c.length);
    bytes.resize(c.file_size);
    ASSERT_TRUE(WriteText(file, bytes));
    fs::remove(Report());
    EXPECT_EQ(StatisticsToText(file.c_str(), c.offset, Report().c_str()), -708) << c.name;
    EXPECT_FALSE(fs::exists(Report())) << c.name;
    if (c.offset == 0) {
      EXPECT_EQ(StatisticsToXml(file.c_str(), Xml().c_str()), -708) << c.name;
    }
  }
}

TEST_F(StatisticsReport, ShortBlockAfterTheHeaderKeepsWhatWasWritten) {
  ASSERT_EQ(StatisticsOpen(610), 0);
  const std::string file = tmp_.path() + "/cut.OVX";
  // A huge StatisticsLength on a one-record file: the walk ends at the end
  // of the file, it does not run on.
  std::string bytes = Read();
  Put32(bytes, at::kStatisticsLength, INT32_MAX - 1);
  ASSERT_TRUE(WriteText(file, bytes));
  EXPECT_EQ(StatisticsToText(file.c_str(), 0, Report().c_str()), -708);
  const std::string report = ReadText(Report());
  EXPECT_NE(report.find("RUNNING STATISTICS 227"), std::string::npos);
  EXPECT_EQ(StatisticsToXml(file.c_str(), Xml().c_str()), -708);
  EXPECT_NE(ReadText(Xml()).find("<RunningStatistics>"), std::string::npos);
  // The shortest record that can be walked: a header and one block.
  Put32(bytes, at::kStatisticsLength, 1779);
  ASSERT_TRUE(WriteText(file, bytes.substr(0, 1779)));
  EXPECT_EQ(StatisticsToText(file.c_str(), 0, Report().c_str()), 1779);
  EXPECT_EQ(StatisticsToXml(file.c_str(), Xml().c_str()), 1779);
  std::string errors;
  EXPECT_TRUE(XmlWellFormed(Xml(), &errors)) << errors;
}

TEST_F(StatisticsReport, XmlOfAFreshFile) {
  ASSERT_EQ(StatisticsOpen(610), 0);
  ASSERT_EQ(StatisticsToXml(File().c_str(), Xml().c_str()), 7987);
  std::string errors;
  ASSERT_TRUE(XmlWellFormed(Xml(), &errors)) << errors;
  const std::string x = ReadText(Xml());
  EXPECT_EQ(x.rfind("<?xml version=\"1.0\" encoding=\"ISO8859-1\" ?>\r\n<Statistics>\r\n\t<ScannerStatistics>", 0), 0u);
  EXPECT_NE(x.find("\r\n\t\t<SerialNumber>\r\n\t\t\tSN-1\r\n\t\t</SerialNumber>"), std::string::npos);
  EXPECT_NE(x.find("\r\n\t\t<RunningStatistics>\r\n\t\t\t4\r\n\t\t</RunningStatistics>"), std::string::npos);
  EXPECT_EQ(x.substr(x.size() - 15), "\r\n</Statistics>");
  EXPECT_EQ(XPath(Xml(), "count(/Statistics/RunningStatistics)"), "1");
  EXPECT_EQ(XPath(Xml(), "normalize-space(/Statistics/ScannerStatistics/OVXAPIVersion)"), "1611");
  EXPECT_EQ(XPath(Xml(), "normalize-space(/Statistics/ScannerStatistics/FirmwareVersion)"), "1.07");
  EXPECT_EQ(XPath(Xml(), "normalize-space(/Statistics/RunningStatistics/InitialTime)"), "2016:11:16 09:05:07");
  EXPECT_EQ(XPath(Xml(), "count(//ImageTooLongErrors)"), "0");
  EXPECT_EQ(x.find('\0'), std::string::npos);
}

// The value lists: 32, 3 or 0 other errors, the cumulative block's ring of
// zeros, and the 33 lines of the density list.
TEST_F(StatisticsReport, XmlListsAndEscapes) {
  TheFakes().serial = "A&B<C>";
  TheFakes().vendor = "Tab\there";
  ASSERT_EQ(StatisticsOpen(610), 0);
  std::string f = Read();
  Put32(f, at::kCumulative + at::kOtherErrors, 43);
  Put32(f, at::kCumulative + at::kNoFeedErrors, 9);
  const size_t s0 = at::kSlot[0], s1 = at::kSlot[1], s2 = at::kSlot[2];
  for (size_t slot : {s0, s1, s2}) PutText(f, slot, 24, "2016:11:16 09:05:07");
  Put32(f, s0 + at::kOtherErrors, 40);
  for (int i = 0; i < 32; ++i) Put32(f, s0 + at::kErrors + 4 * i, -400 - i);
  Put32(f, s0 + at::kDensity + 4 * 5, -213);
  Put32(f, s1 + at::kOtherErrors, 3);
  for (int i = 0; i < 3; ++i) Put32(f, s1 + at::kErrors + 4 * i, -301 - i);
  Put32(f, s1 + at::kErrors + 4 * 3, -999);  // beyond the count: not listed
  ASSERT_TRUE(WriteText(File(), f));
  ASSERT_EQ(StatisticsToXml(File().c_str(), Xml().c_str()), 7987);
  std::string errors;
  ASSERT_TRUE(XmlWellFormed(Xml(), &errors)) << errors;
  const std::string x = ReadText(Xml());
  EXPECT_EQ(x.find('\0'), std::string::npos);
  EXPECT_EQ(XPath(Xml(), "normalize-space(/Statistics/ScannerStatistics/SerialNumber)"), "A&B<C>");
  EXPECT_NE(x.find("\t\t\tA&amp;B&lt;C&gt;\r\n"), std::string::npos);
  EXPECT_NE(x.find("\t\t\tTab?here\r\n"), std::string::npos);
  EXPECT_EQ(XPath(Xml(), "count(/Statistics/RunningStatistics)"), "4");

  const std::string open_list = "\r\n\t\t\t<OtherListErrors>", close_list = "\r\n\t\t\t</OtherListErrors>";
  std::vector<std::string> lists;
  for (size_t p = x.find(open_list); p != std::string::npos; p = x.find(open_list, p + 1))
    lists.push_back(Between(x, open_list, close_list, p));
  ASSERT_EQ(lists.size(), 4u);
  // The cumulative block: 43 other errors list 32 zeros in lines of 1, 8,
  // 8, 8 and 7 values.
  std::string zeros = "\r\n\t\t\t\t  000000";
  for (int line : {8, 8, 8, 7}) {
    zeros += "\r\n\t\t\t\t";
    for (int i = 0; i < line; ++i) zeros += "  000000";
  }
  EXPECT_EQ(lists[0], zeros);
  // Slot 0: 40 other errors list the 32 ring entries.
  EXPECT_EQ(CountOf(lists[0], "  "), 32u);
  EXPECT_EQ(CountOf(lists[1], "  -00"), 32u);
  EXPECT_EQ(lists[1].substr(0, 28), "\r\n\t\t\t\t  -00400\r\n\t\t\t\t  -00401");
  EXPECT_EQ(CountOf(lists[1], "\r\n"), 5u);
  // Slot 1: three, on the first and second lines.
  EXPECT_EQ(lists[2], "\r\n\t\t\t\t  -00301\r\n\t\t\t\t  -00302  -00303");
  // Slot 2: none.
  EXPECT_EQ(lists[3], "");

  // Each error counter once in Errors.
  EXPECT_EQ(XPath(Xml(), "count(/Statistics/RunningStatistics[1]/Errors/NoFeedErrors)"), "1");
  EXPECT_EQ(XPath(Xml(), "normalize-space(/Statistics/RunningStatistics[1]/Errors/NoFeedErrors)"), "9");
  EXPECT_EQ(CountOf(x, "<NoFeedErrors>"), 4u);
  EXPECT_EQ(CountOf(x, "<OtherErrors>"), 4u);

  // Density: 33 lines, 1 value, 31 of 8, then 7; -213 as -00213.
  const std::string density = Between(x, "\r\n\t\t<Density>", "\r\n\t\t</Density>", x.find("-00400"));
  EXPECT_EQ(CountOf(density, "\r\n\t\t\t"), 33u);
  EXPECT_EQ(density.substr(0, 13), "\r\n\t\t\t  000000");
  EXPECT_NE(density.find("  000000  000000  000000  000000  -00213"), std::string::npos);
  const size_t last = density.rfind("\r\n\t\t\t");
  EXPECT_EQ(density.size() - last - 5, 7u * 8u);
  const std::string quality = Between(x, "\r\n\t\t<ImageQuality>", "\r\n\t\t</ImageQuality>");
  EXPECT_EQ(CountOf(quality, "\r\n\t\t\t"), 9u);  // 1, 7 lines of 8, then 7
}

// A report made while a run is live leaves the run alone.
TEST_F(StatisticsReport, ReportsDuringALiveRunKeepTheRun) {
  ASSERT_EQ(StatisticsOpen(610), 0);
  StatisticsImage(24);
  StatisticsError(-217);
  ASSERT_EQ(StatisticsToText(File().c_str(), 0, Report().c_str()), 7987);
  ASSERT_EQ(StatisticsToXml(File().c_str(), Xml().c_str()), 7987);
  ASSERT_EQ(StatisticsSave(610), 0);
  const std::string f = Read();
  EXPECT_EQ(I32(f, at::kSlot[0] + at::kColorImages), 1);
  EXPECT_EQ(I32(f, at::kSlot[0] + at::kDoubleFeedErrors), 1);
  EXPECT_EQ(I32(f, at::kCumulative + at::kTotalImages), 1);
}

TEST_F(StatisticsReport, TextLinesAndTheStatLog) {
  const std::string file = tmp_.path() + "/lines.txt";
  EXPECT_EQ(StatisticsTextLine("first", file.c_str()), 0);
  EXPECT_EQ(StatisticsTextLine("two\nlines", file.c_str()), 0);
  EXPECT_EQ(StatisticsTextLine("", file.c_str()), 0);
  EXPECT_EQ(ReadText(file), "first\r\ntwo\r\nlines\r\n\r\n");
  EXPECT_EQ(StatisticsTextLine(nullptr, file.c_str()), 0);
  EXPECT_EQ(StatisticsTextLine("x", nullptr), 0);
  EXPECT_EQ(StatisticsTextLine("x", (tmp_.path() + "/no/such/folder").c_str()), 0);
  EXPECT_EQ(ReadText(file), "first\r\ntwo\r\nlines\r\n\r\n");

  const fs::path back = fs::current_path();
  fs::current_path(tmp_.path());
  EXPECT_EQ(StatisticsLog("logged"), 0);
  EXPECT_EQ(StatisticsLog("again"), 0);
  fs::current_path(back);
  EXPECT_EQ(ReadText(tmp_.path() + "/Stat.log"), "logged\r\nagain\r\n");
}

}  // namespace
}  // namespace vexa
