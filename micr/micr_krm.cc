// The KRM-method decoder's set-up, decode driver, code-line formatter and
// E13B reader.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "micr/micr_decode.h"
#include "micr/micr_krm.h"
#include "micr/micr_state.h"
#include "micr/micr_wave.h"

namespace vexa {

// Symmetric taps that add up to 174788. KRMFilterE13BWindow divides by 2^17, so a steady deviation
// from 128 comes out about a third larger.
const int16_t kKrmE13bTaps[32] = {-1509, -1164, -1379, -1401, -1135, -499,  561,   2059,  3962,  6182,  8587,
                                  11008, 13256, 15143, 16505, 17218, 17218, 16505, 15143, 13256, 11008, 8587,
                                  6182,  3962,  2059,  561,   -499,  -1135, -1401, -1379, -1164, -1509};

// Row k belongs to kKrmE13bClasses[k]. The weights of each row add up to zero and norm is the sum
// of their squares, as in the first: 2 * (100 * 100 + 87 * 87) = 35138. If a weight changes, norm
// must follow, or the scores shift.
const KrmE13bTemplate kKrmE13bTemplates[14] = {
    {{100, -87, 0, 0, 0, 0, 87, -100}, 35138},    {{80, 0, 100, -68, -112, 0, 0, 0}, 33568},
    {{105, -55, 0, 55, -105, 0, 0, 0}, 28100},    {{75, 75, -105, 0, 0, -45, 0, 0}, 24300},
    {{60, 0, -45, 0, 90, 0, -105, 0}, 24750},     {{105, -55, 0, 0, 55, -105, 0, 0}, 28100},
    {{40, -20, 22, -14, 0, 58, -86, 0}, 13440},   {{80, -48, 84, -100, 40, -56, 0, 0}, 30496},
    {{85, 85, -105, 0, 0, 105, -85, -85}, 50950}, {{100, -35, -50, 0, 0, 45, -60, 0}, 19350},
    {{100, 0, 0, -100, 0, 105, 0, -105}, 42050},  {{70, 0, -70, 75, -75, 70, 0, -70}, 30850},
    {{62, 0, 0, -62, 100, -100, 100, -100}, 47688}, {{75, -75, 75, 0, -75, 75, 0, -75}, 33750},
};

// Bit k selects segment k + 1 for the spread of that class; 97 has bits 0, 5 and 6 and so takes
// segments 1, 6 and 7.
const uint8_t kKrmSpreadMasks[14] = {97, 28, 13, 19, 42, 25, 50, 23, 115, 50, 84, 94, 112, 91};

// Bit b stands for segment b + 1. A bit in value must show the sign whose mask holds it; a mask
// bit missing from value must not show that sign. In the first row, 48 asks for segment 5 positive
// and segment 6 negative, bit 6 in both masks rules out either sign in segment 7, and 128 forbids
// a strong segment 8. A class may have two rows, as ';' does.
const KrmPattern kKrmPatterns[15] = {
    {81, 98, 48, 128, '6'},  {74, 96, 40, 149, '4'},  {65, 114, 34, 140, '9'}, {44, 80, 120, 131, '<'},
    {17, 98, 115, 140, '8'}, {118, 120, 10, 129, '1'}, {113, 124, 8, 130, '2'}, {113, 98, 3, 140, '3'},
    {115, 108, 6, 128, '7'}, {97, 120, 16, 134, '5'},  {18, 73, 91, 164, '='},  {20, 74, 94, 161, ';'},
    {32, 65, 97, 158, '0'},  {16, 68, 84, 171, ':'},   {4, 74, 78, 161, ';'},
};

namespace {

constexpr int32_t kWindow = 234;
constexpr int32_t kOutRate = 50000;

KrmState& K() { return GetMicrState().krm; }

bool Allocate(KrmState& k) {
  if (!k.wave) k.wave.reset(new (std::nothrow) uint16_t[kKrmWaveSamples]);
  if (!k.distance) k.distance.reset(new (std::nothrow) uint16_t[kKrmWaveSamples]);
  if (!k.cond.work1) k.cond.work1.reset(new (std::nothrow) uint16_t[kMagWorkSamples]);
  return k.wave && k.distance && k.cond.work1;
}

// The working copy of the set-up as the shared conditioner reads it.
void LoadWorkingCopy(KrmState& k) {
  MagConditioner& c = k.cond;
  c.kind = k.setup.kind;
  c.minimum = k.setup.minimum;
  c.maximum = k.setup.maximum;
  c.rate = k.setup.rate;
  c.mode = k.setup.direction == 1 ? 1 : 0;
}

// For trim 500 at rate 50000 this is 2500 samples. The product is 64-bit because it can pass the
// 32-bit range, and the result never exceeds n.
int32_t TrimSamples(int32_t trim, int32_t rate, int32_t n) {
  if (trim <= 0) return 0;
  const int64_t t = static_cast<int64_t>(trim) * rate / 10000;
  return static_cast<int32_t>(std::min<int64_t>(t, n));
}

const char* ResultText(const KrmState& k) {
  return k.result_kind == 1 ? k.cmc7_text : k.result_kind == 2 ? k.e13b_text : "";
}

// ---- E13B pieces ----------------------------------------------------------

struct Segment {
  int32_t area, peak, position;
};

// Cuts nine segments of pitch samples, the first around window sample 49: at pitch 16 they cover
// 41..184. The sign of a segment's area decides whether its deepest trough or highest peak counts;
// without one the peak is 0 and the position is the middle. Positions are measured back from the
// segment's end. The ninth segment stays out of the returned total.
int32_t Segments(const uint16_t* win, int32_t pitch, Segment* seg) {
  const int32_t start = 49 - pitch / 2;
  int32_t total = 0;
  for (int32_t s = 0; s < 9; ++s) {
    const int32_t first = start + s * pitch;
    int32_t area = -128 * pitch;
    for (int32_t j = first; j < first + pitch; ++j) area += win[j];
    int32_t peak = 0, at = -1;
    for (int32_t j = first; j < first + pitch; ++j) {
      const int32_t v = win[j], a = win[j - 1], b = win[j + 1];
      if (area < 1) {
        if (v < 128 && v <= a && v <= b && (at < 0 || v - 128 < peak)) peak = v - 128, at = j;
      } else if (v > 128 && v >= a && v >= b && (at < 0 || v - 128 > peak)) {
        peak = v - 128, at = j;
      }
    }
    seg[s] = {area, peak, at < 0 ? pitch / 2 : pitch - (at - first)};
    if (s < 8) total += std::abs(area);
  }
  return total;
}

KrmPitchRecord& Record(int32_t pitch) { return K().pitches[pitch - 14]; }

KrmPitchRecord& Computed(const uint16_t* win, int32_t pitch, bool* fresh) {
  KrmPitchRecord& r = Record(pitch);
  *fresh = !r.computed;
  // The records let later searches of one window reuse a pitch; KRMClassifyE13BChar clears them
  // for each new window.
  if (!r.computed) r = KRMClassifyE13BAtPitch(win, pitch);
  return r;
}

bool Valid(const KrmPitchRecord& r) { return r.ch != 0 && r.ch != '?'; }

// The best pitch of low..high (limited to 14..17): 0 when a pitch computed
// here gives no character, '?' when none reads.
char BestPitch(const uint16_t* win, int32_t low, int32_t high, uint32_t* score) {
  low = std::max(low, 14), high = std::min(high, 17);
  int32_t best = -1;
  for (int32_t p = low; p <= high; ++p) {
    bool fresh = false;
    const KrmPitchRecord& r = Computed(win, p, &fresh);
    if (fresh && r.ch == 0) return 0;
    if (!Valid(r)) continue;
    if (best < 0 || r.score > Record(best).score ||
        (r.score == Record(best).score && r.spread > Record(best).spread))
      best = p;
  }
  if (best < 0) return '?';
  K().pitch = best;
  *score = Record(best).score;
  return Record(best).ch;
}

}  // namespace

KrmPitchRecord KRMClassifyE13BAtPitch(const uint16_t* win, int32_t pitch) {
  KrmPitchRecord r;
  r.computed = true;
  Segment seg[9];
  r.energy = Segments(win, pitch, seg) / 8;
  int32_t sum = 0, sum_abs = 0;
  for (int32_t s = 0; s < 8; ++s) sum += seg[s].peak, sum_abs += std::abs(seg[s].peak);
  // A segment counts above this level and is strong above a seventh of the sum: peak sizes adding
  // up to 420 give 35 and 60. The floor of 21 keeps small ripple out.
  const int32_t threshold = std::max(21, sum_abs / 12);
  uint32_t pos = 0, neg = 0, strong = 0;
  for (int32_t s = 1; s <= 8; ++s) {
    const int32_t a = std::abs(seg[s].peak);
    if (a <= threshold) continue;
    const uint32_t bit = 1u << (s - 1);
    (seg[s].area < 1 ? neg : pos) |= bit;
    if (a > sum_abs / 7) strong |= bit;
  }
  if (r.energy < 100 && ((pos | neg) & ~1u) == 0) {
    r.ch = 0;
    return r;
  }
  int32_t cls = -1;
  for (const KrmPattern& p : kKrmPatterns) {
    if (((p.positive & pos) | (p.negative & neg)) != p.value || (p.forbidden & strong) != 0) continue;
    const int32_t c = static_cast<int32_t>(std::strchr(kKrmE13bClasses, p.ch) - kKrmE13bClasses);
    if (cls >= 0 && cls != c) {
      cls = -2;
      break;
    }
    cls = c;
  }
  r.spread = 1, r.compared = 1, r.score = 0;
  if (cls >= 0) {
    r.spread = 0, r.compared = 0;
    for (int32_t k = 0; k < 7; ++k) {
      if (!(kKrmSpreadMasks[cls] >> k & 1)) continue;
      r.spread += std::abs(seg[k + 1].position - seg[0].position);
      ++r.compared;
    }
    int32_t num = 0;
    uint32_t sum_sq = 0;
    for (int32_t s = 0; s < 8; ++s) {
      // Taking off the mean leaves the shape. The halving keeps the 32-bit products in range: with
      // 8-bit levels sum_sq stays near 32768 at most, and times the largest norm, 50950, that is
      // about 1.67e9; unhalved it would be four times as much and wrap.
      const int32_t v = (seg[s].peak - (sum >> 3)) >> 1;
      num += kKrmE13bTemplates[cls].weight[s] * v;
      sum_sq += static_cast<uint32_t>(v * v);
    }
    // The score is the squared correlation with the template in percent, whatever the amplitude:
    // peaks equal to the first row give 17569 * 17569 / 3086873 = 99. Peaks that are all alike
    // make den 0 and score 0.
    const uint32_t den = static_cast<uint32_t>(kKrmE13bTemplates[cls].norm) * sum_sq / 100;
    const uint32_t n2 = static_cast<uint32_t>(num) * static_cast<uint32_t>(num);
    r.score = den == 0 ? 0 : n2 / den;
  }
  r.ch = cls >= 0 && r.score >= 83 ? kKrmE13bClasses[cls] : '?';
  return r;
}

// Widens the search step by step: the current pitch is taken at score 90, the best of it and its
// neighbours at 88, the best of 14..17 at 94.
char KRMClassifyE13BChar(const uint16_t* win) {
  KrmState& k = K();
  for (KrmPitchRecord& r : k.pitches) r = KrmPitchRecord{};
  const int32_t before = k.pitch;
  uint32_t score = 0;
  char ch;
  if (k.pitch < 14 || k.pitch > 17) {
    k.pitch = 15;
    ch = BestPitch(win, 14, 17, &score);
  } else {
    bool fresh = false;
    const KrmPitchRecord& r = Computed(win, k.pitch, &fresh);
    ch = r.ch, score = r.score;
  }
  if (ch == 0) return 0;
  if (ch != '?' && score >= 90) return ch;
  ch = BestPitch(win, k.pitch - 1, k.pitch + 1, &score);
  if (ch != 0 && ch != '?' && score >= 88) return ch;
  ch = BestPitch(win, 14, 17, &score);
  if (ch != 0 && ch != '?' && score >= 94) return ch;
  ch = '?';
  int32_t at = before;
  // Here the pitches confirm each other. A reading stands when the next pitch gives the same
  // character, or when it comes at 17, where none follows; a different one discards it and is not
  // taken up itself.
  for (int32_t p = 14; p <= 17; ++p) {
    bool fresh = false;
    const KrmPitchRecord& r = Computed(win, p, &fresh);
    if (ch == '?') {
      if (Valid(r) && r.score > 79) ch = r.ch, at = p;
    } else if (r.ch == ch && r.score > 79) {
      break;
    } else {
      ch = '?';
    }
  }
  // The searches above may have moved the pitch; a reject puts it back so that one bad character
  // does not upset the next.
  k.pitch = ch == '?' ? before : at;
  return ch;
}

int32_t KRMFindE13BStart(const uint16_t* w, int32_t n, int32_t from) {
  int32_t i = std::max(from, 0);
  while (i < n && w[i] < 149) ++i;
  if (i >= n) return -1;
  int32_t highest = w[i], clipped = 0;
  for (; i < n; ++i) {
    const int32_t v = w[i];
    if (v >= 253) {
      ++clipped;
      highest = std::max(highest, v);
      continue;
    }
    // The result is the sample before the fall, or the middle of a clipped top: with samples
    // 100..105 at 253 or more and a fall at 106, it is 106 - 4 = 102.
    if (v < highest) return i - (clipped / 2 + 1);
    highest = v;
  }
  return -1;
}

void KRMFilterE13BWindow(uint16_t* win) {
  int32_t x[kWindow];
  for (int32_t j = 0; j < kWindow; ++j) x[j] = win[j] - 128;
  for (int32_t j = 32; j < kWindow; ++j) {
    int32_t sum = 0;
    for (int32_t t = 0; t < 32; ++t) sum += kKrmE13bTaps[t] * x[j - t];
    // Writing 16 samples back makes up for the delay of the symmetric taps, which is 15.5 samples.
    win[j - 16] = static_cast<uint16_t>(std::clamp((sum >> 17) + 128, 0, 255));
  }
}

// The waveform yields the line from its last character to its first, so cells fill from the end
// and move to the front of text when done.
void KRMDecodeE13B(const uint16_t* w, int32_t n, char* text) {
  KrmState& k = K();
  k.pitch = 16;
  char cells[kKrmTextSize];
  int32_t at = kKrmTextSize - 1;  // cells at..198 are written
  int32_t search = 51, written = 0, first_ref = 0, prev_ref = 0;
  uint16_t win[kWindow];
  while (at > 0) {
    const int32_t ref = KRMFindE13BStart(w, n, search);
    if (ref < 0) break;
    for (int32_t j = 0; j < kWindow; ++j) {
      const int32_t s = ref - 49 + j;
      win[j] = s >= 0 && s < n ? static_cast<uint16_t>(w[s] & 0xFF) : 128;
    }
    char ch = KRMClassifyE13BChar(win);
    if (ch == 0) {
      search = ref + k.pitch;
      continue;
    }
    if (ch == '?') {
      // A second try on the filtered window. The first one saw a signal, so an empty answer here
      // becomes a reject and the cell is kept.
      KRMFilterE13BWindow(win);
      ch = KRMClassifyE13BChar(win);
      if (ch == 0) ch = '?';
    }
    if (written > 0) {
      // At pitch 16 a cell is 154 samples and a distance over 231 gets blanks: 308 gives one.
      const int32_t step = k.pitch * 77 / 8, limit = step * 3 / 2;
      if (written == 1 && first_ref < 400 && (ch == ';' || ref - prev_ref > limit)) {
        at = kKrmTextSize - 1;
        written = 0;
      } else {
        for (int32_t gap = ref - prev_ref; gap > limit && at > 0; gap -= step) cells[--at] = ' ';
      }
    }
    if (at == 0) break;
    cells[--at] = ch == '?' ? '@' : ch;
    if (written++ == 0) first_ref = ref;
    prev_ref = ref;
    // At pitch 16 this skips 128 samples, the eight segments just read, and stays short of the
    // next cell at 154.
    search = ref + 8 * k.pitch;
  }
  const int32_t len = kKrmTextSize - 1 - at;
  std::memmove(text, cells + at, static_cast<size_t>(len));
  text[len] = '\0';
}

// ---- Driver ---------------------------------------------------------------

int32_t KRMDecoderSetup(int32_t kind, int32_t bytes, int32_t minimum, int32_t maximum, int32_t rate, int32_t direction,
                        int32_t, int32_t) {
  if (MicrDecoderSeam* seam = CurrentMicrDecoderSeam()) seam->KrmSetup(kind, rate);
  MicrState& m = GetMicrState();
  std::lock_guard<std::mutex> g(m.krm_lock);
  KrmState& k = m.krm;
  KrmSetupBlock b;
  b.bytes = bytes;
  // Kinds 9, 10 and 11 repeat 1, 2 and 3 with the other direction. Kinds 1 and 2 ignore the
  // caller's range and rate, 3 takes just the rate, and other kinds take range, rate and direction
  // as given.
  switch (kind) {
    case 1:
    case 9:
      b.kind = 1, b.minimum = 0, b.maximum = 255, b.rate = kOutRate, b.direction = kind == 1 ? 1 : 0;
      break;
    case 2:
    case 10:
      b.kind = 2, b.minimum = 0, b.maximum = 1023, b.rate = kOutRate, b.direction = kind == 2 ? 0 : 1;
      break;
    case 3:
    case 11:
      b.kind = 3, b.minimum = 0, b.maximum = 65535, b.rate = rate, b.direction = kind == 3 ? 0 : 1;
      break;
    default:
      b.kind = 0, b.minimum = minimum, b.maximum = maximum, b.rate = rate, b.direction = direction;
      break;
  }
  k.setup = b;
  k.set_up = true;
  if (b.kind == 3 || (b.kind == 0 && rate != kOutRate)) BuildCubicTables(k.cond);
  KRMBuildLowPass(b.cutoff, kKrmLowPassTaps);
  return 0;
}

// Returns 0 in every case; the reading is fetched with KRMGetCodeLine. A seam's text is stored as
// an E13B result.
int32_t KRMDecode(const uint16_t* samples, int32_t count, int32_t mode, int32_t end_trim, int32_t start_trim) {
  if (count > kKrmMaxDecode) count = kKrmMaxDecode;
  MicrState& m = GetMicrState();
  if (MicrDecoderSeam* seam = CurrentMicrDecoderSeam()) {
    std::string t;
    if (samples && count > 0) t = seam->KrmDecode(samples, count, mode);
    std::lock_guard<std::mutex> g(m.krm_lock);
    const size_t len = std::min(t.size(), static_cast<size_t>(kKrmTextSize - 1));
    std::memcpy(m.krm.e13b_text, t.data(), len);
    m.krm.e13b_text[len] = '\0';
    m.krm.result_kind = 2;
    return 0;
  }
  std::lock_guard<std::mutex> g(m.krm_lock);
  KrmState& k = m.krm;
  // Stopping here leaves the previous result in place.
  if (!samples || count <= 0 || !Allocate(k)) return 0;
  LoadWorkingCopy(k);
  uint16_t* w = k.wave.get();
  int32_t n = NormaliseWaveform(k.cond, samples, count, w);
  if (n < 0) {
    // Samples of an unknown kind are not conditioned: a flat line.
    n = -n;
    std::fill(w, w + n, 128);
  }
  n = std::min(n, kKrmWaveSamples);
  const int32_t rate = k.cond.rate;
  // Both trims count back from the end: with n = 20000 at rate 50000, end_trim 500 and start_trim
  // 3000 keep samples 5000..17499. A start_trim above zero must be the larger of the two, or
  // nothing is decoded.
  const int32_t end = end_trim > 0 ? n - TrimSamples(end_trim, rate, n) : n;
  const int32_t start = start_trim > 0 ? n - TrimSamples(start_trim, rate, n) : 0;
  if (start >= end) return 0;
  uint16_t* stretch = w + start;
  const int32_t len = end - start;
  if (mode == 1) {
    KRMDecodeCMC7(stretch, k.distance.get(), len, false, k.cmc7_text);
    k.result_kind = 1;
  } else if (mode == 2) {
    KRMDecodeE13B(stretch, len, k.e13b_text);
    k.result_kind = 2;
  } else if (KRMDecodeCMC7(stretch, k.distance.get(), len, true, k.cmc7_text) == -1) {
    KRMDecodeE13B(stretch, len, k.e13b_text);
    k.result_kind = 2;
  } else {
    k.result_kind = 1;
  }
  return 0;
}

// The returned pointer leads into the shared state and the next call overwrites the text, so it
// must be read under krm_lock.
const char* KRMFormatCodeLine(int32_t mode, char reject) {
  KrmState& k = K();
  const char* from = ResultText(k);
  int32_t n = 0;
  if (mode >= 0 && mode <= 2) {
    for (int32_t i = 0; from[i] != '\0' && i < kKrmTextSize - 1; ++i) {
      const char ch = from[i];
      if (ch == ' ' && (mode == 0 || (mode == 1 && n > 0 && k.line[n - 1] == ' '))) continue;
      k.line[n++] = ch == '@' ? reject : ch;
    }
  }
  while (n > 0 && k.line[n - 1] == ' ') --n;
  k.line[n] = '\0';
  return k.line;
}

int32_t KRMGetCodeLine(int32_t mode, char reject, char* buffer) {
  MicrState& m = GetMicrState();
  std::lock_guard<std::mutex> g(m.krm_lock);
  const char* line = KRMFormatCodeLine(mode, reject);
  const int32_t len = static_cast<int32_t>(std::strlen(line));
  // buffer needs room for len + 1 characters; null asks for the length alone.
  if (buffer) std::memcpy(buffer, line, static_cast<size_t>(len) + 1);
  return len;
}

void ResetKrmDecoderForTest() {
  MicrState& m = GetMicrState();
  std::lock_guard<std::mutex> g(m.krm_lock);
  KrmState& k = m.krm;
  k.set_up = false;
  k.setup = KrmSetupBlock{};
  k.cmc7_text[0] = k.e13b_text[0] = k.line[0] = '\0';
  k.result_kind = 0;
  k.cmc7.last_minimum = 0;
  std::fill(std::begin(k.cmc7.lowpass), std::end(k.cmc7.lowpass), 0.0);
  k.cond.cubic_built = false;
  k.pitch = 16;
}

}  // namespace vexa
