// The KRM-method decoder's CMC7 reader: low-pass filter, stroke template
// and distance signal, valleys, gap classes and the 2-of-6 gap decoder.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "micr/micr_krm.h"
#include "micr/micr_state.h"

namespace vexa {

// Bit k of the code is set when gap k is long; 64: broken by a separator.
const char kKrmCmc7Forward[65] = {
    '@', '@', '@', '>', '@', '=', '5', '@', '@', '<', '6', '@', '0', '@', '@', '@', '@', ';', '8', '@', '9', '@',
    '@', '@', '2', '@', '@', '@', '@', '@', '@', '@', '@', ':', '1', '@', '4', '@', '@', '@', '3', '@', '@', '@',
    '@', '@', '@', '@', '7', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@'};
// Reading from the other end meets the same gaps in reverse order, so a character sits at the
// bit-reversed code. '>' is entry 3 (000011) in the forward table and entry 48 (110000) here.
const char kKrmCmc7Turned[65] = {
    '@', '@', '@', '7', '@', '3', '2', '@', '@', '4', '9', '@', '0', '@', '@', '@', '@', '1', '8', '@', '6', '@',
    '@', '@', '5', '@', '@', '@', '@', '@', '@', '@', '@', ':', ';', '@', '<', '@', '@', '@', '=', '@', '@', '@',
    '@', '@', '@', '@', '>', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@', '@'};

namespace {

KrmCmc7State& C() { return GetMicrState().krm.cmc7; }

// Gap j of the group that starts at valley k. A gap past the last valley counts as 65535, above
// the largest separator KRMGapClasses can set (1400), so the end of the valleys breaks a group as
// a separator does.
int32_t Gap(const KrmCmc7State& c, int32_t n, int32_t k, int32_t j) {
  if (k + j + 1 >= n) return 65535;
  return c.position[k + j + 1] - c.position[k + j];
}

// Looks for a template match in the distance signal around *index. On success *index moves to the
// lowest sample within five on either side, and last_minimum remembers it, so that one match
// cannot confirm two valleys less than half a pitch apart.
bool CheckDistanceMinimum(const uint16_t* d, int32_t* index) {
  KrmCmc7State& c = C();
  const int32_t q = *index;
  if (q < 5 || q + 5 >= c.distance_count) return false;
  // The deviation is the distance a flat signal at 128 would have from the template, so a match
  // must beat it by about a tenth: with a deviation of 40, 35 passes and 36 does not.
  if (d[q] >= c.deviation - c.deviation / 10) return false;
  if (std::abs(q - c.last_minimum) < c.pitch / 2) return false;
  // The signal must fall towards the index and rise after it, or at least stay level on either
  // side; a slope is no match.
  if (d[q - 2] > d[q - 5] || d[q + 5] < d[q + 2]) return false;
  int32_t best = q - 5;
  for (int32_t i = q - 4; i <= q + 5; ++i)
    if (d[i] < d[best]) best = i;
  c.last_minimum = best;
  *index = best;
  return true;
}

// Confirms a valley by a template match where its stroke cycle should begin. Without a template
// (pitch 0) or with the check switched off every valley passes, which the second attempt of
// KRMDecodeCMC7 relies on.
bool ValidateValley(int32_t centre, const uint16_t* d) {
  const KrmCmc7State& c = C();
  if (!c.distance_check || c.pitch == 0) return true;
  // The template has its peak at a quarter and its trough at three quarters of the pitch, so the
  // cycle starts three quarters before the valley: 12 samples at pitch 16. Two samples of play are
  // allowed each way.
  const int32_t p = centre - 3 * c.pitch / 4;
  for (int32_t q = p - 2; q <= p + 2; ++q) {
    int32_t at = q;
    if (CheckDistanceMinimum(d, &at)) return true;
  }
  return false;
}

// Refines the centre of a valley that ended at scan; returns the samples
// to skip past scan.
int32_t RefineValley(const uint16_t* w, int32_t n, int32_t* centre, int32_t scan) {
  const int32_t c = *centre;
  int32_t lowest = w[c];
  int32_t lsh = w[c], lpos = c;
  // Climbs to the left shoulder. Once that is above 112, a fall of more than 20 below it means the
  // far side has been reached, and the walk stops before a neighbouring valley can add its own
  // shoulder.
  for (int32_t j = c - 1; j >= std::max(0, c - 20); --j) {
    const int32_t v = w[j];
    if (v > lsh) {
      lsh = v, lpos = j;
    } else if (lsh > 112) {
      lowest = std::min(lowest, v);
      if (v < lsh - 20) break;
    }
  }
  int32_t rsh = w[c], rpos = c;
  for (int32_t j = c + 1; j <= std::min(n - 1, c + 20); ++j) {
    const int32_t v = w[j];
    if (v > rsh) {
      rsh = v, rpos = j;
    } else if (rsh > 112) {
      lowest = std::min(lowest, v);
      if (v < rsh - 20) break;
    }
  }
  const int32_t lh = lsh - lowest, rh = rsh - lowest;
  // The right shoulder limits the depth only when it is less than half as high as the left one.
  // With heights of 120 on the left and 40 on the right the depth is 80, and the cut lies 26 above
  // the lowest level.
  const int32_t depth = 2 * rh < lh ? 2 * rh : lh;
  const int32_t cut = lowest + depth / 3;
  int32_t le = c, re = c;
  while (le > lpos && w[le] <= cut) --le;
  while (re < rpos && w[re] <= cut) ++re;
  *centre = (le + re) / 2;
  // The caller continues behind the right edge, so that the rest of this valley is not found again
  // as a new one.
  return re > scan ? re - scan : 0;
}

// The peak of the histogram cluster from bin from; *end: where it ended.
int32_t ClusterPeak(const int32_t* hist, int32_t from, int32_t m, int32_t* end) {
  int32_t peak = from, best = -1, below = 0;
  bool passed = false;
  int32_t b = from;
  for (; b < 100; ++b) {
    // Equal bins move the peak up, so the later of two equally high gaps wins, and leading empty
    // bins are passed over.
    if (hist[b] >= best) {
      best = hist[b], peak = b, below = 0;
    } else if (passed && hist[b] < m) {
      // Two low bins in a row end a cluster that has reached m; a single one may be a hole in it.
      // For a peak at 10 with 11 and 12 low, the next cluster starts at 13.
      if (++below == 2) break;
    } else {
      below = 0;
    }
    if (hist[b] >= m) passed = true;
  }
  *end = b + 1;
  return peak;
}

}  // namespace

// Builds a sine-ratio low pass under a cosine window. The cutoff is a fraction of the sampling
// rate, and KRMFirFilter later uses the taps from the shared state.
void KRMBuildLowPass(double cutoff, int32_t taps) {
  KrmCmc7State& c = C();
  taps = std::min(taps, kKrmLowPassTaps);
  constexpr double kPi = 3.14159265;
  double sum = 0;
  for (int32_t i = 0; i < taps; ++i) {
    const double x = i - taps / 2;
    // At the middle tap the ratio would be 0 / 0; its limit is used instead.
    const double h = x == 0 ? 2 * kPi * cutoff : std::sin(2 * kPi * cutoff * x) / x;
    c.lowpass[i] = h * (0.54 - 0.46 * std::cos(2 * kPi * i / taps));
    sum += c.lowpass[i];
  }
  // Taps that add up to 1 let a constant level through unchanged, so the fixed level limits of the
  // valley search still fit after filtering.
  for (int32_t i = 0; i < taps; ++i) c.lowpass[i] /= sum;
}

// Filters w in place. Each output depends on the current and earlier inputs only, so the signal
// comes out delayed, and the outputs are limited to the range from minimum to maximum.
void KRMFirFilter(uint16_t* w, int32_t n, const double* taps, int32_t count, int32_t offset, int32_t maximum,
                  int32_t minimum) {
  count = std::min(count, kKrmLowPassTaps);
  if (count <= 0 || n <= 0) return;
  // Block by block, eight outputs at a time: each output starts at the
  // offset and takes the products tap 0 (newest) to tap count - 1 in that
  // order, exactly as a ring walked sample by sample adds them, but the
  // eight sums run side by side instead of one long chain of additions.
  // Inputs before the first sample count as 0; x keeps the last count - 1
  // inputs of the previous block (the originals, not the outputs written
  // over them) in front of the current block's, and a short last block is
  // padded with zeros whose outputs are not used.
  constexpr int32_t kBlock = 512;
  const int32_t h = count - 1;
  double x[kKrmLowPassTaps - 1 + kBlock];
  std::fill(x, x + h, 0.0);
  for (int32_t b = 0; b < n; b += kBlock) {
    const int32_t len = std::min(kBlock, n - b);
    for (int32_t k = 0; k < len; ++k) x[h + k] = static_cast<double>(w[b + k]) - offset;
    std::fill(x + h + len, x + h + kBlock, 0.0);
    for (int32_t k = 0; k < len; k += 8) {
      double a0 = offset, a1 = offset, a2 = offset, a3 = offset, a4 = offset, a5 = offset, a6 = offset, a7 = offset;
      const double* src = x + h + k;
      for (int32_t t = 0; t < count; ++t) {
        const double c = taps[t];
        // For the first output of a block the last tap reaches exactly x[0], the oldest input kept
        // from the block before.
        const double* v = src - t;
        a0 += c * v[0];
        a1 += c * v[1];
        a2 += c * v[2];
        a3 += c * v[3];
        a4 += c * v[4];
        a5 += c * v[5];
        a6 += c * v[6];
        a7 += c * v[7];
      }
      const double out[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
      for (int32_t j = 0; j < 8 && k + j < len; ++j)
        w[b + k + j] = static_cast<uint16_t>(std::clamp(static_cast<int32_t>(out[j]), minimum, maximum));
    }
    if (len == kBlock) std::memmove(x, x + len, static_cast<size_t>(h) * sizeof(double));
  }
}

// Learns the mean stroke cycle from the waveform and writes to d how far the signal at each sample
// is from it. Returns 0 with pitch 0 when no template can be built; the valleys are then not
// checked against it.
int32_t KRMBuildDistanceSignal(const uint16_t* w, uint16_t* d, int32_t n) {
  KrmCmc7State& c = C();
  c.pitch = 0;
  c.distance_count = 0;
  n = std::min(n, kKrmWaveSamples);
  // Too short for the distance signal: no template.
  if (n < 100) return 0;
  int32_t hist[256] = {};
  for (int32_t i = 0; i < n; ++i) ++hist[w[i] & 0xFF];
  int32_t high = -1, low = -1;
  // Counts distinct levels that occur, not samples. If all 256 occur, high is 206 and low is 49.
  for (int32_t v = 255, seen = 0; v >= 0; --v)
    if (hist[v] && ++seen == 50) high = v;
  for (int32_t v = 0, seen = 0; v < 256; ++v)
    if (hist[v] && ++seen == 50) low = v;
  // Fewer than 50 levels: no template.
  if (high < 0 || low < 0) return 0;
  int32_t best = 0, fits = 0;
  for (int32_t p = 14; p <= 16; ++p) {
    int32_t count = 0;
    for (int32_t i = 0; i < n - p; ++i) {
      auto x = [&](int32_t k) { return static_cast<int32_t>(w[i + k]); };
      // One stroke cycle sampled at eighths of the pitch: up to a high peak at a quarter, down to
      // a low trough at three quarters, and back up. The averaging pass below must use the same
      // test, or it may find fewer cycles than were counted.
      if (x(p / 4) >= high && x(3 * p / 4) <= low && x(p / 8) >= x(0) && x(p / 8) < x(p / 4) &&
          x(3 * p / 8) < x(p / 4) && x(p / 2) < x(3 * p / 8) && x(5 * p / 8) < x(p / 2) &&
          x(5 * p / 8) > x(3 * p / 4) && x(7 * p / 8) > x(3 * p / 4) && x(p) >= x(7 * p / 8))
        ++count;
    }
    // On equal counts the longer pitch wins.
    if (count >= fits) best = p, fits = count;
  }
  // At least 71 cycles are needed because the template is the mean of exactly the first 71, hence
  // the fixed divisor.
  if (fits <= 70) return 0;
  int32_t sum[16] = {};
  for (int32_t i = 0, taken = 0; i < n - best && taken < 71; ++i) {
    auto x = [&](int32_t k) { return static_cast<int32_t>(w[i + k]); };
    const int32_t p = best;
    if (x(p / 4) >= high && x(3 * p / 4) <= low && x(p / 8) >= x(0) && x(p / 8) < x(p / 4) &&
        x(3 * p / 8) < x(p / 4) && x(p / 2) < x(3 * p / 8) && x(5 * p / 8) < x(p / 2) && x(5 * p / 8) > x(3 * p / 4) &&
        x(7 * p / 8) > x(3 * p / 4) && x(p) >= x(7 * p / 8)) {
      for (int32_t k = 0; k < p; ++k) sum[k] += x(k);
      ++taken;
    }
  }
  int32_t dev = 0;
  for (int32_t k = 0; k < best; ++k) {
    c.tmpl[k] = sum[k] / 71;
    dev += std::abs(128 - c.tmpl[k]);
  }
  c.deviation = dev / best;
  c.pitch = best;
  for (int32_t i = 0; i < n; ++i) {
    // The last 100 samples get no distance, which keeps the comparison of up to 16 samples inside
    // the waveform.
    if (i >= n - 100) {
      d[i] = 65535;
      continue;
    }
    int32_t s = 0;
    for (int32_t k = 0; k < best; ++k) s += std::abs(static_cast<int32_t>(w[i + k]) - c.tmpl[k]);
    d[i] = static_cast<uint16_t>(s / best);
  }
  c.distance_count = n - 100;
  return 1;
}

// Follows the lowest level until the signal has clearly risen again, then tests width, shoulders
// and distance signal before storing the valley. The decoder reads the positions and levels left
// in the shared state.
int32_t KRMFindCMC7Valleys(const uint16_t* w, const uint16_t* d, int32_t n) {
  KrmCmc7State& c = C();
  c.valleys = 0;
  // Starting at 144 means that only a sample below 144 can open a valley; low_at is -1 while none
  // is open.
  int32_t lowest = 144, low_at = -1, run = 0;
  int32_t prev_at = -1, prev_level = 255;
  for (int32_t i = 1; i < n; ++i) {
    const int32_t v = w[i];
    if (v < lowest) lowest = v, low_at = i;
    // Three samples in a row must be more than 20 above the lowest, so a short spike does not end
    // a valley.
    run = low_at >= 0 && v > lowest + 20 ? run + 1 : 0;
    if (run < 3) continue;
    // The valley ended at sample i.
    const int32_t end = i;
    const int32_t level = lowest, bottom = low_at;
    lowest = 144, low_at = -1, run = 0;
    if (end - bottom >= 24) continue;
    int32_t last = end - 1;
    while (last > bottom && w[last] > level) --last;
    // bottom is the first sample at the lowest level and last is the final one, so a flat floor
    // from 30 to 34 is centred at 32.
    int32_t centre = (bottom + last) / 2;
    if (end - centre >= 12) continue;
    bool ok;
    // Close behind a deep valley the wider search could take in that valley, so the unbroken climb
    // to the left is measured instead and must rise by at least 40.
    if (prev_at >= 0 && centre - prev_at < 20 && prev_level < 20) {
      int32_t shoulder = w[centre];
      for (int32_t j = centre - 1; j >= 0 && w[j] >= w[j + 1]; --j) shoulder = w[j];
      ok = shoulder >= level + 40;
    } else {
      bool deeper = false;
      for (int32_t j = std::max(0, centre - 8); j <= std::min(n - 1, centre + 8); ++j)
        if (w[j] < level) deeper = true;
      int32_t shoulder = -1;
      for (int32_t j = centre - 1; j >= std::max({0, centre - 12, prev_at + 1}); --j)
        shoulder = std::max(shoulder, static_cast<int32_t>(w[j]));
      ok = !deeper && shoulder > level + 20;
    }
    if (!ok) continue;
    const int32_t skip = RefineValley(w, n, &centre, end);
    if (!ValidateValley(centre, d)) continue;
    if (c.valleys < kKrmMaxValleys) {
      c.position[c.valleys] = centre;
      c.level[c.valleys] = level;
      ++c.valleys;
    }
    prev_at = centre, prev_level = level;
    i += skip;
  }
  // The end mark behind the last valley takes part in the shift when KRMDecodeCMC7Gaps drops a
  // valley.
  c.position[c.valleys] = 65535;
  return c.valleys;
}

// Derives from the valley distances the limits that separate short, long and very long gaps and
// separators. It must follow the valley search and precede the gap decoder; only with check set
// can it fail.
int32_t KRMGapClasses(int32_t n, bool check) {
  KrmCmc7State& c = C();
  int32_t hist[100] = {};
  for (int32_t k = 0; k + 1 < n; ++k) {
    const int32_t g = c.position[k + 1] - c.position[k];
    if (g >= 0 && g < 100) ++hist[g];
  }
  if (check) {
    int32_t strokes = 0;
    for (int32_t g = 8; g <= 19; ++g) strokes += hist[g];
    if (strokes < 5 || strokes < n / 3) return 0;
  }
  const int32_t m = n / 20 + 2;
  int32_t end = 0;
  const int32_t s = ClusterPeak(hist, 0, m, &end);
  // Without a second cluster the long peak becomes 1000, so gaps up to 99 are taken as short.
  const int32_t l = end > 99 ? 1000 : ClusterPeak(hist, end, m, &end);
  c.short_peak = s, c.long_peak = l;
  // Peaks of 10 and 20 give mid 16, very_long 25, separator 28, blank_step 120 and blank_limit
  // 180.
  c.mid = (s + l) / 2 + 1;
  c.very_long = l * 125 / 100;
  c.separator = l * 140 / 100;
  c.blank_step = 3 * (l + 2 * s);
  c.blank_limit = 9 * (l + 2 * s) / 2;
  return 1;
}

// Reads groups of seven valleys, whose six gaps form the code, and returns the number of '@'
// cells. Dropping a spurious valley changes the positions, levels and count in the shared state.
int32_t KRMDecodeCMC7Gaps(int32_t n, const char* table, char* text) {
  KrmCmc7State& c = C();
  int32_t cells = 0, rejects = 0, prev = -1;
  for (int32_t k = 0; k < n && cells < kKrmTextSize - 1;) {
    bool none = true;
    for (int32_t j = 0; j < 6; ++j) none = none && Gap(c, n, k, j) <= c.separator;
    // Eight valleys closed by a separator are one too many for a character. The far shallower end
    // valley goes, if the other end is below 108: levels 20 and 120 give depths 108 and 8, so the
    // last is dropped.
    if (none && k + 7 < n && Gap(c, n, k, 6) <= c.separator && Gap(c, n, k, 7) > c.separator) {
      const int32_t first = c.level[k], last = c.level[k + 7];
      const int32_t d0 = 128 - first, d7 = 128 - last;
      const bool last_spurious = last >= 128 || (first < 128 && 2 * d7 < d0);
      const bool first_spurious = (last < 128 && first >= 128) || (last < 128 && 2 * d0 < d7);
      int32_t drop = -1;
      if (last_spurious && first < 108) drop = k + 7;
      else if (!last_spurious && first_spurious && last < 108) drop = k;
      if (drop >= 0) {
        for (int32_t j = drop; j < n; ++j) c.position[j] = c.position[j + 1], c.level[j] = c.level[j + 1];
        --n;
        c.valleys = n;
      }
    }
    // A valley this far from the next one cannot begin a character and gets no cell.
    if (Gap(c, n, k, 0) > 2 * c.very_long) {
      ++k;
      continue;
    }
    int32_t code = 0, shorts = 0, longs = 0, over = 0;
    for (int32_t j = 0; j < 6; ++j) {
      const int32_t g = Gap(c, n, k, j);
      if (g > c.separator) {
        code = 64;
        break;
      }
      // Gaps 10, 10, 20, 20, 10, 10 with mid 16 set bits 2 and 3, code 12, which is '0' in both
      // tables.
      if (g >= c.mid) code |= 1 << j;
      if (g < c.mid) ++shorts;
      else if (g < c.very_long) ++longs;
      else ++over;
    }
    char ch = table[code];
    int32_t next;
    if (ch == '@') {
      if (Gap(c, n, k, 0) > c.very_long) {
        ++k;
        continue;
      }
      next = k + 7;
      if (!(shorts == 4 && longs == 2 && over == 0)) {
        next = k + 6;
        // After a reject, reading resumes behind the first very long gap, which probably ends the
        // damaged character.
        for (int32_t j = 0; j < 6; ++j)
          if (Gap(c, n, k, j) > c.very_long) {
            next = k + j + 1;
            break;
          }
      }
    } else {
      // If the seventh gap is not very long, valley k + 7 is too near to begin the next character
      // and is skipped.
      next = k + 7 + (Gap(c, n, k, 6) < c.very_long ? 1 : 0);
    }
    // Blanks are counted from the start of the previous character. With step 120 and limit 180, a
    // distance of 300 gives two blanks; nothing precedes the first character.
    if (prev >= 0)
      for (; c.position[k] >= prev + c.blank_limit && cells < kKrmTextSize - 1; prev += c.blank_step)
        text[cells++] = ' ';
    if (cells >= kKrmTextSize - 1) break;
    c.cell_code[cells] = code;
    c.cell_valley[cells] = k;
    text[cells++] = ch;
    if (ch == '@') ++rejects;
    prev = c.position[k];
    k = next;
  }
  text[cells] = '\0';
  return rejects;
}

// Mirrors time and levels, so former peaks become the valleys of the turned reading.
void KRMTurnWaveform(uint16_t* w, int32_t n) {
  std::reverse(w, w + n);
  for (int32_t i = 0; i < n; ++i) w[i] = static_cast<uint16_t>(255 - (w[i] & 0xFF));
}

// Filters w, reads it, and retries when there are rejects; w stays filtered, and also turned if
// the turned reading ran. Returns -1 only when the gap check fails in a forward attempt.
int32_t KRMDecodeCMC7(uint16_t* w, uint16_t* d, int32_t n, bool check, char* text) {
  KrmCmc7State& c = C();
  text[0] = '\0';
  std::memset(c.cell_code, 0, sizeof c.cell_code);
  std::memset(c.cell_valley, 0, sizeof c.cell_valley);
  KRMFirFilter(w, n, c.lowpass, kKrmLowPassTaps, 128, 255, 0);
  c.distance_check = true;
  KRMBuildDistanceSignal(w, d, n);
  auto attempt = [&](char* out) -> int32_t {
    const int32_t v = KRMFindCMC7Valleys(w, d, n);
    if (!KRMGapClasses(v, check)) return -1;
    return KRMDecodeCMC7Gaps(c.valleys, kKrmCmc7Forward, out);
  };
  int32_t rejects = attempt(text);
  if (rejects < 0) return -1;
  if (rejects > 0) {
    char second[kKrmTextSize];
    c.distance_check = false;
    const int32_t r2 = attempt(second);
    if (r2 < 0) return -1;
    // A tie goes to the second attempt. When it is worse, the first is run again, because the
    // second has overwritten the valleys and cells in the shared state.
    if (r2 > rejects) {
      c.distance_check = true;
      rejects = attempt(text);
    } else {
      std::memcpy(text, second, kKrmTextSize);
      rejects = r2;
    }
  }
  // The forward scan meets the last character first; the turned scan already yields reading order
  // and is not reversed.
  std::reverse(text, text + std::strlen(text));
  if (rejects > 0) {
    KRMTurnWaveform(w, n);
    // The template belongs to the waveform before turning and must be rebuilt, unless the check is
    // off and it is not used.
    if (c.distance_check) KRMBuildDistanceSignal(w, d, n);
    const int32_t v = KRMFindCMC7Valleys(w, d, n);
    KRMGapClasses(v, false);
    char turned[kKrmTextSize];
    if (KRMDecodeCMC7Gaps(c.valleys, kKrmCmc7Turned, turned) < rejects) std::memcpy(text, turned, kKrmTextSize);
  }
  return 0;
}

// Stretches both sides of centre separately, so that the outermost levels held by at least 31
// samples reach the ends of the range; rarer outliers are limited. A side without such a level
// stays as it is.
void KRMStretchLevels(uint16_t* w, int32_t n, int32_t centre, int32_t maximum, int32_t) {
  std::vector<int32_t> hist(65536, 0);
  for (int32_t i = 0; i < n; ++i) ++hist[w[i]];
  int32_t hi = -1, lo = -1;
  for (int32_t v = maximum; v > centre && hi < 0; --v)
    if (v < 65536 && hist[v] >= 31) hi = v;
  for (int32_t v = 0; v < centre && lo < 0; ++v)
    if (hist[v] >= 31) lo = v;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = w[i];
    if (v > centre && hi > centre) {
      // With maximum 255, centre 128 and hi 192, level 160 becomes 128 + 32 * 127 / 64 = 191.
      w[i] = static_cast<uint16_t>(std::min(maximum, centre + (v - centre) * (maximum - centre) / (hi - centre)));
    } else if (v < centre && lo >= 0 && maximum - lo - centre != 0) {
      // The same stretch on mirrored levels: with lo 64, level 96 becomes 65, and levels below lo
      // that would turn negative become 0.
      const int32_t u = maximum - (centre + (maximum - v - centre) * (maximum - centre) / (maximum - lo - centre));
      w[i] = static_cast<uint16_t>(u > maximum || u < 0 ? 0 : u);
    }
  }
}

}  // namespace vexa
