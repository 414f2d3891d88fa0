/*
 * Finds a line of CMC-7 characters near the bottom edge of an 8-bit image at 300 or 600 dpi and
 * reads each one from the gaps between its seven strokes. A read first finds the band of rows,
 * then turns the band into ink counts per column, cuts these into character records and decodes
 * them. Weak records are then measured again, from good neighbours, from the right end of a run,
 * and at other black levels. A separate row-by-row reading votes on the result before text and
 * confidence are written. Image, black level and records live in one shared state, so a read holds
 * cmc7_lock throughout.
 */
#include "micr/cmc7_ocr.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/log.h"
#include "core/params.h"
#include "micr/micr_state.h"
#include "vexa/params.h"

namespace vexa {
namespace {

Cmc7ReaderState& Reader() { return GetMicrState().cmc7; }

// Profile column k; every column outside the image is light.
inline int32_t At(const int32_t* profile, int32_t k) {
  // The bound is the width in the shared state, so a profile needs at least that many entries.
  // Callers can ask for x - 1 and x + 1 at the image edges without a check.
  return (k >= 0 && k < Reader().width) ? profile[k] : 0;
}

// Whether the columns [from, to) hold `run` consecutive columns whose
// profile lies below a.
bool LightRun(const int32_t* profile, int32_t from, int32_t to, int32_t run, int32_t a) {
  int32_t n = 0;
  for (int32_t k = from; k < to; ++k) {
    // One column at or above a starts the count again, so scattered light columns do not add up.
    // Columns outside the image read as 0 and count as light, which lets a character close to the
    // edge pass.
    n = At(profile, k) < a ? n + 1 : 0;
    if (n >= run) return true;
  }
  return false;
}

// Clears the in-image part of [left, right) and counts it again.
int32_t Recount(int32_t top, int32_t left, int32_t bottom, int32_t right, int32_t* profile) {
  Cmc7ReaderState& r = Reader();
  const int32_t l = std::max(left, 0), e = std::min(right, r.width);
  // Cmc7ColumnProfile writes nothing when it refuses its bounds or the black level. Clearing first
  // makes these columns read as light then, instead of keeping counts from an earlier call.
  for (int32_t k = l; k < e; ++k) profile[k] = 0;
  return Cmc7ColumnProfile(r.rows, r.width, r.height, top, left, bottom, right, r.black_level, profile);
}

// Steps shared by the first measurement and the re-examination: for each
// of the n peaks with a further peak, the light columns up to it and the
// distances to the next peak and the next edge; the last peak gets 0.
// peak_columns are image columns.
void Distances(Cmc7CharRecord& c, const int32_t* profile, const int32_t* peak_columns, int32_t n, int32_t a) {
  for (int32_t i = 0; i < n; ++i) {
    if (i + 1 < n) {
      int32_t light = 0;
      // Both end columns are peaks and reach a, so they add nothing: the count covers just the
      // columns between the strokes.
      for (int32_t k = peak_columns[i]; k <= peak_columns[i + 1]; ++k) light += At(profile, k) < a ? 1 : 0;
      c.light[i] = light;
      // Positions become distances in place. This works only in rising order, because entry i + 1
      // must still hold a position when entry i is computed.
      c.peaks[i] = c.peaks[i + 1] - c.peaks[i];
      c.edges[i] = c.edges[i + 1] - c.edges[i];
    } else {
      c.peaks[i] = 0;
    }
  }
}

// The height test: 30s to 45s rows, from 30s - 2 for the shorter symbols
// and the narrow digits.
void HeightTest(Cmc7CharRecord& c, const Cmc7Constants& k) {
  const int32_t h = c.bottom - c.top;
  bool ok = h >= k.min_band && h <= k.band_window;
  // strchr also finds the terminating zero, so a character of 0 has to be ruled out separately. At
  // s = 1 a '7' of 28 rows passes here, while a '3' of 28 rows fails.
  if (std::strchr("<;:=71", c.character) != nullptr && c.character != 0 && h >= k.min_band - 2 &&
      h <= k.band_window)
    ok = true;
  if (ok) c.mask |= kCmc7MaskHeight;
}

// Top and bottom rows of the record: the first and last of rows top to
// bottom holding row_ink_min ink pixels in columns left to right - 1.
void MeasureRows(Cmc7CharRecord& c, int32_t top, int32_t bottom, int32_t left, int32_t right,
                 const Cmc7Constants& k) {
  Cmc7ReaderState& r = Reader();
  top = std::max(top, 0);
  bottom = std::min(bottom, r.height - 1);
  left = std::max(left, 0);
  right = std::min(right, r.width);
  // Every early return leaves top equal to bottom, a height of 0 that HeightTest turns down.
  c.top = c.bottom = top;
  if (bottom <= top || right <= left) return;
  auto counts = std::make_unique<int32_t[]>(static_cast<std::size_t>(bottom - top + 1));
  if (Cmc7RowProfile(r.rows, r.width, r.height, top, left, bottom, right, r.black_level, counts.get()) == 0) return;
  bool found = false;
  for (int32_t y = top; y <= bottom; ++y) {
    // A sparse row is skipped but does not end the extent, so a character with a break in the
    // middle keeps its full height.
    if (counts[static_cast<std::size_t>(y - top)] < k.row_ink_min) continue;
    if (!found) c.top = y;
    c.bottom = y;
    found = true;
  }
}

// Judges the decoding alone: a character backed by just one of the three measurements is weak,
// however good its size and surroundings are.
bool WeakForFill(const Cmc7CharRecord& c) {
  return c.character == '@' || (c.flags & kCmc7FlagAgreements) == 0;
}

int32_t Bits(int32_t v) {
  int32_t n = 0;
  // v &= v - 1 removes the lowest set bit, so the loop runs once per set bit: 22 (binary 10110)
  // gives 3.
  for (; v; v &= v - 1) ++n;
  return n;
}

// Judges the layout tests in the mask, not the agreement of the measurements as WeakForFill does.
// A record that passes can serve as the fixed point from which its neighbour is placed.
bool GoodForRecheck(const Cmc7CharRecord& c) {
  return c.character != '@' && Bits(c.mask & kCmc7MaskAll) >= 4;
}

}  // namespace

int32_t Cmc7Param(int32_t id) {
  const int32_t v = VEXAGetParam(id);
  // Just a negative value leads to the second source; a 0 from the first one is taken as it is.
  return v < 0 ? funcQV810GetParam(id) : v;
}

uint8_t Cmc7CharOfCode(int32_t code) {
  // Table and character list are matched by index and must stay in the same order. Two long gaps
  // out of six allow exactly 15 codes. '@' stands for no character throughout the reader.
  for (int32_t i = 0; i < 15; ++i)
    if (Cmc7GapCodeTable[i] == code) return static_cast<uint8_t>(kCmc7Characters[i]);
  return '@';
}

Cmc7Constants Cmc7ConstantsFor(int32_t s) {
  // The values are assigned by position, so they must follow the field order of the struct. All
  // grow in step with s except the last, which goes from 8 to 14.
  return {150 * s, 45 * s, 30 * s, 34 * s, 25 * s, 3 * s, 3 * s, 6 * s, 8 * s, 5 * s, s == 1 ? 8 : 14};
}

int32_t Cmc7ColumnProfile(const uint8_t* rows, int32_t width, int32_t height, int32_t top, int32_t left,
                          int32_t bottom, int32_t right, int32_t black_level, int32_t* profile) {
  // The right column is exclusive but the bottom row is inclusive, and at least two rows are
  // needed. A refused call returns 0, the same as an area without ink, and leaves the profile
  // untouched.
  if (rows == nullptr || profile == nullptr || left < 0 || !(left < right && right <= width) || top < 0 ||
      !(top < bottom && bottom < height) || black_level < 0 || black_level > 192)
    return 0;
  // The profile is indexed by image column, not from left, so the buffer must reach up to right.
  // Columns outside the range keep their values, which lets one character be recounted within the
  // line's profile.
  for (int32_t x = left; x < right; ++x) profile[x] = 0;
  const uint8_t level = static_cast<uint8_t>(black_level);
  for (int32_t y = top; y <= bottom; ++y) {
    const uint8_t* p = rows + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int32_t x = left; x < right; ++x) profile[x] += p[x] < level ? 1 : 0;
  }
  int32_t total = 0;
  for (int32_t x = left; x < right; ++x) total += profile[x];
  return total;
}

int32_t Cmc7RowProfile(const uint8_t* rows, int32_t width, int32_t height, int32_t top, int32_t left,
                       int32_t bottom, int32_t right, int32_t black_level, int32_t* row_counts) {
  // The level may not exceed the current one in the shared state, so a caller that wants a higher
  // level has to raise it there first.
  if (rows == nullptr || row_counts == nullptr || left < 0 || !(left < right && right <= width) || top < 0 ||
      !(top < bottom && bottom < height) || black_level < 0 || black_level > Reader().black_level)
    return 0;
  int32_t total = 0;
  for (int32_t y = top; y <= bottom; ++y) {
    const uint8_t* p = rows + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    int32_t n = 0;
    for (int32_t x = left; x < right; ++x) n += IsCmc7Ink(p[x], black_level) ? 1 : 0;
    // Unlike the column profile, this one starts at index 0 for the row top, so the buffer needs
    // bottom - top + 1 entries.
    row_counts[y - top] = n;
    total += n;
  }
  return total;
}

int32_t FindCmc7Band(const uint8_t* rows, int32_t width, int32_t height, int32_t s, int32_t* top_out,
                     int32_t* bottom_out) {
  const Cmc7Constants k = Cmc7ConstantsFor(s);
  const int32_t level = Reader().black_level;
  // The search reads band_search + 1 rows up from the bottom edge, so the image must be taller
  // than band_search.
  if (rows == nullptr || width < 1 || height <= k.band_search) return 0;
  // c[r]: ink pixels of the row r above the bottom edge, r = 0 to 150s.
  const int32_t n = k.band_search + 1;
  auto c = std::make_unique<int32_t[]>(static_cast<std::size_t>(n));
  for (int32_t r = 0; r < n; ++r) {
    const uint8_t* p = rows + static_cast<std::size_t>(height - 1 - r) * static_cast<std::size_t>(width);
    int32_t ink = 0;
    for (int32_t x = 0; x < width; ++x) ink += IsCmc7Ink(p[x], level) ? 1 : 0;
    c[static_cast<std::size_t>(r)] = ink;
  }
  auto C = [&](int32_t r) { return (r >= 0 && r < n) ? c[static_cast<std::size_t>(r)] : 0; };
  int64_t sum = 0;
  for (int32_t r = 18 * s; r < k.band_search; ++r) sum += C(r);
  // The lowest 18s rows are left out of the sum but not of the divisor, which puts the mean a
  // little below the true one: at s = 1, 132 rows of 50 pixels give 6600 / 150 = 44. The minimum
  // of 1 keeps blank rows from counting as dense.
  const int64_t mean = std::max<int64_t>(1, sum / k.band_search);
  // Window scores; the fallback of the search looks up to 188s - 1, where
  // every score is 0.
  const int32_t scores = 188 * s;
  auto w = std::make_unique<int64_t[]>(static_cast<std::size_t>(scores));
  for (int32_t r = 18 * s; r < k.band_search - k.band_window; ++r) {
    // A window has to begin on a dense row, and it scores only if at least 25s of its rows are
    // dense. The search below asks just whether a score is above 0, not how large it is.
    if (C(r) < mean) continue;
    int32_t dense = 0;
    int64_t score = 0;
    for (int32_t q = r; q < r + k.band_window; ++q)
      if (C(q) >= mean) ++dense, score += C(q);
    w[static_cast<std::size_t>(r)] = dense >= 25 * s ? score : 0;
  }
  auto search = [&](int32_t from, int32_t to, int32_t* first, int32_t* last) {
    *first = *last = 0;
    bool found = false;
    for (int32_t r = from; r < to; ++r) {
      if (w[static_cast<std::size_t>(r)] <= 0) continue;
      if (!found) *first = r;
      *last = r + 38 * s;
      found = true;
    }
  };
  int32_t first = 0, last = 0;
  search(30 * s, 110 * s, &first, &last);
  // A single hit already spans 38s rows, so this wider search runs only when the first one found
  // nothing. What it adds in practice are window starts from 18s to 30s - 1.
  if (last - first < 30 * s) search(18 * s, scores, &first, &last);
  // Trim the sparse rows at both ends, and the band at a gap of ten sparse
  // row pairs.
  auto sparse = [&](int32_t a, int32_t b) { return C(a) + C(b) <= 2 * mean; };
  while (first < last && first + 1 < n && sparse(first, first + 1)) ++first;
  int32_t run = 0;
  for (int32_t r = first; r < last; ++r) {
    run = sparse(r, r + 1) ? run + 1 : 0;
    if (run == 10) {
      // Puts the end at the first pair of the sparse run: with sparse pairs from 60 to 69 the
      // count reaches 10 at r = 69, and last becomes 60.
      last = r - 9;
      break;
    }
  }
  while (last > first && sparse(last, last - 1)) --last;
  // Changes rows counted from the bottom edge into image rows, which swaps the ends. With height
  // 1000, first 40 and last 80, the band is 919 to 959. If nothing was found both ends are equal
  // and the height check returns 0, leaving the outputs unset.
  const int32_t top = height - 1 - last, bottom = height - 1 - first;
  if (top == 0 || bottom == 0 || bottom - top < k.min_band) return 0;
  *top_out = top;
  *bottom_out = bottom;
  return 1;
}

// Reads the six gaps between seven strokes three times, from peak distances, light columns and
// rising edges, and lets the three results vote. It needs the differences made by Distances, not
// positions.
bool DecodeCmc7Strokes(Cmc7CharRecord& c, int32_t s) {
  const Cmc7Constants k = Cmc7ConstantsFor(s);
  const int32_t lo = k.lo, hi = k.hi;
  constexpr int32_t kInvalid = 99;  // a long-gap count beyond 2
  struct Try {
    int32_t code = 0, longs = 0;
  };
  // One try over six values: long in [long_lo, long_hi); invalid from
  // invalid_from, or (second peak try) any short value of s or more.
  auto run = [&](const int32_t* v, int32_t long_lo, int32_t long_hi, int32_t invalid_from, bool short_invalid) {
    Try t;
    for (int32_t i = 0; i < 6; ++i) {
      const bool is_long = v[i] >= long_lo && v[i] < long_hi;
      if (is_long) {
        // The first gap is the highest of six bits: long gaps 0 and 2 give 32 + 8 = 40.
        t.code |= 1 << (5 - i);
        ++t.longs;
      } else if (v[i] >= invalid_from || (short_invalid && v[i] >= s)) {
        t.longs = kInvalid;
      }
    }
    // Long gaps after an invalid one still raise the count, so anything above 2 is brought back to
    // the one invalid value.
    if (t.longs > 2) t.longs = kInvalid;
    return t;
  };
  auto result = [&](const Try& t, bool mark) -> uint8_t {
    if (t.longs != 2) return '@';
    const uint8_t ch = Cmc7CharOfCode(t.code);
    if (ch == '@' && mark) c.mask |= kCmc7MaskNoCharacter;
    return ch;
  };
  // Peak distances.
  Try p = run(c.peaks, lo, hi, hi, false);
  if (p.longs != 2) p = run(c.peaks, lo - s, hi, hi, true);
  const uint8_t peak = result(p, true);
  c.character = peak;
  // Light columns between peaks.
  Try l = run(c.light, lo - s, hi - s, hi, false);
  // The lower range is tried just when too few gaps were long. Three or more long gaps, or an
  // invalid one, are final here, whereas peaks and edges get their second try for any count other
  // than two.
  if (l.longs < 2) l = run(c.light, lo - 2 * s, hi - 2 * s, hi, false);
  const uint8_t light = result(l, false);
  // Distances between rising edges.
  Try e = run(c.edges, lo + s, hi, hi, false);
  if (e.longs != 2) e = run(c.edges, lo, hi, hi, false);
  const uint8_t edge = result(e, true);
  c.light_result = light;
  c.edge_result = edge;

  // Only the width flag survives, since it comes from the caller. The others are built anew, so a
  // record can be decoded repeatedly without keeping old agreements.
  int32_t flags = c.flags & kCmc7FlagWidth;
  if (peak != '@') flags |= kCmc7FlagPeak;
  if (light != '@') flags |= kCmc7FlagLight;
  if (edge != '@') flags |= kCmc7FlagEdge;
  if (peak != '@' && peak == light) flags |= kCmc7FlagPeakLight;
  if (peak != '@' && peak == edge) flags |= kCmc7FlagPeakEdge;
  if (light != '@' && light == edge) flags |= kCmc7FlagLightEdge;
  c.flags = flags;

  uint8_t ch = peak;
  // The peak result stands unless the other two agree against it. Peak '3', light '8', edge '8'
  // gives '8'; peak '3', light '8', edge '5' stays '3'. Without a peak result, light comes before
  // edge.
  if (peak != light) {
    if (peak == '@') {
      if (light == edge) ch = light;
      else if (light == '@') ch = edge;
      else ch = light;
    } else if (flags & kCmc7FlagLightEdge) {
      ch = light;
    }
  }
  // When peak and light both failed they are equal and the block above is skipped, so this is
  // where the edge result gets its chance.
  if (ch == '@') ch = light != '@' ? light : edge;
  c.character = ch;
  return peak != '@' || light != '@' || edge != '@';
}

// Measures one record again from an assumed start column x0 and returns its new mask, or 0 on
// failure. It works at the black level now in the shared state and leaves the recounted columns in
// the profile for later callers.
int32_t RecheckCmc7CharAt(Cmc7CharRecord& c, int32_t x0, int32_t top, int32_t bottom, int32_t* profile, int32_t a,
                          int32_t s) {
  const Cmc7Constants k = Cmc7ConstantsFor(s);
  Cmc7ReaderState& r = Reader();
  // A refusal here leaves the record exactly as it was, so its old character and mask remain valid
  // for the caller.
  if (x0 < 1 || x0 + k.char_window + 4 * s > r.width || bottom - top > k.band_window + 19 * s) return 0;
  std::memset(c.peaks, 0, sizeof c.peaks);
  std::memset(c.light, 0, sizeof c.light);
  std::memset(c.edges, 0, sizeof c.edges);
  std::memset(c.magnitudes, 0, sizeof c.magnitudes);
  Recount(std::max(top, 0), x0, std::min(bottom, r.height - 1), x0 + k.char_window + 4 * s, profile);
  int32_t edges = 0;
  for (int32_t x = x0; x < x0 + k.char_window && edges < 8; ++x)
    if (At(profile, x - 1) < a && a <= At(profile, x)) c.edges[edges++] = x - x0;
  int32_t peak_columns[8] = {};
  int32_t peaks = 0, origin = x0;
  // The window is tied to the first peak once that is found, so x0 may lie a few columns too far
  // left without cutting off the last stroke.
  for (int32_t x = x0; x < origin + k.char_window && peaks < 8; ++x) {
    const int32_t v = At(profile, x);
    // On a flat top the last column is the peak: for 5 9 9 4 it is the second 9.
    if (!(At(profile, x - 1) <= v && v > At(profile, x + 1) && v >= a)) continue;
    if (peaks == 0) origin = x;
    peak_columns[peaks] = x;
    c.magnitudes[peaks] = At(profile, x - 1) + v + At(profile, x + 1);
    c.peaks[peaks++] = x - origin;
  }
  // The loop collects up to eight peaks so that one stroke too many is noticed, not silently cut
  // to seven. Character, flags and mask keep their earlier values on this return.
  if (peaks != 7) return 0;
  Distances(c, profile, peak_columns, peaks, a);
  if (!DecodeCmc7Strokes(c, s)) {
    c.mask = 0;
    return 0;
  }
  c.mask = kCmc7MaskSevenPeaks;
  // The box begins as a full window from the first peak and is drawn in from both sides until a
  // pair of neighbouring columns averages at least a.
  int32_t left = origin, right = origin + k.char_window;
  while (left < right && At(profile, left - 1) + At(profile, left) < 2 * a) ++left;
  while (right > left && At(profile, right) + At(profile, right + 1) < 2 * a) --right;
  c.left = left;
  c.right = right;
  const int32_t w = right - left;
  if (w > k.min_ink_width + 5 * s && w < k.char_window + 12 * s) c.mask |= kCmc7MaskWidth;
  if (LightRun(profile, std::max(0, left - (k.light_run + 1)), left, 8, a)) c.mask |= kCmc7MaskLightBefore;
  const int32_t after = right + 10 > r.width ? r.width - 9 : right + 1;
  if (LightRun(profile, after, right + 10 * s, k.light_run, a)) c.mask |= kCmc7MaskLightAfter;
  // right is the last column of the character, while MeasureRows expects an exclusive end, hence
  // the + 1.
  MeasureRows(c, top, bottom, left, right + 1, k);
  HeightTest(c, k);
  // The distances have not changed, so the character stays the same. The call restores the
  // kCmc7MaskNoCharacter bit if it applies, which the new mask above had dropped.
  DecodeCmc7Strokes(c, s);
  return c.mask;
}

// Places weak records again at one mean pitch from a good neighbour, the left one first. If only
// the right one is good, the repair moves leftwards, since each record repaired this way can
// support the one before it.
void RecheckWeakCmc7Chars(int32_t count, int32_t* profile, int32_t a, int32_t s) {
  const Cmc7Constants k = Cmc7ConstantsFor(s);
  Cmc7CharRecord* rec = Reader().records;
  count = std::clamp(count, 0, kCmc7MaxRecords);
  if (count == 0) return;
  int64_t pitch_sum = 0, top_sum = 0, bottom_sum = 0;
  int32_t pitches = 0;
  for (int32_t i = 0; i < count; ++i) {
    top_sum += rec[i].top;
    bottom_sum += rec[i].bottom;
    if (i + 1 < count) {
      const int32_t d = rec[i + 1].left - rec[i].left;
      // Distances that are too small or too large, such as those across a blank, would distort the
      // pitch and are left out.
      if (d > k.min_ink_width + 5 * s && d < k.char_window + 12 * s) pitch_sum += d, ++pitches;
    }
  }
  const int32_t pitch = pitches > 0 ? static_cast<int32_t>(pitch_sum / pitches) : 1;
  const int32_t mean_top = static_cast<int32_t>(top_sum / count);
  const int32_t mean_bottom = static_cast<int32_t>(bottom_sum / count);

  int32_t mark = -1;
  int32_t i = 0;
  // Every step moves on or back by one record, or returns to the mark; the
  // walk is bounded all the same.
  for (int32_t steps = 0; i < count && steps < 16 * kCmc7MaxRecords; ++steps) {
    auto go_on = [&](bool clear) {
      // A walk to the left ends by jumping to the record after its start. Example with 0 and 1
      // weak and 2 good: 0 is passed over, 1 is placed from 2 and marked, then 0 is placed from 1,
      // and the walk goes on at 2.
      if (mark >= 0) {
        i = mark + 1;
        if (clear) mark = -1;
      } else {
        ++i;
      }
    };
    if (GoodForRecheck(rec[i])) {
      go_on(true);
      continue;
    }
    const int32_t prev_d = i > 0 ? rec[i].left - rec[i - 1].left : 0;
    const int32_t next_d = i + 1 < count ? rec[i + 1].left - rec[i].left : 0;
    if (prev_d >= 1 && prev_d <= 50 * s - 1 && GoodForRecheck(rec[i - 1])) {
      // The start lies 4 columns before the expected left edge, because the recheck searches for
      // the first peak to the right of it.
      RecheckCmc7CharAt(rec[i], rec[i - 1].left - 4 + pitch, mean_top - 3, mean_bottom + 3, profile, a, s);
      go_on(true);
    } else if (next_d == 0 || next_d >= 50 * s) {
      go_on(true);
    } else if (!GoodForRecheck(rec[i + 1])) {
      go_on(false);
    } else {
      RecheckCmc7CharAt(rec[i], rec[i + 1].left - pitch - 4, mean_top - 3 * s, mean_bottom + 3 * s, profile, a, s);
      if (i > 0) {
        if (mark < 0) mark = i;
        --i;
      } else {
        go_on(true);
      }
    }
  }
}

// Gives a second opinion that does not use the column profile: every third row of the record is
// read by itself, and the rows vote. The character goes to second and the number of agreeing rows
// to votes, with '?' for no clear result.
void ScanCmc7Rows(int32_t index, const ImageRecord* image) {
  Cmc7ReaderState& r = Reader();
  if (image == nullptr || index < 0 || index >= kCmc7MaxRecords) return;
  const int32_t f = image->resolution == 300 ? 1 : image->resolution == 600 ? 2 : 0;
  if (f == 0 || image->bits != 8) return;
  Cmc7CharRecord& c = r.records[index];
  c.second = '?';
  c.votes = 0;
  const int32_t width = image->width, height = image->height;
  const uint8_t* rows = ImageRecordRowsConst(image);
  // The passes change the shared black level, so it is kept here and put back at the end; later
  // records would otherwise start from the wrong level.
  const int32_t saved = r.black_level;
  auto gray = [&](int32_t x, int32_t y) -> int32_t {
    return (x >= 0 && x < width && y >= 0 && y < height)
               ? rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]
               : 255;
  };
  // The stored level comes first, then a lower and a higher one, until a pass reaches two votes.
  // Each pass starts its count afresh, so votes from different levels are not mixed.
  for (int32_t pass = 0; pass < 3 && c.votes < 2; ++pass) {
    if (pass == 1) r.black_level = std::max(saved - 32, 48);
    if (pass == 2) r.black_level = std::min(saved + 32, 200);
    if (pass > 0) {
      c.second = '?';
      c.votes = 0;
    }
    for (int32_t y = c.top; y <= c.bottom; y += 3) {
      int32_t centres[7];
      int32_t runs = 0, start = -1;
      for (int32_t x = c.left - 3; x <= c.right + 2 && runs < 7; ++x) {
        const bool ink = IsCmc7Ink(static_cast<uint8_t>(gray(x, y)), r.black_level);
        if (ink && start < 0) start = x;
        if (!ink && start >= 0) {
          // x is the first light column after the stroke: ink in columns 10 to 13 ends at x = 14
          // and gives centre 11.
          centres[runs++] = (start + x - 1) / 2;
          start = -1;
        }
      }
      if (start >= 0 && runs == 6) centres[runs++] = (start + c.right + 3) / 2;
      if (runs != 7) continue;
      const int32_t span = centres[6] - centres[0];
      if (span < 24 * f || span > 30 * f) continue;
      int32_t g[6], longs = 0, borders = 0;
      bool is_long[6];
      for (int32_t i = 0; i < 6; ++i) {
        g[i] = centres[i + 1] - centres[i];
        is_long[i] = g[i] > 5 * f;
        longs += is_long[i] ? 1 : 0;
        borders += g[i] == 5 * f ? 1 : 0;
      }
      // A gap of exactly 5f is undecided and counts as long if that makes two long gaps. At f = 1
      // the gaps 4 5 3 7 3 4 have one long and one undecided, so gaps 1 and 3 are long and the
      // code is 16 + 4 = 20.
      if ((longs == 1 && borders == 1) || (longs == 0 && borders == 2)) {
        for (int32_t i = 0; i < 6; ++i) is_long[i] = is_long[i] || g[i] == 5 * f;
        longs = 2;
      } else if (longs == 1 && borders == 2) {
        int32_t b[2], n = 0;
        for (int32_t i = 0; i < 6; ++i)
          if (g[i] == 5 * f) b[n++] = i;
        int32_t sums[2] = {0, 0};
        for (int32_t j = 0; j < 2; ++j)
          for (int32_t x = centres[b[j]] + 1; x < centres[b[j] + 1]; ++x) sums[j] += gray(x, y);
        // Just one of the two undecided gaps can be long. Both have the same width, so their gray
        // sums compare directly, and the clearly lighter one is taken; otherwise the row does not
        // vote.
        if (sums[1] > sums[0] + 180) is_long[b[1]] = true, longs = 2;
        else if (sums[0] > sums[1] + 180) is_long[b[0]] = true, longs = 2;
        else continue;
      }
      if (longs != 2) continue;
      int32_t code = 0;
      for (int32_t i = 0; i < 6; ++i) code |= is_long[i] ? 1 << (5 - i) : 0;
      const uint8_t ch = Cmc7CharOfCode(code);
      if (ch == '@') continue;
      if (c.second == '?' && c.votes == 0) {
        c.second = ch;
        c.votes = 1;
      } else if (c.second == ch) {
        ++c.votes;
      } else {
        // votes is no longer 0, so the first branch cannot run again: one differing row leaves the
        // result at '?' for the rest of the pass.
        c.second = '?';
      }
    }
  }
  r.black_level = saved;
}

namespace {

// The body of CMC7OCR; the caller holds cmc7_lock.
int32_t RunCMC7OCR(const ImageRecord* image) {
  Cmc7ReaderState& r = Reader();
  r.black_level = Cmc7Param(216);
  const int32_t base_level = r.black_level;
  // Old records are cleared before any check, so a read that ends early leaves none from the
  // previous image.
  for (Cmc7CharRecord& c : r.records) c = Cmc7CharRecord{};
  r.count = 0;
  r.rows = nullptr;
  r.width = r.height = 0;
  r.band_top = r.band_bottom = r.line_left = r.line_right = 0;
  if (image == nullptr || image->bits != 8 || (image->resolution != 300 && image->resolution != 600)) return 0;
  const int32_t s = image->resolution / 300;
  const Cmc7Constants k = Cmc7ConstantsFor(s);
  if (image->width <= k.band_search || image->height <= k.band_search) return 0;
  if (LogLevel() > 1)
    LogPrintf("CMC7OCR Image Width = %d, Image Height = %d, Bits = %d, DPI = %d", image->width, image->height,
              image->bits, image->resolution);
  r.rows = ImageRecordRowsConst(image);
  r.width = image->width;
  r.height = image->height;
  r.scale = s;
  const int32_t W = r.width;
  int32_t top = 0, bottom = 0;
  if (!FindCmc7Band(r.rows, W, r.height, s, &top, &bottom)) return 0;
  r.band_top = top;
  r.band_bottom = bottom;
  std::unique_ptr<int32_t[]> buffer(new (std::nothrow) int32_t[static_cast<std::size_t>(Cmc7ProfileEntries(W))]());
  if (!buffer) return 0;
  int32_t* profile = buffer.get();
  std::unique_ptr<int32_t[]> scratch(new (std::nothrow) int32_t[static_cast<std::size_t>(W)]());
  if (!scratch) return 0;
  const int32_t total = Cmc7ColumnProfile(r.rows, W, r.height, top, 0, bottom, W, r.black_level, profile);
  auto P = [&](int32_t x) { return At(profile, x); };

  // Dark borders.
  const int32_t dark = (bottom - top) / 4;
  int32_t line_left = 0, line_right = W;
  if (P(0) > dark) {
    while (line_left + 1 < W && P(line_left + 1) > dark) ++line_left;
  }
  if (P(W - 1) > dark) {
    line_right = W - 1;
    while (line_right - 1 >= 0 && P(line_right - 1) > dark) --line_right;
  }
  r.line_left = line_left;
  r.line_right = line_right;
  if (line_right <= line_left) return 0;
  // The threshold for a stroke column follows the average ink per column, held within fixed limits
  // so that a nearly empty or very dark line still gets a usable value.
  const int32_t a = std::clamp(total / (line_right - line_left), k.mean_lo, k.mean_hi);

  bool weak = false;
  int32_t x = line_left;
  while (x < line_right - k.char_window && r.count < kCmc7MaxRecords) {
    if (P(x) + P(x + 1) < 2 * a) {
      ++x;
      continue;
    }
    const int32_t wend = x + k.char_window;  // window: x to wend - 1
    int32_t dense = 0;
    for (int32_t q = x; q < wend; ++q) dense += P(q) + P(q + 1) >= 2 * a ? 1 : 0;
    if (dense < 6) {
      ++x;
      continue;
    }
    const int32_t band_rows = bottom - top + 1;
    auto counts = std::make_unique<int32_t[]>(static_cast<std::size_t>(band_rows));
    Cmc7RowProfile(r.rows, W, r.height, top, x, bottom, std::min(wend, W), r.black_level, counts.get());
    int32_t inked = 0;
    for (int32_t q = 0; q < band_rows; ++q) inked += counts[static_cast<std::size_t>(q)] >= k.row_ink_min ? 1 : 0;
    if (inked < 7) {
      ++x;
      continue;
    }
    // The slot is filled before it is claimed. count rises only once the size is accepted, so a
    // rejected candidate is overwritten by the next one.
    Cmc7CharRecord& c = r.records[r.count];
    c = Cmc7CharRecord{};
    c.left = c.right = x;
    bool any = false;
    for (int32_t q = x; q < wend; ++q) {
      if (P(q) < a) continue;
      if (!any) c.left = q;
      c.right = q;
      any = true;
    }
    int32_t peak_columns[8] = {};
    int32_t peaks = 0, edges = 0;
    for (int32_t q = x; q < wend; ++q) {
      const int32_t v = P(q);
      if (peaks < 8 && P(q - 1) <= v && v > P(q + 1) && v >= a) {
        peak_columns[peaks] = q;
        c.peaks[peaks] = q - c.left;
        c.magnitudes[peaks++] = P(q - 1) + v + P(q + 1);
      }
      if (edges < 8 && P(q - 1) < a && a <= v) c.edges[edges++] = q - c.left;
    }
    c.mask = c.flags = 0;
    const int32_t ink_width = c.right - c.left;
    if (ink_width >= k.min_ink_width && ink_width <= k.char_window) {
      c.mask |= kCmc7MaskWidth;
      c.flags |= kCmc7FlagWidth;
    }
    // Light before: 8 of the (up to) 9 columns before left; light after: 8
    // of the 9 columns after right (the last 9 of the image near its edge).
    if (LightRun(profile, std::max(0, c.left - 9), c.left, 8, a)) c.mask |= kCmc7MaskLightBefore;
    const int32_t after = c.right + 10 > W ? W - 9 : c.right + 1;
    if (LightRun(profile, after, c.right + 10, 8, a)) c.mask |= kCmc7MaskLightAfter;
    if (peaks == 7) c.mask |= kCmc7MaskSevenPeaks;
    Distances(c, profile, peak_columns, peaks, a);
    c.top = c.bottom = top;
    bool rows_found = false;
    for (int32_t q = 0; q < band_rows; ++q) {
      if (counts[static_cast<std::size_t>(q)] < k.row_ink_min) continue;
      if (!rows_found) c.top = top + q;
      c.bottom = top + q;
      rows_found = true;
    }
    DecodeCmc7Strokes(c, s);
    if (c.character == '@') {
      // A second look with the opposite tie-break, over left - 1 to right.
      std::memset(c.peaks, 0, sizeof c.peaks);
      std::memset(c.magnitudes, 0, sizeof c.magnitudes);
      // Only the peaks are measured again; light and edges keep their values from the first look.
      // For 5 9 9 4 the peak is now the first 9, which can shift a gap by a column.
      int32_t n = 0;
      for (int32_t q = c.left - 1; q <= c.right && n < 8; ++q) {
        const int32_t v = P(q);
        if (P(q - 1) < v && v >= P(q + 1) && v >= a) {
          c.peaks[n] = q - c.left;
          c.magnitudes[n++] = P(q - 1) + v + P(q + 1);
        }
      }
      for (int32_t i = 0; i < n; ++i) c.peaks[i] = i + 1 < n ? c.peaks[i + 1] - c.peaks[i] : 0;
      DecodeCmc7Strokes(c, s);
    }
    HeightTest(c, k);
    if (c.mask != kCmc7MaskAll) weak = true;
    // Specks smaller than half the usual size are dropped and the scan moves on by one column.
    // After an accepted character it goes on beyond the right edge.
    if (ink_width > k.min_ink_width / 2 && c.bottom - c.top > k.min_band / 2) {
      ++r.count;
      x = c.right + 2;
    } else {
      ++x;
    }
  }

  if (weak) RecheckWeakCmc7Chars(r.count, profile, a, s);

  // Gap filling: a run of weak records followed by a wide gap is placed
  // again from its right end.
  int32_t run_first = -1, run_left = 0;
  for (int32_t i = 0; i < r.count; ++i) {
    Cmc7CharRecord& c = r.records[i];
    if (!WeakForFill(c)) {
      run_first = -1;
      continue;
    }
    if (run_first < 0) run_first = i, run_left = c.left;
    // The last record has no successor, so a fixed distance takes the place of the gap after it.
    const int32_t next = i + 1 < r.count ? r.records[i + 1].left - c.left : 100;
    if (next <= k.char_window + k.light_run) continue;
    int32_t cur = i;
    // Walks left from beyond the run's right end; each inked column found is taken as the right
    // end of a character. Either gx or cur falls in every round, so the loop ends even if a
    // placement changes nothing.
    for (int32_t gx = c.right + k.light_run; gx > run_left && cur >= run_first;) {
      if (P(gx) <= a) {
        --gx;
        continue;
      }
      Cmc7CharRecord& placed = r.records[cur];
      RecheckCmc7CharAt(placed, gx - k.char_window, top, bottom, profile, a, s);
      if (placed.character == '@') break;
      gx = placed.left - 3;
      --cur;
    }
  }

  // Black-level retry over every run of weak records.
  for (int32_t i = 0; i < r.count;) {
    if (!WeakForFill(r.records[i])) {
      ++i;
      continue;
    }
    int32_t last = i;
    while (last + 1 < r.count && WeakForFill(r.records[last + 1])) ++last;
    const int32_t x1 = r.records[i].left, x2 = r.records[last].right;
    for (int32_t attempt = 0; attempt < 3; ++attempt) {
      // The darkness of the run's first 34 columns, counted aside so that
      // the line's profile beyond the run stays as it is.
      const int32_t m =
          Cmc7ColumnProfile(r.rows, W, r.height, top, x1, bottom, x1 + 34, r.black_level, scratch.get()) / 34;
      // The level moves in one direction only. Too little ink raises it, and once above the base
      // it stops as soon as m reaches 9; from the base downwards it goes on falling while m is at
      // least 8.
      if (m < 9 && r.black_level >= base_level) r.black_level += 16;
      else if (m < 8 || r.black_level > base_level) break;
      else r.black_level -= 16;
      const int32_t sum = Recount(top, x1, bottom, x2, profile);
      // The run gets its own threshold from the new counts, because the one for the whole line
      // belongs to the base level.
      const int32_t a2 = std::max(x2 - x1 > 0 ? sum / (x2 - x1) : 0, k.mean_lo);
      int32_t next = i;
      for (int32_t gx = std::max(0, x1 - 6 * s); gx + 25 < x2 + 6 * s && next <= last;) {
        if (P(gx) < a2) {
          ++gx;
          continue;
        }
        Cmc7CharRecord& placed = r.records[next++];
        RecheckCmc7CharAt(placed, gx, top, bottom, profile, a2, s);
        if (placed.character == '@') break;
        gx = placed.right + 3;
      }
      // The first record decides for the whole run: once two of its measurements agree, no further
      // level is tried.
      const Cmc7CharRecord& head = r.records[i];
      if (head.character != '@' && (head.flags & kCmc7FlagAgreements) != 0) break;
    }
    // The next run and the row scan must both start from the configured level.
    r.black_level = base_level;
    i = last + 1;
  }
  return r.count;
}

}  // namespace

int32_t CMC7OCR(const ImageRecord* image) {
  std::lock_guard<std::mutex> hold(GetMicrState().cmc7_lock);
  return RunCMC7OCR(image);
}

char Cmc7Confidence(const Cmc7CharRecord& c) {
  if (c.character == '@') return '0';
  if (c.flags == 0x7F) return '4';
  // These flag bits come first, and the mask is used only if none of them is set. One of the three
  // upper bits gives '3' together with bit 0 and '1' alone; other mixtures, such as 0x61, give
  // '2'.
  const int32_t f = c.flags & 0x71;
  if (f == 0x41 || f == 0x21 || f == 0x11) return '3';
  if (f == 0x40 || f == 0x20 || f == 0x10) return '1';
  if (f != 0) return '2';
  if (c.mask == 0x1F) return '4';
  if (c.mask == 0x1D || c.mask == 0x1B) return '3';
  if ((c.mask & 1) && (c.mask & 8)) return '2';
  return '1';
}

// Both buffers must hold kCmc7OutputBytes and are cleared first. The return value is 0 on every
// path, so a read without characters shows only in the empty text.
int32_t Cmc7OcrRead(const ImageRecord* image, char* text, char* confidence) {
  if (text == nullptr || confidence == nullptr) return 0;
  std::memset(text, 0, kCmc7OutputBytes);
  std::memset(confidence, 0, kCmc7OutputBytes);
  std::lock_guard<std::mutex> hold(GetMicrState().cmc7_lock);
  // Calls the inner function because CMC7OCR would lock the same mutex again, which std::mutex
  // does not allow. The lock has to last through the loop, as the row scan uses the records and
  // changes the black level.
  const int32_t count = RunCMC7OCR(image);
  if (count <= 0) return 0;
  Cmc7ReaderState& r = Reader();
  const int32_t pitch2 = 2 * Cmc7ConstantsFor(r.scale).char_window;
  int32_t cells = 0;
  for (int32_t j = 0; j < count && j < kCmc7MaxCells && cells < kCmc7MaxCells; ++j) {
    ScanCmc7Rows(j, image);
    const Cmc7CharRecord& c = r.records[j];
    // A blank only when its character fits after it.
    if (j > 0 && c.left - r.records[j - 1].left > pitch2 && cells + 2 <= kCmc7MaxCells) {
      text[cells] = ' ';
      confidence[cells++] = '3';
    }
    char ch = static_cast<char>(c.character);
    char conf = Cmc7Confidence(c);
    // A second reading with at least two votes replaces any character below confidence '4',
    // including '@'. Character '3' with confidence '1' and four votes for '8' comes out as '8'
    // with '3'. An agreeing reading only lifts the confidence to '3'.
    if (c.second != static_cast<uint8_t>(ch) && c.second != '?' && c.votes > 1 && conf < '4') {
      ch = static_cast<char>(c.second);
      conf = '3';
    } else if (c.second == static_cast<uint8_t>(ch) && c.votes > 1 && conf < '3') {
      conf = '3';
    }
    text[cells] = ch;
    confidence[cells++] = conf;
  }
  return 0;
}

}  // namespace vexa
