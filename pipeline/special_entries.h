// Special-document entries defined by the calling program (OVXSSDE and
// SetSpecialDocument in vexa/pipeline.h): the checks an entry's fields go
// through before it is stored in the process-wide table.
#pragma once

#include <cstdint>

#include "core/special_docs.h"

namespace vexa {

// The largest table the calling program may define.
inline constexpr int32_t kMaxDefinedSpecialDocuments = 200;

// The fields of one entry as a caller gives them.
struct SpecialEntryFields {
  const char* routing = nullptr;
  const char* account = nullptr;
  int32_t threshold = 0, minimum = 0, contrast = 0, options = 0;
  int32_t second_threshold = 0, second_contrast = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Fills *entry from the fields with the corrections of OVXSSDE: 0, or -102
// when a field had to be replaced (the corrected entry is still filled).
int32_t CheckSpecialEntry(const SpecialEntryFields& fields, SpecialDocumentEntry* entry);

// A new table entry: every field 0, the Account empty and the Routing ten
// '=' (which no code line is expected to hold).
SpecialDocumentEntry EmptySpecialEntry();

}  // namespace vexa
