// VerifyMICRWithOCR: the one entry of the code-line verification, its
// dispatch by model, the generic aligned merge of the magnetic line with the
// optical read, and the card scanner's variant of it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "micr/micr_state.h"
#include "micr/micr_verify.h"
#include "micr/micr_verify_cells.h"

namespace vexa {
namespace micrverify {

bool TraceOn() { return (funcQV810GetParam(117) & 2) != 0; }

void Trace(const char* format, ...) {
  char line[640];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  MicrVerifyLog(line);
}

void TraceCounters(const char* suffix) {
  const MicrVerifyCounters c = GetMicrVerifyCountersSnapshot();
  Trace("%5d %5d %5d %5d %5d %5d%s", c.iOcrReads, c.iOcrFailures, c.iSubstitutions, c.iFills, c.iMagErrors,
        static_cast<int32_t>(Flags()), suffix);
}

void SetFlags(uint32_t bits) { GetMicrState().verify_flags.fetch_or(bits); }
void ClearFlags(uint32_t bits) { GetMicrState().verify_flags.fetch_and(~bits); }
uint32_t Flags() { return GetMicrState().verify_flags.load(); }
void RaiseFills() { GetMicrState().fills.fetch_add(1); }
void RaiseSubstitutions() { GetMicrState().substitutions.fetch_add(1); }
void RaiseMagErrors() { GetMicrState().mag_errors.fetch_add(1); }
void RaiseCorrected() { GetMicrState().corrected.fetch_add(1); }

}  // namespace micrverify

namespace {

using micrverify::Cells;
using micrverify::ResultWriter;
using namespace micrverify;

constexpr uint32_t kChangeBits = kMicrFlagMagError | kMicrFlagTransitAdded | kMicrFlagRejectFilled |
                                 kMicrFlagSubstitution;
constexpr uint32_t kEventBits = kChangeBits | kMicrFlagConflict;

// Model codes of the dispatch (parameter 167).
bool MultiSourceModel(int32_t model) {
  return model == 15 || (model >= 618 && model <= 645) || model == 840 || model == 3600 || model == 910;
}
constexpr int32_t kModelLT165M = 166;

int CountRejects(const Cells& l) {
  int n = 0;
  for (int i = 0; i < l.n; ++i) n += l.s[i] == '@';
  return n;
}

// Removes trailing blank cells of the optical text and its digits, in the
// caller's buffers. With weak_tail, a last cell whose digit is below '3'
// and that a blank stands before goes too (the card scanner's rule).
int TrimOpticalTail(char* text, char* digits, bool weak_tail) {
  int n = static_cast<int>(std::strlen(text));
  const int dn = static_cast<int>(std::strlen(digits));
  for (;;) {
    if (n == 0) break;
    const bool blank = text[n - 1] == ' ';
    const bool weak = weak_tail && n >= 2 && text[n - 2] == ' ' && (n - 1 >= dn || digits[n - 1] < '3');
    if (!blank && !weak) break;
    --n;
    text[n] = '\0';
    if (n < dn) digits[n] = '\0';
  }
  return n;
}

// The aligned position of the optical text under the magnetic line: for
// shifts -3 to +3, the number of the 8 cells from p that equal the optical
// cells from q + shift. A later shift wins only with a higher count, except
// that shift 0 also wins a tie.
struct Shift {
  int shift = 0;
  int count = -1;
};
Shift BestShift(const Cells& mag, int p, const Cells& opt, int q) {
  Shift best;
  for (int s = -3; s <= 3; ++s) {
    int count = 0;
    for (int l = 0; l < 8; ++l) {
      const int qi = q + s + l, pi = p + l;
      if (opt.Inside(qi) && mag.Inside(pi) && opt(qi) == mag(pi)) ++count;
    }
    if (count > best.count || (s == 0 && count == best.count)) best = {s, count};
  }
  return best;
}

// The identical test: both lines walked from their start (the magnetic one
// past a leading 'E'), blanks on either side skipped.
bool Identical(const Cells& mag, const Cells& opt, bool skip_e) {
  int i = skip_e && mag(0) == 'E' ? 1 : 0, j = 0;
  for (;;) {
    if (mag(i) == ' ') {
      ++i;
    } else if (opt(j) == ' ') {
      ++j;
    } else if (mag(i) == 0 && opt(j) == 0) {
      return true;
    } else if (mag(i) == opt(j)) {
      ++i;
      ++j;
    } else {
      return false;
    }
  }
}

void Report(const char* mag, const char* opt, const char* digits, const char* result) {
  const int32_t status = MicrVerifyStatusFromFlags(Flags());
  if (LogLevel() >= 1) {
    LogPrintf("MICR Verify Status %d", status);
    if (status < 3) {
      LogPrintf("%s", opt);
      LogPrintf("%s", digits);
      LogPrintf("%s", mag);
    }
    LogPrintf("MICR Results [%s]", result);
  }
  if (TraceOn()) {
    Trace("%s", result);
    TraceCounters((Flags() & (kEventBits)) ? " -- MICR VerEvent" : "");
  }
}

// Copies the magnetic line to the result unchanged (cut at 255 cells).
void CopyMagnetic(const Cells& mag, char* result) {
  ResultWriter out(result);
  out.PutText(mag.s, mag.n);
  out.End();
}

// The merge shared by the generic path and the card scanner's variant.
int32_t Merge(const char* mag_text, char* opt_text, char* digit_text, char* result, int32_t max, bool sheet) {
  const int32_t low_confidence = funcQV810GetParam(157);  // "MICR Low Confidence"
  const int32_t hongkong = funcQV810GetParam(142);        // "MICR HongKong Rules"
  GetMicrState().verify_flags.store(0);
  // Every buffer is checked before the trace reads it.
  if (!mag_text || !opt_text || !digit_text || !result) return 1;
  const bool trace = TraceOn();
  if (trace) {
    Trace("Combine MagMICR => %s", mag_text);
    Trace("OCR             => %s", opt_text);
    Trace("OCR Conf        => %s", digit_text);
  }
  if (!sheet && std::strlen(opt_text) != std::strlen(digit_text)) return 1;

  const Cells mag(mag_text, 4096);
  int rejects = CountRejects(mag);
  const int64_t wanted = max < 0 ? -static_cast<int64_t>(max) : max;
  const int limit = sheet ? 3 : static_cast<int>(wanted > 5 ? 5 : wanted);
  if (rejects > limit) {
    SetFlags(kMicrFlagMagError);
    RaiseMagErrors();
    CopyMagnetic(mag, result);
    if (trace) TraceCounters(" -- Too Many Mag Errors - MICR VerEvent");
    return 0;
  }
  if (rejects == 0 && Identical(mag, Cells(opt_text, 4096), !sheet)) SetFlags(kMicrFlagIdentical);

  TrimOpticalTail(opt_text, digit_text, sheet);
  const Cells opt(opt_text, 4096);
  const Cells conf(digit_text, 4096);

  ResultWriter out(result);
  int p = 0, q = 0;
  if (!sheet && mag(0) == 'E') {
    out.Put('E');
    p = 1;
  }
  // A stray reject before the first character.
  if (mag(p) == '@' && mag(p + 1) == ' ' && (mag(p + 2) == ' ' || mag(p + 2) == ':')) {
    p += 2;
    SetFlags(kMicrFlagRejectFilled);
    RaiseFills();
    --rejects;
  }
  while (mag(p) == ' ') ++p;
  if (sheet) {
    while (opt.Inside(q) && (opt(q) == ' ' || (conf(q) < '3' && opt(q + 1) == ' '))) ++q;
  } else {
    while (opt(q) == ' ') ++q;
  }
  // A transit symbol that only one of the two lines has.
  if (opt(q) == ':' && opt(q + 1) == mag(p) && opt(q + 2) == mag(p + 1) && opt(q + 3) == mag(p + 2)) {
    out.Put(':');
    ++q;
    SetFlags(kMicrFlagTransitAdded);
    RaiseFills();
    if (sheet && trace) Trace("$$Fixing Leading :");
  } else if (mag(p) == ':' && opt(q) == mag(p + 1) && opt(q + 1) == mag(p + 2) && opt(q + 2) == mag(p + 3)) {
    out.Put(':');
    ++p;
  }
  const Shift start = BestShift(mag, p, opt, q);
  if (start.count < 5) {
    CopyMagnetic(mag, result);
    if (CountRejects(mag) > 0) {
      SetFlags(kMicrFlagMagError);
      RaiseMagErrors();
    }
    if (trace) TraceCounters(" -- ReSync Failed - NO OCR MICR");
    return 0;
  }
  if (q + start.shift >= 0) q += start.shift;

  int lock = 0;  // the card scanner's lock count: at most one substitution
  while (p < mag.n) {
    const int M = mag(p), O = opt(q), C = conf(q);
    const bool next_two = mag(p + 1) == opt(q + 1) && mag(p + 2) == opt(q + 2);
    const bool right = mag(p + 1) == opt(q + 1) || mag(p + 1) == '@' || (mag(p + 1) == ' ' && mag(p + 2) == opt(q + 1));
    const bool wider = right || (opt(q + 1) == ' ' && mag(p + 1) == opt(q + 2));
    const bool extra = O == mag(p + 1) && opt(q + 1) == mag(p + 2) && opt(q + 2) == mag(p + 3);
    const bool o_char = O != ' ' && O != '@' && O != 0;
    const bool m_char = M != ' ' && M != '@';
    if (opt.Inside(q) && M == O) {
      if (sheet && M == '@') ++lock;
      out.Put(O);
      ++p;
      ++q;
    } else if (!opt.Inside(q)) {
      const int after = mag.n - p - 1;
      if (sheet) {
        out.Put(M);
        ++p;
        continue;
      }
      if (after > 3) SetFlags(kMicrFlagOpticalShort);
      bool all_rest = true;
      for (int i = p; i < mag.n; ++i) all_rest = all_rest && (mag(i) == '@' || mag(i) == ' ');
      if (p == mag.n - 1 && M == '@' && rejects == 1) {
        SetFlags(kMicrFlagRejectFilled);
        RaiseFills();
        rejects = 0;
        ++p;
      } else if (hongkong != 0 && all_rest) {
        // The whole trailing run goes; the count drops by one however many
        // rejects it held.
        SetFlags(kMicrFlagRejectFilled);
        RaiseFills();
        --rejects;
        p = mag.n;
      } else {
        out.Put(M);
        ++p;
      }
    } else if (O == ' ' && M != ' ') {
      ++q;
    } else if (M == ' ') {
      if (sheet) {
        if (C >= '3' && next_two && lock == 0) {
          if (trace) Trace("$$Possible Dropout : (%c)", O);
          out.Put(O);
          ++p;
          ++q;
        } else {
          out.Put(' ');
          ++lock;
          ++p;
          if (next_two) ++q;
        }
      } else if (p > 0 && q > 0 && opt(q - 1) != ' ' && opt(q - 1) != '@' && opt(q + 1) != ' ' &&
                 opt(q + 1) != '@' && opt(q - 1) == mag(p - 1) && opt(q + 1) == mag(p + 1) &&
                 opt(q + 2) == mag(p + 2) && C >= '3') {
        out.Put(O);
        ++p;
        ++q;
        SetFlags(kMicrFlagRejectFilled);
        RaiseFills();
      } else {
        out.Put(' ');
        ++p;
      }
    } else if (sheet) {
      if (M == '@' && o_char && C > '1') {
        if (trace) Trace("$$Fixing MICR %c OCR %c at %d", M, O, p);
        out.Put(O);
        ++p;
        ++q;
        SetFlags(kMicrFlagRejectFilled);
        RaiseFills();
        --rejects;
      } else if (M == '@' || (o_char && C > '2')) {
        const bool pair = (M == '5' && O == '2') || (M == '2' && O == '5') || (M == ':' && O == '4') ||
                          (M == '4' && O == ':');
        if (lock == 0 && C > '2' && pair) {
          if (trace) Trace("$$Common Sub OCR Mag %c OCR %c at %d", M, O, p);
          out.Put(O);
          ++p;
          ++q;
          ++lock;
          SetFlags(kMicrFlagSubstitution);
          RaiseSubstitutions();
        } else if (next_two && (p == 0 || O != mag(p - 1))) {
          if (C > '1') SetFlags(kMicrFlagConflict);
          out.Put('@');
          ++p;
          ++q;
        } else if (extra) {
          out.Put(M);
          ++p;
        } else {
          const Shift s = BestShift(mag, p, opt, q);
          if (q + s.shift >= 0) q += s.shift;
          out.Put(M);
          ++p;
          ++q;
        }
      } else {
        if (trace) Trace("$$Low Qual OCR Mag %c OCR %c at %d", M, O, p);
        const bool skip = O == mag(p + 1) && opt(q + 1) == mag(p + 2);
        out.Put(M);
        ++p;
        if (!skip) ++q;
      }
    } else if (M == '@') {
      // O is a character here.
      if ((C >= '2' && right) || (hongkong == 1 && C >= '2') || (hongkong == 1 && C == '1' && right)) {
        out.Put(O);
        ++p;
        ++q;
        SetFlags(kMicrFlagRejectFilled);
        RaiseFills();
        --rejects;
      } else {
        out.Put('@');
        SetFlags(kMicrFlagMagError);
        if (opt(q + 1) == mag(p + 1)) ++q;
        ++p;
      }
    } else if (O == '@') {
      out.Put(M);
      ++p;
      ++q;
    } else if (m_char && C < '3') {
      const bool extra_cell = extra;
      const bool wide_extra = hongkong == 1 && opt(q + 1) == mag(p + 1) && opt(q + 2) == mag(p + 2);
      out.Put(M);
      if (!extra_cell || wide_extra) ++q;
      ++p;
    } else {
      bool sub = false;
      if (M == '2' && O == '5') sub = wider;
      else if (M == '5' && O == '2') sub = wider;
      else if ((M == ':' && O == '4') || (M == '4' && O == ':') || (M == '0' && O == '6') || (M == '0' && O == '9') ||
               (M == '6' && O == '5'))
        sub = next_two;
      if (!sub && hongkong == 1 && q > 0 && next_two) sub = true;
      if (!sub && hongkong == 1 && q > 0 && mag(p - 1) == opt(q - 1) &&
          (mag(p + 1) == opt(q + 1) || mag(p + 2) == opt(q + 2)))
        sub = true;
      if (sub) {
        out.Put(O);
        ++p;
        ++q;
        SetFlags(kMicrFlagSubstitution);
        RaiseSubstitutions();
      } else if (next_two && (p == 0 || O != mag(p - 1))) {
        SetFlags(kMicrFlagConflict);
        if (low_confidence != 0) {
          out.Put('@');
          ++p;
          ++q;
        } else {
          out.Put(M);
          ++p;
        }
      } else if (extra) {
        out.Put(M);
        ++p;
      } else {
        const Shift s = BestShift(mag, p, opt, q);
        if (q + s.shift >= 0) q += s.shift;
        out.Put(M);
        ++p;
        ++q;
      }
    }
  }
  // The optical read's last character, when the magnetic line lost it.
  if (!sheet && q > 7 && p > 7 && opt(q - 1) == mag(p - 1) && opt(q - 2) == mag(p - 2) &&
      opt(q - 3) == mag(p - 3) && opt(q) != ' ' && opt(q) != '@' && q == opt.n - 1 && conf(q) >= '3') {
    out.Put(opt(q));
    SetFlags(kMicrFlagRejectFilled);
    RaiseFills();
  }
  out.End();
  if (rejects > 0) {
    SetFlags(kMicrFlagMagError);
    RaiseMagErrors();
  } else if (Flags() & kChangeBits) {
    RaiseCorrected();
  }
  Report(mag_text, opt_text, digit_text, result);
  return 0;
}

bool HasMagneticSources() {
  MicrState& ms = GetMicrState();
  std::lock_guard<std::mutex> g(ms.sources_lock);
  return ms.sources.szKW1[0] != '\0' || ms.sources.szKW2[0] != '\0' || ms.sources.szKRM[0] != '\0';
}

}  // namespace

int32_t VerifyMICRSheet(const char* mag, char* ocr, char* conf, char* result, int32_t max) {
  return Merge(mag, ocr, conf, result, max, true);
}

int32_t VerifyMICRGeneric(const char* mag, char* ocr, char* conf, char* result, int32_t max) {
  return Merge(mag, ocr, conf, result, max, false);
}

}  // namespace vexa

int32_t VerifyMICRWithOCR(char* mag, char* ocr, char* conf, char* result, int32_t max) {
  const int32_t model = vexa::funcQV810GetParam(167);
  if (model == vexa::kModelLT165M) return vexa::VerifyMICRSheet(mag, ocr, conf, result, max);
  // The multi-source merge works on the decoded readings alone; when the
  // back end recorded none for this document (the scanner read the line
  // itself), the magnetic line given is the only one and is merged as such.
  if (max >= 0 && vexa::MultiSourceModel(model) && vexa::HasMagneticSources())
    return vexa::VerifyMICRMultiSource(mag, ocr, conf, result, max);
  return vexa::VerifyMICRGeneric(mag, ocr, conf, result, max);
}

int32_t GetMICRVerifyStatus(void) { return vexa::MicrVerifyStatusFromFlags(vexa::GetMicrState().verify_flags.load()); }
