// The supplied-image scan against OVXScan on the simulated first-generation
// scanner: the gray images a scan captured (option 0x80) and its device line
// given back to OVXNoScan give the same front TIFF, quality and contrast;
// without a line the line is read from the front (E13B), or stays empty and
// the CMC7 read gives the final line (300 dpi).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/api_init.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "services/statistics.h"
#include "sim/docgen/deck.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using testing_env::EnvGuard;
using testing_support::ParamStateReset;
using testing_support::TempDirEnv;

std::string Compact(const std::string& s) {
  std::string t;
  for (char c : s)
    if (c != ' ') t += c;
  return t;
}

int32_t Quiet(int32_t, const char*) { return 0; }
int32_t QuietDocument(const DocStatus*, int32_t, int32_t, const char*, const char*, const char*, const char*, int32_t,
                      int32_t) {
  return 0;
}

// The rows of a bilevel TIFF as libtiff decodes them; empty when it does
// not decode.
std::vector<uint8_t> TiffRows(const std::string& path, uint32_t* width, uint32_t* height) {
  std::vector<uint8_t> rows;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return rows;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, height);
  const size_t row = static_cast<size_t>(TIFFScanlineSize(tif));
  rows.resize(row * *height);
  for (uint32_t y = 0; y < *height; ++y)
    if (TIFFReadScanline(tif, rows.data() + y * row, y) != 1) {
      rows.clear();
      break;
    }
  TIFFClose(tif);
  return rows;
}

class NoScanSim : public ::testing::Test {
 protected:
  void SetUp() override {
    usb_ = std::make_unique<EnvGuard>("VEXA_USB_ROOT", tmp_.path() + "/usb");
    win_ = std::make_unique<EnvGuard>("VEXA_WINDIR", tmp_.path());
    model_env_ = std::make_unique<EnvGuard>("VEXA_SIM_MODEL", "");
    deck_env_ = std::make_unique<EnvGuard>("VEXA_SIM_DECK", "");
    fs::create_directories(tmp_.path() + "/usb");
    Fresh();
    platform::SetClockSpeed(testing_env::SanitizerSized(50, 10));
  }
  void TearDown() override {
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    sim::qv6::Reset();
    platform::SetClockSpeed(1);
    Fresh();
    ResetPipelineStateForTest();
  }
  void Fresh() {
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    { ParamStateReset reset; }
    internal::ResetApiInit();
    internal::ResetStatistics();
    ResetIdentification();
    GetQv6IdentState().iDualMICR.store(0);
    GetQv6InitState().iInitStatus.store(0);
    GetQv6InitState().iConnectedOnce.store(0);
    sim::qv6::Reset();
    sim::qv6::FollowPlatformClock();
    funcQV810SetString(135, "NOINI");
    ResetPipelineStateForTest();
    GetPipelineState().calls.ReportError = &Quiet;
    GetPipelineState().calls.ReportDocument = &QuietDocument;
  }
  void Open(const std::string& deck_text) {
    docgen::Deck deck;
    docgen::DeckError error;
    ASSERT_TRUE(docgen::ParseDeck(deck_text, &deck, &error)) << error.line << ": " << error.message;
    deck_ = deck.documents;
    Fresh();
    ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", kQV630));
    sim::qv6::SetModel(kQV630);
    funcQV810SetString(159, "SCANNER");
    ASSERT_EQ(VEXAInit(), 1);
    sim::qv6::SetDeck(deck_);
  }

  // One scan with the raw gray images into the two records.
  void ScanRaw(const std::string& tiff) {
    front_.assign(kRoom, 0);
    rear_.assign(kRoom, 0);
    ASSERT_EQ(OVXScan(tiff.c_str(), nullptr, reinterpret_cast<const char*>(front_.data()),
                      reinterpret_cast<const char*>(rear_.data()), line_, &quality_, &contrast_, &status_),
              0);
    device_line_ = GetPipelineState().szSavedDeviceLine;
  }
  const ImageRecord* Front() const { return reinterpret_cast<const ImageRecord*>(front_.data()); }
  const ImageRecord* Rear() const { return reinterpret_cast<const ImageRecord*>(rear_.data()); }

  static constexpr size_t kRoom = 4500000;
  TempDirEnv tmp_;
  std::unique_ptr<EnvGuard> usb_, win_, model_env_, deck_env_;
  std::vector<sim::qv6::SimDocument> deck_;
  std::vector<uint8_t> front_, rear_;
  std::string device_line_;
  char line_[VEXA_PIPELINE_LINE_SIZE] = {};
  int32_t quality_ = 0, contrast_ = 0;
  DocStatus status_{};
};

TEST_F(NoScanSim, SuppliedCaptureGivesWhatTheScanGave) {
  Open("routing=021000021 account=123456789 serial=1001 endorse=no\n"
       "routing=267084131 account=5512340 serial=213 endorse=no dark=0.3\n");
  ASSERT_GE(VEXASetParam(156, 0x80 | 0x1), 0);
  for (size_t i = 0; i < deck_.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "document " << i);
    const std::string scanned = tmp_.path() + "/s" + std::to_string(i) + ".tif";
    const std::string supplied = tmp_.path() + "/n" + std::to_string(i) + ".tif";
    ScanRaw(scanned);
    ASSERT_EQ(Front()->bits, 8);
    const std::string line = line_;
    const int32_t quality = quality_, contrast = contrast_;
    char out[VEXA_PIPELINE_LINE_SIZE];
    int32_t q = 0, c = 0;
    DocStatus st{};
    ASSERT_EQ(OVXNoScan(supplied.c_str(), nullptr, nullptr, nullptr, out, &q, &c, &st, Front(), Rear(),
                        device_line_.c_str()),
              0);
    EXPECT_EQ(GetPipelineState().iMICRVerify, -1);
    EXPECT_EQ(q, quality);
    EXPECT_EQ(c, contrast);
    EXPECT_EQ(std::string(out), line);
    uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const std::vector<uint8_t> a = TiffRows(scanned, &w1, &h1), b = TiffRows(supplied, &w2, &h2);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    EXPECT_TRUE(a == b) << "the front TIFF pixels differ";
  }
}

TEST_F(NoScanSim, WithoutALineE13BReadsTheFrontAndCmc7TakesItsOpticalRead) {
  struct Case {
    const char* deck;
    int32_t font, resolution;
    bool device_line_empty;
  } cases[] = {
      {"routing=021000021 account=123456789 serial=1001 endorse=no\n", 1, 1, false},
      {"routing=021000021 account=123456789 serial=1001 endorse=no font=cmc7\n", 0, 4, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.deck);
    Open(k.deck);
    ASSERT_GE(VEXASetParam(2, k.font), 0);
    ASSERT_GE(VEXASetParam(6, k.resolution), 0);
    ASSERT_GE(VEXASetParam(156, 0x80 | 0x1), 0);
    ScanRaw(tmp_.path() + "/s.tif");
    char out[VEXA_PIPELINE_LINE_SIZE];
    int32_t q = 0, c = 0;
    ASSERT_EQ(OVXNoScan((tmp_.path() + "/n.tif").c_str(), nullptr, nullptr, nullptr, out, &q, &c, nullptr, Front(),
                        Rear(), ""),
              0);
    const PipelineState& s = GetPipelineState();
    EXPECT_EQ(s.szSavedDeviceLine[0] == '\0', k.device_line_empty) << s.szSavedDeviceLine;
    EXPECT_EQ(s.bAtSubstitute, k.device_line_empty ? 0 : 1);
    EXPECT_EQ(Compact(out), Compact(deck_[0].codeLine)) << "the final line";
  }
}

}  // namespace
}  // namespace vexa
