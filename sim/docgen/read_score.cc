/*
 * Counts how a read differs from the truth by filling an edit-cost table and then walking one
 * cheapest path back from its end. Each step of the walk lands in one counter, and wrong or added
 * characters are also entered in the confusion map. Add sums such scores over many reads.
 */
#include "sim/docgen/read_score.h"

#include <algorithm>
#include <vector>

namespace vexa::docgen {

namespace {

std::string WithoutBlanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

}  // namespace

void ReadScore::Add(const ReadScore& o) {
  chars += o.chars;
  right += o.right;
  substitutions += o.substitutions;
  rejects += o.rejects;
  extraRejects += o.extraRejects;
  for (const auto& [k, v] : o.confusions) confusions[k] += v;
}

ReadScore ScoreRead(const std::string& read_in, const std::string& truth_in) {
  const std::string r = WithoutBlanks(read_in), t = WithoutBlanks(truth_in);
  const size_t n = t.size(), m = r.size();
  // cost[i][j]: least edit cost of truth[0, i) against read[0, j).
  std::vector<std::vector<int32_t>> cost(n + 1, std::vector<int32_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) cost[i][0] = static_cast<int32_t>(i);
  for (size_t j = 0; j <= m; ++j) cost[0][j] = static_cast<int32_t>(j);
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j)
      cost[i][j] = std::min({cost[i - 1][j - 1] + (t[i - 1] == r[j - 1] ? 0 : 1), cost[i - 1][j] + 1,
                             cost[i][j - 1] + 1});
  ReadScore s;
  s.chars = static_cast<int64_t>(n);
  size_t i = n, j = m;
  while (i > 0 || j > 0) {
    // The diagonal is tried first, so among equally cheap paths a pairing wins over a dropped or
    // added character.
    if (i > 0 && j > 0 && cost[i][j] == cost[i - 1][j - 1] + (t[i - 1] == r[j - 1] ? 0 : 1)) {
      const char tc = t[i - 1], rc = r[j - 1];
      if (tc == rc) {
        ++s.right;
      } else if (rc == '@') {
        ++s.rejects;
      } else {
        ++s.substitutions;
        ++s.confusions[{tc, rc}];
      }
      --i, --j;
    } else if (i > 0 && cost[i][j] == cost[i - 1][j] + 1) {
      ++s.rejects;  // a truth character read as nothing
      --i;
    } else {
      // j is above 0 here, since in column 0 the branch above holds. Truth "12" read as "127"
      // comes here first: the 7 counts as a substitution under {'-', '7'}.
      const char rc = r[j - 1];
      if (rc == '@') {
        ++s.extraRejects;
      } else {
        ++s.substitutions;
        ++s.confusions[{'-', rc}];
      }
      --j;
    }
  }
  return s;
}

}  // namespace vexa::docgen
