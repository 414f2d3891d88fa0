/*
 * Checks the waveform decoders and the final formatter through their public calls. One test runs
 * the real decoders on a level line; another puts a scripted seam in their place, which hands back
 * fixed text and records the counts and rates it receives. The last formats a table of lines. The
 * seam and parameter 107 outlive a test, so the fixture clears the one and restores the other each
 * time.
 */
#include "micr/micr_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "vexa/params.h"

namespace vexa {
namespace {

// kw and kw_conf answer DecodeWaveform and krm answers KrmDecode; both push into counts, so its
// order is the order of the calls.
class Scripted : public MicrDecoderSeam {
 public:
  void DecodeWaveform(const uint16_t*, uint32_t count, std::string* text, std::string* conf) override {
    counts.push_back(count);
    *text = kw;
    *conf = kw_conf;
  }
  void KrmSetup(int32_t, int32_t rate) override { rates.push_back(rate); }
  std::string KrmDecode(const uint16_t*, int32_t count, int32_t) override {
    counts.push_back(static_cast<uint32_t>(count));
    return krm;
  }
  std::string kw, kw_conf, krm;
  std::vector<uint32_t> counts;
  std::vector<int32_t> rates;
};

class MicrDecode : public ::testing::Test {
 protected:
  void SetUp() override { saved_107_ = VEXAGetParam(107); }
  void TearDown() override {
    // The scripted seam is a local of the test body and is gone by now, so the pointer must be
    // cleared before a later test decodes.
    SetMicrDecoderSeam(nullptr);
    FindParamEntry(107)->iValue.store(saved_107_);
  }
  int32_t saved_107_ = 0;
};

TEST_F(MicrDecode, FlatWaveformReadsNothing) {
  std::vector<uint16_t> samples(1000 + 2048, 0x8000);
  char text[kMicrTextSize], conf[kMicrTextSize];
  // Filled with x, so that an empty result proves a terminator was written and not that the array
  // started out as zeros.
  std::memset(text, 'x', sizeof text);
  std::memset(conf, 'x', sizeof conf);
  EXPECT_EQ(DecodeMICRWaveform(samples.data(), 2000, text, conf), 0);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(conf[0], '\0');
  EXPECT_EQ(KRMDecoderSetup(3, 0, 0, 255, 63200, 1, 0, 0), 0);
  EXPECT_EQ(KRMDecode(samples.data(), 1000, 2, 0, 0), 0);
  char line[kKrmLineSize] = "old";
  EXPECT_EQ(KRMGetCodeLine(1, '@', line), 0);
  EXPECT_STREQ(line, "");
  char m1[kMicrTextSize] = "x", m1c[kMicrTextSize] = "x", m2[kMicrTextSize] = "x", m2c[kMicrTextSize] = "x";
  int32_t pos[100];
  // A stale value that the call below must overwrite with zero even though there is no reading.
  pos[5] = 7;
  EXPECT_EQ(GetMICRWaveformResults(m1, m1c, pos, m2, m2c), 0);
  EXPECT_STREQ(m1, "");
  EXPECT_STREQ(m2c, "");
  EXPECT_EQ(pos[5], 0);
}

TEST_F(MicrDecode, SeamReadingsAndKrmBlankModes) {
  Scripted s;
  s.kw = "<123@5< 12";
  s.kw_conf = "9999099999";
  s.krm = "  <12  34@<  ";
  SetMicrDecoderSeam(&s);
  std::vector<uint16_t> samples(50000, 0x8000);
  char text[kMicrTextSize], conf[kMicrTextSize];
  EXPECT_EQ(DecodeMICRWaveform(samples.data(), 2000, text, conf), 10);
  EXPECT_STREQ(text, "<123@5< 12");
  EXPECT_STREQ(conf, "9999099999");
  KRMDecoderSetup(3, 0, 0, 255, 70866, 1, 0, 0);
  KRMDecode(samples.data(), 50000, 2, 0, 0);
  EXPECT_EQ(s.rates, std::vector<int32_t>{70866});
  EXPECT_EQ(s.counts, (std::vector<uint32_t>{1000, 32758}));  // bytes / 2; at most 32758
  const struct {
    int32_t mode;
    char reject;
    const char* want;
  } cases[] = {{0, '@', "<1234@<"}, {1, '@', " <12 34@<"}, {2, '?', "  <12  34?<"}};  // trailing blanks go
  for (const auto& c : cases) {
    char line[kKrmLineSize];
    EXPECT_EQ(KRMGetCodeLine(c.mode, c.reject, line), static_cast<int32_t>(std::strlen(c.want)));
    EXPECT_STREQ(line, c.want) << c.mode;
  }
}

TEST_F(MicrDecode, FormatFinalMicrFitsTheBuffer) {
  const struct {
    int32_t format;
    std::string in;
    size_t size;
    std::string want;
  } cases[] = {
      {1, "<12 34< 56", 256, "<1234<56"},
      {0, "<12 34< 56", 256, "E<1234<56"},
      {3, "<12 34< 56", 256, "<12 34< 56"},
      {0, "", 256, ""},
      {1, "", 256, ""},
      {0, std::string(255, '1'), 256, "E" + std::string(254, '1')},  // cut to fit
      {0, "12 3", 4, "E12"},
  };
  for (const auto& c : cases) {
    FindParamEntry(107)->iValue.store(c.format);
    std::vector<char> buf(c.size + 8, 'Z');
    // With size 4, "12 3" goes in without its terminator; the formatter then reads three
    // characters, "12 ", drops the blank and has room for "E12".
    std::memcpy(buf.data(), c.in.c_str(), std::min(c.in.size() + 1, c.size));
    FormatFinalMICR(buf.data(), c.size);
    EXPECT_EQ(std::string(buf.data()), c.want) << c.format << " " << c.in.size();
    EXPECT_EQ(buf[c.size], 'Z');  // nothing written past the buffer
  }
}

}  // namespace
}  // namespace vexa
