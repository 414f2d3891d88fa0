/*
 * Walks both readings with one index each; the first matching rule picks the character kept and
 * the index moved, so branch order matters. A blank may move one index alone, which realigns texts
 * spaced differently.
 */
#include "device/qv6/qv6_micr_merge.h"

#include <cstring>

namespace vexa {
namespace {

// strchr also finds the set's terminator, so without the NUL test an exhausted text would count as
// a member.
bool In(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

}  // namespace

MicrMergeResult MergeMicrReadings(const char* kw, const char* krm, bool first_pass) {
  MicrMergeResult r{};
  if (!kw) kw = "";
  if (!krm) krm = "";
  const size_t nk = std::strlen(kw), nr = std::strlen(krm);
  auto K = [&](size_t i) { return i < nk ? kw[i] : '\0'; };
  auto R = [&](size_t j) { return j < nr ? krm[j] : '\0'; };
  size_t i = 0, j = 0;
  int32_t k = 0;
  while ((i < nk || j < nr) && k < kMergeMax) {
    const char a = K(i), b = R(j);
    if (a == b) {  // 1 (a NUL pair cannot occur: one text has characters left)
      r.text[k++] = a;
      ++i, ++j;
      if (first_pass && a == '@') ++r.corrections;
    } else if (a == '\0') {  // 2
      r.text[k++] = b;
      ++j;
    } else if (a == ' ' && i >= 2 && j >= 1 && K(i - 1) == R(j - 1) && K(i + 1) == R(j + 1) &&
               !In(K(i - 1), " @") && !In(K(i + 1), " @")) {  // 3: a blank between matching neighbours
      // KW "12 45" with KRM "12345" gives "12345" and one correction.
      r.text[k++] = b;
      ++i, ++j;
      ++r.corrections;
    } else if (a == ' ') {  // 4
      // The KRM index stays, so KW "12 345" against "12345" keeps its blank, then matches the 3.
      r.text[k++] = ' ';
      ++i;
    } else if (b == ' ') {  // 5
      ++j;
    } else if (a == '@') {  // 6
      r.text[k++] = b;
      ++i, ++j;
      ++r.corrections;
    } else if (b == '@') {  // 7
      r.text[k++] = a;
      ++i, ++j;
      if (first_pass) ++r.corrections;
    } else if (In(a, "25") && In(b, "25")) {  // 8
      r.text[k++] = a;
      ++i, ++j;
    } else if ((a == ':' && b == '4') || (a == '4' && b == ':')) {  // 9
      r.text[k++] = b;
      ++i, ++j;
      ++r.corrections;
    } else if (In(a, "0569") && In(b, "0569")) {  // 10
      // KW 5 against KRM 6 becomes 6; 5 against 2 was settled by rule 8.
      r.text[k++] = b;
      ++i, ++j;
      ++r.corrections;
    } else {  // 11
      r.text[k++] = a;
      ++i;
      if (j < nr) ++j;
      ++r.disagreements;
    }
  }
  // k is at most kMergeMax, the last index of text.
  r.text[k] = '\0';
  return r;
}

}  // namespace vexa
