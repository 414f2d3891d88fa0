// The settings-string interface end to end on the simulated scanners: a
// batch into numbered files with data files, read back by libtiff and
// libjpeg-turbo; the information query; the cleaning run and the eject by
// the simulator's call log; ScriptInit's defaults.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <setjmp.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/scanner_state.h"
#include "platform/clock.h"
#include "script/script_state.h"
#include "script/testing/script_sim.h"
#include "services/data_file.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using script_testing::Blankless;
using script_testing::ParseDeckText;
using script_testing::ScriptSimTest;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// libtiff reads the file as one Group 4 page whose every row decodes.
bool IsGroup4Tiff(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  uint16_t compression = 0;
  uint32_t h = 0;
  bool ok = TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression) == 1 && compression == COMPRESSION_CCITTFAX4 &&
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1 && h > 0;
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; ok && y < h; ++y) ok = TIFFReadScanline(tif, row.data(), y) == 1;
  TIFFClose(tif);
  return ok;
}

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void JpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// libjpeg-turbo decodes every row of the file.
bool JpegDecodes(const std::string& path) {
  const std::string bytes = ReadAll(path);
  if (bytes.empty()) return false;
  jpeg_decompress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&c, TRUE);
  jpeg_start_decompress(&c);
  std::vector<unsigned char> row(static_cast<size_t>(c.output_width) * static_cast<size_t>(c.output_components));
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

std::string Numbered(const char* pattern, int index) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, index);
  return name;
}

std::string Info(int32_t item, int32_t* status = nullptr) {
  char buffer[300] = {};
  const int32_t r = ScriptGetInfo(item, buffer, sizeof buffer);
  if (status != nullptr) *status = r;
  return buffer;
}

class ScriptScanSim : public ScriptSimTest {};

constexpr const char* kEightChecks =
    "routing=021000021 account=123456789 serial=1001 endorse=no\n"
    "routing=011000015 account=4521 serial=7 endorse=no\n"
    "routing=267084131 account=5512340 serial=213 endorse=no\n"
    "routing=021000089 account=998877665 serial=1003 endorse=no jam\n"
    "routing=111000025 account=4401 serial=5 endorse=no\n"
    "routing=021200339 account=70012 serial=88 endorse=no\n"
    "routing=031100209 account=23023 serial=402 endorse=no\n"
    "routing=041000124 account=600613 serial=9 endorse=no doublefeed\n";

// A batch on the QV630 until the feeder is empty, in both data file forms:
// one set of numbered files per delivered document from index 7; the jam
// returns its status, writes no data file, keeps the index and ends the
// batch; the double feed carried through writes its flags as 1.
TEST_F(ScriptScanSim, BatchIntoNumberedFilesWithADataFileEach) {
  const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(kEightChecks);
  for (int xml : {0, 1}) {
    SCOPED_TRACE(xml ? "XML" : "text");
    Open(kQV630, deck);
    // The scanner feeds on while a batch runs: at its real pace, so that the
    // pipeline keeps up with it.
    platform::SetClockSpeed(1);
    const std::string out = tmp_.path() + "/out" + std::to_string(xml);
    std::filesystem::create_directories(out);
    const std::string settings = "SCANFILE=1\r\nFILEPATH=" + out + "\r\nINDEX=7\r\nXMLFILEFORMAT=" +
                                 std::to_string(xml) + "\r\nDOUBLEFEED=2\r\n";
    if (xml) {
      ASSERT_EQ(ScriptSetOptions("MICRFILE=m%07d.xml"), 0);
    }
    ASSERT_EQ(ScriptSetOptions(settings.c_str()), 0);
    std::vector<int32_t> results;
    std::vector<std::string> lines;
    std::vector<int> indexes;
    for (int call = 0; call < 12; ++call) {
      char line[VEXA_PIPELINE_LINE_SIZE];
      std::memset(line, 'x', sizeof line);
      int32_t quality = -5;
      const int index = GetScriptState().index;
      const int32_t r = ScriptScanBatch(nullptr, nullptr, nullptr, nullptr, line, &quality, nullptr);
      results.push_back(r);
      lines.emplace_back(line);
      indexes.push_back(index);
      if (r == -212) break;
    }
    // Each document delivered has its set of files under the index it was
    // scanned with, and a data file that agrees; a failed scan keeps the
    // index.
    int delivered = 0;
    for (size_t call = 0; call < results.size(); ++call) {
      const int n = indexes[call];
      SCOPED_TRACE("call " + std::to_string(call) + ", index " + std::to_string(n));
      if (call + 1 < indexes.size()) {
        EXPECT_EQ(indexes[call + 1], n + (results[call] >= 0 ? 1 : 0));
      }
      if (results[call] < 0) continue;
      ++delivered;
      // The deck's document by its code line.
      size_t doc = deck.size();
      for (size_t d = 0; d < deck.size(); ++d) {
        if (Blankless(lines[call]) == Blankless(deck[d].codeLine)) doc = d;
      }
      ASSERT_LT(doc, deck.size()) << lines[call];
      const bool double_feed = doc == 7;
      const std::string front = out + "/" + Numbered("f%07d.tif", n);
      EXPECT_TRUE(IsGroup4Tiff(front));
      EXPECT_TRUE(IsGroup4Tiff(out + "/" + Numbered("b%07d.tif", n)));
      EXPECT_TRUE(JpegDecodes(out + "/" + Numbered("f%07d.jpg", n)));
      EXPECT_TRUE(JpegDecodes(out + "/" + Numbered("b%07d.jpg", n)));
      const std::string data = ReadAll(out + "/" + Numbered(xml ? "m%07d.xml" : "m%07d.txt", n));
      if (xml == 0) {
        const std::vector<std::string> l = Lines(data);
        ASSERT_EQ(l.size(), 19u);
        EXPECT_EQ(l[0], lines[call]);
        EXPECT_EQ(l[2], front);
        EXPECT_EQ(l[16], std::to_string(std::filesystem::file_size(front)));
        EXPECT_EQ(l[17], double_feed ? "1" : "0");
        EXPECT_EQ(l[18], double_feed ? "1" : "0");
      } else {
        std::string micr = lines[call];
        DataFileXmlSymbols(micr.data());
        EXPECT_NE(data.find("<MICRLINE>\r\n\t\t" + micr + "\r\n\t</MICRLINE>"), std::string::npos);
        EXPECT_NE(data.find("<IMAGESIZE>\r\n\t\t\t" + std::to_string(std::filesystem::file_size(front)) + "\r\n"),
                  std::string::npos);
        EXPECT_NE(data.find(std::string("<DOUBLEFEED>\r\n\t\t\t") + (double_feed ? "1" : "0")), std::string::npos);
      }
    }
    // The data files are the delivered documents' only: a jam writes none.
    int data_files = 0;
    for (const auto& e : std::filesystem::directory_iterator(out))
      data_files += e.path().filename().string()[0] == 'm';
    EXPECT_EQ(data_files, delivered);
    const int last = GetScriptState().index;
    EXPECT_EQ(last, 7 + delivered);
    // 13 to 17 name the files of the last scan (the empty feeder's).
    EXPECT_EQ(Info(13), out + "/" + Numbered("f%07d.tif", last));
    EXPECT_EQ(Info(17), out + "/" + Numbered(xml ? "m%07d.xml" : "m%07d.txt", last));
    EXPECT_EQ(Info(18), out + "/");
    EXPECT_EQ(Info(19), std::to_string(last));
    ASSERT_EQ(results.back(), -212);
    // Every document the feeder passed comes back once, in deck order, and
    // the jam once, by the call after the document fed before it (the
    // scanner may feed both while the pipeline is busy with the one before).
    std::vector<size_t> order;
    for (size_t call = 0; call < results.size(); ++call) {
      if (results[call] < 0) continue;
      for (size_t d = 0; d < deck.size(); ++d) {
        if (Blankless(lines[call]) == Blankless(deck[d].codeLine)) order.push_back(d);
      }
    }
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 4, 5, 6, 7}));
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, -220, 0, 0, 0, 0, -212}));
    EXPECT_EQ(sim::qv6::FedDocuments().size(), order.size());
    EXPECT_EQ(ScriptExit(), 0);
  }
}

// Without a data file pattern the carried double feed returns -217 and ends
// the batch; the index stays.
TEST_F(ScriptScanSim, CarriedDoubleFeedWithoutADataFileEndsTheBatch) {
  const std::vector<sim::qv6::SimDocument> deck =
      ParseDeckText("routing=021000021 account=1 serial=1 endorse=no\n"
                    "routing=021000021 account=2 serial=2 endorse=no doublefeed\n");
  Open(kQV630, deck);
  platform::SetClockSpeed(1);
  const std::string settings = "SCANFILE=1\nFILEPATH=" + tmp_.path() + "\nMICRFILE=\nDOUBLEFEED=2\n";
  ASSERT_EQ(ScriptSetOptions(settings.c_str()), 0);
  char line[VEXA_PIPELINE_LINE_SIZE];
  EXPECT_EQ(ScriptScanBatch(nullptr, nullptr, nullptr, nullptr, line, nullptr, nullptr), 0);
  EXPECT_TRUE(GetScriptState().batch_running);
  EXPECT_EQ(ScriptScanBatch(nullptr, nullptr, nullptr, nullptr, line, nullptr, nullptr), -217);
  EXPECT_EQ(Blankless(line), Blankless(deck[1].codeLine));
  EXPECT_FALSE(GetScriptState().batch_running);
  EXPECT_EQ(GetScriptState().index, 2);
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/f0000002.tif") &&
               std::filesystem::exists(tmp_.path() + "/m0000002.txt"));
}

// A single scan never detects a double feed (parameter 7 := 0) and ends a
// batch; the caller's own names are used with SCANFILE off.
TEST_F(ScriptScanSim, SingleScanToTheCallersNames) {
  const std::vector<sim::qv6::SimDocument> deck =
      ParseDeckText("routing=021000021 account=31 serial=1 endorse=no\n");
  Open(kQV630, deck);
  const std::string front = tmp_.path() + "/front.tif";
  char line[VEXA_PIPELINE_LINE_SIZE];
  int32_t quality = -5;
  DocStatus status{};
  EXPECT_EQ(ScriptScan(front.c_str(), nullptr, nullptr, nullptr, line, &quality, &status), 0);
  EXPECT_EQ(VEXAGetParam(7), 0);
  EXPECT_EQ(VEXAGetParam(160), 0);
  EXPECT_EQ(Blankless(line), Blankless(deck[0].codeLine));
  EXPECT_GE(quality, 0);
  EXPECT_TRUE(IsGroup4Tiff(front));
  EXPECT_EQ(GetScriptState().index, 2);
}

// A joined name over 255 characters refuses the scan before feeding.
TEST_F(ScriptScanSim, AnOutputNameThatDoesNotFitFeedsNothing) {
  const std::vector<sim::qv6::SimDocument> deck =
      ParseDeckText("routing=021000021 account=31 serial=1 endorse=no\n");
  Open(kQV630, deck);
  const std::string settings = "SCANFILE=1\nFILEPATH=" + tmp_.path() + "/" + std::string(200, 'd') +
                               "\nPREFILENAME=" + std::string(50, 'p') + "\n";
  ASSERT_EQ(ScriptSetOptions(settings.c_str()), 0);
  char line[VEXA_PIPELINE_LINE_SIZE] = "x";
  EXPECT_EQ(ScriptScan(nullptr, nullptr, nullptr, nullptr, line, nullptr, nullptr), -103);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(sim::qv6::DocumentsFed(), 0u);
  EXPECT_EQ(GetScriptState().index, 1);
}

TEST_F(ScriptScanSim, InitSetsItsParametersAndImageWaitByModel) {
  struct Case {
    int32_t model, image_wait, offset;
  };
  // What VEXAInit leaves in "Image Wait" on the HN3600, which ScriptInit
  // keeps.
  Fresh();
  ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", kHN3600));
  sim::qv6::SetModel(kHN3600);
  funcQV810SetString(135, "NOINI");
  ASSERT_EQ(VEXAInit(), 1);
  const int32_t hn3600_wait = VEXAGetParam(109);
  ASSERT_NE(hn3600_wait, 500);
  ASSERT_NE(hn3600_wait, 5000);
  for (const Case& c : {Case{kQV610, 5000, 100}, Case{kQV630, 500, 100}, Case{kQV840, 500, 1000},
                        Case{kHN3600, hn3600_wait, 1000}}) {
    SCOPED_TRACE(c.model);
    Open(c.model, {});
    EXPECT_EQ(VEXAGetParam(109), c.image_wait);
    EXPECT_EQ(GetScriptState().endorse_offset, c.offset);
    EXPECT_EQ(VEXAGetParam(165), 2) << "log level";
    for (const auto& [id, value] :
         std::vector<std::pair<int32_t, int32_t>>{{11, 10}, {12, 8}, {2, 1}, {6, 1}, {108, 64}, {32, 0}, {31, 0}})
      EXPECT_EQ(VEXAGetParam(id), value) << "parameter " << id;
    EXPECT_EQ(ScriptInit(), -300);
    EXPECT_EQ(ScriptExit(), 0);
    EXPECT_EQ(ScriptExit(), -300);
  }
}

TEST_F(ScriptScanSim, InfoItemsAndBufferLengths) {
  Open(kQV630, {}, "SN-0123456789-ABCDEFGH");
  ASSERT_EQ(ScriptSetOptions(("FILEPATH=" + tmp_.path() + "\nINDEX=42").c_str()), 0);
  char serial[VEXA_SERIAL_SIZE] = {};
  int32_t count = 0, run_time = 0;
  VEXAGetScannerSerialNumber(serial, &count, &run_time);
  const std::string folder = tmp_.path() + "/";
  struct Case {
    int32_t item, length, status;
    std::string text;  // "*" for not written
  };
  const std::vector<Case> cases = {
      {1, 16, -624, std::string(serial).substr(0, 15)},  // the simulator's serial is longer than 15
      {2, 16, 0, "630"},
      {3, 16, 0, std::to_string(VEXAStatus())},
      {5, 16, 0, std::to_string(VEXAGetParam(205))},
      {7, 16, 0, std::to_string(VEXAGetParam(208) + 1)},
      {11, 16, VEXAStatus(), VEXAStatus() == 1 ? "READY TO SCAN" : VEXAStatus() == 0 ? "READY TO FEED" : "*"},
      {12, 16, 0, "*"},
      {13, 16, 0, ""},
      {18, static_cast<int32_t>(folder.size()), -1, "*"},
      {18, static_cast<int32_t>(folder.size()) + 1, 0, folder},
      {19, 16, 0, "42"},
      {20, 16, VEXAGetParam(150), std::to_string(VEXAGetParam(150))},
      {0, 16, 0, "*"},
      {21, 16, 0, "*"},
      {2, 15, -624, "*"},
  };
  ASSERT_GT(std::strlen(serial), 15u);
  for (const Case& c : cases) {
    SCOPED_TRACE("item " + std::to_string(c.item) + " length " + std::to_string(c.length));
    std::vector<char> buffer(static_cast<size_t>(c.length) + 8, '*');
    buffer[0] = '*';
    buffer[1] = '\0';
    EXPECT_EQ(ScriptGetInfo(c.item, buffer.data(), c.length), c.status);
    EXPECT_EQ(std::string(buffer.data()), c.text);
    for (size_t i = static_cast<size_t>(c.length); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '*') << i;
  }
  EXPECT_EQ(ScriptGetInfo(2, nullptr, 100), -624);
}

TEST_F(ScriptScanSim, CleanRunsFifteenSecondsAndEjectGoesToPocketZero) {
  Open(kQV630, {});
  sim::qv6::ClearCallLog();
  EXPECT_GE(ScriptClean(), 0);
  std::vector<sim::qv6::CallRecord> modes;
  for (const sim::qv6::CallRecord& c : sim::qv6::CallLog())
    if (c.name == "QV6SetRunMode") modes.push_back(c);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].args, std::vector<int64_t>{1});
  EXPECT_EQ(modes[1].args, std::vector<int64_t>{0});
  EXPECT_GE(modes[1].tick - modes[0].tick, 15000u);
  sim::qv6::ClearCallLog();
  ScriptEject(1);
  EXPECT_EQ(Calls("QV6EjectDocument"), 1);
}

}  // namespace
}  // namespace vexa
