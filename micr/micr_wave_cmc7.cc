// The CMC7 pass of the own waveform decoder: the peak decoder (14
// alternating peaks a character, gaps of both polarities), the stroke
// decoder (7 strokes a character, retried with lower levels) and the merge
// of their two tables.
//
// A CMC7 character is seven strokes with six gaps, two long and four short;
// bit k of its code is set when gap k, counted in travel order, is long.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/params.h"
#include "micr/micr_state.h"
#include "micr/micr_wave.h"

namespace vexa {
namespace {

MagDecoderState& Mag() { return GetMicrState().mag; }

// Samples outside 0..n-1 read as fill, so the scans may look one sample ahead at the edge without
// a bounds check of their own.
inline int32_t At(const uint16_t* w, int32_t n, int32_t i, int32_t fill) {
  return i >= 0 && i < n ? (w[i] & 0xFF) : fill;
}

struct CodeEntry {
  int32_t code;
  char ch;
};
// The table holds the 15 ways to set two of six bits, so a code with exactly two bits finds a
// character. Example: gaps 1 and 5 long give 2 + 32 = 34, which is '1'.
constexpr CodeEntry kCodes[] = {{3, '>'},  {5, '='},  {6, '5'},  {9, '<'},  {10, '6'}, {12, '0'}, {17, ';'}, {18, '8'},
                                {20, '9'}, {24, '2'}, {33, ':'}, {34, '1'}, {36, '4'}, {40, '3'}, {48, '7'}};

// Stroke places found by a scan; more than 16 are counted, not stored.
struct Strokes {
  int32_t place[16];
  int32_t count = 0;
  void Add(int32_t p) {
    if (count < 16) place[count] = p;
    ++count;
  }
};

// Levels of one kind of stroke search.
struct StrokeLevels {
  int32_t rise;        // a stroke top is above this (or at least, with at_least)
  bool at_least;
  int32_t fall;        // followed within 16 samples by one below this (or at most)
  // A depth of 0 turns this second test off.
  int32_t depth;       // or by one this much lower
  int32_t depth_fall;  // and below this (or at most)
};

// Finds stroke tops that are followed by a quick fall. With the levels of retry pass 0 (rise 139,
// fall 115, depth 30, depth_fall 121), a top of 150 followed by 120 misses the fall level but
// counts by depth: it is 30 lower and not above 121.
Strokes ScanStrokes(const uint16_t* w, int32_t n, int32_t from, int32_t length, const StrokeLevels& lv) {
  Strokes s;
  const int32_t to = std::min(n - 1, from + length);
  for (int32_t i = std::max(0, from); i < to; ++i) {
    const int32_t v = At(w, n, i, 128);
    // Requiring a lower next sample picks the last sample of a flat top, so a plateau counts once.
    const bool top = (lv.at_least ? v >= lv.rise : v > lv.rise) && v > At(w, n, i + 1, 128);
    if (!top) continue;
    for (int32_t k = i + 1; k <= i + 16 && k < n; ++k) {
      const int32_t u = At(w, n, k, 128);
      const bool falls = lv.at_least ? u <= lv.fall : u < lv.fall;
      const bool deep = lv.depth > 0 && v - u >= lv.depth && (lv.at_least ? u <= lv.depth_fall : u < lv.depth_fall);
      if (falls || deep) {
        s.Add(i);
        // The scan goes on behind the fall, which keeps ripples on the same flank from counting as
        // further strokes.
        i = k;
        break;
      }
    }
  }
  return s;
}

int32_t Gap(const MagCharRecord& r, int32_t k) { return r.iPeak[k + 1] - r.iPeak[k]; }
// The two ranges meet without overlap: 23 is short, 24 is long, and a gap below 15 or above 40 is
// neither.
bool Long(int32_t g) { return g >= 24 && g <= 40; }
bool Short(int32_t g) { return g >= 15 && g <= 23; }

// A record rebuilt from a rescan: start at its first stroke, places from it.
void TakeStrokes(MagCharRecord& r, const Strokes& s, int32_t* count) {
  *count = s.count;
  // With no stroke found the record keeps its old start and places; only the count becomes 0.
  if (s.count == 0) return;
  const int32_t first = s.place[0];
  r.iCOffset = first;
  for (int32_t k = 0; k < 16; ++k) r.iPeak[k] = k < std::min(s.count, 16) ? s.place[k] - first : 0;
}

// Counts may exceed the 16 stored places, so the index is capped before the array is read.
int32_t LastPlace(const MagCharRecord& r, int32_t count) {
  const int32_t c = std::min(count, 16);
  return c > 0 ? r.iPeak[c - 1] : 0;
}

}  // namespace

int32_t Cmc7PeakThreshold(int32_t p) { return (p == 5 || p == 8 || p == 11) ? 24 : p == 9 ? 18 : 32; }

// The levels drop after passes 1 and 3 and stay put from pass 4 on, so weaker strokes are admitted
// only once the stricter levels have failed.
void Cmc7RetryLevels(int32_t pass, int32_t* offset, int32_t* depth) {
  static const int32_t kOffset[10] = {12, 12, 9, 9, 7, 7, 7, 7, 7, 7};
  static const int32_t kDepth[10] = {30, 30, 25, 25, 20, 20, 20, 20, 20, 20};
  const int32_t p = std::clamp(pass, 0, 9);
  *offset = kOffset[p];
  *depth = kDepth[p];
}

char Cmc7CodeCharacter(int32_t code) {
  for (const CodeEntry& e : kCodes)
    if (e.code == code) return e.ch;
  return '@';
}

// Reads the code twice, from the gaps between even peaks (0, 2 .. 12) and between odd peaks (1, 3
// .. 13), so iPeak must hold 14 alternating places. Agreement earns the given confidence. If only
// one set is valid, or the two differ, the confidence is 5 and the even set is preferred, which is
// low enough to make ExtractCMC7Peaks try again.
int32_t DecodeCMC7Intervals(MagCharRecord& rec, int32_t confidence) {
  int32_t codes[2] = {0, 0};
  bool valid[2] = {false, false};
  for (int set = 0; set < 2; ++set) {
    int32_t gaps[6];
    for (int k = 0; k < 6; ++k) gaps[k] = rec.iPeak[set + 2 * (k + 1)] - rec.iPeak[set + 2 * k];
    // The threshold sinks until two gaps exceed it. Gaps 32, 18, 19, 18, 30, 17 stop it at 29 with
    // bits 0 and 4 set, code 17, ';'. A tie for second place brings in three gaps at once and
    // makes the set invalid.
    int32_t threshold = 40;
    auto over = [&] {
      int c = 0;
      for (int32_t g : gaps) c += g > threshold ? 1 : 0;
      return c;
    };
    while (threshold > 15 && over() < 2) --threshold;
    for (int k = 0; k < 6; ++k)
      if (gaps[k] > threshold) codes[set] |= 1 << k;
    valid[set] = over() == 2;
  }
  const int32_t code = valid[0] ? codes[0] : valid[1] ? codes[1] : -1;
  rec.cC = code >= 0 ? Cmc7CodeCharacter(code) : '@';
  if (rec.cC == '@') rec.iConf = 0;
  else rec.iConf = valid[0] && valid[1] && codes[0] == codes[1] ? confidence : 5;
  return rec.iConf;
}

// Makes up to three attempts at one record, changing its own copies of high and low between them,
// and returns the end of the last peak region used. The final attempt stands whatever it gave.
int32_t ExtractCMC7Peaks(int32_t index, int32_t start, const uint16_t* w, int32_t end, int32_t rest, int32_t high,
                         int32_t low) {
  MagDecoderState& m = Mag();
  MagCharRecord& rec = m.records[index];
  auto v = [&](int32_t i) { return At(w, end, i, rest) - rest; };
  int32_t window = 174;
  int32_t resume = start;
  for (int pass = 1; pass <= 3; ++pass) {
    // A new attempt starts from a blank record, so peaks of the previous levels cannot linger.
    rec = MagCharRecord{};
    rec.iCOffset = start;
    int32_t count = 0;
    auto add = [&](int32_t place, int32_t level, int32_t width) {
      if (count < 16) {
        rec.iPeak[count] = place - start;
        rec.iHeight[count] = level;
        rec.iWidth[count] = width;
      }
      // Peaks beyond 16 are counted but not stored; the count alone then tells that the levels
      // were too low.
      ++count;
    };
    // The previous peak's place and level (levels 0..255).
    auto last_level = [&]() { return count > 0 && count <= 16 ? rec.iHeight[count - 1] : -1; };
    auto last_place = [&]() { return count > 0 && count <= 16 ? start + rec.iPeak[count - 1] : start; };
    const int32_t stop = std::min(start + window, end);
    int32_t i = start;
    while (i < stop) {
      // Two neighbouring samples must pass the level, so a single spike does not open a peak
      // region.
      const bool down = v(i) <= low && v(i + 1) <= low;
      const bool up = !down && v(i) >= high && v(i + 1) >= high;
      if (!up && !down) {
        ++i;
        continue;
      }
      // With the sign folded in by s, one piece of code handles both polarities, and a peak is a
      // maximum either way.
      const int32_t sign = down ? -1 : 1;
      const int32_t level = down ? -low : high;
      auto s = [&](int32_t k) { return sign * v(k); };
      int32_t j = i;
      while (j < i + 22 && j < end && s(j) >= level) ++j;
      const int32_t prev = last_level();
      // The 14 peaks must alternate, or the even and odd gap sets would mix polarities. Two peaks
      // on one side therefore need an opposite one between them, even if it never reached the
      // level.
      const bool same_side = prev >= 0 && (down ? prev < rest : prev > rest);
      if (same_side) {
        // The extreme of the other side between the previous peak and i.
        int32_t best = last_place();
        for (int32_t k = last_place(); k < i; ++k)
          if (-s(k) > -s(best)) best = k;
        if (-s(best) + s(i) < high) {
          i = j;  // no turn between them: the region is passed over
          continue;
        }
        add(best, At(w, end, best, rest), down ? 1 : 0);
      }
      int32_t ext = i;
      for (int32_t k = i; k < j; ++k)
        if (s(k) > s(ext)) ext = k;
      add(ext, At(w, end, ext, rest), j - i);
      rec.iCW = j - start;
      resume = j;
      i = j;
    }
    // Here the window has caught the start of the next character: a negative 14th peak before 155,
    // then a positive one after 165. The surplus is cut and resume set back to 10 samples after
    // the 14th peak, so the next record can still find its first peak.
    if ((count == 15 || count == 16) && rec.iPeak[13] < 155 && rec.iPeak[14] > 165 && rec.iHeight[13] < 128 &&
        rec.iHeight[14] > 128) {
      for (int32_t k = 14; k < 16; ++k) rec.iPeak[k] = rec.iHeight[k] = rec.iWidth[k] = 0;
      count = 14;
      rec.iCW = rec.iPeak[13] + 10;
      resume = start + rec.iCW;
    }
    if (count == 14) {
      // Agreement of both gap sets is worth 9, 8 or 7, depending on the attempt.
      DecodeCMC7Intervals(rec, 10 - pass);
    } else {
      rec.cC = '@';
      rec.iConf = 0;
    }
    if (pass == 3) break;
    // Too few peaks, or a doubtful code, call for lower levels: from 32 the positive level goes to
    // 10, then to 7.
    if (count < 14 || (count == 14 && rec.iConf < 6)) {
      high = high < 15 ? 7 : 10;
      low = low < -14 ? -10 : -7;
      if (index > 0) {
        const MagCharRecord& before = m.records[index - 1];
        // The lower level may reveal a first peak that was too weak before, so the start moves
        // back, but not into the previous record or the 10 samples after it.
        const int32_t ends = before.iCOffset + before.iCW + 10;
        if (ends < start) {
          for (int32_t k = ends; k <= start; ++k)
            if (v(k) >= high) {
              start = k;
              break;
            }
          window = 192;
        }
      }
    } else if (count >= 15 && pass <= 2) {
      // Too many peaks call for higher levels, which shed the small ones.
      high += 5;
      low -= 5;
    } else {
      break;
    }
  }
  return resume;
}

// Sets the rest level and the thresholds from the signal itself, then opens a record wherever two
// samples in a row rise above high. m.high and m.low keep the profile's values, not the adapted
// ones.
int32_t DecodeCMC7Peaks(const uint16_t* w, int32_t count) {
  MagDecoderState& m = Mag();
  const int32_t n = count / 2;
  const int32_t t = Cmc7PeakThreshold(m.profile);
  m.high = t;
  m.low = -t;
  int32_t high = t, low = -t;
  // The rest level is averaged over samples 50..299, so a shorter waveform cannot be read.
  if (n < 300) return 0;
  int32_t end = UsableWaveformEnd(w, n, 174, 15175);
  // For this parameter value a cell with a non-zero high byte ends the signal. The other reads
  // mask that byte and would take the cell for a normal sample.
  if (funcQV810GetParam(167) == 640) {
    for (int32_t i = 50; i < end; ++i)
      if (w[i] >> 8) {
        end = i;
        break;
      }
  }
  end = std::clamp(end, 0, n);
  int32_t wlo = 255, whi = 0;
  for (int32_t i = 25; i < end / 2; ++i) wlo = std::min(wlo, w[i] & 0xFF), whi = std::max(whi, w[i] & 0xFF);
  int32_t sum = 0, qlo = 255, qhi = 0;
  for (int32_t i = 50; i < 300; ++i) {
    const int32_t v = w[i] & 0xFF;
    sum += v, qlo = std::min(qlo, v), qhi = std::max(qhi, v);
  }
  const int32_t rest = (sum + 125) / 250;
  // On a weak signal the level drops to twice the noise of samples 50..299, but not below 10. With
  // rest 128, a quiet maximum of 134 and no sample in the scanned first half reaching 192, high
  // falls from 32 to 12. The low side mirrors this.
  if (2 * (qhi - rest) < high && whi < rest + 64) high = std::clamp(2 * (qhi - rest), 10, t);
  if (2 * (qlo - rest) > low && wlo > rest - 64) low = std::clamp(2 * (qlo - rest), -t, -10);
  int32_t records = 0;
  for (int32_t i = 50; i + 1 < end;) {
    if ((w[i] & 0xFF) - rest > high && (w[i + 1] & 0xFF) - rest > high) {
      if (records >= 398) break;
      const int32_t resume = ExtractCMC7Peaks(records, i - 1, w, end, rest, high, low);
      ++records;
      // Taking at least i + 1 guarantees progress, even if the record's start was moved back and
      // resume lies before i.
      i = std::max(resume + 1, i + 1);
    } else {
      ++i;
    }
  }
  return records;
}

// Names a reject from its seven stroke places and leaves it untouched if any test fails. A place
// still at zero behind the last stroke gives a negative gap, so a record with too few strokes
// drops out at the range check.
void DecodeCMC7Bars(MagCharRecord& rec, int32_t confidence) {
  if (rec.cC != '@' || rec.iCW < 126 || rec.iCW > 160) return;
  int32_t gaps[6];
  for (int k = 0; k < 6; ++k) {
    gaps[k] = Gap(rec, k);
    if (gaps[k] > 39 || gaps[k] < 14) return;
  }
  // The threshold falls from 30 to 22 at the lowest until exactly two gaps reach it. Gaps 33, 20,
  // 19, 20, 28, 18 stop it at 28 with code 17, ';'. Any other number of long gaps gives a code
  // outside the table.
  int32_t threshold = 30;
  auto longs = [&] {
    int c = 0;
    for (int32_t g : gaps) c += g >= threshold ? 1 : 0;
    return c;
  };
  while (threshold > 22 && longs() != 2) --threshold;
  int32_t code = 0;
  for (int k = 0; k < 6; ++k)
    if (gaps[k] >= threshold) code |= 1 << k;
  const char ch = Cmc7CodeCharacter(code);
  if (ch != '@') {
    rec.cC = ch;
    rec.iConf = confidence;
  }
}

// Works in stages whose order matters: group strokes, decode, join halves, rescan rejects with
// lower levels, drop duplicates and noise, and last repair what is left. The later stages rely on
// bars and strokes staying in step.
int32_t DetectCMC7Bars(const uint16_t* w, int32_t count) {
  MagDecoderState& m = Mag();
  MagCharRecord* bars = m.bars;
  for (int32_t k = 0; k < kMagBarRecords; ++k) bars[k] = MagCharRecord{};
  const int32_t n = count / 2;
  // Strokes of each record: places after the first in the first scan, all
  // places in the retries.
  std::vector<int32_t> strokes(kMagBarRecords, 0);
  int32_t idx = 0;
  bool open = false;
  int32_t last = -1000;
  auto close_record = [&]() {
    MagCharRecord& r = bars[idx];
    // More than seven strokes means two characters ran together. Places 0, 20, 40, 60, 90, 110,
    // 135 and one more keep the six below 128, so the width becomes 110 and the stroke count 5.
    if (strokes[idx] > 6 && r.iCW > 128) {
      int32_t kept = 0;
      for (int32_t k = 0; k < 16; ++k) {
        if (k < 7 && r.iPeak[k] < 128 && (k == 0 || r.iPeak[k] > 0)) kept = k + 1;
        else r.iPeak[k] = 0;
      }
      for (int32_t k = kept; k < 16; ++k) r.iPeak[k] = 0;
      r.iCW = kept > 0 ? r.iPeak[kept - 1] : 0;
      strokes[idx] = std::max(0, kept - 1);
    }
    // A group of one stroke does not advance idx, so the next group overwrites it.
    if (strokes[idx] > 0) ++idx;
  };
  for (int32_t i = 0; i < n && idx < kMagBarRecords; ++i) {
    const int32_t v = w[i] & 0xFF;
    if (!(v > 142 && v > At(w, n, i + 1, 128))) continue;
    int32_t fall = -1;
    for (int32_t k = i + 1; k <= i + 16 && k < n; ++k)
      if ((w[k] & 0xFF) < 112) {
        fall = k;
        break;
      }
    if (fall < 0) continue;
    MagCharRecord& r = bars[idx];
    // A stroke belongs to the open record if it comes less than 38 samples after the last one and
    // less than 181 after the first.
    if (open && i - last < 38 && i - r.iCOffset < 181) {
      ++strokes[idx];
      if (strokes[idx] <= 6) {
        r.iPeak[strokes[idx]] = i - r.iCOffset;
        r.iCW = r.iPeak[strokes[idx]];
      }
    } else {
      if (open) close_record();
      // close_record may just have used the last slot, so idx is tested again before the write.
      if (idx >= kMagBarRecords) break;
      bars[idx] = MagCharRecord{};
      bars[idx].cC = '@';
      bars[idx].iCOffset = i;
      strokes[idx] = 0;
      open = true;
    }
    last = i;
    i = fall;
  }
  int32_t total = idx;
  if (open && idx < kMagBarRecords && bars[idx].iCOffset > 0) {
    close_record();
    total = idx;
    if (total < kMagBarRecords && bars[total].iCOffset > 0 && strokes[total] == 0) {
      // A lone last stroke still counts as a record.
      ++total;
    }
  }
  // Shifts both tables together and blanks the freed slot. Callers must not step on after a
  // removal, because the next record now stands at k.
  auto remove = [&](int32_t k) {
    for (int32_t q = k; q + 1 < total; ++q) {
      bars[q] = bars[q + 1];
      strokes[q] = strokes[q + 1];
    }
    --total;
    bars[total] = MagCharRecord{};
    strokes[total] = 0;
  };
  for (int32_t k = 0; k < total; ++k) DecodeCMC7Bars(bars[k], 9);
  // Join neighbours that are two halves of one character.
  for (int32_t k = 0; k + 1 < total;) {
    MagCharRecord& a = bars[k];
    const MagCharRecord& b = bars[k + 1];
    const int32_t span = b.iCOffset + b.iCW - a.iCOffset;
    // These counts leave out the first stroke of each record, so a sum below 6 means at most seven
    // strokes together.
    if (a.cC == '@' && b.cC == '@' && strokes[k] + strokes[k + 1] < 6 && span < 161) {
      int32_t c = strokes[k] + 1;
      for (int32_t q = 0; q <= strokes[k + 1] && q < 16; ++q, ++c)
        if (c < 16) a.iPeak[c] = b.iPeak[q] + b.iCOffset - a.iCOffset;
      strokes[k] = c - 1;
      a.iCW = span;
      // b refers to the slot being removed, so its places have to be copied first. k stays, which
      // lets the joined record take in a further neighbour.
      remove(k + 1);
      DecodeCMC7Bars(a, 9);
    } else {
      ++k;
    }
  }
  // Retries with lower levels.
  bool widened = false;
  for (int32_t p = 0; p < 10; ++p) {
    bool any = false;
    for (int32_t k = 0; k < total; ++k) any = any || bars[k].cC == '@';
    // Six passes run while rejects remain; the last four need a record that grew in the pass
    // before, since otherwise the same levels would see the same strokes.
    if (!any || !(p < 6 || widened)) break;
    widened = false;
    int32_t offset = 0, depth = 0;
    Cmc7RetryLevels(p, &offset, &depth);
    const StrokeLevels lv{127 + offset, true, 127 - offset, depth, 127 - offset / 2};
    for (int32_t k = 0; k < total; ++k) {
      MagCharRecord& r = bars[k];
      if (r.cC != '@') continue;
      auto rescan = [&](int32_t from, int32_t length) {
        const Strokes s = ScanStrokes(w, n, from, length, lv);
        TakeStrokes(r, s, &strokes[k]);
        // The width only grows here, so a poorer rescan does not shrink the windows of later ones.
        if (s.count > 0 && LastPlace(r, strokes[k]) > r.iCW) {
          r.iCW = LastPlace(r, strokes[k]);
          widened = true;
        }
        // Confidence falls with the levels, from 8 in passes 0 and 1 to 4 in passes 8 and 9.
        if (strokes[k] == 7) DecodeCMC7Bars(r, 8 - p / 2);
      };
      // The three windows look for a lost stroke in turn: up to 40 samples before the start, then
      // up to 45 past the end, then over a full character width.
      if (r.iCW >= 16 && r.iCW <= 134) rescan(r.iCOffset - 40, r.iCW + 45);
      if (r.iCW >= 16 && r.iCW <= 134 && r.cC == '@') rescan(r.iCOffset - 2, r.iCW + 47);
      if (r.iCW > 120 && r.cC == '@') rescan(r.iCOffset, std::max(r.iCW, 155));
    }
  }
  // Records starting less than 30 apart are one.
  for (int32_t k = 0; k + 1 < total;) {
    if (bars[k + 1].iCOffset - bars[k].iCOffset < 30) {
      // The later record wins only as a character of higher confidence; otherwise the earlier one
      // stays.
      if (bars[k + 1].cC != '@' && bars[k + 1].iConf > bars[k].iConf) {
        bars[k] = bars[k + 1];
        strokes[k] = strokes[k + 1];
      }
      remove(k + 1);
    } else {
      ++k;
    }
  }
  // A reject squeezed between two close neighbours is noise.
  for (int32_t k = 1; k + 1 < total;) {
    if (bars[k].cC == '@' && bars[k + 1].iCOffset - bars[k - 1].iCOffset < 300) remove(k);
    else ++k;
  }
  // Repairs of rejects.
  for (int32_t k = 0; k < total;) {
    MagCharRecord& r = bars[k];
    bool removed = false;
    if (r.cC == '@' && k > 0) {
      // Six strokes spaced long, short, short, short, long are gaps 1 to 5 of a '1' (code 34)
      // whose first stroke was lost. The 20 added to the width stands for the gap in front.
      if (strokes[k] == 6 && r.iCW < 128 && Long(Gap(r, 0)) && Short(Gap(r, 1)) && Short(Gap(r, 2)) &&
          Short(Gap(r, 3)) && Long(Gap(r, 4))) {
        r.cC = '1', r.iConf = 5, r.iCW += 20;
      } else if (strokes[k] == 5 && r.iCW < 100 && Short(Gap(r, 0)) && Short(Gap(r, 1)) && Short(Gap(r, 2)) &&
                 Long(Gap(r, 3))) {
        const StrokeLevels fixed{131, false, 123, 15, 126};
        // Three short gaps and a long one suggest that two leading strokes are lost, so the search
        // starts 60 samples earlier with gentler levels.
        const Strokes s = ScanStrokes(w, n, r.iCOffset - 60, r.iCW + 70, fixed);
        TakeStrokes(r, s, &strokes[k]);
        r.iCW = LastPlace(r, strokes[k]);
        if (strokes[k] == 7) {
          DecodeCMC7Bars(r, 6);
        } else if (strokes[k] == 6 && r.iCW < 128 && Long(Gap(r, 0)) && Short(Gap(r, 1)) && Short(Gap(r, 2)) &&
                   Short(Gap(r, 3)) && Long(Gap(r, 4))) {
          r.cC = '1', r.iConf = 5, r.iCW += 20;
        } else if (strokes[k] == 6 && r.iCW >= 128 && Gap(r, 0) >= 44 && Gap(r, 0) <= 62 && Short(Gap(r, 1)) &&
                   Short(Gap(r, 2)) && Short(Gap(r, 3)) && Long(Gap(r, 4))) {
          r.cC = '1', r.iConf = 4;
        }
      }
    }
    if (r.iCW < 41 && (k == 0 || k == total - 1)) {
      // A lone record counts as 1000 from its neighbour, so a narrow one is dropped as an isolated
      // mark.
      const int32_t gap = total == 1 ? 1000
                          : k == 0  ? bars[1].iCOffset - r.iCOffset
                                    : r.iCOffset - bars[k - 1].iCOffset;
      if (gap > 300) {
        remove(k);
        removed = true;
      }
    }
    if (!removed) ++k;
  }
  for (int32_t k = 0; k < total; ++k)
    if (bars[k].cC == '@') bars[k].iConf = 0;
  return total;
}

// Walks both tables in travel order and edits A, the copy of the stroke records, against M, the
// copy of the peak records. Copies are needed because the result overwrites m.records.
int32_t MergeCMC7PeakDecodes(int32_t bar_count, int32_t peak_count) {
  MagDecoderState& m = Mag();
  bar_count = std::clamp(bar_count, 0, kMagBarRecords);
  peak_count = std::clamp(peak_count, 0, kMagRecords - 1);
  std::vector<MagCharRecord> A(m.bars, m.bars + bar_count);
  std::vector<MagCharRecord> M(m.records, m.records + peak_count);
  int32_t a_chars = 0, m_chars = 0;
  for (MagCharRecord& r : M) {
    if (r.iCW > 179) r.cC = '@', r.iConf = 0;
    if (r.cC != '@') ++m_chars;
  }
  for (const MagCharRecord& r : A)
    if (r.cC != '@') ++a_chars;
  auto store = [&](const std::vector<MagCharRecord>& v) {
    const size_t k = std::min(v.size(), static_cast<size_t>(kMagRecords - 1));
    for (size_t q = 0; q < k; ++q) m.records[q] = v[q];
    // A blank record closes the table, which is why one slot is held back.
    m.records[k] = MagCharRecord{};
    return static_cast<int32_t>(k);
  };
  // A table with too few characters is not worth merging: under 5 from the peaks, the strokes are
  // taken alone; with 10 or more peaks' characters against under 5, m.records already holds the
  // answer.
  if (m_chars < 5) return store(A);
  if (m_chars >= 10 && a_chars < 5) return peak_count;

  MagCharRecord empty{};
  empty.cC = '@';
  size_t i = 0, j = 0;
  auto isChar = [](const MagCharRecord& r) { return r.cC != '@'; };
  // Inserts M's record before A's current one; both move on (A to the
  // record that was current, which is then compared with M's next). With
  // 99 records kept, A moves on instead.
  auto insert_before = [&](const MagCharRecord& r) {
    if (A.size() < 99) A.insert(A.begin() + static_cast<std::ptrdiff_t>(i), r);
    ++i, ++j;
  };
  for (int guard = 0; (i < A.size() || j < M.size()) && guard < 4000; ++guard) {
    const MagCharRecord& a = i < A.size() ? A[i] : empty;
    const MagCharRecord& b = j < M.size() ? M[j] : empty;
    const int32_t diff = std::abs(a.iCOffset - b.iCOffset);
    const bool near = diff < 30;
    // The branches run from clear agreement to open conflict, and their order decides the outcome.
    // Here both methods name the same thing within 30 samples, and the higher confidence is kept.
    if (a.cC == b.cC && near && i < A.size() && j < M.size()) {
      A[i].iConf = std::max(a.iConf, b.iConf);
      ++i, ++j;
    } else if (i < A.size() && !isChar(a) && isChar(b) && diff < 100) {
      A[i] = b;
      ++i, ++j;
    } else if (i < A.size() && j < M.size() && isChar(a) && !isChar(b) && diff <= 99) {
      ++i, ++j;
    } else if (j < M.size() && !isChar(b) && i >= A.size() && j > 1 && b.iCOffset - M[j - 1].iCOffset > 400) {
      ++j;
    } else if (j == 0 && !isChar(b) && M.size() > 1 && M[1].iCOffset - M[0].iCOffset > 400 && i < A.size() &&
               M[1].cC == a.cC && std::abs(M[1].iCOffset - a.iCOffset) < 30) {
      // A leading reject far ahead of the rest is skipped when M's second record matches the
      // current one of A.
      j = 1;
    } else if (i < A.size() && j >= M.size()) {
      ++i;
    } else if (i >= A.size()) {
      // Once A ends in a reject nothing more is appended, so a run of trailing rejects adds one at
      // most.
      if ((A.empty() || A.back().cC != '@') && A.size() < 99) A.push_back(b);
      i = A.size();
      ++j;
    } else if (isChar(b) && b.iConf >= 6 && a.iCOffset - b.iCOffset > 170) {
      insert_before(b);
    } else if (isChar(a) && a.iConf >= 5 && b.iCOffset - a.iCOffset > 170) {
      // A character that only the strokes saw is kept if it lies more than 160 after its
      // predecessor. Among the first two, or closer than that, it is erased. Testing i < 2 first
      // also keeps A[i - 1] in range.
      if (i < 2 || a.iCOffset - A[i - 1].iCOffset <= 160) {
        if (A.size() < 2) ++i;
        else A.erase(A.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    } else if (j + 1 < M.size() && std::abs(M[j + 1].iCOffset - a.iCOffset) < 100) {
      insert_before(b);
    } else if (a.cC == b.cC || !isChar(a) || diff >= 100 || b.iConf > 6) {
      if (b.iCOffset - a.iCOffset > 180) {
        ++i;
      } else if (a.iCOffset - b.iCOffset > 180) {
        insert_before(b);
      } else {
        // In a real conflict a peak character of confidence 7 or more wins within 160 samples;
        // otherwise differing readings become a reject rather than a guess.
        if (diff < 160 && isChar(b) && b.iConf > 6) {
          A[i] = b;
        } else if ((a.cC != b.cC || !isChar(a)) && (diff >= 160 || !isChar(a) || isChar(b))) {
          A[i].cC = '@';
          A[i].iConf = 0;
        }
        ++i, ++j;
      }
    } else {
      // What remains is a stroke character against a different peak reading of confidence 6 or
      // less, under 100 samples away. The stroke character stands: '4' against a '7' of confidence
      // 5 stays '4'.
      ++i, ++j;
    }
  }
  return store(A);
}

}  // namespace vexa
