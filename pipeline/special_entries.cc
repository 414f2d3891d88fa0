/*
 * Lets the calling program define special-document entries one at a time in the process-wide
 * table. OVXSSDE checks the table size and the entry number, takes a copy of the table or builds a
 * new one, has CheckSpecialEntry correct the fields, and puts the whole table back. A pipeline
 * lock spans these steps so that two definitions cannot overwrite each other. SetSpecialDocument
 * takes the same path with no second zone.
 */
#include "pipeline/special_entries.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/log.h"
#include "pipeline/pipeline_state.h"
#include "vexa/pipeline.h"

namespace vexa {
namespace {

// A pattern of 1 to 15 characters (min_length 1) or 0 to 15 (0) into its
// field; false leaves the field empty.
bool TakePattern(const char* text, size_t min_length, char (&field)[16]) {
  std::memset(field, 0, sizeof field);
  if (!text) return false;
  const size_t n = strnlen(text, sizeof field);
  // strnlen stops after 16 characters, so a result of 16 means the text is too long. It is refused
  // rather than cut, and 15 characters still leave room for the terminating zero.
  if (n < min_length || n >= sizeof field) return false;
  std::memcpy(field, text, n);
  return true;
}

}  // namespace

SpecialDocumentEntry EmptySpecialEntry() {
  SpecialDocumentEntry e{};
  std::memcpy(e.Routing, "==========", 10);
  return e;
}

int32_t CheckSpecialEntry(const SpecialEntryFields& f, SpecialDocumentEntry* entry) {
  int32_t result = 0;
  SpecialDocumentEntry e{};
  if (!TakePattern(f.routing, 1, e.Routing)) {
    std::memcpy(e.Routing, "=========", 9);
    result = -102;
  }
  if (!TakePattern(f.account, 0, e.Account)) result = -102;
  e.Threshold = f.threshold;
  if (e.Threshold < 1 || e.Threshold > 3) {
    e.Threshold = 1;
    result = -102;
  }
  e.Min = f.minimum;
  if (e.Min < 0 || e.Min > 255) {
    e.Min = 0;
    result = -102;
  }
  e.Options = f.options;
  e.Contrast = f.contrast;
  // The range depends on the Threshold as already corrected: Threshold 5 with Contrast 8 first
  // becomes 1, and the 8 is then replaced by 600. For Thresholds 2 and 3 a replaced Contrast does
  // not change the result code.
  if (e.Threshold == 1 && (e.Contrast < 200 || e.Contrast > 1024)) {
    e.Contrast = 600;
    result = -102;
  } else if (e.Threshold != 1 && (e.Contrast < 2 || e.Contrast > 13)) {
    e.Contrast = 10;
  }
  e.SecondThreshold = f.second_threshold;
  // Corrections of the second zone leave the result code as it is. A bad SecondContrast for kind 4
  // turns the zone off and keeps the number, so 4 with 25 is stored as 0 with 25.
  if (e.SecondThreshold != 1 && e.SecondThreshold != 2 && e.SecondThreshold != 4) e.SecondThreshold = 0;
  e.SecondContrast = f.second_contrast;
  if (e.SecondThreshold == 1 && (e.SecondContrast < 200 || e.SecondContrast > 1024)) e.SecondContrast = 600;
  else if (e.SecondThreshold == 2 && (e.SecondContrast < 2 || e.SecondContrast > 13)) e.SecondContrast = 10;
  else if (e.SecondThreshold == 4 && (e.SecondContrast < 4 || e.SecondContrast > 20)) e.SecondThreshold = 0;
  e.LeftEdge = f.left;
  e.TopEdge = f.top;
  e.RightEdge = f.right;
  e.BottomEdge = f.bottom;
  *entry = e;
  return result;
}

}  // namespace vexa

using namespace vexa;

VEXA_API int32_t OVXSSDE(int32_t count, int32_t index, const char* routing, const char* account, int32_t threshold,
                         int32_t minimum, int32_t contrast, int32_t options, int32_t second_threshold,
                         int32_t second_contrast, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (LogLevel() >= 1) {
    LogPrintf("OVXSSDE Count %d, Index %d, T %d, M %d, C %d, O %d, ST %d, SC %d, %d,%d,%d,%d", count, index,
              threshold, minimum, contrast, options, second_threshold, second_contrast, left, top, right, bottom);
    if (routing) LogPrintf(" Routing (%s)", routing);
    if (account) LogPrintf(" Routing (%s)", account);
  }
  // The entry number counts from 1. A count of 0 is therefore refused for every index, and no
  // refusal here touches the table.
  if (count < 0 || count > kMaxDefinedSpecialDocuments || index > count || index < 1) return -102;

  // One definition at a time: each is a read, a change and a replacement of
  // the whole table.
  std::lock_guard<std::mutex> guard(GetPipelineState().specialEntriesLock);
  std::vector<SpecialDocumentEntry> table;
  try {
    if (count != SpecialDocumentCount()) {
      // The entries read from the settings files are gone.
      SetSpecialDocuments({});
      table.assign(static_cast<size_t>(count), EmptySpecialEntry());
    } else {
      table = SpecialDocumentsSnapshot();
    }
  } catch (const std::bad_alloc&) {
    SetSpecialDocuments({});
    return -106;
  }
  // The count and the snapshot come from separate calls, so the sizes are compared again before
  // indexing.
  if (table.size() != static_cast<size_t>(count)) return -102;
  SpecialEntryFields f;
  f.routing = routing;
  f.account = account;
  f.threshold = threshold;
  f.minimum = minimum;
  f.contrast = contrast;
  f.options = options;
  f.second_threshold = second_threshold;
  f.second_contrast = second_contrast;
  f.left = left;
  f.top = top;
  f.right = right;
  f.bottom = bottom;
  const int32_t result = CheckSpecialEntry(f, &table[static_cast<size_t>(index - 1)]);
  // The table is stored even when the result is -102, with the corrected entry in it.
  SetSpecialDocuments(std::move(table));
  return result;
}

VEXA_API int32_t SetSpecialDocument(int32_t count, int32_t index, const char* routing, const char* account,
                                    int32_t threshold, int32_t minimum, int32_t contrast, int32_t options) {
  return OVXSSDE(count, index, routing, account, threshold, minimum, contrast, options, 0, 0, 0, 0, 0, 0);
}
