/*
 * Runs AnalyzeMicrFile on files written into a private folder and checks its return value and the
 * log it leaves there. The fixture changes the process's current folder, because the log's path is
 * relative, and closes the shared log before and after each test. Lines() splits the log, and the
 * tests compare the lines by position, ten per analysed file. Stamped lines lose their tick count
 * first, since it differs from run to run.
 */
#include "micr/micr_analyze.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "micr/micr_krm.h"
#include "micr/micr_wave_test_util.h"
#include "sim/docgen/document.h"
#include "sim/docgen/waveform.h"
#include "vexa/micr.h"

namespace vexa {
namespace {

using docgen::ScannerModel;

// Runs in a fresh folder of its own, where the log is created.
class AnalyzeMicr : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // Process id and test name keep tests running in parallel apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("micr_analyze_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    // A log still open from earlier would go on receiving the lines in its old folder.
    CloseMicrDataLogForTest();
    ResetKrmDecoderForTest();
  }
  void TearDown() override {
    CloseMicrDataLogForTest();
    // The folder is left before it is deleted, and the log in it is closed by then.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    ResetKrmDecoderForTest();
  }
  static void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before it is analysed.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  static std::string Log() {
    std::ifstream in("MicrData.log", std::ios::binary);
    // No log reads like an empty one; tests that care check that the file exists.
    if (!in) return "";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The log's lines, split at CR LF (an LF without CR fails the test).
  static std::vector<std::string> Lines() {
    const std::string all = Log();
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = all.find('\n', from)) != std::string::npos; from = at + 1) {
      EXPECT_TRUE(at > from && all[at - 1] == '\r') << "line " << out.size();
      out.push_back(all.substr(from, at - from - (at > from && all[at - 1] == '\r' ? 1 : 0)));
    }
    // from stands just past the last LF, so any rest is a line that was cut off.
    EXPECT_EQ(from, all.size()) << "the last line has its line end";
    return out;
  }
  // The text after the stamp "%8d ".
  static std::string Unstamped(const std::string& line) { return line.size() > 9 ? line.substr(9) : ""; }

  wavetest::SavedSettings saved_;
  std::filesystem::path old_, dir_;
};

TEST_F(AnalyzeMicr, RefusesWhatItCannotRead) {
  // One byte below the smallest accepted size.
  Write("short.mic", std::vector<uint8_t>(299, 0x80));
  for (const char* name : {"missing.mic", "short.mic", "."}) EXPECT_EQ(AnalyzeMicrFile(name, 630), -1) << name;
  EXPECT_EQ(AnalyzeMicrFile(nullptr, 630), -1);
  // The first line is logged only after the file has been read, so refusals do not even create the
  // log.
  EXPECT_FALSE(std::filesystem::exists("MicrData.log"));
}

TEST_F(AnalyzeMicr, ThreeHundredBytesAreDecoded) {
  std::vector<uint8_t> bytes(300);
  // The high byte of each little-endian sample: 150 samples, all 0x8000, a flat line at the
  // smallest accepted size.
  for (size_t i = 0; i < bytes.size(); i += 2) bytes[i + 1] = 0x80;
  Write("flat.mic", bytes);
  wavetest::UseModel(ScannerModel::kQV630, 200, 1);
  EXPECT_EQ(AnalyzeMicrFile("flat.mic", 630), 0);
  const std::vector<std::string> lines = Lines();
  // Three stamped lines, six of the KW method and one of the KRM method.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(Unstamped(lines[0]), "flat.mic");
  EXPECT_EQ(lines[9], "KRM MICR              : ");
}

// A generated file per model: both decoders read the line, and two
// analyses append to the one open log in order.
TEST_F(AnalyzeMicr, BothDecodersPerModel) {
  const std::string line = docgen::ComposeCodeLine("267084131", "5512340", "0213", "0000004750", "0045");
  const struct {
    ScannerModel model;
    int dpi;
    int32_t code;
  } rows[] = {
      {ScannerModel::kPK15, 200, 15},     {ScannerModel::kQV630, 200, 630}, {ScannerModel::kQV640, 200, 640},
      {ScannerModel::kQV840, 200, 840},   {ScannerModel::kHN3600, 200, 3600},
  };
  // KRMGetCodeLine is called with mode 1, which collapses runs of blanks, so the expected text has
  // single blanks too.
  const std::string want = wavetest::OneBlankPerGap(line);
  // Index of the current model's first line; the log grows from 10 lines after the first model to
  // 50 after the fifth.
  size_t at = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    const docgen::Waveform wf = docgen::SynthesiseWaveform(wavetest::Doc(line, docgen::Font::kE13b, 41, r.dpi), r.model);
    const std::string name = "doc" + std::to_string(r.code) + ".mic";
    Write(name, wf.LittleEndianBytes());
    wavetest::UseModel(r.model, r.dpi, 1);
    ASSERT_EQ(AnalyzeMicrFile(name.c_str(), r.code), 0);
    const std::vector<std::string> lines = Lines();
    // Stops here on a wrong count, as the indexing below needs all ten lines.
    ASSERT_EQ(lines.size(), at + 10);
    EXPECT_EQ(Unstamped(lines[at]), name);
    EXPECT_EQ(Unstamped(lines[at + 1]), "Phase1");
    const std::string head = "MICR FILE: " + name + ", iScannerModel = " + std::to_string(r.code) + ", Time  ";
    // Only the part before the times is compared, because they vary.
    EXPECT_EQ(Unstamped(lines[at + 2]).substr(0, head.size()), head);
    EXPECT_EQ(lines[at + 3], "KW Combined MICR      : " + want);
    // The label is 24 characters long; the digits after it, like the single methods' readings
    // below, are left open. Only the combined and the KRM line must match the printed one.
    EXPECT_EQ(lines[at + 4].substr(0, 24), "KW Combined Confidence: ");
    EXPECT_EQ(lines[at + 5].substr(0, 24), "KW Method 1 MICR      : ");
    EXPECT_EQ(lines[at + 6].substr(0, 24), "KW Method 1 Confidence: ");
    EXPECT_EQ(lines[at + 7].substr(0, 24), "KW Method 2 MICR      : ");
    EXPECT_EQ(lines[at + 8].substr(0, 24), "KW Method 2 Confidence: ");
    EXPECT_EQ(lines[at + 9], "KRM MICR              : " + want);
    at += 10;
  }
}

}  // namespace
}  // namespace vexa
