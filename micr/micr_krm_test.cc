#include "micr/micr_krm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "micr/micr_decode.h"
#include "micr/micr_krm_test_util.h"
#include "micr/micr_state.h"
#include "sim/docgen/document.h"
#include "sim/docgen/waveform.h"

namespace vexa {
namespace {

using docgen::Font;
using docgen::ScannerModel;

class Krm : public ::testing::Test {
 protected:
  void SetUp() override { ResetKrmDecoderForTest(); }
  void TearDown() override { ResetKrmDecoderForTest(); }
};

docgen::DocumentSpec Doc(const std::string& line, Font font, uint64_t seed, int dpi = 200) {
  docgen::DocumentSpec d;
  d.size = docgen::DocSize::kBusiness;
  d.codeLine = line;
  d.font = font;
  d.seed = seed;
  d.dpi = dpi;
  return d;
}

std::string OneBlankPerGap(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct Cell {
  ScannerModel model;
  int dpi;
};
const Cell kCells[] = {
    {ScannerModel::kPK15, 200},  {ScannerModel::kQV618, 200}, {ScannerModel::kQV620, 200},
    {ScannerModel::kQV630, 200}, {ScannerModel::kQV640, 200}, {ScannerModel::kQV655, 200},
    {ScannerModel::kQV840, 200}, {ScannerModel::kHN3600, 200}, {ScannerModel::kHN3600, 300},
    {ScannerModel::kQV910, 200},
};

TEST_F(Krm, EveryCallerSetUpEndToEnd) {
  const std::string e13b = docgen::ComposeCodeLine("267084131", "5512340", "0213", "0000004750", "0045");
  const std::string cmc7 = "<0012345< 00012345678> 123456789012:";
  for (const Cell& c : kCells) {
    for (Font font : {Font::kE13b, Font::kCmc7}) {
      const docgen::ModelParams p = docgen::GetModelParams(c.model, c.dpi);
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(c.dpi) + (font == Font::kE13b ? " E13B" : " CMC7"));
      const docgen::DocumentSpec d = Doc(font == Font::kE13b ? e13b : cmc7, font, 77, c.dpi);
      const docgen::Waveform wf = docgen::SynthesiseWaveform(d, c.model);
      EXPECT_EQ(krmtest::DecodeAsCaller(c.model, c.dpi, wf.samples, font == Font::kE13b ? 2 : 1),
                OneBlankPerGap(d.codeLine));
    }
  }
}

}  // namespace
}  // namespace vexa
