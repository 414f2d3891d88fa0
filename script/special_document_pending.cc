// Stand-in for SetSpecialDocument until the pipeline's own is there: entry
// i (from 1) of a table of n entries gets the patterns and the four values;
// the rest of the entry is 0.
#include "script/special_document_pending.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/special_docs.h"
#include "vexa/status.h"

using namespace vexa;

VEXA_API int32_t SetSpecialDocument(int32_t n, int32_t i, const char* routing, const char* account,
                                    int32_t threshold, int32_t min, int32_t contrast, int32_t options) {
  if (n < 1 || n > kMaxSpecialDocuments || i < 1 || i > n || routing == nullptr || account == nullptr)
    return VEXA_ERR_BAD_PARAMETER;
  std::vector<SpecialDocumentEntry> table = SpecialDocumentsSnapshot();
  table.resize(static_cast<size_t>(std::max<int32_t>(n, static_cast<int32_t>(table.size()))), SpecialDocumentEntry{});
  SpecialDocumentEntry& e = table[static_cast<size_t>(i - 1)];
  e = SpecialDocumentEntry{};
  std::strncpy(e.Routing, routing, sizeof e.Routing - 1);
  std::strncpy(e.Account, account, sizeof e.Account - 1);
  e.Threshold = threshold;
  e.Min = min;
  e.Contrast = contrast;
  e.Options = options;
  SetSpecialDocuments(std::move(table));
  return 0;
}
