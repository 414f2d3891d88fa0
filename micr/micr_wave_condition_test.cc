#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "micr/micr_state.h"
#include "micr/micr_wave.h"

namespace vexa {
namespace {

// Holds the decoder's lock as its callers do.
class Conditioner : public ::testing::Test {
 protected:
  std::lock_guard<std::mutex> hold_{GetMicrState().mag_lock};

  // Conditions 10-bit samples (type 2) with mode; returns the output.
  static std::vector<uint16_t> Condition10(std::vector<uint16_t> in, int32_t mode) {
    ConditionWaveformOpen(2, 2, 0, 0, 50000, mode);
    const int32_t n = ConditionWaveform(in.data(), static_cast<int32_t>(in.size()), static_cast<int32_t>(in.size()));
    ConditionWaveformClose();
    in.resize(static_cast<size_t>(n));
    return in;
  }
};

TEST_F(Conditioner, CubicResamplingReproducesAQuadratic) {
  MagConditioner c;
  BuildCubicTables(c);
  // A quadratic that is whole at every sample: q(x) = 100 + 3 x + x (x - 1) / 2.
  auto q = [](double x) { return 100 + 3 * x + x * (x - 1) / 2; };
  for (double rate : {55800.0, 40300.0, 62500.0, 84520.0}) {
    SCOPED_TRACE(rate);
    std::vector<uint16_t> src(200);
    for (int i = 0; i < 200; ++i) src[static_cast<size_t>(i)] = static_cast<uint16_t>(q(i));
    std::vector<uint16_t> out(400);
    const int32_t n = ResampleCubic(c, out.data(), 400, src.data(), 200, rate, 50000);
    ASSERT_GT(n, 100);
    const double step = rate / 50000;
    double pos = 0;
    int32_t window = 0;
    for (int32_t k = 0; k < n; ++k) {
      int32_t phase = static_cast<int32_t>(pos * 1000 + 0.5);
      while (phase >= 1000) ++window, pos -= 1, phase -= 1000;
      const double x = window + 1 + phase / 1000.0;
      // Catmull-Rom reproduces a quadratic; only the output's rounding is
      // left.
      EXPECT_NEAR(out[static_cast<size_t>(k)], q(x), 0.5 + 1e-6) << k;
      pos += step;
    }
  }
}

TEST_F(Conditioner, ResampledCountsByRate) {
  MagConditioner c;
  BuildCubicTables(c);
  std::vector<uint16_t> src(10000, 1000), out(20000);
  // Output k exists while its window start, floor(k x step + 0.0005),
  // stays at or below count - 4.
  for (int64_t rate : {55800, 40300, 62500, 84520}) {
    int32_t want = 0;
    while ((static_cast<int64_t>(want) * rate * 2000 / 50000 + 1) / 2000 <= 10000 - 4) ++want;
    EXPECT_EQ(ResampleCubic(c, out.data(), 20000, src.data(), 10000, static_cast<double>(rate), 50000), want) << rate;
  }
  // Bounded by the destination's room; fewer than 2 inputs give nothing.
  EXPECT_EQ(ResampleCubic(c, out.data(), 100, src.data(), 10000, 40300, 50000), 100);
  EXPECT_EQ(ResampleCubic(c, out.data(), 100, src.data(), 1, 40300, 50000), 0);
}

TEST_F(Conditioner, RestLevelIsTheLowestFullestBin) {
  // 300 samples at 500 and 300 at 520 (a tie): rest 500. A signal segment
  // of amplitude 100 around it then scales about 500, not 520.
  std::vector<uint16_t> in;
  for (int i = 0; i < 300; ++i) in.push_back(i % 2 ? 500 : 520);
  for (int i = 0; i < 40; ++i) in.push_back(600);
  for (int i = 0; i < 300; ++i) in.push_back(500);
  const std::vector<uint16_t> out = Condition10(in, 2);
  // gain = 0.95 x max(512 / (rest - smallest), 512 / (largest - rest)) with
  // the largest 600: 512 / 100 = 5.12, x 0.95 > 4: 4. 500 -> 128,
  // 520 -> (20 x 4 + 512) / 4 = 148, 600 -> (400 + 512) / 4 = 228.
  EXPECT_EQ(out[0], 148);
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[320], 228);
}

TEST_F(Conditioner, SegmentsAndTheirGains) {
  // Two bursts separated by quiet: each is its own segment with its own
  // gain. The first burst reaches 512 + 256 (gain 0.95 x 2 = 1.9), the
  // second only 512 + 128 (gain 3.8).
  std::vector<uint16_t> in(2000, 512);
  for (int i = 300; i < 320; ++i) in[static_cast<size_t>(i)] = 768;
  for (int i = 1200; i < 1220; ++i) in[static_cast<size_t>(i)] = 640;
  const std::vector<uint16_t> out = Condition10(in, 2);
  EXPECT_EQ(out[310], (static_cast<int>(256 * 1.9f) + 512) / 4);
  EXPECT_EQ(out[1210], (static_cast<int>(128 * 3.8f) + 512) / 4);
  // A burst of 10 samples outside the band starts no segment: it is scaled
  // with the gain of the stretch it lies in. A stretch that no segment
  // starts in, up to the end of the data, takes its gain from what it holds
  // outside the band, so weak characters at the end are not flattened.
  std::vector<uint16_t> shortBurst(2000, 512);
  for (int i = 300; i < 310; ++i) shortBurst[static_cast<size_t>(i)] = 640;
  const std::vector<uint16_t> s = Condition10(shortBurst, 2);
  EXPECT_EQ(s[305], (static_cast<int>(128 * 3.8f) + 512) / 4);
  std::vector<uint16_t> tail(2000, 512);
  for (int i = 300; i < 320; ++i) tail[static_cast<size_t>(i)] = 768;
  for (int i = 1200; i < 1210; ++i) tail[static_cast<size_t>(i)] = 580;
  const std::vector<uint16_t> t = Condition10(tail, 2);
  EXPECT_EQ(t[1205], (68 * 4 + 512) / 4);
}

TEST_F(Conditioner, SegmentBoundaries) {
  // A segment starts at 11 samples outside the band (10 are not enough) and
  // ends after more than 100 inside it (100 are not enough): the second,
  // smaller burst shares the first one's gain only when the quiet between
  // them is 100 samples or less.
  struct Row {
    int burst, quiet;
    float gain2;  // gain of the second burst
  } rows[] = {{11, 100, 1.9f}, {11, 101, 3.8f}, {20, 60, 1.9f}, {20, 300, 3.8f}};
  for (const Row& r : rows) {
    std::vector<uint16_t> in(1000, 512);
    for (int i = 0; i < r.burst; ++i) in[static_cast<size_t>(200 + i)] = 768;
    const int second = 200 + r.burst + r.quiet;
    for (int i = 0; i < 20; ++i) in[static_cast<size_t>(second + i)] = 640;
    const std::vector<uint16_t> out = Condition10(in, 2);
    EXPECT_EQ(out[static_cast<size_t>(second + 5)], (static_cast<int>(128 * r.gain2) + 512) / 4)
        << r.burst << " " << r.quiet;
  }
  // A first burst of 10 samples starts no segment of its own, so it takes
  // the gain of the segment that the second burst starts (3.8, clipped at
  // 255); one of 11 samples has its own (1.9).
  for (int burst : {10, 11}) {
    std::vector<uint16_t> in(1000, 512);
    for (int i = 0; i < burst; ++i) in[static_cast<size_t>(200 + i)] = 768;
    for (int i = 0; i < 20; ++i) in[static_cast<size_t>(600 + i)] = 640;
    const std::vector<uint16_t> out = Condition10(in, 2);
    EXPECT_EQ(out[205], burst == 10 ? 255 : (static_cast<int>(256 * 1.9f) + 512) / 4) << burst;
    EXPECT_EQ(out[610], (static_cast<int>(128 * 3.8f) + 512) / 4) << burst;
  }
}

TEST_F(Conditioner, QuietBandIsFiftyOneLevels) {
  // Samples 51 from the rest are inside the band: no segment starts, the
  // flat gain applies; 52 starts one.
  for (int dev : {51, 52}) {
    std::vector<uint16_t> in(1000, 512);
    for (int i = 400; i < 420; ++i) in[static_cast<size_t>(i)] = static_cast<uint16_t>(512 + dev);
    const std::vector<uint16_t> out = Condition10(in, 2);
    const float gain = dev == 51 ? 0.95f : 4.0f;
    EXPECT_EQ(out[410], std::min(255, (static_cast<int>(dev * gain) + 512) / 4)) << dev;
  }
}

TEST_F(Conditioner, ClippedSegmentDividesByTheRest) {
  std::vector<uint16_t> in(1000, 512);
  for (int i = 400; i < 420; ++i) in[static_cast<size_t>(i)] = 1010;
  for (int i = 420; i < 440; ++i) in[static_cast<size_t>(i)] = 100;
  const std::vector<uint16_t> out = Condition10(in, 2);
  EXPECT_EQ(out[410], 1010 * 128 / 512);
  EXPECT_EQ(out[430], 100 * 128 / 512);
  EXPECT_EQ(out[0], 128);
}

TEST_F(Conditioner, DirectionModes) {
  std::vector<uint16_t> in(600, 512);
  for (int i = 100; i < 130; ++i) in[static_cast<size_t>(i)] = 700;
  const std::vector<uint16_t> keep = Condition10(in, 2);
  const std::vector<uint16_t> reverse = Condition10(in, 0);
  const std::vector<uint16_t> invert = Condition10(in, 1);
  ASSERT_EQ(keep.size(), 600u);
  for (size_t i = 0; i < keep.size(); ++i) {
    EXPECT_EQ(reverse[keep.size() - 1 - i], keep[i]);
    EXPECT_EQ(invert[i], 255 - keep[i]);
  }
}

TEST_F(Conditioner, SixteenBitSamplesAreResampledAndShifted) {
  // A 16-bit waveform at 50,000: resampling keeps the count less the cubic
  // window's 3; the rest level 0x8000 >> 6 = 512 becomes 128.
  std::vector<uint16_t> in(3000, 0x8000);
  ConditionWaveformOpen(3, 2, 0, 0, 50000, 2);
  EXPECT_EQ(ConditionWaveform(in.data(), 3000, 3000), 2997);
  ConditionWaveformClose();
  EXPECT_EQ(in[0], 128);
  // Type 11 at 84,520: fewer samples.
  std::vector<uint16_t> hn(8452, 0x8000);
  ConditionWaveformOpen(11, 2, 0, 0, 84520, 0);
  const int32_t n = ConditionWaveform(hn.data(), 8452, 8452);
  ConditionWaveformClose();
  EXPECT_NEAR(n, 5000, 3);
}

TEST_F(Conditioner, FewSamplesRepeatTheLast) {
  // Two samples are treated as five, the missing ones the last sample; only
  // the caller's room is written.
  std::vector<uint16_t> buf = {512, 600, 0xBEEF};
  ConditionWaveformOpen(2, 2, 0, 0, 50000, 2);
  EXPECT_EQ(ConditionWaveform(buf.data(), 2, 2), 2);
  ConditionWaveformClose();
  EXPECT_EQ(buf[2], 0xBEEF);
}

TEST_F(Conditioner, MissingBuffersLeaveTheSamples) {
  std::vector<uint16_t> buf(100, 700);
  ConditionWaveformClose();
  EXPECT_EQ(ConditionWaveform(buf.data(), 100, 100), 0);
  EXPECT_EQ(buf[0], 700);
}

}  // namespace
}  // namespace vexa
