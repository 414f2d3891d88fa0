// The multi-source code-line verification: the own decoder's two methods
// vote per cell, the first source the optical read confirms as a whole is
// taken, and otherwise the line is merged cell by cell under the optical
// read along the KRM text or along the vote.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/params.h"
#include "micr/micr_decode.h"
#include "micr/micr_state.h"
#include "micr/micr_verify.h"
#include "micr/micr_verify_cells.h"

namespace vexa {
namespace {

using namespace micrverify;

// Phase4 counts a line as corrected when one of these bits is set and no '@' is left in the
// result. The conflict bit is left out because it changes no character by itself.
constexpr uint32_t kChangeBits = kMicrFlagMagError | kMicrFlagTransitAdded | kMicrFlagRejectFilled |
                                 kMicrFlagSubstitution;
// Finish picks the event suffix for the trace when one of these bits is set. An added transit
// symbol alone does not count here.
constexpr uint32_t kEventBits = kMicrFlagMagError | kMicrFlagRejectFilled | kMicrFlagSubstitution | kMicrFlagConflict;

// Cells of the vote (the own decoder's method-1 text holds at most 99).
constexpr int kVoteCells = 99;

int CountOf(const char* s, int n, char c) {
  int k = 0;
  for (int i = 0; i < n; ++i) k += s[i] == c;
  return k;
}
int NonBlank(const Cells& l) { return l.n - CountOf(l.s, l.n, ' '); }
bool Among0569(int c) { return c == '0' || c == '5' || c == '6' || c == '9'; }

// Where the exits part: how the same test walks.
enum class SameForm { kPlain, kPhase3, kPhase3a, kLowConfidence };

// One multi-source verification. The sources are read (and the KRM text's
// lost-sync marks written) under the set's lock, held for the whole merge.
class MultiSource {
 public:
  // The work buffer receives the vote, so it needs room for kVoteCells characters and the
  // terminator, 100 bytes. Run expects the caller to hold the set's lock for as long as this
  // object is used.
  MultiSource(char* work, const char* ocr, const char* conf, char* result, int32_t max, MicrSourceSet& set)
      : set_(set),
        vbuf_(work),
        O(ocr, 256),
        C(conf, 256),
        K1(set.szKW1, sizeof set.szKW1),
        D1(set.szKW1Conf, sizeof set.szKW1Conf),
        K2(set.szKW2, sizeof set.szKW2),
        D2(set.szKW2Conf, sizeof set.szKW2Conf),
        H(set.szKRM, sizeof set.szKRM),
        out_(result),
        max_(max) {
    low_confidence_ = funcQV810GetParam(157);  // "MICR Low Confidence"
    skip_dropout_ = funcQV810GetParam(187);    // "Skip MICR Drop Out Test"
    trace_ = TraceOn();
  }

  void Run();

 private:
  // Cells of the vote, the methods and the KRM text.
  int V(int j) const { return j >= 0 && j < vn_ ? static_cast<unsigned char>(vbuf_[j]) : 0; }
  // Gives the KRM character that Run paired with vote cell j. kNoCell stands for an index outside
  // the vote or a cell without a partner, so callers test for it before they treat the value as a
  // character.
  int HM(int j) const {
    if (j < 0 || j >= vn_ || map_[j] < 0) return kNoCell;
    return H(map_[j]);
  }
  // Confidence cells are digit characters, compared as such: '3' and up is confident here, while
  // Usable already accepts '2'.
  bool Confident(int q) const { return C(q) > '2'; }
  bool Usable(int q) const { return O.Inside(q) && O(q) != '@' && C(q) > '1'; }

  bool Same(const Cells& b, SameForm form) const;
  int Rejects(const char* s) const { return CountOf(s, static_cast<int>(std::strlen(s)), '@'); }
  bool DroppedShape(const Cells& l) const;
  bool DroppedShapeVote() const;

  // Confirmations on a line L at x against O at q.
  template <class L>
  bool Right(const L& l, int x, int q) const {
    // The right neighbour confirms when it equals the optical one, when the line holds a reject
    // there, or when one blank in the line separates the two. Line "1@ 3" at the '@' is confirmed
    // by optical "123" at the '2', since the blank is stepped over.
    return l(x + 1) == O(q + 1) || l(x + 1) == '@' || (l(x + 1) == ' ' && l(x + 2) == O(q + 1));
  }
  template <class L>
  bool Wider(const L& l, int x, int q) const {
    return Right(l, x, q) || (O(q + 1) == ' ' && l(x + 1) == O(q + 2));
  }
  template <class L>
  bool WideLeft(const L& l, int x, int q) const {
    // Unlike Right, a reject in the line does not pass for agreement here; only one blank on
    // either side is bridged. The stricter fills ask for this and WideRight together.
    return O(q - 1) == l(x - 1) || (O(q - 1) == ' ' && O(q - 2) == l(x - 1)) || (l(x - 1) == ' ' && O(q - 1) == l(x - 2));
  }
  template <class L>
  bool WideRight(const L& l, int x, int q) const {
    return O(q + 1) == l(x + 1) || (O(q + 1) == ' ' && O(q + 2) == l(x + 1)) || (l(x + 1) == ' ' && O(q + 1) == l(x + 2));
  }
  template <class L>
  bool NextTwo(const L& l, int x, int q) const {
    return O(q + 1) == l(x + 1) && O(q + 2) == l(x + 2);
  }
  template <class L>
  int AlignSkipping(const L& l, int x, int q, int* count) const;
  template <class L>
  int ShortResync(const L& l, int x, int q) const;
  template <class L>
  bool DroppedCharacter(const L& l, int x, int q) const {
    // Recognises an optical character that falls into a blank of the line. With line "1 34" at the
    // '3' and optical "1234" at the '2', the next two optical cells are the line's '3' and '4' and
    // the line's previous cell is blank. The second form takes one match on the right and one
    // beyond the blank on the left. The three optical cells involved must all be confident.
    return (O(q + 1) == l(x) && O(q + 2) == l(x + 1) && x > 0 && l(x - 1) == ' ' && C(q) > '2' && C(q + 1) > '2' &&
            C(q + 2) > '2') ||
           (O(q + 1) == l(x) && x > 1 && q > 0 && O(q - 1) == l(x - 2) && l(x - 1) == ' ' && C(q) > '2' &&
            C(q + 1) > '2' && C(q - 1) > '2');
  }

  // Tells ErrorRule how the optical read stood at the cell: no alignment found, vote still ahead
  // of the optical read, usable but different, or a reject, weak or past the end.
  enum class Column { kUnmatched, kBehind, kUsable, kOther };
  const char* ErrorRule(int j, int q, Column col) const;

  void Substitute(int& j, int& q, const char* what);
  void DropOutTest(int margin, bool append, const char* review);
  void AddedLastSemicolon(int& q);
  void Finish(const char* logged_source, const char* suffix_event, const char* suffix_low, const char* suffix_none);
  void Exit(const char* suffix, bool with_line);

  void KrmPath();
  void Phase4();

  MicrSourceSet& set_;
  char* vbuf_;
  int vn_ = 0;
  const Cells O, C, K1, D1, K2, D2;
  // KrmPath writes lost-sync marks into the set's KRM field itself, so a later reader of the set
  // sees them.
  Cells H;
  ResultWriter out_;
  int32_t max_;
  int32_t low_confidence_ = 0, skip_dropout_ = 0;
  bool trace_ = false;
  // lead_ means the KRM text has one character ahead of the vote; colon_ that a ':' belongs in
  // front. no_krm_ switches off cell-by-cell use of the KRM text. last_match_ gates the conflict
  // and lost-sync handling, and drop_fill_ tightens the final drop-out test.
  bool lead_ = false, colon_ = false, no_krm_ = false, last_match_ = false, drop_fill_ = false;
  int map_[kVoteCells + 1];
};

// Walks both lines with separate indices; a step advances at least one of them, so the loop ends.
// Blanks on either side are free, and optical cells behind the end of the line are forgiven unless
// they are confident. Leftover characters of the line other than blanks fail the test.
bool MultiSource::Same(const Cells& b, SameForm form) const {
  int i = 0, j = 0;
  for (;;) {
    const int o = O(i), c = b(j);
    if (o == 0 && c == 0) return true;
    // In the phase 3 forms two rejects do not match each other, so a vote that still holds an '@'
    // cannot pass them.
    if (o != 0 && o == c && !((form == SameForm::kPhase3 || form == SameForm::kPhase3a) && o == '@')) {
      ++i;
      ++j;
    } else if (form == SameForm::kLowConfidence && o == '@' && c == ' ') {
      // The optical reject goes, not the result's blank.
      ++i;
    } else if (o == ' ') {
      ++i;
    } else if (c == ' ') {
      ++j;
    } else if (c == 0 && o != 0 && !Confident(i)) {
      ++i;
    } else if ((form == SameForm::kPhase3 || form == SameForm::kPhase3a) && lead_ && o == ':' && j == 0) {
      // The vote lacks the leading ':' that the KRM text has, so the optical ':' is skipped, but
      // only while the walk is still at the vote's first cell.
      ++i;
    } else if (form == SameForm::kPhase3a && o == '@') {
      ++i;
    } else if (form == SameForm::kLowConfidence && o != 0 && C(i) < '2') {
      // A weak optical cell is dropped. If the cells after it agree, it was a misread of the
      // line's cell and both move on; otherwise it is taken as an extra optical cell and the line
      // stays.
      if (O(i + 1) == b(j + 1)) ++j;
      ++i;
    } else {
      return false;
    }
  }
}

// Digits, a digit or '=', digits and ':' at the tenth cell: a transit field
// whose leading ':' was dropped.
bool MultiSource::DroppedShape(const Cells& l) const {
  for (int i = 0; i < 9; ++i)
    if (!(IsDigitCell(l(i)) || (i == 4 && l(i) == '='))) return false;
  return l(9) == ':';
}
bool MultiSource::DroppedShapeVote() const {
  Cells v(vbuf_, kVoteCells + 1);
  return DroppedShape(v);
}

template <class L>
int MultiSource::AlignSkipping(const L& l, int x, int q, int* count) const {
  // Scores shifts -3 to 3 by the equal pairs among eight cells, with blanks skipped on both sides.
  // Starting best at -1 lets the first shift register even with no match. On a tie shift 0 wins
  // over an earlier one; otherwise the earlier shift stays. Callers require a count of at least 5.
  int best_s = 0, best = -1;
  for (int s = -3; s <= 3; ++s) {
    int qi = q + s, xi = x, n = 0;
    for (int k = 0; k < 8; ++k) {
      while (O(qi) == ' ') ++qi;
      while (l(xi) == ' ') ++xi;
      if (O.Inside(qi) && l(xi) != 0 && O(qi) == l(xi)) ++n;
      ++qi;
      ++xi;
    }
    if (n > best || (s == 0 && n == best)) {
      best = n;
      best_s = s;
    }
  }
  *count = best;
  return best_s;
}

template <class L>
int MultiSource::ShortResync(const L& l, int x, int q) const {
  // Compares eight cells without skipping blanks and reaches further forward (5) than back (2).
  // With no match anywhere, shift 0 takes the tie and q stays. The return value is an optical
  // index, not a shift, and a result below 0 falls back to q.
  int best_s = 0, best = -1;
  for (int s = -2; s <= 5; ++s) {
    int n = 0;
    for (int k = 0; k < 8; ++k)
      if (O.Inside(q + s + k) && l(x + k) != 0 && O(q + s + k) == l(x + k)) ++n;
    if (n > best || (s == 0 && n == best)) {
      best = n;
      best_s = s;
    }
  }
  return q + best_s >= 0 ? q + best_s : q;
}

const char* MultiSource::ErrorRule(int j, int q, Column col) const {
  const int hm = HM(j);
  const int k1 = K1(j), k2 = K2(j), d1 = D1(j), d2 = D2(j);
  // Except for a usable optical cell, a rule needs either no KRM comparison or both methods
  // differing from the KRM character. One method agreeing with the KRM text is enough to leave the
  // cell alone.
  if (col != Column::kUsable && !(no_krm_ || (k1 != hm && k2 != hm))) return nullptr;
  const bool questionable = d1 < '7' && d2 < '7';
  if (no_krm_ && questionable) {
    switch (col) {
      case Column::kUnmatched: return "NO OCR/KRM and Questionable KW -- Error";
      case Column::kUsable: return "NO KRM and Questionable KW -- Error2";
      default: return "NO KRM and Questionable KW -- Error";
    }
  }
  // Without the KRM comparison, weak methods are the only ground for an error, so a cell with a
  // digit of '7' or more from either method passes.
  if (no_krm_) return nullptr;
  if (questionable && hm == '@') {
    switch (col) {
      case Column::kUnmatched: return "NO OCR -- KRM @ and Questionable KW -- Error";
      case Column::kUsable: return "KRM @ and Questionable KW -- Error2";
      default: return "KRM @ and Questionable KW -- Error";
    }
  }
  if (hm == '@') return nullptr;
  // After a match, and with the next KRM and optical cells equal, the disagreement is confined to
  // this one cell. A usable optical cell must then be confident and both methods weak; in the
  // other columns it is enough that not both methods rejected the cell.
  if (col != Column::kUnmatched && last_match_ && HM(j + 1) == O(q + 1)) {
    const bool holds = col == Column::kUsable ? (questionable && C(q) > '2') : !(k1 == '@' && k2 == '@');
    if (holds) return "Conflict KRM/OCR and KW LC -- Error3";
  }
  // At least one method must be sure ('7' or more) and both must differ from the KRM character.
  // Both methods reading '1' at '9' against a KRM '7' gives an error; a 2 against a 5 does not, as
  // that pair is confused too easily to prove anything.
  const bool method_differs = (d1 > '6' && k1 != hm) || (d2 > '6' && k2 != hm);
  if (method_differs && !(Among25(V(j)) && Among25(hm)) && k1 != hm && k2 != hm) {
    switch (col) {
      case Column::kUnmatched: return "NO OCR -- Conflict KRM and KW -- Error";
      case Column::kUsable: return "Conflict KRM and KW -- Error2";
      default: return "Conflict KRM and KW -- Error";
    }
  }
  return nullptr;
}

// Moves the caller's two indices itself, so callers must not advance them again. A null text means
// the caller has already written its own trace line.
void MultiSource::Substitute(int& j, int& q, const char* what) {
  out_.Put(O(q));
  ++j;
  ++q;
  SetFlags(kMicrFlagSubstitution);
  RaiseSubstitutions();
  if (trace_ && what) Trace("%s", what);
}

// Compares the confident optical characters with the result's non-blank cells. For 18 against 16
// with margin 2 the test fires: normally an '@' is appended and counted as a magnetic error. With
// the skip setting on, the line stays as it is and only the conflict bit and a trace are left.
void MultiSource::DropOutTest(int margin, bool append, const char* review) {
  int optical = 0;
  for (int i = 0; i < O.n; ++i) optical += O(i) != ' ' && Confident(i);
  int cells = 0;
  for (int i = 0; i < out_.o; ++i) cells += out_.buf[i] != ' ';
  if (optical < cells + margin) return;
  if (skip_dropout_ == 0) {
    if (!append) return;
    out_.Put('@');
    out_.End();
    SetFlags(kMicrFlagMagError);
    RaiseMagErrors();
  } else {
    SetFlags(kMicrFlagConflict);
    if (trace_) Trace("%s", review);
  }
}

void MultiSource::AddedLastSemicolon(int& q) {
  // More than 11 written cells are required because Last(11) is read below. The result must end in
  // eight digits with a ';' 9 or 11 cells from its end, and its last two cells must equal the
  // optical ones before q, so a stray ';' is not appended.
  if (!(O(q) == ';' && C(q) > '2' && out_.o > 11 && q > 11)) return;
  if (O(q - 1) != out_.Last(1) || O(q - 2) != out_.Last(2)) return;
  for (int i = 1; i <= 8; ++i)
    if (!IsDigitCell(out_.Last(i))) return;
  if (out_.Last(9) != ';' && out_.Last(11) != ';') return;
  out_.Put(';');
  out_.End();
  ++q;
  SetFlags(kMicrFlagRejectFilled);
  RaiseFills();
  if (trace_) Trace("Added Last Semi-colon");
}

// The log and trace at the end of the two merges.
void MultiSource::Finish(const char* logged_source, const char* suffix_event, const char* suffix_low,
                         const char* suffix_none) {
  out_.End();
  // The status is derived from the flag word, so all flags have to be set or cleared before this
  // call.
  const int32_t status = MicrVerifyStatusFromFlags(Flags());
  if (LogLevel() > 1) {
    LogPrintf("MICR Verify Status %d", status);
    if (status < 3) {
      LogPrintf("%s", O.s);
      LogPrintf("%s", C.s);
      LogPrintf("%s", logged_source);
    }
    LogPrintf("MICR Results [%s]", out_.buf);
  }
  if (trace_) {
    Trace("%s", out_.buf);
    const Cells r(out_.buf, 256);
    // The comparison with the optical read runs only when no event bit is set, because an event
    // decides the suffix by itself.
    const char* suffix = (Flags() & kEventBits) ? suffix_event : Same(r, SameForm::kLowConfidence) ? suffix_low
                                                                                                    : suffix_none;
    TraceCounters(suffix);
  }
}

// Sets no flags. Callers that want a bit in the traced word set it before this call, the others
// after it.
void MultiSource::Exit(const char* suffix, bool with_line) {
  out_.End();
  if (trace_) {
    if (with_line) Trace("%s", out_.buf);
    TraceCounters(suffix);
  }
}

// Tries the cheapest agreement first: vote against optical read, KRM text against optical read,
// then a second vote aided by the KRM text. Only when these fail, and the rejects stay within the
// limit, does it merge cell by cell. Clearing the flag word first keeps bits of an earlier line
// out of this one.
void MultiSource::Run() {
  GetMicrState().verify_flags.store(0);
  if (trace_) {
    Trace("OCR => %s", O.s);
    Trace("OCRC=> %s", C.s);
    Trace("KW1 => %s", K1.s);
    Trace("Conf=> %s", D1.s);
    Trace("KW2 => %s", K2.s);
    Trace("Conf=> %s", D2.s);
    Trace("KRM => %s", H.s);
  }
  // The vote.
  vn_ = K1.n < kVoteCells ? K1.n : kVoteCells;
  for (int i = 0; i < vn_; ++i) {
    const int d1 = D1(i), d2 = D2(i);
    int v = '@';
    // Method 1 needs a strictly higher digit and at least '6'; a tie goes to method 2. An '8' at
    // '7' against a '3' at '7' votes '3', while digits '5' and '4' leave '@'.
    if (d1 > d2 && d1 >= '6') v = K1(i);
    else if (d2 >= '6' && K2(i) != 0) v = K2(i);
    vbuf_[i] = static_cast<char>(v);
  }
  vbuf_[vn_] = '\0';
  const Cells vote(vbuf_, kVoteCells + 1);
  if (CountOf(vbuf_, vn_, '@') == 0 && Same(vote, SameForm::kPlain)) {
    out_.PutText(vbuf_, vn_);
    // The trace shows the flag word as it stood before the identical bit.
    Exit(" -- Phase 1 Same", true);
    SetFlags(kMicrFlagIdentical);
    return;
  }
  const int h_rejects = CountOf(H.s, H.n, '@');
  const int n1 = NonBlank(K1), nh = NonBlank(H);
  // The KRM text may have at most one non-blank cell fewer than method 1; a shorter one is not
  // accepted even if it fits the optical read.
  if (h_rejects == 0 && nh >= n1 - 1 && Same(H, SameForm::kPlain)) {
    out_.PutText(H.s, H.n);
    Exit(" -- Phase 2 KRM/OCR Match", false);
    SetFlags(kMicrFlagIdentical);
    return;
  }
  // One extra KRM character counts as a leading one only if the vote's first four cells equal KRM
  // cells 1 to 4; otherwise the extra cell could sit anywhere in the line.
  if (nh == n1 + 1 && H(0) != '@' && V(0) == H(1) && V(1) == H(2) && V(2) == H(3) && V(3) == H(4)) {
    lead_ = true;
    if (trace_) Trace("Adding KRM Leading Character");
    if (H(0) == ':') colon_ = true;
  }
  // Every vote cell mapped to its KRM cell (-1: none).
  for (int& m : map_) m = -1;
  // Unequal characters are paired as a substitution, while a blank on one side only is stepped
  // over. Vote "1 23" and KRM "123" map 1 to 0, leave the blank at -1, and map the rest to 1 and
  // 2. The pairing starts at KRM cell 1 when a leading character was found.
  for (int j = 0, k = lead_ ? 1 : 0; j < vn_ && k < H.n;) {
    if (V(j) == H(k)) {
      map_[j++] = k++;
    } else if (V(j) == ' ') {
      ++j;
    } else if (H(k) == ' ') {
      ++k;
    } else {
      map_[j++] = k++;
    }
  }
  // Equal non-blank counts are required because the pairing does not recover from a lost
  // character: each later cell would face the wrong partner.
  if (h_rejects < 3 && nh == n1 + (lead_ ? 1 : 0)) {
    for (int i = 0; i < vn_; ++i) {
      const int d1 = D1(i), d2 = D2(i), hm = HM(i);
      int v;
      if (d1 > d2 && d1 >= '6') v = K1(i);
      else if (d2 < '6') v = (hm != kNoCell && hm != '@' && hm != 0) ? hm : '@';
      else v = K2(i) != 0 ? K2(i) : '@';
      if (hm != kNoCell && hm != '@' && hm != 0 && hm != v) {
        // The KRM character overrides the vote if one of the methods read it too, or if both
        // methods are below '7'. Against a surer vote it wins only within the pairs 4 and ':' or
        // 0, 5, 6 and 9; for 2 against 5 the magnetic reading stays.
        if (hm == K1(i) || hm == K2(i) || (d1 < '7' && d2 < '7')) {
          v = hm;
        } else if (Among25(v) && Among25(hm)) {
          if (trace_) Trace("Assume KW Correct");
        } else if ((Among4Colon(v) && Among4Colon(hm)) ||
                   (Among0569(v) && Among0569(hm))) {
          v = hm;
          if (trace_) Trace("Assume KRM Correct");
        } else if (trace_) {
          Trace("Not Normal KRM/KW SUB -- Review %c (%c) %c (%c) %c", K1(i), d1, K2(i), d2, hm);
        }
      }
      vbuf_[i] = static_cast<char>(v);
    }
    const bool same3 = Same(vote, SameForm::kPhase3);
    if (same3 || Same(vote, SameForm::kPhase3a)) {
      if (lead_) out_.Put(':');
      out_.PutText(vbuf_, vn_);
      Exit(same3 ? " -- Phase 3 Same" : " -- Phase 3a Same", false);
      // Only the strict form earns the identical bit; phase 3a had to skip an optical reject, so
      // its line is accepted without it.
      if (same3) SetFlags(kMicrFlagIdentical);
      return;
    }
  } else {
    no_krm_ = true;
  }
  const int limit = max_ == 0 ? 3 : max_;
  // Exactly limit rejects still go on to the merge. With a max of 0 the limit is 3, so a fourth
  // reject stops here and the vote is returned with its rejects.
  if (CountOf(vbuf_, vn_, '@') > limit) {
    SetFlags(kMicrFlagMagError);
    RaiseMagErrors();
    out_.PutText(vbuf_, vn_);
    if (LogLevel() > 1) LogWrite("Too Many Magnetic Errors - Quiting Verify");
    Exit(" -- Too Many Mag Errors - MICR VerEvent (0)", false);
    return;
  }
  // A KRM text without rejects and with more characters than method 1 suggests that the methods
  // lost cells, so that text becomes the base of the merge instead of the vote.
  if (no_krm_ && h_rejects == 0 && nh > n1) {
    if (trace_) Trace("Attempting KRM/LC OCR Compare");
    KrmPath();
  } else {
    if (no_krm_ && trace_) Trace("Skipping KRM MICR");
    Phase4();
  }
}

void MultiSource::KrmPath() {
  const bool vote_clean = CountOf(vbuf_, vn_, '@') == 0;
  int q = 0, k = 0;
  while (O(q) == ' ') ++q;
  bool colon_written = false;
  // A ':' at index 10 with digits between, index 5 being left unchecked, shows that the first cell
  // should be the matching ':'. For "4021000021:" the ':' is written and k starts at 1, so the '4'
  // is not copied.
  if (H.n > 10 && H(0) != ':' && H(10) == ':' && IsDigitCell(H(1)) && IsDigitCell(H(2)) && IsDigitCell(H(3)) &&
      IsDigitCell(H(4)) && IsDigitCell(H(6)) && IsDigitCell(H(7)) && IsDigitCell(H(8)) && IsDigitCell(H(9)) &&
      (H(0) == '4' || H(0) == '@')) {
    out_.Put(':');
    colon_written = true;
    k = 1;
    if (O(q) == ':') ++q;
    SetFlags(kMicrFlagRejectFilled);
    RaiseFills();
    if (trace_) Trace("Adding First Colon - Misread");
  }
  if (DroppedShape(H)) {
    if (trace_) Trace("Adding First Colon - Dropped");
    if (O(q) == ':') ++q;
    if (!(Flags() & kMicrFlagRejectFilled)) {
      SetFlags(kMicrFlagRejectFilled);
      RaiseFills();
    }
    out_.Put(':');
    colon_written = true;
  }
  // The loop below may move k over blanks; the fallback copies from this saved position so that no
  // KRM cell behind the repair is lost.
  const int repaired_k = k;
  for (;;) {
    if (H(k) == ' ') ++k;
    else if (O(q) == ' ' || (O(q) == '@' && O(q + 1) == ' ')) ++q;
    else break;
  }
  int count = 0;
  const int shift = AlignSkipping(H, k, q, &count);
  if (count < 5) {
    // No alignment: the KRM text behind what the repairs wrote.
    out_.o = colon_written && H(0) != ':' ? 1 : 0;
    out_.PutText(H.s + repaired_k, H.n - repaired_k);
    out_.End();
    if (std::strchr(out_.buf, '@')) {
      SetFlags(kMicrFlagMagError);
      RaiseMagErrors();
    }
    DropOutTest(1, vote_clean, "REVIEW -- Possible Magnetic MICR Drop Out");
    Exit(" -- UNMATCHED OCR KRM Default", true);
    return;
  }
  if (q + shift >= 0) q += shift;
  while (k < H.n) {
    const int o = O(q), h = H(k), c = C(q);
    if (O.Inside(q) && o == h) {
      out_.Put(o);
      ++k;
      ++q;
      last_match_ = true;
    } else if (h == ' ') {
      out_.Put(' ');
      ++k;
    } else if (O.Inside(q) && o == ' ') {
      ++q;
    } else if (Usable(q)) {
      if (h == '@') {
        if ((c >= '2' && (O(q - 1) == H(k - 1) || q == 0 || k == 0) && Right(H, k, q)) ||
            (c >= '3' && q >= 2 && k >= 2 && WideLeft(H, k, q) && WideRight(H, k, q))) {
          out_.Put(o);
          ++q;
          SetFlags(kMicrFlagRejectFilled);
          RaiseFills();
        } else {
          out_.Put('@');
          SetFlags(kMicrFlagMagError);
          if (O(q + 1) == H(k + 1)) ++q;
        }
        ++k;
        last_match_ = false;
      } else if (Among25(h) && Among25(o) && c > '1' && Wider(H, k, q)) {
        Substitute(k, q, "Flipped 2 or 5");
      } else if (Among4Colon(h) && Among4Colon(o) && c > '2' && Wider(H, k, q)) {
        Substitute(k, q, "Flipped 4 or :");
      } else if (NextTwo(H, k, q)) {
        // Only this cell differs, as the next two agree. Right after a match a confident optical
        // cell makes it a lost sync: KRM "1234" against optical "1834" gives "1@34". Otherwise the
        // KRM character is kept. Where q is not advanced, the next round compares the same optical
        // cell with the next KRM cell.
        if (c > '2' && last_match_) {
          set_.szKRM[k] = '@';
          if (trace_) Trace("OCR/KRM Lost Sync -  Error");
          out_.Put('@');
          if (low_confidence_ != 0) ++q;
        } else {
          out_.Put(h);
        }
        ++k;
        last_match_ = false;
      } else if (o == H(k + 1) && O(q + 1) == H(k + 2) && O(q + 2) == H(k + 3)) {
        out_.Put(h);
        ++k;
        last_match_ = false;
      } else if (DroppedCharacter(H, k, q)) {
        // The blank just written is taken back so that the optical character replaces it. If the
        // optical read has a blank there too, the gap is real and stays. k does not move, since
        // its cell still has to be matched.
        if (O(q - 1) != ' ' && out_.o > 0) --out_.o;
        out_.Put(o);
        ++q;
        drop_fill_ = true;
        SetFlags(kMicrFlagRejectFilled);
        RaiseFills();
        if (trace_) Trace("Dropout Filled");
        last_match_ = false;
      } else {
        q = ShortResync(H, k, q);
        out_.Put(H(k));
        ++k;
        ++q;
        last_match_ = false;
      }
    } else {
      out_.Put(h);
      ++k;
      ++q;
      last_match_ = false;
    }
  }
  out_.End();
  AddedLastSemicolon(q);
  // A reject left in the result (kept, or written where the KRM text lost
  // sync) is a magnetic error left, as at the end of the vote's merge.
  if (std::strchr(out_.buf, '@')) {
    SetFlags(kMicrFlagMagError);
    RaiseMagErrors();
  }
  DropOutTest(2, vote_clean, "REVIEW -- Possible Magnetic MICR Drop Out");
  Finish(H.s, " -- MICR VerEvent KRM/OCR Only", " -- MICR OCR Low Confidence Ignored KRM/OCR", " -- KRM/OCR");
}

void MultiSource::Phase4() {
  int q = 0, j = 0;
  while (O(q) == ' ') ++q;
  const Cells vote(vbuf_, kVoteCells + 1);
  if (vn_ > 10 && V(0) != ':' && V(10) == ':' && IsDigitCell(V(1)) && IsDigitCell(V(2)) && IsDigitCell(V(3)) &&
      IsDigitCell(V(4)) && IsDigitCell(V(6)) && IsDigitCell(V(7)) && IsDigitCell(V(8)) && IsDigitCell(V(9)) &&
      (V(0) == '4' || (D1(0) < '8' && D2(0) < '8'))) {
    out_.Put(':');
    // The repair goes into the vote as well, so the second pass finds the ':' in place and does
    // not add another.
    vbuf_[0] = ':';
    ++j;
    if (O(q) == ':') ++q;
    SetFlags(kMicrFlagRejectFilled);
    RaiseFills();
    if (trace_) Trace("Adding First Colon - Misread");
  }
  if ((lead_ && H(0) == ':') || DroppedShapeVote()) {
    if (trace_) Trace("Adding First Colon - Dropped");
    if (O(q) == ':') ++q;
    // The fill is counted once per line, even when the misread repair above has already raised it.
    if (!(Flags() & kMicrFlagRejectFilled)) {
      SetFlags(kMicrFlagRejectFilled);
      RaiseFills();
    }
    out_.Put(':');
    colon_ = true;
  }
  // First pass: the optical read decides cell by cell.
  bool stopped = false;
  while (j < vn_) {
    const int o = O(q);
    if (o == '@' || C(q) < '2') {
      stopped = true;
      break;
    }
    // A method counts here from digit '5', one lower than in the vote. A cell read alike by both
    // at '5' is an '@' in the vote, yet a matching optical cell settles it here; at '3' the line
    // goes to the second pass.
    if (K1(j) == o && D1(j) > '4') {
      out_.Put(o);
      ++j;
      ++q;
    } else if (K2(j) == o && D2(j) > '4') {
      out_.Put(o);
      ++j;
      ++q;
    } else if (!no_krm_ && HM(j) == o) {
      out_.Put(o);
      ++j;
      ++q;
    } else if (o == ' ') {
      ++q;
    } else if (K1(j) == ' ' && K2(j) == ' ') {
      out_.Put(' ');
      ++j;
    } else {
      if (trace_) {
        char tail[8];
        if (HM(j) == kNoCell) std::snprintf(tail, sizeof tail, " -1");
        else std::snprintf(tail, sizeof tail, " %c", HM(j));
        Trace("Phase4 UnResolved OCR %c (%c)  Mag %c (%c) %c (%c)%s", o, C(q), K1(j), D1(j), K2(j), D2(j), tail);
      }
      stopped = true;
      break;
    }
  }
  if (!stopped) {
    bool rest_weak = true;
    // Confident optical characters behind the vote's end may be ones the magnetic read dropped, so
    // the line is then merged again, with the drop-out test at its end.
    for (int i = q; i < O.n; ++i) rest_weak = rest_weak && (O(i) == ' ' || C(i) < '3');
    if (rest_weak) {
      SetFlags(kMicrFlagRejectFilled);
      RaiseFills();
      Exit(" -- Phase 4 - OCR Fixed Conflict", false);
      return;
    }
  }
  // Second pass.
  out_.o = 0;
  out_.End();
  j = 0;
  q = 0;
  while (O(q) == ' ') ++q;
  bool colon_written = false;
  // Each of these cases was flagged and counted as a fill before the first pass; here the ':' is
  // only written again, because the result was restarted.
  if ((colon_ && V(0) != ':') || (lead_ && H(0) == ':' && V(0) != ':') || DroppedShapeVote()) {
    out_.Put(':');
    colon_written = true;
    if (O(q) == ':') ++q;
  }
  auto weak = [](int c, int d) { return c == '@' || c == ' ' || d < '7'; };
  while (j < vn_ && weak(K1(j), D1(j)) && weak(K2(j), D2(j))) ++j;
  // Weak cells at the start are passed over only if the first firm cell is a ':' within the first
  // six. Without that anchor they may be real characters, and the merge starts at cell 0.
  if (!(j <= 5 && K1(j) == ':')) j = 0;
  while (K1(j) == ' ') ++j;
  for (;;) {
    if (K1(j) == ' ') ++j;
    else if (O(q) == ' ' || (O(q) == '@' && O(q + 1) == ' ')) ++q;
    else break;
  }
  int count = 0;
  const int shift = AlignSkipping(vote, j, q, &count);
  if (count < 5) {
    // The result cell of vote cell v is v + front (the added ':').
    const int front = colon_written && V(0) != ':' ? 1 : 0;
    out_.o = front;
    out_.PutText(vbuf_, vn_);
    out_.End();
    if (std::strchr(out_.buf, '@')) {
      SetFlags(kMicrFlagMagError);
      RaiseMagErrors();
    } else {
      DropOutTest(1, true, "REVIEW -- Possible Magnetic MICR Drop Out/Unable to match OCR");
      for (int v = 1; v < vn_; ++v) {
        const char* rule = ErrorRule(v, q, Column::kUnmatched);
        if (!rule) continue;
        // With an added ':' the vote's cell 2 is the result's cell 3, so "021000021:" with a
        // questionable '1' becomes ":02@000021:".
        if (v + front < out_.o) {
          out_.buf[v + front] = '@';
        } else {
          out_.Put('@');
          out_.End();
        }
        SetFlags(kMicrFlagMagError);
        RaiseMagErrors();
        if (trace_) Trace("%s", rule);
        break;
      }
    }
    Exit(" -- UNMATCHED OCR", false);
    return;
  }
  // A negative shift leaves q where it is: the vote cells ahead of the
  // optical read use it up one by one below.
  if (shift > 0) q += shift;
  // With vote "921000021:" and the optical read at the '2' of "21000021:", the best shift is -1.
  // The '9' is written without an optical partner, and the next round pairs 2 with 2.
  int behind = shift < 0 ? -shift : 0;
  last_match_ = false;
  // Must run before the cell is written, because the writers take the '@' from the vote. Clearing
  // last_match_ for a usable cell keeps the conflict branch from reporting the marked cell a
  // second time.
  auto mark = [&](int at, Column col) {
    const char* rule = ErrorRule(at, q, col);
    if (!rule) return;
    vbuf_[at] = '@';
    if (trace_) Trace("%s", rule);
    if (col == Column::kUsable) last_match_ = false;
  };
  while (j < vn_) {
    const int o = O(q), c = C(q);
    if (behind > 0) {
      --behind;
      mark(j, Column::kBehind);
      out_.Put(V(j));
      ++j;
      last_match_ = false;
    } else if (O.Inside(q) && o == V(j)) {
      out_.Put(o);
      ++j;
      ++q;
      last_match_ = true;
    } else if (O.Inside(q) && !no_krm_ && HM(j) == o && c >= '2') {
      out_.Put(o);
      ++j;
      ++q;
      last_match_ = true;
    } else if (O.Inside(q) && (o == K1(j) || o == K2(j)) && c > '1') {
      out_.Put(o);
      ++j;
      ++q;
      last_match_ = true;
    } else if (V(j) == ' ') {
      out_.Put(' ');
      ++j;
    } else if (O.Inside(q) && o == ' ') {
      ++q;
    } else if (Usable(q)) {
      const int v = V(j);
      if (v == '@') {
        // A digit of '2' is enough when the left neighbour agrees and the right one confirms. The
        // other two ways ask for '3': either the last written cell and the next two agree, or both
        // sides agree with blanks bridged.
        if ((c >= '2' && (O(q - 1) == V(j - 1) || q == 0 || j == 0) && Right(vote, j, q)) ||
            (c >= '3' && q > 0 && out_.o > 0 && O(q - 1) == out_.Last(1) && NextTwo(vote, j, q)) ||
            (c >= '3' && q >= 2 && j >= 2 && WideLeft(vote, j, q) && WideRight(vote, j, q))) {
          out_.Put(o);
          ++j;
          ++q;
          SetFlags(kMicrFlagRejectFilled);
          RaiseFills();
        } else {
          out_.Put('@');
          SetFlags(kMicrFlagMagError);
          ++j;
          // j already points at the next cell. If method 1 has the next optical character there,
          // the current optical cell belonged to the reject and is used up; otherwise q stays to
          // be compared with that next cell.
          if (O(q + 1) == K1(j)) ++q;
        }
      } else if (Among25(v) && Among25(o) && c > '1' && Wider(vote, j, q)) {
        Substitute(j, q, "Flipped 2 or 5");
      } else if (Among25(v) && Among25(o) && Among25(V(j + 1)) && Among25(O(q + 1)) && c > '2' && C(q + 1) > '2' &&
                 V(j + 2) == O(q + 2)) {
        Substitute(j, q, "Flipped 2 or 5");
      } else if (Among4Colon(v) && Among4Colon(o) && c > '2' && Wider(vote, j, q)) {
        Substitute(j, q, "Flipped 4 or :");
      } else if (c >= '3' && C(q - 1) >= '3' && C(q + 1) >= '3' && q > 0 && j > 0 && D1(j) <= '6' &&
                 D2(j) <= '6' && (no_krm_ || HM(j) == '@') && WideLeft(vote, j, q) && WideRight(vote, j, q)) {
        if (trace_) Trace("Override Magnetic %c with OCR %c", v, o);
        Substitute(j, q, nullptr);
      } else if (o == ';' && c >= '3' && q == O.n - 1 && j == vn_ - 1 && q >= 11 && O(q - 1) == V(j - 1) &&
                 O(q - 2) == V(j - 2) && O(q - 3) == V(j - 3) && O(q - 4) == V(j - 4) && D1(j) <= '7' &&
                 D2(j) <= '7') {
        if (trace_) Trace("Override Last Magnetic %c with OCR %c", v, o);
        out_.Put(o);
        ++j;
        ++q;
        SetFlags(kMicrFlagRejectFilled);
        RaiseFills();
      } else {
        mark(j, Column::kUsable);
        if (o == V(j + 1) && O(q + 1) == V(j + 2) && O(q + 2) == V(j + 3)) {
          out_.Put(V(j));
          ++j;
        } else if (NextTwo(vote, j, q) && (j == 0 || o != V(j - 1))) {
          if (c > '2' && last_match_) {
            SetFlags(kMicrFlagConflict);
            // A cell counts as sure when the vote, both methods and the KRM text agree and both
            // digits are '9'. With the low-confidence setting on, any other cell in conflict
            // becomes an '@'; with it off, only the conflict bit records the disagreement.
            const bool sure = V(j) == K1(j) && V(j) == K2(j) && V(j) == HM(j) && D1(j) == '9' && D2(j) == '9';
            if (low_confidence_ != 0 && !sure) vbuf_[j] = '@';
          }
          out_.Put(V(j));
          ++j;
          ++q;
        } else if (DroppedCharacter(vote, j, q)) {
          if (O(q - 1) != ' ' && out_.o > 0) --out_.o;
          out_.Put(o);
          ++q;
          drop_fill_ = true;
          SetFlags(kMicrFlagRejectFilled);
          RaiseFills();
          if (trace_) Trace("Dropout Filled");
        } else {
          const Cells k1 = K1;
          // Resynchronises on method 1's own text, since rejects in the vote would not match
          // optical characters.
          q = ShortResync(k1, j, q);
          out_.Put(V(j));
          ++j;
          ++q;
        }
      }
    } else {
      mark(j, Column::kOther);
      out_.Put(V(j));
      ++j;
      ++q;
      last_match_ = false;
    }
  }
  out_.End();
  AddedLastSemicolon(q);
  if (std::strchr(out_.buf, '@')) {
    SetFlags(kMicrFlagMagError);
    RaiseMagErrors();
  } else {
    if (Flags() & kChangeBits) RaiseCorrected();
    // Once a dropped character was filled, a single surplus optical character is enough to suspect
    // another; otherwise two are needed.
    DropOutTest(drop_fill_ ? 1 : 2, true, "Review -- Possible Magnetic MICR Drop Out");
  }
  // Runs after the drop-out test, which may have just appended an '@', and before Finish derives
  // the status. A reject in the line replaces the conflict as the reported outcome.
  if (std::strchr(out_.buf, '@')) ClearFlags(kMicrFlagConflict);
  Finish(K1.s, " -- MICR VerEvent", " -- MICR OCR Low Confidence Ignored", "");
}

}  // namespace

// Returns 1 for a null buffer, with the flags cleared and the result untouched, and 0 otherwise,
// whatever the verification found; the outcome is in the flags. The result buffer must hold 256
// bytes.
int32_t VerifyMICRMultiSource(char* work, const char* ocr, const char* conf, char* result, int32_t max) {
  if (!work || !ocr || !conf || !result) {
    GetMicrState().verify_flags.store(0);
    return 1;
  }
  MicrState& st = GetMicrState();
  {
    std::lock_guard<std::mutex> hold(st.sources_lock);
    // Every field ends inside its size, whoever filled it.
    MicrSourceSet& set = st.sources;
    set.szKRM[sizeof set.szKRM - 1] = '\0';
    set.szKW1[sizeof set.szKW1 - 1] = '\0';
    set.szKW1Conf[sizeof set.szKW1Conf - 1] = '\0';
    set.szKW2[sizeof set.szKW2 - 1] = '\0';
    set.szKW2Conf[sizeof set.szKW2Conf - 1] = '\0';
    MultiSource merge(work, ocr, conf, result, max, set);
    merge.Run();
  }
  // Formatting reads the waveform decoder's results under its own lock.
  FormatFinalMICR(result, 256);
  return 0;
}

}  // namespace vexa
