#include "pipeline/review/review.h"

#include <cstring>

#include "core/log.h"
#include "core/special_docs.h"

namespace vexa {
namespace {

// Whether the pattern occurs in the line: a running match count that a
// mismatch sets back to 0 (the mismatching cell is not tried again as the
// pattern's first character).
bool PatternFound(const char* pattern, size_t pattern_len, const char* line) {
  size_t k = 0;
  for (const char* p = line; *p && k < pattern_len; ++p) {
    const char want = pattern[k];
    const bool digit = *p >= '0' && *p <= '9';
    if (*p == want || (want == '?' && digit)) ++k;
    else k = 0;
  }
  return k >= pattern_len;
}

}  // namespace

int32_t OVXScanExpectFind(const char* code_line) {
  if (!code_line) return -1;
  const std::vector<SpecialDocumentEntry> table = SpecialDocumentsSnapshot();
  if (LogLevel() >= 1 && !table.empty()) LogPrintf("OVXScanExpectFind [%s]", code_line);
  for (size_t i = 0; i < table.size(); ++i) {
    const SpecialDocumentEntry& e = table[i];
    // An entry without a Routing (a wiped settings file leaves such
    // entries) matches no document; an empty Account is found at once.
    if (!e.Routing[0]) continue;
    if (!PatternFound(e.Routing, strnlen(e.Routing, sizeof e.Routing), code_line)) continue;
    if (!PatternFound(e.Account, strnlen(e.Account, sizeof e.Account), code_line)) continue;
    if (LogLevel() >= 1) LogPrintf("Index %d [%s]", static_cast<int>(i), code_line);
    return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace vexa
