// The conditioner of the own waveform decoder: resampling to 50,000 samples
// a second, rest level, segments and their scaling to 8 bits around 128.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "micr/micr_state.h"
#include "micr/micr_wave.h"

namespace vexa {
namespace {

// Brings raw magnetic samples to 8-bit values with the rest level at 128. ConditionWaveformOpen
// chooses the sample kind and value range and allocates two work buffers in the one shared
// MagConditioner. ConditionWaveform then lets NormaliseWaveform build the result in the second
// buffer and copies it back over the samples. 16-bit kinds first go through ResampleCubic and a
// shift down to 10 bits, then share Normalise10 with the 10-bit kind. The calls must run as open,
// condition, close, since closing frees the buffers that conditioning requires.
constexpr int32_t kOutRate = 50000;

MagConditioner& Cond() { return GetMicrState().mag.conditioner; }

// Scales in[from, to) into out at its place (reversed for mode 0).
struct Scaler {
  const uint16_t* in;
  uint16_t* out;
  int32_t count;
  bool reverse;
  // Reversal happens on writing: with count 600, input 0 lands in cell 599. The scans below can
  // therefore always run forwards over the input.
  void Put(int32_t i, int32_t v) const { out[reverse ? count - 1 - i : i] = static_cast<uint16_t>(v); }
};

// The 10-bit steps: direction, rest level, quiet band, segments, scaling.
void Normalise10(const MagConditioner& c, const uint16_t* in, uint16_t* out, int32_t count) {
  const int32_t lo = c.minimum, hi = c.maximum;
  const int32_t mid = (lo + hi) / 2;
  int32_t hist[256] = {};
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = in[i];
    // Only levels near the middle are counted, which keeps peaks from being taken for the rest
    // level and the index inside 0 to 255. For the range 0 to 1023 mid is 511, so the bins cover
    // 383 to 638.
    if (v >= mid - 128 && v <= mid + 127) ++hist[v - (mid - 128)];
  }
  int32_t best = 0;
  for (int32_t b = 1; b < 256; ++b)
    if (hist[b] > hist[best]) best = b;
  const int32_t rest = mid - 128 + best;
  // Five percent of the range: 1023 * 5 / 100 = 51 levels on either side of the rest.
  const int32_t band = (hi - lo) * 5 / 100;
  const int32_t qlo = rest - band, qhi = rest + band;
  auto outside = [&](int32_t v) { return v < qlo || v > qhi; };
  // Both tests are strict, so a sample exactly on a band edge is neither outside nor inside and
  // resets both the run and the quiet count.
  auto inside = [&](int32_t v) { return v > qlo && v < qhi; };
  const Scaler s{in, out, count, c.mode != 1 && c.mode != 2};
  // Samples no segment reaches stay at the rest level.
  for (int32_t i = 0; i < count; ++i) s.Put(i, 128);

  int32_t start = 0;
  while (start < count - 5) {
    int32_t largest = lo, smallest = hi;
    int32_t run = 0, from = -1;
    for (int32_t i = start; i < count; ++i) {
      run = outside(in[i]) ? run + 1 : 0;
      if (run == 11) {
        // The run began 10 samples back. The measuring starts there, but the gain found is applied
        // from start, so the lead-in before a burst is scaled with it.
        from = i - 10;
        break;
      }
    }
    int32_t end = count;
    if (from < 0) {
      // No run starts a segment: the rest of the data is one, scaled by
      // what it holds outside the band (nothing: the flat gain).
      for (int32_t i = start; i < count; ++i) {
        const int32_t v = in[i];
        if (outside(v)) {
          if (v > largest) largest = v;
          else if (v < smallest) smallest = v;
        }
      }
    } else {
      int32_t quiet = 0;
      for (int32_t i = from; i < count; ++i) {
        const int32_t v = in[i];
        if (outside(v)) {
          if (v > largest) largest = v;
          else if (v < smallest) smallest = v;
        }
        quiet = inside(v) ? quiet + 1 : 0;
        if (quiet > 100) {
          // The segment ends 50 samples into the quiet stretch. For a burst at 300 to 319 the
          // 101st quiet sample is 420, and 420 - 101 + 1 + 50 gives 370, where the next segment
          // starts.
          end = std::min(count, i - quiet + 1 + 50);
          break;
        }
      }
    }
    if (smallest < 16 || largest >= 1008) {
      // A clipped segment: plain division around the rest level.
      for (int32_t i = start; i < end; ++i) {
        const int32_t v = in[i];
        // The rest maps to 128, and the limit keeps the quotient within 8 bits: with rest 400 the
        // limit is 799, and 798 * 128 / 400 = 255.
        s.Put(i, v < rest * 1023 / 512 ? v * 128 / rest : 255);
      }
    } else {
      const float down = std::max(1.0f, 512.0f / static_cast<float>(rest - smallest));
      const float up = std::max(1.0f, 512.0f / static_cast<float>(largest - rest));
      // The side with the smaller swing sets the gain; a side without samples has a negative
      // distance and counts as 1. A peak of 768 over rest 512 gives 512 / 256 = 2, times 0.95 =
      // 1.9, so 768 becomes (486 + 512) >> 2 = 249.
      const float gain = std::min(4.0f, std::max(down, up) * 0.95f);
      for (int32_t i = start; i < end; ++i) {
        int32_t v = static_cast<int32_t>(static_cast<float>(in[i] - rest) * gain) + 512;
        // The stronger side can leave the 10-bit range under that gain, so it is clamped before
        // the shift.
        v = v < 0 ? 0 : v > 1023 ? 255 : v >> 2;
        s.Put(i, v);
      }
    }
    start = end;
  }
  if (c.mode == 1)
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(255 - out[i]);
}

// Raises a count below 5 to 5, the missing samples repeating the last one.
const uint16_t* AtLeastFive(const uint16_t* in, int32_t* count, uint16_t* pad) {
  // The caller's pad must hold five samples and outlive the returned pointer, which may point into
  // it.
  if (*count >= 5) return in;
  const uint16_t last = *count > 0 ? in[*count - 1] : 0;
  for (int32_t i = 0; i < 5; ++i) pad[i] = i < *count ? in[i] : last;
  *count = 5;
  return pad;
}

}  // namespace

// Tabulates the four Catmull-Rom weights for 1000 positions between two samples. They sum to 1 at
// each position, so a constant level is preserved; at position 0 they are 0, 1, 0, 0.
void BuildCubicTables(MagConditioner& c) {
  for (int p = 0; p < 1000; ++p) {
    const double t = p / 1000.0, t2 = t * t, t3 = t2 * t;
    c.cubic[0][p] = (2 * t2 - t3 - t) / 2;
    c.cubic[1][p] = (3 * t3 - 5 * t2 + 2) / 2;
    c.cubic[2][p] = (4 * t2 - 3 * t3 + t) / 2;
    c.cubic[3][p] = (t3 - t2) / 2;
  }
  c.cubic_built = true;
}

int32_t ResampleCubic(const MagConditioner& c, uint16_t* destination, int32_t room, const uint16_t* source,
                      int32_t count, double in_rate, double out_rate) {
  if (count < 2 || room <= 0 || out_rate <= 0 || in_rate <= 0) return 0;
  const double step = in_rate / out_rate;
  double pos = 0;
  int32_t window = 0, n = 0;
  while (n < room) {
    // Rounding can reach 1000 when pos is just below 1, so the whole steps are taken from the
    // rounded phase. At 62,500 the step is 1.25 and the windows run 0, 1, 2, 3, 5.
    int32_t phase = static_cast<int32_t>(pos * 1000 + 0.5);
    while (phase >= 1000) {
      ++window;
      pos -= 1;
      phase -= 1000;
    }
    // The last window reads source[count - 1]. At equal rates 3000 samples therefore give 2997.
    if (window > count - 4) break;
    const double v = source[window] * c.cubic[0][phase] + source[window + 1] * c.cubic[1][phase] +
                     source[window + 2] * c.cubic[2][phase] + source[window + 3] * c.cubic[3][phase];
    // The cubic can overshoot at steep edges, so the value is clamped before the narrowing cast.
    destination[n++] = v >= 65535.0 ? 65535 : v <= 0.0 ? 0 : static_cast<uint16_t>(std::lround(v));
    pos += step;
  }
  return n;
}

int32_t ConditionWaveformOpen(int32_t type, int32_t, int32_t minimum, int32_t maximum, int32_t rate, int32_t mode) {
  MagConditioner& c = Cond();
  switch (type) {
    case 1:
    case 9:
      c.kind = 1, c.minimum = 0, c.maximum = 255;
      break;
    case 2:
      c.kind = 2, c.minimum = 0, c.maximum = 1023;
      break;
    case 3:
    case 8:
      c.kind = type, c.minimum = 0, c.maximum = 65535;
      break;
    case 11:
      c.kind = 3, c.minimum = 0, c.maximum = 1023;
      break;
    default:
      c.kind = 0, c.minimum = minimum, c.maximum = maximum;
      break;
  }
  // A failed allocation leaves a null pointer; this call still returns 1, and ConditionWaveform
  // then returns 0.
  c.work1.reset(new (std::nothrow) uint16_t[kMagWorkSamples]);
  c.work2.reset(new (std::nothrow) uint16_t[kMagWorkSamples]);
  c.rate = rate;
  c.mode = mode;
  const bool sixteen = type == 3 || type == 8 || type == 11;
  const bool other = type != 1 && type != 9 && type != 2 && !sixteen;
  if (sixteen || (other && rate != kOutRate)) BuildCubicTables(c);
  return 1;
}

int32_t NormaliseWaveform(MagConditioner& c, const uint16_t* samples, int32_t count, uint16_t* out) {
  if (!c.work1 || !samples || !out || count <= 0) return 0;
  count = std::min(count, kMagMaxCondition);
  uint16_t pad[5];
  int32_t n = count;
  switch (c.kind) {
    case 1: {
      // 8-bit samples, two to a cell.
      const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
      n = std::min(count, kMagWorkSamples);
      for (int32_t i = 0; i < n; ++i)
        out[i] = c.mode == 1 ? bytes[i] : static_cast<uint16_t>(255 - bytes[n - 1 - i]);
      return n;
    }
    case 3:
    case 8: {
      const uint16_t* in = AtLeastFive(samples, &n, pad);
      if (!c.cubic_built) BuildCubicTables(c);
      n = ResampleCubic(c, c.work1.get(), kMagWorkSamples, in, n, c.rate, kOutRate);
      for (int32_t i = 0; i < n; ++i) c.work1[i] = static_cast<uint16_t>(c.work1[i] >> 6);
      // Normalise10 takes its range from this state, so it must change before that call, but after
      // the resampling has read the source rate.
      c.kind = 2, c.minimum = 0, c.maximum = 1023, c.rate = kOutRate;
      Normalise10(c, c.work1.get(), out, n);
      return n;
    }
    case 2: {
      const uint16_t* in = AtLeastFive(samples, &n, pad);
      Normalise10(c, in, out, n);
      return n;
    }
    default:
      return -count;  // kind 0: nothing is written
  }
}

int32_t ConditionWaveform(uint16_t* samples, int32_t count, int32_t room) {
  MagConditioner& c = Cond();
  if (!c.work1 || !c.work2 || !samples || count <= 0) return 0;
  int32_t n = NormaliseWaveform(c, samples, count, c.work2.get());
  if (n < 0) return -n;  // kind 0: the samples stay as they came
  // Padding can make the result longer than the input: two samples give five, and room cuts them
  // back.
  n = std::min(n, room);
  std::memcpy(samples, c.work2.get(), static_cast<size_t>(n) * sizeof(uint16_t));
  return n;
}

int32_t ConditionWaveformClose() {
  MagConditioner& c = Cond();
  c.work1.reset();
  c.work2.reset();
  return 1;
}

}  // namespace vexa
