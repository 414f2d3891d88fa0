// OVXScan on the simulated first-generation scanners, opened through
// VEXAInit with every default ("NOINI") on the fast clock: the capture-error
// policy with staged faults, the carried double feed, and a deck scanned
// call by call with nothing lost or delivered twice.
#include <dirent.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/scanner_state.h"
#include "image/memory_name.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "pipeline/testing/qv6_sim_fixture.h"
#include "platform/clock.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using testing_qv6sim::OwnReading;
using testing_qv6sim::ParseDeckText;

std::vector<std::pair<int32_t, std::string>> g_errors;
int g_documents = 0;
int32_t RecordError(int32_t code, const char* line) {
  g_errors.emplace_back(code, line ? line : "(null)");
  return 0;
}
int32_t RecordDocument(const DocStatus*, int32_t, int32_t, const char*, const char*, const char*, const char*,
                       int32_t, int32_t) {
  ++g_documents;
  return 0;
}

class OVXScanSim : public testing_qv6sim::PipelineSimTest {
 protected:
  void Prepare() override {
    ResetPipelineStateForTest();
    g_errors.clear();
    g_documents = 0;
    GetPipelineState().calls.ReportError = &RecordError;
    GetPipelineState().calls.ReportDocument = &RecordDocument;
  }
  static int Ejects() {
    int n = 0;
    for (const sim::qv6::CallRecord& c : sim::qv6::CallLog()) n += c.name == "QV6EjectDocument";
    return n;
  }
};

constexpr const char* kFaultDeck =
    "routing=021000021 account=123456789 serial=1001 endorse=no\n"
    "routing=011000015 account=4521 serial=7 endorse=no jam\n"
    "routing=267084131 account=5512340 serial=213 endorse=no\n"
    "routing=021000089 account=998877665 serial=1003 endorse=no doublefeed\n"
    "routing=111000025 account=4401 serial=5 endorse=no\n";

TEST_F(OVXScanSim, EjectOnJamAndStoppedDoubleFeedByModel) {
  struct Case {
    int32_t model, auto_jam_eject;
    int ejects;
  } cases[] = {{kQV630, 0x3, 2}, {kQV630, 0x1, 1}, {kQV630, 0x2, 1}, {kQV630, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.model << " 232=" << c.auto_jam_eject);
    const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(kFaultDeck);
    Open(c.model, deck);
    ASSERT_GE(VEXASetParam(7, 1), 0);
    ASSERT_GE(VEXASetParam(232, c.auto_jam_eject), 0);
    sim::qv6::ClearCallLog();
    const int32_t want[] = {0, -220, 0, -217, 0, -212};
    std::vector<std::string> lines;
    for (int32_t w : want) {
      EXPECT_EQ(Scan(), w);
      lines.push_back(line_);
    }
    EXPECT_EQ(Ejects(), c.ejects);
    EXPECT_EQ(lines[0], OwnReading(deck[0].codeLine));
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], OwnReading(deck[2].codeLine));
    EXPECT_EQ(lines[3], "") << "a stopped double feed returns no code line";
    EXPECT_EQ(lines[4], OwnReading(deck[4].codeLine));
    const std::vector<std::pair<int32_t, std::string>> errors = {
        {-220, "(null)"}, {-217, "(null)"}, {-212, "(null)"}};
    EXPECT_EQ(g_errors, errors);
    EXPECT_EQ(g_documents, 3);
  }
}

TEST_F(OVXScanSim, QV610NeverEjects) {
  for (const char* fault : {"doublefeed", "jam"}) {
    const std::vector<sim::qv6::SimDocument> deck =
        ParseDeckText(std::string("routing=021000021 account=1 serial=1 endorse=no ") + fault + "\n");
    Open(kQV610, deck);
    ASSERT_GE(VEXASetParam(7, 1), 0);
    ASSERT_GE(VEXASetParam(232, 0x3), 0);
    sim::qv6::ClearCallLog();
    EXPECT_EQ(Scan(), std::string(fault) == "jam" ? -220 : -217) << fault;
    EXPECT_EQ(Ejects(), 0) << fault;
    EXPECT_STREQ(line_, "");
  }
}

TEST_F(OVXScanSim, CarriedDoubleFeedReturnsItsLineAfterProcessing) {
  const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(kFaultDeck);
  Open(kQV630, deck);
  ASSERT_GE(VEXASetParam(7, 2), 0);
  ASSERT_EQ(VEXAGetParam(7), 2);
  ASSERT_GE(VEXASetParam(232, 0x3), 0);
  sim::qv6::ClearCallLog();
  ASSERT_EQ(Scan(), 0);
  ASSERT_EQ(Scan(), -220);
  ASSERT_EQ(Scan(), 0);
  g_errors.clear();
  const int documents = g_documents;
  EXPECT_EQ(Scan(), -217);
  EXPECT_EQ(std::string(line_), OwnReading(deck[3].codeLine));
  EXPECT_EQ(quality_, 256);
  const std::vector<std::pair<int32_t, std::string>> errors = {{-217, OwnReading(deck[3].codeLine)}};
  EXPECT_EQ(g_errors, errors) << "its only report";
  EXPECT_EQ(g_documents, documents);
  // The jam was ejected; the carried double feed is not.
  EXPECT_EQ(Ejects(), 1);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(std::string(line_), OwnReading(deck[4].codeLine));
}

// A 300-dpi colour capture of a business check (about 8,000,000 bytes) does
// not fit a QV610's 4,500,000-byte front buffer: the capture is refused
// before it is written, and the next document scans normally.
TEST_F(OVXScanSim, ACaptureLargerThanItsBufferIsRefusedUnwritten) {
  const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(
      "routing=021000021 account=123456789 serial=1001 size=business endorse=no\n"
      "routing=267084131 account=5512340 serial=213 endorse=no\n");
  Open(kQV610, deck);
  ASSERT_GE(VEXASetParam(6, 4), 0);
  ASSERT_GE(VEXASetParam(119, 1), 0);
  ASSERT_EQ(VEXAGetParam(119), 1);
  EXPECT_EQ(Scan(), -607);
  const ScanBuffers b = ScanGetBuffers();
  ASSERT_NE(b.front.image, nullptr);
  EXPECT_LT(b.front.room, size_t{8000000});
  // The refused document travels on to the pocket; while it is still in the
  // track the scanner takes no new settings (-622), so wait as a program would.
  ASSERT_GE(VEXASetParam(119, 0), 0);
  int32_t r = VEXA_ERR_DOC_IN_TRACK;
  for (int i = 0; i < 500 && r == VEXA_ERR_DOC_IN_TRACK; ++i) {
    r = VEXASetParam(6, 1);
    if (r == VEXA_ERR_DOC_IN_TRACK) platform::Sleep(20);
  }
  ASSERT_GE(r, 0);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(std::string(line_), OwnReading(deck[1].codeLine));
}

TEST_F(OVXScanSim, CoverOpenAndEmptyFeederAreReportedWithAnEmptyLine) {
  const std::vector<sim::qv6::SimDocument> deck =
      ParseDeckText("routing=021000021 account=1 serial=1 endorse=no coveropen\n"
                    "routing=021000021 account=2 serial=2 endorse=no\n");
  // The QV840 tells an open cover at its feeder; the document stays there.
  Open(kQV840, deck);
  // A deadline for the document shorter than the cover stays open.
  ASSERT_GE(VEXASetParam(109, 1000), 0);
  EXPECT_EQ(Scan(), -219);
  EXPECT_STREQ(line_, "");
  EXPECT_EQ(sim::qv6::DocumentsFed(), 0u);
  // The simulated cover closes by itself after eight seconds; the
  // documents then have a deadline a loaded machine keeps.
  platform::Sleep(9000);
  ASSERT_GE(VEXASetParam(109, 10000), 0);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(std::string(line_), OwnReading(deck[0].codeLine));
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(std::string(line_), OwnReading(deck[1].codeLine));
  EXPECT_EQ(Scan(), -212);
  EXPECT_STREQ(line_, "");
  const std::vector<std::pair<int32_t, std::string>> errors = {{-219, "(null)"}, {-212, "(null)"}};
  EXPECT_EQ(g_errors, errors);
  EXPECT_EQ(g_documents, 2);
}

TEST_F(OVXScanSim, GateRefusesWithoutFeeding) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += "routing=021000021 account=77" + std::to_string(i) + " serial=" + std::to_string(i + 1) + " endorse=no\n";
  const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(text);
  Open(kQV630, deck);
  ASSERT_GE(VEXASetParam(31, 1), 0);
  ASSERT_GE(VEXASetParam(156, 0x200000), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Scan(), 0) << i;
  const size_t fed = sim::qv6::DocumentsFed();
  EXPECT_EQ(Scan(), -241);
  EXPECT_EQ(sim::qv6::DocumentsFed(), fed);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(std::string(line_), OwnReading(deck[5].codeLine));
}

TEST_F(OVXScanSim, ADeckWithFaultsGivesEachLineOnceInOrder) {
  // A dozen checks with distinct code lines, staged faults among them, and
  // a gate that refuses one call in the middle.
  std::string text;
  const char* faults[] = {"", "jam", "", "missingpart=rear", "", "doublefeed", "", "", "jam", "", "doublefeed", ""};
  for (int i = 0; i < 12; ++i)
    text += "routing=021000021 account=5" + std::to_string(1000 + i) + " serial=" + std::to_string(30 + i) +
            " endorse=no " + faults[i] + "\n";
  const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(text);
  Open(kQV630, deck);
  ASSERT_GE(VEXASetParam(7, 2), 0);
  ASSERT_GE(VEXASetParam(31, 1), 0);
  ASSERT_GE(VEXASetParam(156, 0x200000), 0);
  std::vector<std::string> got;
  int calls = 0, refused = 0, passed_track = 0;
  for (;;) {
    ASSERT_LT(++calls, 40);
    const int32_t r = Scan();
    if (r == -212) break;
    if (r == -241) {
      ++refused;
      EXPECT_STREQ(line_, "");
      continue;
    }
    // A jammed document stays in the track; the others pass it.
    if (r != -220) ++passed_track;
    if (r == 0 || r == -217) got.push_back(line_);
    else EXPECT_STREQ(line_, "") << r;
  }
  // The processed documents in deck order: every one but the jammed one
  // and the one without its rear (failed, run out by the device), each once.
  std::vector<std::string> want;
  for (int i = 0; i < 12; ++i)
    if (std::string(faults[i]) != "jam" && std::string(faults[i]) != "missingpart=rear")
      want.push_back(OwnReading(deck[i].codeLine));
  EXPECT_EQ(got, want);
  EXPECT_EQ(refused, 1) << "five documents without endorsement, then the refusal";
  EXPECT_EQ(sim::qv6::DocumentsFed(), static_cast<size_t>(passed_track));
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST_F(OVXScanSim, UVFrontOfTheDocumentOnAModelWithUVOptics) {
  const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(
      "routing=021000021 account=1 serial=1 endorse=no\n"
      "routing=021000021 account=2 serial=2 endorse=no size=business\n");
  Fresh();
  ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", kQV640));
  sim::qv6::SetModel(kQV640);
  sim::qv6::SetOptionWord(2);
  funcQV810SetString(159, "KW");
  ASSERT_EQ(VEXAInit(), 1);
  sim::qv6::SetDeck(deck);
  ASSERT_EQ(VEXAGetParam(230), 1);
  ASSERT_GE(VEXASetParam(119, 5), 0);
  int16_t widths[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Scan(), 0) << i;
    const ScanBuffers b = ScanGetBuffers();
    ASSERT_NE(b.uv.image, nullptr);
    EXPECT_GE(b.uv.room, 3600000u);
    const ImageRecord* uv = b.uv.image;
    EXPECT_EQ(uv->bits, 8);
    // The UV front of this document: the size of its gray front with the
    // background margin the gray front's crop takes off.
    EXPECT_GE(uv->width, b.front.image->width) << i;
    EXPECT_LE(uv->width, b.front.image->width + 100) << i;
    EXPECT_GE(uv->height, b.front.image->height) << i;
    EXPECT_LE(uv->height, b.front.image->height + 100) << i;
    widths[i] = uv->width;
  }
  EXPECT_GT(widths[1], widths[0]) << "a business check is wider than a personal one";
  EXPECT_TRUE(g_errors.empty());
}

}  // namespace
}  // namespace vexa


namespace vexa {
namespace {

struct Dims {
  int width = -1, height = -1;
  bool operator==(const Dims&) const = default;
};

Dims TiffDims(const std::string& path) {
  Dims d;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return d;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // Every row must decode.
  std::vector<uint8_t> row(TIFFScanlineSize(tif));
  for (uint32_t y = 0; y < h; ++y)
    if (TIFFReadScanline(tif, row.data(), y) != 1) h = 0;
  TIFFClose(tif);
  d.width = static_cast<int>(w);
  d.height = static_cast<int>(h);
  return d;
}

Dims JpegDims(const uint8_t* bytes, size_t size) {
  Dims d;
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, bytes, size);
  if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK) {
    d.width = static_cast<int>(c.image_width);
    d.height = static_cast<int>(c.image_height);
  }
  jpeg_destroy_decompress(&c);
  return d;
}

Dims JpegFileDims(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return bytes.empty() ? Dims{} : JpegDims(bytes.data(), bytes.size());
}

// A TIFF held in memory, through a file for libtiff.
Dims TiffMemoryDims(const uint8_t* bytes, int32_t size, const std::string& scratch) {
  if (size <= 0) return {};
  std::ofstream(scratch, std::ios::binary).write(reinterpret_cast<const char*>(bytes), size);
  return TiffDims(scratch);
}

int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(OVXScanSim, ADozenChecksWithAllFourOutputsToFilesAndMemory) {
  const char* sizes[] = {"personal", "business", "deposit", "personal", "business", "personal",
                         "deposit",  "business", "personal", "deposit", "personal", "business"};
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += "routing=021000021 account=6" + std::to_string(2000 + i) + " serial=" + std::to_string(50 + i) +
            " size=" + sizes[i] + "\n";
  const std::vector<sim::qv6::SimDocument> deck = ParseDeckText(text);
  constexpr size_t kRoom = 4 << 20;
  std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(kRoom));
  for (bool to_memory : {false, true}) {
    SCOPED_TRACE(to_memory ? "memory" : "files");
    Open(kQV630, deck);
    ASSERT_GE(VEXASetParam(150, 200), 0);
    ASSERT_GE(VEXASetParam(147, 450), 0);
    ASSERT_GE(VEXASetParam(148, 750), 0);
    ASSERT_GE(VEXASetParam(156, 0x1), 0);
    const int threads = Threads();
    std::vector<std::string> names(4);
    for (int i = 0; i < 12; ++i) {
      for (int k = 0; k < 4; ++k) {
        if (to_memory) {
          std::fill(memory[k].begin(), memory[k].end(), 0);
          names[k] = FormatMemoryName(memory[k].data());
        } else {
          names[k] = tmp_.path() + "/d" + std::to_string(i) + "_" + std::to_string(k) + (k < 2 ? ".tif" : ".jpg");
        }
      }
      ASSERT_EQ(OVXScan(names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str(), line_, &quality_,
                        &contrast_, &status_),
                0)
          << i;
      EXPECT_EQ(std::string(line_), OwnReading(deck[i].codeLine)) << i;
      const ScanBuffers b = ScanGetBuffers();
      const Dims front{b.front.image->width, b.front.image->height};
      const Dims rear{b.rear.image->width, b.rear.image->height};
      const Dims front_tiff{front.width, front.height - 4}, rear_tiff{rear.width, rear.height - 4};
      if (to_memory) {
        std::vector<std::vector<uint8_t>> snapshot = memory;
        platform::Sleep(20);
        EXPECT_TRUE(snapshot == memory) << "an output changed after the call returned, document " << i;
        EXPECT_EQ(TiffMemoryDims(memory[0].data(), ImageFileSize(names[0].c_str()), tmp_.path() + "/m0.tif"),
                  front_tiff)
            << i;
        EXPECT_EQ(TiffMemoryDims(memory[1].data(), ImageFileSize(names[1].c_str()), tmp_.path() + "/m1.tif"),
                  rear_tiff)
            << i;
        EXPECT_EQ(JpegDims(memory[2].data(), kRoom), front) << i;
        EXPECT_EQ(JpegDims(memory[3].data(), kRoom), rear) << i;
      } else {
        EXPECT_EQ(TiffDims(names[0]), front_tiff) << i;
        EXPECT_EQ(TiffDims(names[1]), rear_tiff) << i;
        EXPECT_EQ(JpegFileDims(names[2]), front) << i;
        EXPECT_EQ(JpegFileDims(names[3]), rear) << i;
      }
      // No worker of the pipeline runs after the call; the simulator and the
      // back end may start a thread of their own meanwhile on a loaded
      // machine, but none is left behind per document.
      const PipelineState& ps = GetPipelineState();
      EXPECT_FALSE(ps.frontJpeg.thread.joinable() || ps.rearJpeg.thread.joinable() || ps.tiffJob.thread.joinable() ||
                   ps.micrJob.thread.joinable())
          << "a worker still runs after the call, document " << i;
      EXPECT_LE(Threads(), threads + 2) << i;
    }
    EXPECT_EQ(Scan(), -212);
    EXPECT_EQ(sim::qv6::DocumentsFed(), 12u);
  }
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST_F(OVXScanSim, TwoPassOnThePK15ReadsTheDocumentTwice) {
  const std::vector<sim::qv6::SimDocument> deck =
      ParseDeckText("routing=021000021 account=71 serial=1 endorse=no\n"
                    "routing=021000021 account=72 serial=2 endorse=no\n");
  Open(kPK15, deck);
  ASSERT_EQ(VEXAGetParam(167), kPK15);
  ASSERT_GE(VEXASetParam(156, 0x800), 0);
  ASSERT_GE(VEXASetParam(191, 0), 0);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(std::string(line_), OwnReading(deck[0].codeLine));
  EXPECT_TRUE(GetPipelineState().DocCorrectionFlags & kCorrectTwoPass);
  EXPECT_EQ(VEXAGetParam(191), 1);
  EXPECT_EQ(VEXAGetParam(193), 100);
  // The device was given scan mode 2 and gain 100 for the first pass,
  // then scan mode 1 and gain 200 for the second, then gain 100 again.
  std::vector<std::string> settings;
  for (const sim::qv6::CallRecord& c : sim::qv6::CallLog())
    if ((c.name == "QV6SetScanMode" || c.name == "QV6SetMICRGain") && !c.args.empty())
      settings.push_back(c.name + " " + std::to_string(c.args[0]));
  // (OVXScan sets scan mode 1 once more as it returns.)
  const std::vector<std::string> want = {"QV6SetScanMode 2", "QV6SetMICRGain 100", "QV6SetScanMode 1",
                                         "QV6SetMICRGain 200", "QV6SetMICRGain 100", "QV6SetScanMode 1"};
  EXPECT_EQ(settings, want);
  EXPECT_EQ(sim::qv6::DocumentsFed(), 1u) << "the document was read twice and fed once";
  // Mode 1 now: the next document is the second of the deck.
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(std::string(line_), OwnReading(deck[1].codeLine));
}

}  // namespace
}  // namespace vexa
