// Fuzz target: ScriptSetOptions on any settings text, no scanner open. The
// input up to its first NUL is the text.
//
// Checks: the result is 0, -102 or -106; afterwards every kept text is
// within its field (folder at most 255 characters ending in '/', patterns
// at most 255 and valid, the endorsement at most 79 and valid, the prefix at
// most 63), the numbers within their ranges (index at least 1, increment
// at least 0, form 0 or 1, double-feed mode 0 to 2, next special entry 1 to
// 11), at most 100 sort patterns; each output name builds or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/special_docs.h"
#include "script/script_state.h"
#include "services/pocket_sort.h"
#include "services/script_files.h"
#include "vexa/script.h"

namespace {

using namespace vexa;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckPattern(const std::string& p) {
  Check(p.size() <= kScriptNameMax && ScriptPatternValid(p.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int32_t r = ScriptSetOptions(text.c_str());
  Check(r == 0 || r == -102 || r == -106);
  const ScriptState& s = GetScriptState();
  Check(!s.folder.empty() && s.folder.size() <= kScriptNameMax && s.folder.back() == '/');
  for (const std::string* p : {&s.front_tiff, &s.rear_tiff, &s.front_jpeg, &s.rear_jpeg, &s.data_file})
    CheckPattern(*p);
  Check(s.endorsement.size() <= kScriptEndorsementMax && ScriptPatternValid(s.endorsement.c_str()));
  Check(s.prefix.size() <= kScriptPrefixMax);
  Check(s.index >= 1 && s.increment >= 0 && (s.xml == 0 || s.xml == 1));
  Check(s.double_feed_mode >= 0 && s.double_feed_mode <= 2);
  Check(s.next_special >= 1 && s.next_special <= 11);
  Check(internal::SortTable().script_count <= kScriptSortPatterns);
  for (const std::string* p : {&s.front_tiff, &s.rear_tiff, &s.front_jpeg, &s.rear_jpeg, &s.data_file}) {
    std::string name;
    const int32_t n = ScriptOutputName(s.folder.c_str(), s.prefix.c_str(), p->c_str(), s.index, &name);
    Check((n == 0 && name.size() <= kScriptNameMax) || n == -103);
  }
  internal::ResetScriptState();
  internal::ResetPocketSort();
  SetSpecialDocuments({});
  return 0;
}
