// The QV910 through the public entry points, as a program scans it: a
// continuous batch of twelve checks with VEXAScanMemoryGray, and bitonal G4
// files with VEXAScan.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/qv9/qv9_test_fixture.h"
#include "micr/micr_decode.h"
#include "platform/testing/test_env.h"
#include "sim/docgen/deck.h"
#include "vexa/vexa.h"

namespace vexa::testing_qv9 {
namespace {

// Room for one record with its pixels: at 8 + width * height bytes, an image 1750 pixels wide fits
// with up to 4793 rows.
constexpr size_t kRoom = 8u << 20;

// Puts the public API on top of the second-generation fixture, with a faster clock, a fresh
// magnetic decoder and temporary files kept in the test's own directory.
class Qv910Api : public Qv9Backend {
 protected:
  void SetUp() override {
    Qv9Backend::SetUp();
    platform::SetClockSpeed(testing_env::SanitizerSized(10, 3));
    ResetMicrWaveformDecoderForTest();
    tmpdir_ = std::make_unique<testing_env::EnvGuard>("TMPDIR", tmp_.path() + "/");
  }
  void TearDown() override {
    // The API shuts down first, while the simulated back end it is connected to still stands.
    VEXAExit();
    Qv9Backend::TearDown();
  }
  std::unique_ptr<testing_env::EnvGuard> tmpdir_;
};

// Serves twice: the simulator feeds these twelve documents, and the test parses the same text for
// the code lines it expects. The mixed sizes make the cropped widths differ.
const char kDeck[] =
    "deck seed=9\n"
    "routing=021000021 account=123456789 serial=1001 amount=1250\n"
    "routing=011000015 account=4455 serial=77 size=business\n"
    "routing=122000661 account=987 serial=5 size=deposit\n"
    "routing=026009593 account=5550123 serial=2301 amount=99\n"
    "routing=071000013 account=12121212 serial=88 size=business\n"
    "routing=111000025 account=3030 serial=404 size=deposit\n"
    "routing=053000196 account=778899 serial=1200\n"
    "routing=091000019 account=60606 serial=17 size=business\n"
    "routing=031000053 account=24681357 serial=9 size=deposit\n"
    "routing=044000037 account=1122 serial=3333\n"
    "routing=061000104 account=90909090 serial=61 size=business\n"
    "routing=081000210 account=4242 serial=700 size=deposit\n";

TEST_F(Qv910Api, TwelveChecksInAContinuousBatchThenTheFeederIsEmpty) {
  ASSERT_TRUE(sim::SetDeck(kDeck));
  VEXASetParamString(135, "NOINI");
  ASSERT_GE(VEXAInit(), 0);
  ASSERT_EQ(VEXAGetParam(167), 910);
  VEXASetParam(160, 1);
  std::vector<uint8_t> front(kRoom), rear(kRoom);
  auto* f = reinterpret_cast<ImageRecord*>(front.data());
  auto* r = reinterpret_cast<ImageRecord*>(rear.data());
  docgen::Deck deck;
  docgen::DeckError error;
  ASSERT_TRUE(docgen::ParseDeck(kDeck, &deck, &error));
  int right = 0;
  for (int i = 0; i < 12; ++i) {
    char line[VEXA_CODE_LINE_SIZE] = {};
    int32_t fs = 0, rs = 0, length = 0;
    const int32_t s = VEXAScanMemoryGray(7, f, &fs, r, &rs, line, &length, 3);
    // Zero and positive results both count as success; the index in the message tells which
    // document failed.
    ASSERT_TRUE(s == 0 || s == 1) << i << ": " << s;
    // The size covers the 8 bytes ahead of the pixels plus one byte per pixel, without row
    // padding.
    EXPECT_EQ(fs, 8 + f->width * f->height) << i;
    EXPECT_EQ(rs, 8 + r->width * r->height) << i;
    EXPECT_EQ(f->bits, 8);
    EXPECT_EQ(f->resolution, 200);
    // Cropped to the document: 6 to 8.5 inches at 200 dpi.
    EXPECT_GE(f->width, 1150) << i;
    // 6 inches make 1200 pixels and 8.5 make 1700; the bounds leave 50 pixels of slack at either
    // end.
    EXPECT_LE(f->width, 1750) << i;
    char want[128] = {};
    std::snprintf(want, sizeof want, "%s", deck.documents[i].codeLine.c_str());
    // The deck's line goes through the library's own final formatting, so that it is compared in
    // the form a scan returns.
    FormatFinalMICR(want, sizeof want);
    EXPECT_EQ(std::string(line), want) << i;
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(line)));
    right += std::string(line) == want;
  }
  EXPECT_GE(right, 11);  // the merged magnetic reading ("KW", the default)
  char line[VEXA_CODE_LINE_SIZE] = {};
  int32_t fs = 0, rs = 0, length = 0;
  // The thirteenth scan finds no document left and must report the empty feeder as -212 instead of
  // repeating the last check.
  EXPECT_EQ(VEXAScanMemoryGray(7, f, &fs, r, &rs, line, &length, 3), -212);
  // A single enable has to carry the whole batch, the empty-feeder scan included; enabling again
  // for each document would raise this count.
  EXPECT_EQ(Count("QV9EnableScan"), 1);
}

TEST_F(Qv910Api, BitonalFilesAreG4AtTheResolutionAsked) {
  ASSERT_TRUE(sim::SetDeck(kDeck));
  VEXASetParamString(135, "NOINI");
  ASSERT_GE(VEXAInit(), 0);
  VEXASetParam(6, 4);  // 300 dpi
  const std::string front = tmp_.path() + "/front.tif", rear = tmp_.path() + "/rear.tif";
  // This entry point returns sizes and length as text, hence the character buffers and the atoi
  // below.
  char fs[16] = {}, rs[16] = {}, line[VEXA_CODE_LINE_SIZE] = {}, length[16] = {};
  const int32_t s = VEXAScan(7, front.c_str(), fs, rear.c_str(), rs, line, length);
  ASSERT_GE(s, 0);
  EXPECT_GT(std::atoi(fs), 0);
  for (const std::string& name : {front, rear}) {
    // Reading the files back with libtiff checks what is really on disk, independently of the
    // status and sizes the scan returned.
    TIFF* t = TIFFOpen(name.c_str(), "r");
    ASSERT_NE(t, nullptr) << name;
    uint16_t compression = 0;
    float xres = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4) << name;
    // The resolution is a floating-point tag, so it is compared within half a dot per inch.
    EXPECT_NEAR(xres, 300, 0.5) << name;
    TIFFClose(t);
  }
}

}  // namespace
}  // namespace vexa::testing_qv9
