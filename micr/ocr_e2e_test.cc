// The optical reader on generated check fronts: clean checks at every
// resolution, binarised as the pipeline's first try does and at a plain
// threshold, read as a record, a TIFF file (G4 strip by libtiff) and a
// memory TIFF, with a row limit, and turned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/memory_name.h"
#include "micr/ocr_docgen_test_util.h"
#include "micr/ocr_test_util.h"
#include "vexa/micr.h"

namespace vexa {
namespace {

using ocrtest::Binarise;

std::string NoBlanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// All fourteen characters, a dash inside the on-us field.
const std::string& TruthLine() {
  static const std::string line = docgen::ComposeCodeLine("021000021", "4400=21789", "3456", "0000012550");
  return line;
}

ocrtest::Bitmap ToBitmap(const std::vector<uint8_t>& rec) {
  const auto* r = reinterpret_cast<const ImageRecord*>(rec.data());
  ocrtest::Bitmap b(r->width, r->height);
  std::memcpy(b.rows.data(), rec.data() + 8, b.rows.size());
  return b;
}

struct Read {
  int32_t result;
  std::string text, conf;
};

Read Check(int32_t result, const char* text, const char* conf) { return {result, text, conf}; }

struct E2eCase {
  int dpi;
  Binarise how;
};

class OcrEndToEnd : public ::testing::TestWithParam<E2eCase> {};

TEST_P(OcrEndToEnd, ReadsTheTruthLineEveryWay) {
  const E2eCase c = GetParam();
  SetOCRMICRBand(0, 0);
  const std::vector<uint8_t> rec = ocrtest::MakeFront(TruthLine(), c.dpi, docgen::DocSize::kPersonal, 11, c.how);
  ASSERT_FALSE(rec.empty());
  const auto* image = reinterpret_cast<const ImageRecord*>(rec.data());
  char text[256], conf[256];

  const Read record = Check(ReadOCRMICRImage(image, text, conf), text, conf);
  EXPECT_EQ(record.result, 0);
  EXPECT_EQ(NoBlanks(record.text), NoBlanks(TruthLine()));
  EXPECT_EQ(record.conf.size(), record.text.size());

  const Read rows = Check(ReadOCRMICRImageRows(image, text, conf, -30), text, conf);
  EXPECT_EQ(rows.result, 0);
  EXPECT_EQ(NoBlanks(rows.text), NoBlanks(TruthLine()));

  const std::string path = ocrtest::TempPath("front" + std::to_string(c.dpi) + ".tif");
  ASSERT_TRUE(ocrtest::WriteG4Tiff(path, ToBitmap(rec), c.dpi, c.dpi));
  // Above 200 dpi a file is scaled by the bilevel decoder (rows dropped,
  // run ends mapped through its column map), not by the record reduction's
  // tables: its text must still be the truth line.
  const Read file = Check(ReadOCRMICRFile(path.c_str(), 1, 0, text, conf), text, conf);
  EXPECT_EQ(file.result, 0);
  EXPECT_EQ(NoBlanks(file.text), NoBlanks(TruthLine()));
  EXPECT_EQ(file.conf.size(), file.text.size());

  const std::vector<uint8_t> mem = ocrtest::DirectoryFirstCopy(path);
  const Read memory = Check(ReadOCRMICRFile(FormatMemoryName(mem.data()).c_str(), 1, 0, text, conf), text, conf);
  EXPECT_EQ(memory.result, 0);
  EXPECT_EQ(memory.text, file.text);
  EXPECT_EQ(memory.conf, file.conf);

  const Read file_rows = Check(ReadOCRMICRFileRows(path.c_str(), 1, 0, text, conf, -30), text, conf);
  EXPECT_EQ(file_rows.result, 0);
  EXPECT_EQ(NoBlanks(file_rows.text), NoBlanks(TruthLine()));
  EXPECT_EQ(file_rows.text, file.text);
}

INSTANTIATE_TEST_SUITE_P(Fronts, OcrEndToEnd,
                         ::testing::Values(E2eCase{200, Binarise::kEdgeDetect}, E2eCase{240, Binarise::kEdgeDetect},
                                           E2eCase{300, Binarise::kEdgeDetect}, E2eCase{200, Binarise::kThreshold128},
                                           E2eCase{240, Binarise::kThreshold128},
                                           E2eCase{300, Binarise::kThreshold128}),
                         [](const ::testing::TestParamInfo<E2eCase>& i) {
                           return std::to_string(i.param.dpi) +
                                  (i.param.how == Binarise::kEdgeDetect ? "EdgeDetect" : "Threshold128");
                         });

// Above 200 dpi a file goes through the decoder's scaling and a record
// through the reduction tables: on fronts of every field length, placed at
// every phase against the pixel grid, both give the truth line.
TEST(OcrFiles, ReadAsTheirRecordsDo) {
  SetOCRMICRBand(0, 0);
  struct Line {
    const char *routing, *account, *serial, *amount;
  } lines[] = {
      {"123456789", "88=1234567", "1001", "0000098765"}, {"987654321", "8080808", "12345", ""},
      {"011000015", "5=55", "999", "0000000001"},        {"264071836", "3692581470", "80", "0000888888"},
  };
  for (int dpi : {240, 300}) {
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
      const Line& l = lines[i];
      const std::string truth = docgen::ComposeCodeLine(l.routing, l.account, l.serial, l.amount);
      SCOPED_TRACE(testing::Message() << dpi << " dpi: " << truth);
      const std::vector<uint8_t> rec = ocrtest::MakeFront(truth, dpi, docgen::DocSize::kPersonal, 40 + i,
                                                          Binarise::kEdgeDetect);
      ASSERT_FALSE(rec.empty());
      char text[256], conf[256];
      ASSERT_EQ(ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(rec.data()), text, conf), 0);
      EXPECT_EQ(NoBlanks(text), NoBlanks(truth));
      const std::string path = ocrtest::TempPath("line.tif");
      ASSERT_TRUE(ocrtest::WriteG4Tiff(path, ToBitmap(rec), dpi, dpi));
      ASSERT_EQ(ReadOCRMICRFile(path.c_str(), 1, 0, text, conf), 0);
      EXPECT_EQ(NoBlanks(text), NoBlanks(truth));
    }
  }
}

// The record turned by 180 degrees, bit by bit.
std::vector<uint8_t> Turned(const std::vector<uint8_t>& rec) {
  const ocrtest::Bitmap b = ToBitmap(rec);
  ocrtest::Bitmap t(b.width, b.height);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (b.Get(x, y)) t.Set(b.width - 1 - x, b.height - 1 - y);
  return ocrtest::ToRecord(t, reinterpret_cast<const ImageRecord*>(rec.data())->resolution);
}

TEST(OcrTurned, ReadsAnUpsideDownFrontAsTheUprightOne) {
  SetOCRMICRBand(0, 0);
  std::vector<uint8_t> rec = ocrtest::MakeFront(TruthLine(), 200, docgen::DocSize::kPersonal, 12, Binarise::kEdgeDetect);
  ASSERT_FALSE(rec.empty());
  // Cut to a width that is a multiple of 8.
  ocrtest::Bitmap b = ToBitmap(rec);
  ocrtest::Bitmap cut(b.width & ~7, b.height);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < cut.width; ++x)
      if (b.Get(x, y)) cut.Set(x, y);
  rec = ocrtest::ToRecord(cut, 200);
  char text[256], conf[256];
  ASSERT_EQ(ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(rec.data()), text, conf), 0);
  const std::string upright_text = text, upright_conf = conf;
  EXPECT_EQ(NoBlanks(upright_text), NoBlanks(TruthLine()));
  const std::vector<uint8_t> turned = Turned(rec);
  ASSERT_EQ(ReadOCRMICRImageTurned(reinterpret_cast<const ImageRecord*>(turned.data()), text, conf), 0);
  EXPECT_EQ(std::string(text), upright_text);
  EXPECT_EQ(std::string(conf), upright_conf);
}

// The turn works on bytes: with a width that is not a multiple of 8 the
// padding moves to the front of each turned row and shifts it.
TEST(OcrTurned, ByteTurnShiftsRowsOfAnOddWidth) {
  SetOCRMICRBand(0, 0);
  std::vector<uint8_t> rec = ocrtest::MakeFront(TruthLine(), 200, docgen::DocSize::kPersonal, 13, Binarise::kEdgeDetect);
  ocrtest::Bitmap b = ToBitmap(rec);
  ocrtest::Bitmap cut((b.width & ~7) - 3, b.height);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < cut.width; ++x)
      if (b.Get(x, y)) cut.Set(x, y);
  rec = ocrtest::ToRecord(cut, 200);
  const std::vector<uint8_t> turned = Turned(rec);
  // What the reader sees: the turned bytes, so every row shifted 3 pixels
  // right of the upright image.
  ocrtest::Bitmap shifted(cut.width, cut.height);
  for (int y = 0; y < cut.height; ++y)
    for (int x = 0; x + 3 < cut.width; ++x)
      if (cut.Get(x, y)) shifted.Set(x + 3, y);
  const std::vector<uint8_t> expected = ocrtest::ToRecord(shifted, 200);
  char text[256], conf[256], want_text[256], want_conf[256];
  ASSERT_EQ(ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(expected.data()), want_text, want_conf), 0);
  ASSERT_EQ(ReadOCRMICRImageTurned(reinterpret_cast<const ImageRecord*>(turned.data()), text, conf), 0);
  EXPECT_STREQ(text, want_text);
  EXPECT_STREQ(conf, want_conf);
}

}  // namespace
}  // namespace vexa
