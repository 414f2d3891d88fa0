// The choice between the two magnetic passes of the pipeline's two-pass
// mode, and the test entry of the multi-source verification.
#include <cstring>
#include <mutex>

#include "core/params.h"
#include "micr/micr_state.h"
#include "micr/micr_verify.h"
#include "micr/micr_verify_cells.h"

namespace vexa {
namespace {

using namespace micrverify;

// The pass choice writes at most this many cells (its callers give 80
// bytes or more).
constexpr int kPassCells = 79;

struct PassCounts {
  int valid = 0, rejects = 0;
  bool amount = false;
};

// ';' followed by exactly eight or exactly ten digits and another ';'.
bool HasAmount(const Cells& l) {
  for (int i = 0; i < l.n; ++i) {
    if (l(i) != ';') continue;
    int d = 0;
    while (IsDigitCell(l(i + 1 + d))) ++d;
    if ((d == 8 || d == 10) && l(i + 1 + d) == ';') return true;
  }
  return false;
}

PassCounts Count(const Cells& l) {
  PassCounts c;
  for (int i = 0; i < l.n; ++i) {
    if (l(i) == '@') ++c.rejects;
    else if (l(i) != ' ') ++c.valid;
  }
  c.amount = HasAmount(l);
  return c;
}

int FirstSemicolon(const Cells& l) {
  for (int i = 0; i < l.n; ++i)
    if (l(i) == ';') return i;
  return -1;
}

struct PassWriter {
  char* buf;
  int o = 0;
  void Put(int c) {
    if (c > 0 && o < kPassCells) buf[o++] = static_cast<char>(c);
  }
  void PutFrom(const Cells& l, int from) {
    for (int i = from; i < l.n; ++i) Put(l(i));
  }
};

}  // namespace
}  // namespace vexa

int32_t SelectMICRPass(const char* first, const char* second, char* result) {
  using namespace vexa;
  using namespace vexa::micrverify;
  if (!first || !second || !result) return 0;
  const bool trace = TraceOn();
  if (trace) {
    Trace("%s", first);
    Trace("%s", second);
  }
  std::memset(result, 0, 80);
  const Cells a(first, 256), b(second, 256);
  const PassCounts ca = Count(a), cb = Count(b);
  if (trace)
    Trace("iValid1 %d, iError1 %d, Amount1 %d, iValid2 %d, iError2 %d, Amount2 %d", ca.valid, ca.rejects,
          ca.amount ? 1 : 0, cb.valid, cb.rejects, cb.amount ? 1 : 0);
  PassWriter out{result};
  if (ca.rejects == 0 && ca.valid >= cb.valid && (ca.amount || !cb.amount)) {
    if (trace) Trace("Defaulting to First Pass MICR");
    out.PutFrom(a, 0);
    return 0;
  }
  if (cb.rejects >= 4) {
    out.PutFrom(a, 0);
    return 0;
  }
  if ((cb.rejects == 0 && cb.valid >= ca.valid && (cb.amount || !ca.amount)) ||
      (cb.rejects < 3 && cb.valid >= ca.valid + 10 && (cb.amount || !ca.amount))) {
    if (trace) Trace("Defaulting to Second Pass MICR");
    out.PutFrom(b, 0);
    return 1;
  }
  // Merge at the first line's positions.
  const int semi_a = FirstSemicolon(a), semi_b = FirstSemicolon(b);
  int i = 0, j = 0;
  auto agrees_after = [&]() { return a(i + 1) == b(j + 1) && (i + 2 >= a.n || a(i + 2) == b(j + 2)); };
  bool differed = false;
  while (i < a.n) {
    const int x = a(i), y = b(j);
    if (b.Inside(j) && x == y) {
      out.Put(x);
      ++i;
      ++j;
    } else if (x == ' ') {
      out.Put(' ');
      ++i;
    } else if (b.Inside(j) && y == ' ') {
      ++j;
    } else if (x == '@' && b.Inside(j) && agrees_after()) {
      out.Put(y);
      ++i;
      ++j;
    } else if (y == '@' && agrees_after()) {
      out.Put(x);
      ++i;
      ++j;
    } else {
      differed = true;
      break;
    }
  }
  // The first line used up while the second still has cells counts as a
  // difference there too.
  if (!differed) {
    while (b(j) == ' ') ++j;
    differed = j < b.n;
  }
  if (differed) {
    const bool amount_from_second = cb.amount && !ca.amount && semi_b >= 0 && j >= semi_b;
    if (amount_from_second && semi_a >= 0) {
      // Up to the first line's own ';', then the second's amount part.
      if (semi_a < out.o) out.o = semi_a;
      else
        for (; i < semi_a; ++i) out.Put(a(i));
      out.PutFrom(b, semi_b);
    } else if (amount_from_second) {
      // No ';' in the first line: its rest is kept and the amount part
      // follows after a blank.
      out.PutFrom(a, i);
      out.Put(' ');
      out.PutFrom(b, semi_b);
    } else {
      out.PutFrom(a, i);
    }
  }
  result[out.o] = '\0';
  if (trace) Trace("%s", result);
  return 2;
}

int32_t TestMICRMultiSource(const char* ocr, const char* ocr_conf, const char* kw1, const char* kw1_conf,
                            const char* kw2, const char* kw2_conf, const char* krm) {
  using namespace vexa;
  using namespace vexa::micrverify;
  vexa::funcQV810SetParam(117, 2);
  auto text = [](const char* s) { return s ? s : ""; };
  MicrState& st = GetMicrState();
  char work[128];
  {
    std::lock_guard<std::mutex> hold(st.sources_lock);
    MicrSourceSet& set = st.sources;
    // Each text at most 99 cells, its digits no longer than the text; the
    // KRM text at most 255.
    CopyCells(set.szKW1, text(kw1), 99);
    CopyCells(set.szKW1Conf, text(kw1_conf), std::strlen(set.szKW1));
    CopyCells(set.szKW2, text(kw2), 99);
    CopyCells(set.szKW2Conf, text(kw2_conf), std::strlen(set.szKW2));
    CopyCells(set.szKRM, text(krm), 255);
    CopyCells(work, set.szKW1, 99);
  }
  char opt[256], digits[256], result[256];
  CopyCells(opt, text(ocr), 255);
  CopyCells(digits, text(ocr_conf), 255);
  return VerifyMICRMultiSource(work, opt, digits, result, 5);
}
