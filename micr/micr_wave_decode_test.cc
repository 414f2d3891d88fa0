#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/param_rules.h"
#include "micr/micr_decode.h"
#include "micr/micr_records.h"
#include "micr/micr_state.h"
#include "micr/micr_wave.h"
#include "micr/micr_wave_test_util.h"
#include "sim/docgen/waveform.h"

namespace vexa {
namespace {

using docgen::Font;
using docgen::ScannerModel;
using wavetest::DecodeAsBackEnd;
using wavetest::OneBlankPerGap;
using wavetest::SetParam;
using wavetest::UseModel;

class MagDecode : public ::testing::Test {
 protected:
  wavetest::SavedSettings saved_;
};

using wavetest::Doc;

TEST(MagModelSetUp, ProfilesByModel) {
  const struct {
    int32_t model;
    const char* serial;
    int32_t type, profile;
  } rows[] = {
      {15, "", 8, 8},         {610, "", 2, 2},          {615, "", 2, 4},          {618, "", 3, 3},
      {655, "", 3, 3},        {620, "ABCDE2F", 3, 5},   {620, "ABCDE1F", 3, 3},   {620, "AB2DE", 3, 3},
      {620, "", 3, 3},        {630, "", 3, 6},          {640, "", 3, 9},          {840, "", 3, 7},
      {3600, "", 11, 11},     {910, "", 3, 12},         {810, "", 3, 3},          {-125, "", 3, 3},
  };
  for (const auto& r : rows) {
    int32_t type = 0, profile = 0;
    MagModelSetUp(r.model, r.serial, &type, &profile);
    EXPECT_EQ(type, r.type) << r.model << " " << r.serial;
    EXPECT_EQ(profile, r.profile) << r.model << " " << r.serial;
  }
}

// The QV620's profile comes from its serial number, asked for once, on the
// first decode; later changes of the model are not seen.
int32_t g_serial_calls = 0;
const char* g_serial = "";
int32_t FakeSerial(char* serial, int32_t*, int32_t*) {
  ++g_serial_calls;
  std::strcpy(serial, g_serial);
  return 0;
}

TEST_F(MagDecode, Qv620SerialAskedOnceAtTheFirstDecode) {
  ParamDeviceCalls& calls = GetParamDeviceCalls();
  auto* saved = calls.QV610GetScannerSerialNumber;
  calls.QV610GetScannerSerialNumber = &FakeSerial;
  UseModel(ScannerModel::kQV620, 200, 1);
  ResetMicrWaveformDecoderForTest();  // no serial handed in: ask the device
  g_serial_calls = 0;
  g_serial = "QV6202001";
  std::vector<uint16_t> flat(3000, 0x8000);
  DecodeAsBackEnd(ScannerModel::kQV620, flat);
  DecodeAsBackEnd(ScannerModel::kQV620, flat);
  EXPECT_EQ(g_serial_calls, 1);
  EXPECT_EQ(GetMicrState().mag.profile, 5);
  SetCurrentScannerModel(630);
  DecodeAsBackEnd(ScannerModel::kQV630, flat);
  EXPECT_EQ(GetMicrState().mag.profile, 5);
  // Another model never asks.
  SetCurrentScannerModel(630);
  ResetMicrWaveformDecoderForTest();
  DecodeAsBackEnd(ScannerModel::kQV630, flat);
  EXPECT_EQ(g_serial_calls, 1);
  EXPECT_EQ(GetMicrState().mag.profile, 6);
  calls.QV610GetScannerSerialNumber = saved;
}

// A scanner closed and another opened: the profile fixed at the first
// decode stays until the set-up is forgotten, then the next decode takes
// the model connected then.
TEST_F(MagDecode, ForgottenSetUpTakesTheNextModel) {
  const struct {
    ScannerModel first, second;
    int32_t first_profile, second_profile;
  } rows[] = {
      {ScannerModel::kQV630, ScannerModel::kHN3600, 6, 11},
      {ScannerModel::kHN3600, ScannerModel::kQV630, 11, 6},
      {ScannerModel::kQV630, ScannerModel::kQV910, 6, 12},
      {ScannerModel::kQV910, ScannerModel::kQV610, 12, 2},
  };
  std::vector<uint16_t> flat(3000, 0x8000);
  for (const auto& r : rows) {
    SCOPED_TRACE(docgen::GetModelParams(r.first, 200).code);
    UseModel(r.first, 200, 1);
    DecodeAsBackEnd(r.first, flat);
    EXPECT_EQ(GetMicrState().mag.profile, r.first_profile);
    const int32_t second = docgen::GetModelParams(r.second, 200).code;
    SetCurrentScannerModel(second);
    SetParam(167, second);
    DecodeAsBackEnd(r.second, flat);
    EXPECT_EQ(GetMicrState().mag.profile, r.first_profile);  // fixed until forgotten
    ForgetMicrModelSetUp();
    DecodeAsBackEnd(r.second, flat);
    EXPECT_EQ(GetMicrState().mag.profile, r.second_profile);
  }
}

TEST(MagInsertion, ByProfileAndColour) {
  using I = MagInsertion;
  const struct {
    int32_t profile, type;
    bool colour;
    int32_t front, rear;
    I want;
  } rows[] = {
      {2, 2, false, 0, 0, I::kFiveOfFour}, {4, 2, true, 1, 0, I::kFiveOfFour},  {3, 3, true, 1, 0, I::kFourOfThree},
      {5, 3, true, 0, 2, I::kFourOfThree}, {3, 3, false, 0, 0, I::kNone},       {6, 3, true, 1, 0, I::kNone},
      {6, 3, true, 2, 0, I::kTwoOfThree},  {7, 3, true, 0, 2, I::kTwoOfThree},  {9, 3, true, 2, 0, I::kNone},
      {12, 3, true, 2, 0, I::kNone},       {8, 8, false, 0, 0, I::kCopy},       {8, 8, true, 1, 0, I::kCopy},
      {11, 11, true, 1, 0, I::kNone},
  };
  for (const auto& r : rows)
    EXPECT_EQ(MagInsertionFor(r.profile, r.type, r.colour, r.front, r.rear), r.want) << r.profile << " " << r.front;
}

TEST(MagInsertion, SpreadsAndThinsLowBytes) {
  const uint16_t in[] = {0x1010, 0x0020, 0x0030, 0x0040, 0x0050, 0x0061, 0x0070, 0x0080};
  const struct {
    MagInsertion how;
    std::vector<uint16_t> want;
  } rows[] = {
      // After every fourth, the mean of it and the next (rounded down); the
      // sample after the last is the last.
      {MagInsertion::kFiveOfFour, {0x10, 0x20, 0x30, 0x40, 0x48, 0x50, 0x61, 0x70, 0x80, 0x80}},
      {MagInsertion::kFourOfThree, {0x10, 0x20, 0x30, 0x38, 0x40, 0x50, 0x61, 0x68, 0x70, 0x80}},
      {MagInsertion::kTwoOfThree, {0x10, 0x20, 0x40, 0x50, 0x70, 0x80}},
      {MagInsertion::kCopy, {0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x70, 0x80}},
  };
  for (const auto& r : rows) {
    std::vector<uint16_t> out(16, 0xFFFF);
    const int32_t n = MagInsert(r.how, in, 8, out.data(), 16);
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, r.want) << static_cast<int>(r.how);
  }
  std::vector<uint16_t> small(3);
  EXPECT_EQ(MagInsert(MagInsertion::kFiveOfFour, in, 8, small.data(), 3), 3);  // the room bounds it
}

// Fills the character table for the line builder: (character, offset,
// method-1 confidence, method-2 character and digit).
struct Rec {
  char ch;
  int32_t offset;
  int32_t conf;
  char ch2 = 0;
  char digit2 = 0;
};
std::string Build(const std::vector<Rec>& recs, std::string* conf, std::vector<int32_t>* positions = nullptr,
                  bool vote = false) {
  std::lock_guard<std::mutex> g(GetMicrState().mag_lock);
  MagDecoderState& m = GetMicrState().mag;
  for (MagCharRecord& r : m.records) r = MagCharRecord{};
  for (size_t k = 0; k < recs.size(); ++k) {
    m.records[k].cC = recs[k].ch;
    m.records[k].iCOffset = recs[k].offset;
    m.records[k].iConf = recs[k].conf;
    m.records[k].iCW = 100;
    m.rec2_char[k] = recs[k].ch2 ? recs[k].ch2 : recs[k].ch;
    m.rec2_conf[k] = recs[k].digit2 ? recs[k].digit2 : '9';
  }
  char text[128], digits[128];
  BuildMagLine(text, digits);
  if (vote) VoteE13b(text);
  if (conf) *conf = digits;
  if (positions) positions->assign(m.positions, m.positions + 100);
  return text;
}

TEST(MagLine, BuiltFromTheLastRecordBack) {
  // Table order is travel order (right end first): cell 0 is the last record.
  std::string conf;
  std::vector<int32_t> pos;
  EXPECT_EQ(Build({{'1', 1000, 9}, {'2', 1200, 8}, {'3', 1400, 7}}, &conf, &pos), "321");
  EXPECT_EQ(conf, "789");
  EXPECT_EQ(pos[0], 1400);
  EXPECT_EQ(pos[2], 1000);
  EXPECT_EQ(pos[3], 0);
}

TEST(MagLine, BlanksAndDroppedEnds) {
  const struct {
    const char* what;
    std::vector<Rec> recs;
    const char* want;
  } rows[] = {
      // A gap of more than 350 samples gives one blank.
      {"gap 351", {{'1', 1000, 9}, {'2', 1200, 9}, {'3', 1551, 9}, {'4', 1751, 9}}, "43 21"},
      {"gap 350", {{'1', 1000, 9}, {'2', 1200, 9}, {'3', 1550, 9}, {'4', 1750, 9}}, "4321"},
      // Never after the first output cell.
      {"after cell 0", {{'1', 1000, 9}, {'2', 1200, 9}, {'3', 1600, 9}}, "321"},
      // A record more than 500 before its neighbour at the left end is dropped.
      {"left end", {{'1', 1000, 9}, {'2', 1200, 9}, {'3', 1400, 9}, {'4', 1901, 9}}, "321"},
      {"left end 500", {{'1', 1000, 9}, {'2', 1200, 9}, {'3', 1400, 9}, {'4', 1900, 9}}, "4321"},
      // At the right end (the table's first) only when it is weak.
      {"right end weak", {{'1', 1000, 6, '1', '6'}, {'2', 1501, 9}, {'3', 1701, 9}}, "32"},
      {"right end sure", {{'1', 1000, 9}, {'2', 1501, 9}, {'3', 1701, 9}}, "32 1"},
      {"right end weak, method 2 sure", {{'1', 1000, 6, '1', '7'}, {'2', 1501, 9}, {'3', 1701, 9}}, "32 1"},
      // A weak first record behind a gap of 351 to 500: dropped, no blank.
      {"weak behind a gap", {{'1', 1000, 3, '1', '2'}, {'2', 1400, 9}, {'3', 1600, 9}}, "32"},
  };
  for (const auto& r : rows) EXPECT_EQ(Build(r.recs, nullptr), r.want) << r.what;

  // The blank's position is the next record's plus 200, digit '9'.
  std::string conf;
  std::vector<int32_t> pos;
  EXPECT_EQ(Build({{'1', 1000, 5}, {'2', 1200, 5}, {'3', 1551, 5}, {'4', 1751, 5}}, &conf, &pos), "43 21");
  EXPECT_EQ(conf, "55955");
  EXPECT_EQ(pos[2], 1200 + 200);
}

TEST(MagLine, AtMostEightyCellsAndATrailingBlank) {
  std::vector<Rec> recs;
  for (int k = 0; k < 100; ++k) recs.push_back({'5', 1000 + 200 * k + (k == 20 ? 300 : 0), 9, 0, 0});
  const std::string line = Build(recs, nullptr);
  EXPECT_LE(line.size(), 81u);
  EXPECT_EQ(line.size(), 81u);  // 80 characters and the blank after cell 79
  EXPECT_EQ(line[80], ' ');
}

TEST(MagVote, CellByCell) {
  const struct {
    char c1;
    int32_t d1;
    char c2, d2;
    char want;
  } rows[] = {
      {'1', 9, '7', '9', '7'},  // method 2 at least as sure and at least '4'
      {'1', 3, '7', '4', '7'},
      {'1', 5, '7', '4', '1'},  // method 1 surer and at least '5'
      {'1', 4, '7', '3', '@'},  // method 1 surer but below '5'
      {'1', 2, '7', '3', '@'},  // method 2 at least method 1's but below '4'
      {'1', 3, '7', '3', '@'},
  };
  for (const auto& r : rows) {
    std::string conf;
    EXPECT_EQ(Build({{r.c1, 1000, r.d1, r.c2, r.d2}}, &conf, nullptr, true), std::string(1, r.want))
        << r.c1 << r.d1 << r.c2 << r.d2;
    EXPECT_EQ(conf, std::string(1, static_cast<char>('0' + r.d1)));  // the method-1 digits stay
  }
  // Blanks stay blanks.
  EXPECT_EQ(Build({{'1', 1000, 9}, {'2', 1200, 9}, {'3', 1551, 9}, {'4', 1751, 9}}, nullptr, nullptr, true), "43 21");
}

TEST(MagVote, LeadingTransitRepair) {
  // Twelve cells, cell 10 ':', first cell '4' or weakly read: ':'.
  auto line = [](char first, int32_t d1, char d2, int cells) {
    std::vector<Rec> recs;
    const std::string t = std::string(1, first) + "123456789:12345";
    for (int k = 0; k < cells; ++k) {
      const size_t i = static_cast<size_t>(cells - 1 - k);
      recs.push_back({t[i], 1000 + 200 * k, i == 0 ? d1 : 9, t[i], i == 0 ? d2 : '9'});
    }
    return recs;
  };
  EXPECT_EQ(Build(line('4', 9, '9', 12), nullptr, nullptr, true), ":123456789:1");
  EXPECT_EQ(Build(line('7', 7, '7', 12), nullptr, nullptr, true), ":123456789:1");
  EXPECT_EQ(Build(line('7', 9, '9', 12), nullptr, nullptr, true), "7123456789:1");
  EXPECT_EQ(Build(line('7', 9, '7', 12), nullptr, nullptr, true), "7123456789:1");
  EXPECT_EQ(Build(line('4', 9, '9', 11), nullptr, nullptr, true), "4123456789:");  // not more than 11 cells
}

// One generated document per model and font decodes to its line through
// DecodeMICRWaveform called as its back end calls it.
struct Cell {
  ScannerModel model;
  int dpi;
  const char* serial;
  int profile;
};
const Cell kCells[] = {
    {ScannerModel::kPK15, 200, "", 8},       {ScannerModel::kQV610, 200, "", 2},  {ScannerModel::kQV615, 200, "", 4},
    {ScannerModel::kQV618, 200, "", 3},      {ScannerModel::kQV620, 200, "QV6201", 3},
    {ScannerModel::kQV620, 200, "QV6202", 5}, {ScannerModel::kQV630, 200, "", 6}, {ScannerModel::kQV640, 200, "", 9},
    {ScannerModel::kQV655, 200, "", 3},      {ScannerModel::kQV840, 200, "", 7},  {ScannerModel::kHN3600, 200, "", 11},
    {ScannerModel::kHN3600, 300, "", 11},    {ScannerModel::kQV910, 200, "", 12},
};

TEST_F(MagDecode, EveryModelAndFontEndToEnd) {
  const std::string e13b = docgen::ComposeCodeLine("267084131", "5512340", "0213", "0000004750", "0045");
  const std::string cmc7 = "<0012345< 00012345678> 123456789012:";
  for (const Cell& c : kCells) {
    for (Font font : {Font::kE13b, Font::kCmc7, Font::kCmc7Sliced}) {
      SCOPED_TRACE(std::string(docgen::GetModelParams(c.model, c.dpi).name) + " " + std::to_string(c.dpi) + " font " +
                   std::to_string(static_cast<int>(font)));
      UseModel(c.model, c.dpi, font == Font::kE13b ? 1 : 0, c.serial);
      const docgen::DocumentSpec d = Doc(font == Font::kE13b ? e13b : cmc7, font, 77, c.dpi);
      const docgen::Waveform wf = docgen::SynthesiseWaveform(d, c.model);
      std::string conf;
      const std::string text = DecodeAsBackEnd(c.model, wf.samples, &conf);
      EXPECT_EQ(GetMicrState().mag.profile, c.profile);
      EXPECT_EQ(text, OneBlankPerGap(d.codeLine));
      EXPECT_EQ(conf.size(), text.size());
      // The results: both methods, positions running backwards.
      char m1[kMicrTextSize], m1c[kMicrTextSize], m2[kMicrTextSize], m2c[kMicrTextSize];
      int32_t pos[100];
      EXPECT_EQ(GetMICRWaveformResults(m1, m1c, pos, m2, m2c), static_cast<int32_t>(text.size()));
      EXPECT_EQ(std::strlen(m2), text.size());
      EXPECT_EQ(std::strlen(m1c), text.size());
      for (size_t k = 1; k < text.size(); ++k) EXPECT_LT(pos[k], pos[k - 1]) << k;
      if (font == Font::kE13b) {
        EXPECT_EQ(std::string(m1), text);  // method 1 alone reads it
      }
    }
  }
}

TEST_F(MagDecode, WeakLinesKeepTheirLastCharacters) {
  // A document at 60 % of the nominal signal: the narrow strokes of the
  // characters after the last strong one never stay outside the quiet band
  // for a whole run, yet they are read (not flattened away with the stretch
  // they lie in).
  const std::string lines[] = {
      docgen::ComposeCodeLine("735133969", "987200161", "171", ""),
      docgen::ComposeCodeLine("096501078", "286=5", "427", "0000011721"),
      docgen::ComposeCodeLine("566953411", "811596", "11445", "0000049023"),
  };
  for (ScannerModel model : {ScannerModel::kQV630, ScannerModel::kQV610}) {
    for (const std::string& line : lines) {
      SCOPED_TRACE(std::string(docgen::GetModelParams(model, 200).name) + " " + line);
      UseModel(model, 200, 1);
      docgen::DocumentSpec d = Doc(line, Font::kE13b, 5);
      d.wave.amplitude = 0.6;
      const docgen::Waveform wf = docgen::SynthesiseWaveform(d, model);
      EXPECT_EQ(DecodeAsBackEnd(model, wf.samples), OneBlankPerGap(d.codeLine));
    }
  }
}

TEST_F(MagDecode, MethodOneAloneNamesEveryClass) {
  // Every class in several contexts, seeds other than the report's.
  const char* lines[] = {"0123456789:;<=", "=<;:9876543210", "<90:;61=285473", "38:<<==;;0099660"};
  for (ScannerModel model : {ScannerModel::kQV630, ScannerModel::kPK15, ScannerModel::kQV910, ScannerModel::kQV610}) {
    for (uint64_t seed : {1001u, 2002u, 3003u}) {
      for (const char* l : lines) {
        UseModel(model, 200, 1);
        const docgen::DocumentSpec d = Doc(l, Font::kE13b, seed);
        DecodeAsBackEnd(model, docgen::SynthesiseWaveform(d, model).samples);
        char m1[kMicrTextSize], m1c[kMicrTextSize];
        GetMICRWaveformResults(m1, m1c, nullptr, nullptr, nullptr);
        EXPECT_EQ(std::string(m1), l) << docgen::GetModelParams(model).name << " seed " << seed;
        if (std::string(m1) != l && std::getenv("MICR_SHOW_PEAKS")) {
          const MagDecoderState& ms = GetMicrState().mag;
          for (int r = 0; r < 100 && ms.records[r].iCOffset; ++r) {
            const MagCharRecord& x = ms.records[r];
            std::printf("    rec %d %c/%c cw %d conf %d:", r, x.cC, ms.rec2_char[r], x.iCW, x.iConf);
            for (int q = 0; q < 16 && x.iPeak[q]; ++q) std::printf(" %d(%d,w%d)", x.iPeak[q], x.iHeight[q], x.iWidth[q]);
            std::printf("\n");
          }
        }
      }
    }
  }
}

TEST_F(MagDecode, AutomaticFontKeepsCmc7FromEightCells) {
  // A CMC7 line of 7 cells is replaced by the E13B pass; one of 8 is kept.
  for (const char* line : {"<123456", "<1234567"}) {
    UseModel(ScannerModel::kQV630, 200, 0);
    const docgen::Waveform wf = docgen::SynthesiseWaveform(Doc(line, Font::kCmc7, 5), ScannerModel::kQV630);
    ASSERT_EQ(DecodeAsBackEnd(ScannerModel::kQV630, wf.samples), line);
    SetParam(2, 2);
    const std::string text = DecodeAsBackEnd(ScannerModel::kQV630, wf.samples);
    if (std::strlen(line) >= 8) {
      EXPECT_EQ(text, line);
    } else {
      EXPECT_NE(text, line);
    }
  }
}

TEST_F(MagDecode, OtherFontValuesReadNothingAndKeepTheResults) {
  UseModel(ScannerModel::kQV630, 200, 1);
  const docgen::Waveform wf = docgen::SynthesiseWaveform(Doc(":021000021:", Font::kE13b, 3), ScannerModel::kQV630);
  ASSERT_EQ(DecodeAsBackEnd(ScannerModel::kQV630, wf.samples), ":021000021:");
  for (int32_t font : {3, -1}) {
    SetParam(2, font);
    std::string conf;
    EXPECT_EQ(DecodeAsBackEnd(ScannerModel::kQV630, wf.samples, &conf), "");
    char m1[kMicrTextSize];
    int32_t pos[100];
    EXPECT_EQ(GetMICRWaveformResults(m1, nullptr, pos, nullptr, nullptr), 11);
    EXPECT_STREQ(m1, ":021000021:");
    EXPECT_GT(pos[0], 0);
  }
}

TEST_F(MagDecode, ResultsFitTheSourceSet) {
  // The longest line (80 cells and a blank) goes into the 100-byte fields.
  UseModel(ScannerModel::kQV630, 200, 1);
  std::string line(64, '8');
  const docgen::Waveform wf = docgen::SynthesiseWaveform(Doc(line, Font::kE13b, 9), ScannerModel::kQV630);
  DecodeAsBackEnd(ScannerModel::kQV630, wf.samples);
  MicrSourceSet set;
  std::memset(&set, 'Z', sizeof set);
  GetMICRWaveformResults(set.szKW1, set.szKW1Conf, set.aiKWPos, set.szKW2, set.szKW2Conf);
  EXPECT_EQ(std::string(set.szKW1), line);
  EXPECT_EQ(std::strlen(set.szKW2Conf), line.size());
  EXPECT_EQ(set.szKRM[0], 'Z');  // nothing written outside the fields
}

TEST_F(MagDecode, BadInputsReadNothing) {
  UseModel(ScannerModel::kQV630, 200, 1);
  char text[128] = "old", conf[128] = "old";
  EXPECT_EQ(DecodeMICRWaveform(nullptr, 1000, text, conf), 0);
  EXPECT_STREQ(text, "");
  uint16_t one = 0x8000;
  EXPECT_EQ(DecodeMICRWaveform(&one, 1, text, conf), 0);
  EXPECT_EQ(DecodeMICRWaveform(&one, 2, text, conf), 0);
  EXPECT_EQ(DecodeMICRWaveform(&one, 2, nullptr, conf), 0);
}

TEST_F(MagDecode, LongQv910AndHn3600WaveformsStayInTheirBuffers) {
  // The QV910's waveform grows by 50000 / 40300: a raw waveform of the full
  // 32758 samples conditions into more than the working buffer holds. An
  // HN3600 business check at 300 dpi is more than 42,949 bytes, where
  // bytes x 50000 overflows 32 bits.
  UseModel(ScannerModel::kQV910, 200, 1);
  std::vector<uint16_t> loud(32758);
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = static_cast<uint16_t>(0x8000 + ((i / 7) % 2 ? 9000 : -9000));
  DecodeAsBackEnd(ScannerModel::kQV910, loud);
  UseModel(ScannerModel::kHN3600, 300, 1);
  docgen::DocumentSpec d = Doc(docgen::ComposeCodeLine("021000021", "123456789", "1001", "0000012550"), Font::kE13b, 4, 300);
  const docgen::Waveform wf = docgen::SynthesiseWaveform(d, ScannerModel::kHN3600);
  ASSERT_GT(wf.samples.size() * 2, 42949u);
  EXPECT_EQ(DecodeAsBackEnd(ScannerModel::kHN3600, wf.samples), OneBlankPerGap(d.codeLine));
}

std::vector<uint8_t> ReadFile(const char* name) {
  std::ifstream f(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST_F(MagDecode, DebugDumpAndTrace) {
  std::remove("micr1000.raw");
  std::remove("micr1001.raw");
  std::remove("resu3G00.log");
  UseModel(ScannerModel::kQV630, 200, 1);
  SetParam(117, 8 | 4);
  const docgen::Waveform wf = docgen::SynthesiseWaveform(Doc(":021000021:", Font::kE13b, 3), ScannerModel::kQV630);
  std::vector<uint16_t> after;
  DecodeAsBackEnd(ScannerModel::kQV630, wf.samples, nullptr, &after);
  // The dump holds the conditioned samples the method read: the caller's
  // buffer after the decode, which conditioning changed in place.
  const std::vector<uint8_t> dump = ReadFile("micr1000.raw");
  ASSERT_FALSE(dump.empty());
  ASSERT_LE(dump.size(), after.size() * 2);
  EXPECT_EQ(std::memcmp(dump.data(), after.data(), dump.size()), 0);
  EXPECT_NE(after[100], wf.samples[100]);
  EXPECT_LE(after[100], 255);
  // The trace: CR LF lines, from "AT START" to the method texts.
  const std::vector<uint8_t> trace = ReadFile("resu3G00.log");
  const std::string t(trace.begin(), trace.end());
  EXPECT_EQ(t.rfind("AT START\r\n", 0), 0u);
  EXPECT_NE(t.find("TRY2: PEAKS  szMICR  = :021000021:\r\n"), std::string::npos);
  EXPECT_NE(t.find("cC = :, bC = 10"), std::string::npos);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\n') {
      ASSERT_TRUE(i > 0 && t[i - 1] == '\r') << i;
    }
  }
  // The next decode has the next numbers.
  const docgen::Waveform short_wf = docgen::SynthesiseWaveform(Doc("1", Font::kE13b, 3), ScannerModel::kQV630);
  DecodeAsBackEnd(ScannerModel::kQV630, short_wf.samples);
  EXPECT_FALSE(ReadFile("resu3G01.log").empty());
  const size_t short_size = ReadFile("micr1001.raw").size();
  EXPECT_LT(short_size, dump.size());
  // Numbers from 0 again: the shorter dump replaces the longer one whole.
  UseModel(ScannerModel::kQV630, 200, 1);
  SetParam(117, 8);
  DecodeAsBackEnd(ScannerModel::kQV630, short_wf.samples);
  EXPECT_EQ(ReadFile("micr1000.raw").size(), short_size);
  for (const char* f : {"micr1000.raw", "micr1001.raw", "micr1002.raw", "resu3G00.log", "resu3G01.log", "resu3G02.log"})
    std::remove(f);
}

TEST(MagPlot, ImageMagickReadsTheBmp) {
  std::vector<uint16_t> s(300);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>(i % 300);
  std::remove("plot_test.bmp");
  ASSERT_EQ(PlotWaveformBMP(s.data(), 300, "plot_test.bmp", 0), 1);
  FILE* p = popen("identify -format '%m %w %h %z' plot_test.bmp 2>&1", "r");
  ASSERT_NE(p, nullptr);
  char out[256] = {};
  const size_t n = std::fread(out, 1, sizeof out - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(out, n), "BMP3 256 300 8");  // BMP3: the 40-byte info header
  // A second, shorter plot leaves no tail of the first.
  ASSERT_EQ(PlotWaveformBMP(s.data(), 10, "plot_test.bmp", 1), 1);
  EXPECT_EQ(ReadFile("plot_test.bmp").size(), 14u + 40 + 1024 + 256 * 10);
  std::remove("plot_test.bmp");
  // Raw dumps and the inversion.
  std::vector<uint16_t> v = {0x0100, 0x8000, 0xFF00};
  ASSERT_EQ(DumpMicrSamples(v.data(), 3, "dump_test.raw"), 1);
  EXPECT_EQ(ReadFile("dump_test.raw"), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x80, 0x00, 0xFF}));
  std::remove("dump_test.raw");
  EXPECT_EQ(InvertSamples16(v.data(), 3), 0);
  EXPECT_EQ(v, (std::vector<uint16_t>{0xFE, 0x7F, 0}));
}

}  // namespace
}  // namespace vexa
