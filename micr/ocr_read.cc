/*
 * Reads the MICR line from an image by the shapes in it and returns two strings, the characters
 * and a confidence digit for each. An entry function hands a loader to Read, which takes the lock,
 * loads the work image, applies the entry's own step and runs the pipeline. There the candidates
 * are filtered, sorted, merged, trimmed and repaired in one table before the strings are built.
 * Table and image are shared through the micr state, so ocr_lock must be held throughout.
 */
#include "micr/ocr_read.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/params.h"
#include "micr/micr_state.h"
#include "micr/ocr_classify.h"
#include "micr/ocr_image.h"
#include "vexa/micr.h"

namespace vexa {
namespace {

OcrCandidateTable& Table() { return GetMicrState().ocr_candidates; }
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool Recognised(uint8_t c) { return c != ' ' && c != '@'; }
inline bool RowsOverlap(const OcrCharCandidate& a, const OcrCharCandidate& b) {
  return a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

void DropWeakOCRCandidates() {
  OcrCandidateTable& t = Table();
  int32_t n = 0;
  for (int32_t i = 0; i < t.count; ++i)
    if (t.entries[i].score >= 2) t.entries[n++] = t.entries[i];
  t.count = n;
}

// Sorts by left edge, then folds candidates that cover the same place into one. k is the pending
// candidate, stored only once the next proves separate, so that a later overlap can still replace
// it.
void SortMergeOCRCandidates() {
  OcrCandidateTable& t = Table();
  OcrCharCandidate* e = t.entries;
  for (int32_t i = 0; i < t.count; ++i)
    for (int32_t j = i + 1; j < t.count; ++j)
      if (e[j].left < e[i].left) std::swap(e[i], e[j]);
  if (t.count == 0) return;
  // "MICR HongKong Rules": neighbours may overlap by up to 9 pixels.
  const bool wide_overlap = funcQV810GetParam(142) > 0;
  OcrCharCandidate k = e[0];
  int32_t n = 0;
  for (int32_t i = 1; i < t.count; ++i) {
    const OcrCharCandidate c = e[i];
    // Pixels the two boxes share, negative across a gap. A right edge of 120 and a left edge of
    // 114 share 6: two characters if both were read, otherwise one place found twice.
    const int32_t overlap = k.right - c.left;
    const bool both_read = k.character != '@' && c.character != '@' && k.score > 0 && c.score > 0;
    if (overlap < 5 || (overlap < 7 && both_read) || (overlap < 10 && both_read && wide_overlap)) {
      e[n++] = k;
      k = c;
      continue;
    }
    const bool k_blank = k.character == ' ', c_blank = c.character == ' ';
    // For one place a character beats a blank, then the higher score wins. On a tie between
    // characters the earlier one stays.
    if (k_blank && !c_blank) {
      k = c;
    } else if (!k_blank && c_blank) {
    } else if (k.score != c.score) {
      if (c.score > k.score) k = c;
    } else if (k_blank && c_blank) {
      const int32_t l = std::min(k.left, c.left), r = std::max(k.right, c.right);
      if (r - l < kOcrPitch) {
        k.left = l, k.right = r;
      } else if (r - l < 30) {
        k.left = l, k.right = l + 20;
      } else {
        k.left = l, k.right = l + 20;
        e[n++] = k;
        k = c;
        k.left = l + kOcrPitch, k.right = r;
      }
    }
  }
  e[n] = k;
  t.count = n + 1;
}

// Packs the candidates that are level with a neighbour to the front. i is the one under test and j
// runs ahead over blanks, which are not copied when passed. e[i - 1] still holds its sorted entry,
// because n never passes i.
void DropStrayOCRCandidates() {
  OcrCandidateTable& t = Table();
  OcrCharCandidate* e = t.entries;
  if (t.count == 0) return;
  int32_t i = 0, j = 1, n = 0;
  while (j < t.count) {
    if (e[i].character == ' ') {
      ++i;
    } else if (e[j].character == ' ') {
      ++j;
    } else if (RowsOverlap(e[i], e[i + 1])) {
      e[n++] = e[i++];
    } else if (i == 0 || !RowsOverlap(e[i], e[i - 1])) {
      // Level with neither neighbour: it stays only if more than 60 pixels lie before the next
      // character.
      if (e[i].right + 60 < e[j].left) e[n++] = e[i];
      ++i;
    } else {
      e[n++] = e[i++];
    }
    if (i >= j) j = i + 1;
  }
  if (i < t.count) e[n++] = e[i];
  t.count = n;
}

void TrimOCRLine() {
  OcrCandidateTable& t = Table();
  OcrCharCandidate* e = t.entries;
  const OcrWorkImage& w = GetMicrState().ocr_image;
  const int32_t res = w.y_resolution, width = w.width;
  // 1. Weak marks within the first inch become blank cells. A ':' that is
  // the last candidate counts as followed by nothing, so it may go too.
  for (int32_t i = 0; i < t.count; ++i) {
    const bool transit_before_char = e[i].character == ':' && i + 1 < t.count && e[i + 1].character != ' ';
    const bool weak = e[i].score < 2 || e[i].character == ' ';
    if (transit_before_char || !weak || !(e[i].right < res)) break;
    e[i].character = ' ';
  }
  // 2. Trailing rejects, blanks and weak marks near the right edge.
  while (t.count > 0) {
    const OcrCharCandidate& last = e[t.count - 1];
    // Rejects and blanks go wherever they lie, a weak mark only in the last half inch: at 200 dpi
    // and width 1200, one whose right edge is past 1100.
    if (last.character == '@' || last.character == ' ' ||
        (last.right + res / 2 > width && last.score < 2 && last.character != ';'))
      --t.count;
    else
      break;
  }
  auto recognised = [&](int32_t from, int32_t step) {
    for (int32_t i = from; i >= 0 && i < t.count; i += step)
      if (Recognised(e[i].character)) return i;
    return -1;
  };
  // 3. A mark just before the leading transit symbol.
  int32_t f1 = recognised(0, 1);
  const int32_t f2 = f1 >= 0 ? recognised(f1 + 1, 1) : -1;
  if (f2 >= 0 && e[f2].character == ':' && f1 < 5) {
    e[f1].character = ' ';
    f1 = f2;
  }
  if (f1 >= 0 && e[f1].character == ':')
    for (int32_t i = 0; i < f1; ++i)
      if (e[i].character == '@' && e[i].right < 75) e[i].character = ' ';
  // 4. A second amount field ends the line.
  auto last_two = [&](int32_t* s, int32_t* u) {
    *u = recognised(t.count - 1, -1);
    *s = *u > 0 ? recognised(*u - 1, -1) : -1;
  };
  int32_t s = -1, u = -1;
  last_two(&s, &u);
  // e[s] closes an amount field if the ';' eleven places before opens it. With s at 30 the pair is
  // 19 and 30, and the line is cut to 31 entries.
  if (s >= 0 && s > 12 && e[s].character == ';' && e[s - 11].character == ';') t.count = s + 1;
  // 5. A lone mark far out at the right edge.
  last_two(&s, &u);
  if (s >= 0 && s > 9 && e[u].left - e[s].right > 249 &&
      ((e[u].left > width - 100 && e[u].score < 3) || e[u].left > width - 50))
    t.count = s + 1;
}

namespace {

// Restores a missing field symbol sym around the single one at index at,
// whose field holds `digits` digits.
void RestoreField(uint8_t sym, int32_t digits, int32_t at, int32_t* seen) {
  // digits is the index distance between the two symbols, so 10 means nine digits between them.
  // The right side is tried only if the left restored nothing.
  OcrCandidateTable& t = Table();
  OcrCharCandidate* e = t.entries;
  if (*seen == 1 && at >= digits) {
    int32_t k = at - 1;
    while (k > 0 && IsDigit(e[k].character)) --k;
    // With ':' at index 12 and digits at 3 to 11, k stops at 2 and a reject there becomes ':'. A
    // different character there is left alone.
    if (at - k == digits && e[k].character == '@') {
      e[k].character = sym;
      e[k].score = 2;
      *seen = 2;
    }
  }
  if (*seen == 1) {
    int32_t k = at + 1;
    while (k < t.count && IsDigit(e[k].character)) ++k;
    if (k - at == digits) {
      if (k == t.count) {
        if (t.count < kOcrMaxCandidates) {
          // The line ends where the symbol belongs, so a copy of the last candidate is added one
          // pitch further on.
          OcrCharCandidate c = e[t.count - 1];
          c.left += kOcrPitch;
          c.right += kOcrPitch;
          c.character = sym;
          c.score = 2;
          e[t.count++] = c;
        }
      } else if (e[k].character == '@') {
        e[k].character = sym;
        e[k].score = 2;
      }
    }
  }
}

}  // namespace

void RestoreOCRSymbols() {
  OcrCandidateTable& t = Table();
  int32_t colons = 0, semis = 0, first_colon = -1, first_semi = -1;
  for (int32_t i = 0; i < t.count; ++i) {
    if (t.entries[i].character == ':' && colons++ == 0) first_colon = i;
    if (t.entries[i].character == ';' && semis++ == 0) first_semi = i;
  }
  if (colons == 2 && (semis == 0 || semis == 2)) return;
  // The transit field is ':' and nine characters and ':', the amount field
  // ';' and ten digits and ';'.
  if (colons == 1) RestoreField(':', 10, first_colon, &colons);
  if (semis == 1) RestoreField(';', 11, first_semi, &semis);
}

// Both buffers need kOcrMaxCells + 1 bytes, as the terminator goes after the last cell. Candidates
// beyond that are cut off. A zero character becomes '@' in the table too.
void BuildOCRStrings(char* text, char* confidence) {
  OcrCandidateTable& t = Table();
  std::memset(text, 0, kOcrMaxCells);
  std::memset(confidence, 0, kOcrMaxCells);
  int32_t cells = 0;
  for (int32_t i = 0; i < t.count && cells < kOcrMaxCells; ++i) {
    OcrCharCandidate& c = t.entries[i];
    if (c.character == 0) c.character = '@';
    text[cells] = static_cast<char>(c.character);
    confidence[cells] = static_cast<char>('0' + std::clamp(c.score, 0, 9));
    ++cells;
    if (i + 1 < t.count) {
      // One '@' for every further pitch that lies before the next candidate.
      for (int32_t x = c.right; x + kOcrPitch < t.entries[i + 1].left && cells < kOcrMaxCells; x += kOcrPitch) {
        // A gap of two pitches and one pixel gives two of these, a gap of exactly one pitch none.
        text[cells] = '@';
        confidence[cells] = '0';
        ++cells;
      }
    }
  }
  text[cells] = '\0';
  confidence[cells] = '\0';
}

// BuildOCRStrings can alter the table, so the second swap puts the untouched copy back.
void LogOCRLine() {
  OcrCandidateTable copy = Table();
  std::swap(copy, Table());
  char text[kOcrMaxCells + 1], confidence[kOcrMaxCells + 1];
  BuildOCRStrings(text, confidence);
  std::swap(copy, Table());
  LogWrite(text);
  LogWrite(confidence);
}

// Needs ocr_lock held and a loaded work image, which it frees on both ways out. The buffers must
// hold 65 bytes; they are cleared first, so result 6 comes with empty strings.
int32_t RunOCRPipeline(char* text, char* confidence) {
  MicrState& s = GetMicrState();
  std::memset(text, 0, 65);
  std::memset(confidence, 0, 65);
  DespeckleOCRBand();
  SegmentOCRBand();
  ClassifyOCRStrokes();
  DropWeakOCRCandidates();
  if (s.ocr_candidates.count <= 4) {
    FreeOCRWorkImage();
    s.ocr_failures.fetch_add(1);
    return 6;
  }
  // Sorting follows each search, because the stray and trim steps compare neighbours by index and
  // rely on left-to-right order.
  FindMissedOCRChars(0);
  SortMergeOCRCandidates();
  DropStrayOCRCandidates();
  FindMissedOCRChars(1);
  SortMergeOCRCandidates();
  TrimOCRLine();
  RestoreOCRSymbols();
  BuildOCRStrings(text, confidence);
  FreeOCRWorkImage();
  return 0;
}

namespace {

// A negative count takes rows off the bottom if more than 100 remain: 400 with -250 becomes 150,
// with -300 it stays 400. A positive one caps the height. The default band is measured from the
// bottom, so it moves up too.
void LimitRows(int32_t rows) {
  OcrWorkImage& w = GetMicrState().ocr_image;
  if (rows < 0 && w.height + rows > 100) w.height += rows;
  else if (rows > 0 && rows < w.height) w.height = rows;
}

void TurnWorkImage() {
  OcrWorkImage& w = GetMicrState().ocr_image;
  uint8_t* p = w.pixels.get();
  std::size_t front = 0, back = static_cast<std::size_t>(w.bytes_per_row) * w.height;
  // back is unsigned, so decrementing it at zero would wrap to a huge index.
  if (back == 0) return;
  --back;
  while (front < back) p[back--] = OcrBitReverseTable[p[front++]];
}

enum class Step { kNone, kRows, kTurn };

// What every entry does: count the read, load, apply its own step, run.
template <typename Load>
int32_t Read(Load load, char* text, char* confidence, Step step, int32_t rows) {
  MicrState& s = GetMicrState();
  std::lock_guard<std::mutex> hold(s.ocr_lock);
  s.ocr_reads.fetch_add(1);
  int32_t result = (text == nullptr || confidence == nullptr) ? 2 : load();
  // A failed load leaves text and confidence as the caller passed them. It is counted here, and
  // too few candidates inside the pipeline, so no failure counts twice.
  if (result != 0) {
    FreeOCRWorkImage();
    s.ocr_failures.fetch_add(1);
    return result;
  }
  if (step == Step::kRows) LimitRows(rows);
  if (step == Step::kTurn) TurnWorkImage();
  return RunOCRPipeline(text, confidence);
}

}  // namespace
}  // namespace vexa

using vexa::Step;

// name may be a path or an "MD:" name for an image in memory.
int32_t ReadOCRMICRFile(const char* name, int32_t page, int32_t rotation, char* text, char* confidence) {
  return vexa::Read([&] { return vexa::LoadOCRWorkImageFile(name, page, rotation); }, text, confidence, Step::kNone, 0);
}

int32_t ReadOCRMICRFileRows(const char* name, int32_t page, int32_t rotation, char* text, char* confidence,
                            int32_t rows) {
  return vexa::Read([&] { return vexa::LoadOCRWorkImageFile(name, page, rotation); }, text, confidence, Step::kRows,
                    rows);
}

int32_t ReadOCRMICRImage(const ImageRecord* image, char* text, char* confidence) {
  return vexa::Read([&] { return vexa::LoadOCRWorkImage(image); }, text, confidence, Step::kNone, 0);
}

int32_t ReadOCRMICRImageRows(const ImageRecord* image, char* text, char* confidence, int32_t rows) {
  return vexa::Read([&] { return vexa::LoadOCRWorkImage(image); }, text, confidence, Step::kRows, rows);
}

int32_t ReadOCRMICRImageTurned(const ImageRecord* image, char* text, char* confidence) {
  return vexa::Read([&] { return vexa::LoadOCRWorkImage(image); }, text, confidence, Step::kTurn, 0);
}

int32_t SetOCRMICRBand(int32_t start, int32_t end) { return vexa::SetOCRMICRBandLimits(start, end); }
