// The E13B methods of the own waveform decoder: segmentation of the
// conditioned waveform into character windows with their peaks, method 1
// (peak templates) and method 2 (following the signal along a class's
// expected peaks).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "micr/micr_state.h"
#include "micr/micr_wave.h"

namespace vexa {
namespace {

// Turns a conditioned magnetic waveform into character records in the shared decoder state, then
// names and scores them. SegmentMagneticSignal finds where a character may start and has
// ExtractMagneticPeaks fill the next free record with peak places, heights and widths.
// ClassifyMagneticTemplates reads those peaks and sets the character, confidence and final width.
// ScoreMagneticCorrelation then needs that character and width, and measures how well the raw
// samples follow that one class. The samples are the low bytes, judged around a rest level.
// Nothing here takes a lock on the shared state, so overlapping calls must be serialised by the
// caller.
MagDecoderState& Mag() { return GetMicrState().mag; }

// The low byte of sample i; samples outside the waveform read as rest.
inline int32_t At(const uint16_t* w, int32_t n, int32_t i, int32_t rest) {
  return i >= 0 && i < n ? (w[i] & 0xFF) : rest;
}

// The classifier reads these two fields later, while ExtractMagneticPeaks adapts only local
// copies. So a retry with other thresholds for one character leaves the profile's values in place
// for the next.
void SetE13bThresholds(MagDecoderState& m) {
  m.high = E13bPeakThreshold(m.profile);
  m.low = -m.high;
}

// End of the usable waveform: a jump region (3 of 5 steps over 96 levels)
// marks where unconditioned samples begin.
int32_t UsableEnd(const uint16_t* w, int32_t n, int32_t margin, int32_t short_limit) {
  // A jump below sample 15200 does not itself become the end: a waveform shorter than short_limit
  // loses only its margin, a longer one is cut at 15000. From 15200 on, the end lies margin
  // samples before the jump, so with a margin of 167 a jump at 16000 gives 15833. The result can
  // be negative for a short waveform, and callers must allow for that.
  int32_t found = -1;
  for (int32_t i = 50; i < n - 6; ++i) {
    int jumps = 0;
    for (int k = 0; k < 5; ++k)
      if (std::abs((w[i + k + 1] & 0xFF) - (w[i + k] & 0xFF)) > 96) ++jumps;
    if (jumps >= 3) {
      found = i;
      break;
    }
  }
  if (found < 0) return n - margin;
  if (found < 15200) return n < short_limit ? n - margin : 15000;
  return found - margin;
}

}  // namespace

int32_t E13bPeakThreshold(int32_t p) { return (p == 5 || p == 8 || p == 11) ? 24 : (p == 9 || p == 12) ? 16 : 32; }

int32_t UsableWaveformEnd(const uint16_t* w, int32_t n, int32_t margin, int32_t short_limit) {
  return UsableEnd(w, n, margin, short_limit);
}

// The count is in bytes, two to a sample. Returns the number of records kept, in the order in
// which they lie in the waveform. With the 167-sample margin, a jump-free waveform under 220
// samples yields no window at all, because the search starts at sample 50.
int32_t SegmentMagneticSignal(const uint16_t* w, int32_t count) {
  MagDecoderState& m = Mag();
  const int32_t n = count / 2;
  if (n < 60) return 0;
  int32_t end = UsableEnd(w, n, 167, 15168);
  if (funcQV810GetParam(167) == 640) {
    // For this model a sample with anything in its high byte ends the usable part, since
    // everything below looks at low bytes only and would misread such a sample.
    for (int32_t i = 50; i < end; ++i)
      if (w[i] >> 8) {
        end = i;
        break;
      }
  }
  end = std::min(end, n);
  int32_t sum = 0;
  const int32_t quiet = std::min<int32_t>(300, n);
  for (int32_t i = 0; i < quiet; ++i) sum += w[i] & 0xFF;
  // The mean of the first 300 samples, or of all of them when there are fewer, serves as the zero
  // line for the start test and for peak heights.
  const int32_t rest = sum / quiet;

  int32_t records = 0;
  int32_t previous_resume = -1000;
  for (int32_t i = 50; i + 2 < end;) {
    // Three samples in a row must stand at least 26 above rest, so a spike of one or two samples
    // opens no window. Characters are therefore taken to begin with a positive peak.
    if ((w[i] & 0xFF) < rest + 26 || (w[i + 1] & 0xFF) < rest + 26 || (w[i + 2] & 0xFF) < rest + 26) {
      ++i;
      continue;
    }
    if (records >= 398) break;
    SetE13bThresholds(m);
    int32_t resume = ExtractMagneticPeaks(records, i - 1, w, end, rest);
    MagCharRecord& rec = m.records[records];
    bool keep = true;
    if (m.profile == 11) {
      // This profile is classified during segmentation, with a fixed rest of 127 instead of the
      // measured one. The call also replaces iCW by the last peak's place plus 5, and that is the
      // width the test below sees.
      ClassifyMagneticTemplates(rec, w, count, 127);
      if (rec.iConf < 9 && rec.iPeak[0] > 9) {
        const int32_t s0 = rec.iCOffset;
        const int32_t first = s0 + rec.iPeak[0];
        // A doubtful character whose first peak comes late may have been opened too early. The
        // first sample more than 15 above the opening one becomes the new start: for an offset of
        // 999 and a rise at 1001, resume is 1000 and the search goes on at 1001.
        for (int32_t k = s0 + 2; k < first; k += 2) {
          if (k != 0 && At(w, n, k, rest) > At(w, n, s0, rest) + 15) {
            keep = false;
            resume = k - 1;
            break;
          }
        }
      }
      if (keep && (rec.iCW < 50 || resume < previous_resume + 5)) keep = false;
    } else {
      // A window needs a width of 50 samples and must end at least 5 samples past the previous
      // one. The initial value of -1000 lets the first window pass the second test.
      keep = rec.iCW >= 50 && resume >= previous_resume + 5;
      if (resume < previous_resume + 5) resume += 5;
    }
    if (keep) {
      ++records;
    } else {
      // The slot is used again by the next window, and if none follows it must not be left holding
      // a rejected character.
      rec = MagCharRecord{};
    }
    previous_resume = resume;
    // When no peak is accepted, resume is still i - 1, so resume + 1 alone would come back to the
    // same sample for ever. The i + 1 guarantees progress.
    i = std::max(resume + 1, i + 1);
  }
  return records;
}

// Fills the record at the index with peaks relative to start and returns the sample where the
// search for the next character goes on. It makes at most two passes: the first may ask for a
// wider window or other thresholds, the second takes what it finds.
int32_t ExtractMagneticPeaks(int32_t index, int32_t start, const uint16_t* w, int32_t end, int32_t rest) {
  MagDecoderState& m = Mag();
  MagCharRecord& rec = m.records[index];
  int32_t high = m.high, low = m.low;
  int32_t resume = start;
  auto v = [&](int32_t i) { return (i >= 0 && i < end ? (w[i] & 0xFF) : rest) - rest; };
  int32_t window = 167;
  for (int pass = 0; pass < 2; ++pass) {
    rec = MagCharRecord{};
    rec.iCOffset = start;
    int32_t count = 0;
    int32_t region_start[12] = {}, region_cw[12] = {};
    int32_t mark = start - 17;
    const int32_t stop = std::min(start + window, end);
    int32_t i = start;
    while (i < stop) {
      const bool up = v(i) > high && v(i + 1) > high && v(i + 2) > high;
      const bool down = !up && v(i) < low && v(i + 1) < low && v(i + 2) < low;
      if (!up && !down) {
        ++i;
        continue;
      }
      const int32_t sign = up ? 1 : -1;
      const int32_t level = up ? high : -low;
      // Follow the region (values as seen from the peak's side).
      auto s = [&](int32_t k) { return sign * v(k); };
      int32_t top = -1000, peak = i, last_top = i, turns = 0, j = i;
      // A region is followed for at most 20 samples. Once two samples have fallen more than the
      // threshold below the top, a later and higher sample no longer replaces it, so a second hump
      // does not move the peak. A flat top keeps its first sample as the peak and its last as
      // last_top.
      for (; j < i + 20 && s(j) > level; ++j) {
        if (s(j) > top && turns < 2) {
          top = s(j), peak = j, last_top = j, turns = 0;
        } else if (s(j) == top && (up || turns < 2)) {
          last_top = j, turns = 0;
        } else if (s(j) < top - level) {
          ++turns;
        }
      }
      const int32_t length = j - i;
      int32_t low_before = top;
      // The look back covers at most 15 samples and stops at the start of the last accepted
      // region, so an earlier peak's far flank cannot vouch for this one. Crossing the zero line
      // ends the search on either side.
      for (int32_t k = peak - 1; k >= peak - 15 && k >= mark; --k) {
        low_before = std::min(low_before, s(k));
        if (s(k) < 0) break;
      }
      int32_t low_after = top, low_place = last_top;
      for (int32_t k = last_top + 1; k <= last_top + 15; ++k) {
        if (s(k) < low_after) low_after = s(k), low_place = k;
        if (s(k) < 0) break;
      }
      // The signal must drop by more than the threshold on both sides. With a threshold of 32 and
      // a top of 60, it has to reach 27 or less before and after the peak. The limit of 12
      // protects the two local arrays.
      if (top - low_before > level && top - low_after > level && count < 12) {
        rec.iPeak[count] = peak - start;
        rec.iHeight[count] = sign * top;
        rec.iWidth[count] = std::min(length, low_place - i);
        rec.iCW = rec.iWidth[count] + (i - start);
        region_start[count] = i;
        region_cw[count] = rec.iCW;
        ++count;
        mark = i;
        // The scan continues at the end of the accepted region, which is also the running
        // character width, so the record's width and the resume point agree.
        i = start + rec.iCW;
        resume = i;
        if (i <= start) i = start + 1;
      } else {
        i += length + 1;
      }
    }
    const int32_t found = count;
    bool again = false;
    // Examine the peaks from the last back to the second.
    for (int32_t k = count - 1; k >= 1 && !again; --k) {
      const bool ends = rec.iHeight[k] <= 0;
      if (!ends) {
        // A positive last peak is the next character's first.
        if (pass == 0 && rec.iCW > 100) {
          window = 182;
          again = true;
          break;
        }
        resume = region_start[k];
        rec.iPeak[k] = rec.iHeight[k] = rec.iWidth[k] = 0;
        rec.iCW = region_cw[k - 1];
      }
      if (pass == 0) {
        bool weak = true;
        for (int32_t q = 0; q < found; ++q)
          if (rec.iHeight[q] <= -100 || rec.iHeight[q] >= 100) weak = false;
        // Seven or more peaks suggest noise, so the threshold rises by 5; fewer than four, or a
        // set that stays under 100 throughout, lowers it by 5. The count is the one before
        // positive peaks were removed. From 16, three peaks lead to a second pass at 11. A window
        // with fewer than two peaks never gets here and is not retried.
        if (found >= 7) {
          high += 5, low -= 5;
          again = true;
        } else if (found < 4) {
          high -= 5, low += 5;
          again = high > 10;
        } else if (weak && found < 6 && high > 18) {
          high -= 5, low += 5;
          again = true;
        }
      }
      if (ends) break;
    }
    if (!again) break;
  }
  return resume;
}

// Method 1 compares the record's peaks with every template and writes the best class, the
// confidence 0 to 9 and a new width into the record. A place of 0 ends the peak list. The peaks
// must have been extracted first, and the thresholds set.
int32_t ClassifyMagneticTemplates(MagCharRecord& rec, const uint16_t* w, int32_t count, int32_t rest) {
  const MagDecoderState& m = Mag();
  const int32_t n = count / 2;
  int32_t peaks = 0;
  while (peaks < 16 && rec.iPeak[peaks] != 0) ++peaks;
  int32_t last = 0;
  for (int32_t k = 0; k < std::min(peaks, 8); ++k) last = rec.iPeak[k];
  rec.iCW = last + 5;
  rec.cC = '@';
  if (m.profile == 12 && peaks > 0 && rec.iPeak[0] > 10) {
    // Moves the peaks so that the first lies at 5, where it can fall into the templates' windows:
    // a first peak at 18 shifts them by 13 and makes the width 13 smaller.
    const int32_t shift = rec.iPeak[0] - 5;
    for (int32_t k = 0; k < std::min(peaks, 6); ++k) rec.iPeak[k] -= shift;
    rec.iCW -= shift;
  }
  // Strong levels for the '0' and ':' templates.
  int32_t strong_pos = 80, strong_neg = -80;
  // Lowers the strong level by 16 on a side that has fewer than two peaks, so the steps are 80, 64
  // and 48. It stops for both sides as soon as one would go below 48.
  for (;;) {
    int cp = 0, cn = 0;
    for (int32_t k = 0; k < peaks; ++k) {
      if (rec.iHeight[k] >= strong_pos) ++cp;
      if (rec.iHeight[k] <= strong_neg) ++cn;
    }
    if (cp >= 2 && cn >= 2) break;
    const int32_t np = cp < 2 ? strong_pos - 16 : strong_pos, nn = cn < 2 ? strong_neg + 16 : strong_neg;
    if (!(np > 47 && nn < -47)) break;
    strong_pos = np, strong_neg = nn;
  }
  const int32_t thr_hi = m.high, thr_lo = -m.low;
  int32_t best = -1, best_value = -1000000;
  int32_t best_of_all = -100000, best_of_all_signal = 0;
  for (int32_t t = 0; t < kMagTemplates; ++t) {
    const MagTemplate& tp = GetMagTemplate(t);
    const char ch = kMagTemplateClasses[t];
    const bool strong_only = ch == '0' || ch == ':';
    const bool six_nine = ch == '6' || ch == '9';
    const int32_t penalty = tp.extra_penalty;
    int32_t score = 0, possible = 120;
    // A width outside the template's range may still differ from the nominal by about a tenth, 12
    // samples for a width of 120, at a lower starting score. Failing both, the score stays 0 and
    // neither comparison is made.
    const int32_t tol = (rec.iCW + 5) / 10;
    if (rec.iCW >= tp.minimum && rec.iCW <= tp.maximum) score = 120;
    else if (std::abs(rec.iCW - tp.nominal) <= tol) score = 80;
    if (score > 0) {
      int32_t ri = 0, shift = 0, widen = 0;
      for (int32_t e = 0; e < tp.entries; ++e) {
        const MagTemplateEntry& en = tp.e[e];
        if (en.height == 0) continue;
        if (t == 0 && e == 2 && ri == 2) widen = 5;
        // Each template entry looks for a peak within 11 samples of its place. The window is moved
        // by half the offset of the last match, so a character read slightly stretched is followed
        // along. Peaks are consumed from left to right and never reconsidered.
        const int32_t lo = en.position - 11 - widen + shift, hi = en.position + 11 + widen + shift;
        for (;;) {
          if (ri >= peaks) {
            score -= en.weight, possible += en.weight;
            break;
          }
          const int32_t p = rec.iPeak[ri], h = rec.iHeight[ri];
          if (strong_only && (h > 0 ? h < strong_pos : h > strong_neg)) {
            ++ri;
            continue;
          }
          // The peak lies beyond this entry's window, so the entry counts as missing, but the peak
          // is not consumed and the next entry can still match it.
          if (p > hi) {
            score -= en.weight, possible += en.weight;
            break;
          }
          if (p < lo) {
            if (rec.iWidth[ri] > 5 && (h > 0 ? h >= 3 * thr_hi : -h >= 3 * thr_lo)) score -= penalty, possible += penalty;
            ++ri;
            continue;
          }
          const int32_t offset = p - en.position;
          if ((h > 0) == (en.height > 0)) {
            score += std::abs(offset) >= 11 ? en.weight / 2 : en.weight;
            possible += en.weight;
            shift = offset / 2;
          } else {
            if (six_nine && ri == 3) score -= penalty;
            // A peak of the wrong sign costs the full penalty only when it is wide and at least
            // three thresholds high. A faint one mostly just enlarges the possible score, which
            // lowers the ratio more gently.
            const bool faint = rec.iWidth[ri] < 6 || (h > 0 ? h < 3 * thr_hi : -h < 3 * thr_lo);
            if (faint) {
              possible += penalty;
              if ((t == 6 && ri == 3) || t == 9) score -= penalty;
            } else {
              score -= penalty, possible += penalty;
            }
          }
          ++ri;
          break;
        }
      }
      for (; ri < peaks; ++ri) {
        const int32_t h = std::abs(rec.iHeight[ri]);
        const int32_t thr = rec.iHeight[ri] > 0 ? thr_hi : thr_lo;
        if (rec.iWidth[ri] >= 11 && h >= 4 * thr) score -= penalty, possible += penalty;
        else if (rec.iWidth[ri] > 5 && h >= 3 * thr) possible += penalty;
      }
    }
    // Signal comparison.
    int32_t sig = 0, sig_possible = 0;
    if (score > 30) {
      for (int32_t e = 0; e < tp.entries; ++e) {
        const MagTemplateEntry& en = tp.e[e];
        const int32_t base = rec.iCOffset + en.position - 15;
        const int32_t want = en.before + 1 + en.after;
        int32_t got = 0;
        if (en.height == 0) {
          int32_t run = 0;
          // An entry of height 0 stands for a flat stretch: the longest run within 30 levels of
          // rest counts, not the total, so a bump in the middle breaks it.
          for (int32_t k = base; k < base + en.length + 30; ++k) {
            run = std::abs(At(w, n, k, rest) - rest) <= 30 ? run + 1 : 0;
            got = std::max(got, run);
          }
        } else {
          int32_t ext = base;
          for (int32_t k = base; k < base + 30; ++k) {
            const int32_t a = At(w, n, k, rest), b = At(w, n, ext, rest);
            if (en.height < 0 ? a < b : a > b) ext = k;
          }
          const int32_t x = At(w, n, ext, rest);
          if (en.height < 0 ? x >= rest : x <= rest) continue;
          for (int32_t k = ext - en.before - 1; k < ext - en.before - 1 + want; ++k) {
            const int32_t a = At(w, n, k, rest);
            if (en.height < 0 ? a < rest + 10 : a > rest + 10) ++got;
          }
        }
        sig_possible += en.signal;
        // Partial agreement earns a share: 7 of 10 wanted samples at a value of 20 give 14.
        sig += got >= want ? en.signal : (want > 0 ? got * en.signal / want : 0);
      }
    }
    const int32_t peak_ratio = possible > 0 ? score * 100 / possible : 0;
    const int32_t signal_ratio = sig_possible > 0 ? sig * 100 / sig_possible : 0;
    // Peaks dominate and the signal decides between close classes: ratios of 90 and 80 give 110.
    // On a tie the earlier template stays.
    const int32_t value = peak_ratio + signal_ratio / 4;
    if (value > best_value) best_value = value, best = t;
    if (peak_ratio > best_of_all) best_of_all = peak_ratio, best_of_all_signal = signal_ratio;
  }
  if (best < 0 || best_value <= 0) {
    rec.cC = '@';
    rec.iConf = 0;
  } else {
    rec.cC = kMagTemplateClasses[best];
    // The confidence comes from the highest peak ratio among all templates, which need not belong
    // to the chosen class. A ratio of 85 gives 8, and a signal ratio of 80 or less takes off 3,
    // leaving 5.
    int32_t conf = std::clamp((best_of_all - 1) / 10, 0, 9);
    if (best_of_all_signal <= 80) conf = std::max(0, conf - 3);
    rec.iConf = conf;
  }
  rec.bC = '@';
  return rec.iConf;
}

namespace {

// The method-2 templates: character, width, up to 8 peak places and the
// level expected at each (below 127: a negative peak). 'A' is the '4'
// without its first negative peak, 'B' the ':' without its two middle
// bumps; they are second chances for '4' and ':' only.
struct SignalTemplate {
  char ch;
  int32_t width;
  // Unused places are 0, and the first 0 ends the list when ScoreAgainst counts the peaks.
  int32_t place[8];
  int32_t level[8];
};
const SignalTemplate kSignal[] = {
    {'0', 152, {4, 24, 126, 147}, {255, 0, 255, 0}},
    {'1', 90, {4, 43, 63, 83}, {230, 230, 50, 15}},
    {'2', 93, {4, 24, 64, 85}, {255, 55, 205, 0}},
    {'3', 111, {4, 24, 44, 105}, {245, 240, 10, 70}},
    {'4', 130, {4, 44, 80, 118}, {235, 64, 255, 10}},
    {'5', 113, {4, 24, 83, 105}, {255, 45, 200, 10}},
    {'6', 134, {4, 22, 44, 62, 103, 123}, {245, 80, 190, 100, 215, 40}},
    {'7', 113, {4, 22, 44, 64, 87, 106}, {225, 80, 240, 10, 170, 60}},
    {'8', 153, {4, 22, 44, 104, 125, 143}, {245, 235, 5, 250, 30, 30}},
    {'9', 136, {4, 22, 44, 104, 125}, {255, 60, 40, 200, 10}},
    {':', 151, {4, 40, 52, 64, 104, 144}, {250, 160, 160, 10, 250, 15}},
    {';', 151, {4, 42, 61, 78, 101, 142}, {210, 50, 230, 50, 190, 70}},
    {'<', 154, {4, 62, 84, 102, 125, 144}, {230, 30, 255, 0, 251, 10}},
    {'=', 155, {4, 24, 42, 84, 106, 145}, {225, 30, 225, 30, 225, 30}},
    {'A', 130, {4, 80, 118}, {235, 255, 10}},
    {'B', 151, {4, 64, 104, 144}, {250, 10, 250, 15}},
};

const SignalTemplate* FindSignal(char ch) {
  for (const SignalTemplate& t : kSignal)
    if (t.ch == ch) return &t;
  return nullptr;
}

}  // namespace

// Takes an absolute deviation, since a negative one would index before the table. Steps are 16
// levels wide: 40 costs 1, 95 costs 10, and from 96 on it is 25.
int32_t FlatZonePenalty(int32_t deviation) {
  static const int32_t kPenalty[] = {0, 0, 1, 3, 5, 10};
  const int32_t step = deviation / 16;
  return step < 6 ? kPenalty[step] : 25;
}

namespace {

// Scores the character's samples S (width samples, rest r) against one
// template; returns score x 100 / possible.
int32_t ScoreAgainst(const SignalTemplate& t, const int32_t* S, int32_t width, int32_t r, char cls) {
  auto L = [&](int32_t i) { return i >= 0 && i < width + 40 ? S[i] : r; };
  int32_t npeaks = 0;
  while (npeaks < 7 && t.place[npeaks] != 0) ++npeaks;
  int32_t found[8], flev[8];
  std::fill(found, found + 8, -1);
  std::fill(flev, flev + 8, r);
  int32_t pos = 0, score = 0, possible = 0, k = 0;
  bool peak_state = true;
  while (pos < width && score > -50) {
    if (peak_state) {
      if (k >= npeaks) break;
      const int32_t e = t.place[k];
      const bool neg = t.level[k] < r;
      auto beyond = [&](int32_t v) { return neg ? r - v : v - r; };  // towards the peak's side
      auto search = [&](int32_t from, int32_t to, int32_t count_over, int32_t* got, int32_t* counted) {
        int32_t x = from, c = 0, far = 0;
        for (int32_t i = from; i <= to; ++i) {
          if (beyond(L(i)) > beyond(L(x))) x = i;
          if (beyond(L(i)) > count_over) ++c;
          far = beyond(L(x)) - beyond(L(i)) > 64 ? far + 1 : 0;
          // Three samples in a row more than 64 levels short of the best end the search once a
          // real peak has been seen, so it does not run on into the following peak.
          if (far >= 3 && c > 4) break;
        }
        *got = x;
        *counted = c;
      };
      const int32_t from = std::max(pos, e - 16);
      const int32_t to = std::min(e + 16, width - 2);
      int32_t x = from, counted = 0;
      search(from, std::max(from, to), 32, &x, &counted);
      const bool next_neg = k + 1 < npeaks && t.level[k + 1] < r;
      // With two negative peaks close together, the search for the first can land on the second.
      // The stretch up to 8 samples before the find is then searched again, and its extreme is
      // taken if it is more than 32 deep and not just a brief dip.
      if (neg && next_neg && std::abs(x - t.place[k + 1]) <= 16 &&
          (((cls == '1' || cls == '3' || cls == '8') && x >= width - 13) || (cls == '9' && x > 32))) {
        int32_t x2 = from, c2 = 0;
        search(from, std::max(from, x - 8), 16, &x2, &c2);
        if (!(r - L(x2) <= 32 || c2 < 3)) x = x2;
      }
      possible += 25;
      if (std::abs(x - e) <= 16) {
        score += 25;
        // Up to 32 levels off earns the full credit. Beyond 57 only a weaker peak is punished, by
        // the whole difference: 190 where 255 is expected costs 65, while a peak stronger than
        // expected costs nothing.
        const int32_t d = std::abs(L(x) - t.level[k]);
        const bool weaker = neg ? L(x) > t.level[k] : L(x) < t.level[k];
        if (d <= 32) {
          score += 25, possible += 25;
        } else if (d <= 57) {
          if (std::abs(L(x) - r) < 32 || (weaker && d > 48)) score -= 25;
        } else if (weaker) {
          score -= d;
        }
      }
      // Flanks.
      int32_t span_start = x, span_end = x;
      // Flank samples count while the signal moves away from the peak, with one sample of noise
      // tolerated by also comparing the one after next. The span they cover shows a spike from a
      // real peak: under 6 samples it earns nothing.
      for (int32_t i = x - 1; i >= std::max(pos, 3); --i) {
        possible += 1;
        const bool ok = neg ? (L(i) <= L(i - 1) || L(i) <= L(i - 2)) : (L(i) >= L(i - 1) || L(i) >= L(i - 2));
        if (ok) {
          score += 1;
          span_start = i;
        }
      }
      int32_t i = x + 2;
      for (; i < x + 12 && i + 3 < width; ++i) {
        const bool deep = neg ? L(i) <= r - 32 : L(i) >= r + 32;
        const bool ok = neg ? (L(i) <= L(i + 1) || L(i) <= L(i + 2) || (deep && L(i) <= L(i + 3)))
                            : (L(i) >= L(i + 1) || L(i) >= L(i + 2) || (deep && L(i) >= L(i + 3)));
        if (!ok) break;
        score += 1, possible += 1;
        span_end = i;
      }
      pos = std::max(pos, i);
      if (!neg && pos < 14) {
        possible += 14 - pos;
        pos = 14;
      }
      const int32_t span = span_end - span_start + 1;
      const bool short_span = span < 6 || (span <= 7 && !(span_start <= 1 || span_end >= width - 3));
      if (short_span) {
        if (span < 4 && (neg || x > 6)) score -= 25;
      } else {
        score += 25, possible += 25;
      }
      found[k] = x;
      flev[k] = L(x);
      ++k;
      if (k >= npeaks && pos >= width - 16) break;
      peak_state = !(k < npeaks && t.place[k] - pos > 16);
    } else {
      const int32_t e = t.place[k];
      int32_t i = pos;
      // The flat stretch is scored only up to 12 samples before the next peak's place, because its
      // flank may begin there. What follows skips quiet samples, so the peak search starts where
      // the signal leaves rest.
      for (; i < e - 12; ++i) {
        possible += 1;
        const int32_t d = std::abs(L(i) - r);
        if (d <= 16) score += 1;
        else score -= FlatZonePenalty(d);
      }
      pos = std::max(pos, i) + 1;
      const int32_t limit = e - 4;
      int32_t p = std::max(pos, e - 8);
      while (p < limit) {
        const int32_t d = std::abs(L(p) - r);
        if (d <= 16) {
          ++p;
          continue;
        }
        const int32_t d1 = std::abs(L(p + 1) - r), d2 = std::abs(L(p + 2) - r);
        if (d > 63 || (d > 47 && d1 > 47 && d2 > 47)) break;
        if (d < 80 && d + d1 + d2 < 180) {
          const int32_t began = p;
          for (++p; p < limit; ++p)
            if (std::abs(L(p) - r) >= 32 && p - began > 5) break;
        }
        break;
      }
      pos = std::max(pos, p);
      while (pos < width && std::abs(L(pos) - r) <= 16) ++pos;
      peak_state = true;
    }
  }
  if (possible <= 0 || score <= 0) return 0;
  // The shape rules run only for a score above 49 %, as they mainly take points away to separate
  // similar classes.
  if (score * 100 > 49 * possible) {
    auto mean16 = [&](int32_t from) {
      int32_t sum = 0;
      for (int32_t i = from; i < from + 16; ++i) sum += L(i);
      return sum / 16;
    };
    auto lowest_between = [&](int32_t a, int32_t b) {
      int32_t v = 255;
      for (int32_t i = a + 4; i <= b - 4; ++i) v = std::min(v, L(i));
      return v;
    };
    auto highest_between = [&](int32_t a, int32_t b) {
      int32_t v = 0;
      for (int32_t i = a + 4; i <= b - 4; ++i) v = std::max(v, L(i));
      return v;
    };
    if ((cls == '0' || cls == '6' || cls == '9') && found[1] >= 0) {
      // The 16 samples from 8 after the second peak tell these three apart: near rest for '0', not
      // below it for '6', not above it for '9'.
      const int32_t mean = mean16(found[1] + 8);
      if (cls == '6' && mean < r) score -= 100;
      if (cls == '9') {
        if (mean > r) score -= 100;
        else if (found[2] >= 0 && flev[2] > r - 48) score -= 50;
      }
      if (cls == '0' && std::abs(mean - r) > 32) score -= 100;
    }
    if ((cls == '1' || cls == '3' || cls == '8') && found[1] >= 0) {
      // These classes open with two positive peaks, which must both reach 180 with a dip of at
      // least 40 between them; otherwise they may be one broad peak.
      const int32_t between = lowest_between(found[0], found[1]);
      if (!(flev[0] >= 180 && flev[1] >= 180 && between <= flev[0] - 40 && between <= flev[1] - 40)) score -= 50;
    }
    if (cls == '1' || cls == '3' || cls == '8' || cls == '9') {
      // The index of the first of two neighbouring negative peaks in the template, for example the
      // places 125 and 143 for '8' and 22 and 44 for '9'.
      const int32_t q = cls == '8' ? 4 : cls == '9' ? 1 : 2;
      if (found[q] >= 0 && found[q + 1] >= 0) {
        if (flev[q] - 64 > t.place[q] || flev[q + 1] - 64 > t.place[q + 1]) {
          score -= 50;
        } else {
          const int32_t top = highest_between(found[q], found[q + 1]);
          if (!(top >= flev[q] + 32 && top >= flev[q + 1] + 32)) score -= 50;
        }
      }
    }
    for (int32_t a = 0; a + 1 < npeaks; ++a) {
      if (found[a] < 0 || found[a + 1] < 0) continue;
      const int32_t fd = found[a + 1] - found[a], td = t.place[a + 1] - t.place[a];
      if (std::abs(fd - td) <= 16) {
        if (fd < 10) score -= 50;
        if (cls == '4' && a == 0 && width > t.width + 8 && std::abs(fd - td) > 11) score -= 100;
      } else {
        score -= 50;
      }
      if (a + 2 < npeaks && found[a + 2] >= 0) {
        const int32_t fd2 = found[a + 2] - found[a], td2 = t.place[a + 2] - t.place[a];
        if (std::abs(fd2 - td2) > 16) score -= 50;
      }
    }
    int32_t level_diff = 0, place_diff = 0, counted = 0;
    for (int32_t a = 0; a < npeaks; ++a) {
      if (found[a] < 0) continue;
      level_diff += std::abs(flev[a] - t.level[a]);
      place_diff += std::abs(found[a] - t.place[a]);
      ++counted;
    }
    if (counted > 0 && level_diff < 200 && place_diff <= 8 * counted) {
      if (level_diff < 100 && place_diff < 16) score += 50, possible += 50;
    } else {
      score -= 50;
    }
    if (found[3] >= 0 && score * 2 > possible) {
      // The fourth peak lies 81 samples after the first in the '2' template and 101 in the '5', so
      // 90 divides them. The wrong side halves the possible score at best.
      const int32_t d = found[3] - found[0];
      if ((cls == '2' && d > 90) || (cls == '5' && d < 90)) score = possible / 2;
    }
    if (cls == '5' && found[1] > t.place[1] + 8 && width > t.width + 8 && std::abs(found[0] - t.place[0]) <= 3)
      score = score * 4 / 5;
  }
  if (score <= 0) return 0;
  if (score > possible) return 99;
  return score * 100 / possible;
}

}  // namespace

// Method 2 returns 0 to 100 for the class already in the record, which it does not change; a
// character without a template, such as '@', gives 0.
int32_t ScoreMagneticCorrelation(const MagCharRecord& rec, const uint16_t* w, int32_t count, int32_t rest) {
  const int32_t n = count / 2;
  int32_t width = rec.iCW;
  int32_t start = rec.iCOffset;
  // The upper limit also keeps width + 40 within the local sample array.
  if (width < 50 || width > 300) {
    if (LogLevel() >= 2)
      LogPrintf("Abnormal E13B_KW2 CharWidth Char %c, Width %d Offset %d", rec.cC ? rec.cC : ' ', width, start);
    return 0;
  }
  const int32_t r = rest;
  auto span_of = [&](int32_t s0, int32_t wd, int32_t* hi, int32_t* lo) {
    *hi = 0, *lo = 255;
    for (int32_t i = 2; i <= wd - 4; ++i) {
      const int32_t v = At(w, n, s0 + i, r);
      *hi = std::max(*hi, v), *lo = std::min(*lo, v);
    }
    return *hi - *lo;
  };
  int32_t hi, lo;
  const int32_t span = span_of(start, width, &hi, &lo);
  const int32_t depth = span < 240 ? 48 : 64, tolerance = span < 240 ? 32 : 48;
  {
    int32_t i = width - 1, lowest = At(w, n, start + i, r);
    // Walks back over a quiet tail, but never below 80 samples. The width is cut only if more than
    // 4 samples go and the walk stops on a sample at least depth below rest, the closing negative
    // peak.
    while (i > 80) {
      const int32_t v = At(w, n, start + i, r);
      lowest = std::min(lowest, v);
      if (!(v > r - depth && v - lowest <= tolerance)) break;
      --i;
    }
    if (width - 1 - i > 4 && At(w, n, start + i, r) <= r - depth) width = i + 1;
  }
  if (funcQV810GetParam(167) == 910 && rec.cC == '2') {
    for (int32_t i = 0; i < 40; ++i)
      if (At(w, n, start + i, r) >= 192) {
        // Puts the first strong sample at place 4, where the template has its first peak: a find
        // at 14 moves the start by 10.
        if (i > 8) start = start + i - 4, width = 95;
        break;
      }
  }
  const SignalTemplate* t = FindSignal(rec.cC);
  if (!t || std::abs(width - t->width) >= 17) return 0;
  // The character's samples, stretched around r when they are faint.
  int32_t S[300 + 40];
  for (int32_t i = 0; i < width + 40; ++i) S[i] = At(w, n, start + i, r);
  const int32_t span2 = span_of(start, width, &hi, &lo);
  if (span2 <= 160 && hi < 231 && lo > 24) {
    // Spreads both sides by one factor without passing 230 or 25. With rest 127, hi 187 and lo 77,
    // a is 43 and b is 60, so 187 becomes 230 and 77 becomes 42. A swing below 32 uses 128 as
    // divisor, so that near silence is not blown up into peaks.
    const int32_t a = std::min(230 - hi, lo - 25);
    int32_t b = std::max(hi - r, r - lo);
    if (b < 32) b = 128;
    for (int32_t i = 0; i < width + 40; ++i) {
      const int32_t v = S[i];
      S[i] = v <= r ? std::max(0, v - (r - v) * a / b) : std::min(255, v + (v - r) * a / b);
    }
  }
  int32_t result = ScoreAgainst(*t, S, width, r, rec.cC);
  if (rec.cC == '4' || rec.cC == ':') {
    const int32_t partial = ScoreAgainst(*FindSignal(rec.cC == '4' ? 'A' : 'B'), S, width, r, rec.cC);
    result = std::max(result, partial);
  }
  return result;
}

}  // namespace vexa
