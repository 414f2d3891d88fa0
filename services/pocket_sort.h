// Pocket sorting by code-line patterns: the sort table (OVXSetSortTable and
// the settings-string interface's sort patterns) and the pocket-sort list
// (LoadPocketSortList, OVXPocketSortFind), with the pocket-select callbacks
// that the device library calls while a document is in the track. The entry
// points are declared in vexa/script.h.
//
// The services sit below the API and the back ends, so the scanner is
// reached only through PocketSortCalls. Both tables are guarded by one
// mutex: a callback holds it while matching, never across a device call.
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/callbacks.h"

namespace vexa {

// One sort-table entry: the pocket and two NUL-terminated patterns of at
// most 31 characters (digits, < : ; = > and '?' for any digit).
struct SortPatternEntry {
  int32_t pocket;
  char pattern1[32];
  char pattern2[32];
};
static_assert(sizeof(SortPatternEntry) == 68, "pocket and two 32-character patterns");

// One pocket-sort list entry: pocket 0 or 1 and two NUL-terminated patterns
// of at most 16 characters ('?' for any character).
struct PocketSortEntry {
  int32_t pocket;
  char pattern1[17];
  char pattern2[17];
};

// The scanner calls of the pocket sorting. A null entry is never called: a
// missing GetParam reads 0 (no sorting model), a missing GetMICR an empty
// line with document id 0, a missing pocket call answers -605.
struct PocketSortCalls {
  int32_t (*GetParam)(int32_t id);                          // VEXAGetParam
  int32_t (*SetParam)(int32_t id, int32_t value);           // VEXASetParam
  int32_t (*SetCallBack)(int32_t event, ImageCallBackFn);   // funcQV610SetCallBack
  int32_t (*GetMICR)(char* buffer, int32_t size);           // funcQV610GetMICR: HN3600 document id
  int32_t (*SetPocket)(int32_t pocket);                     // QV810SetPocket
  int32_t (*HN3600SetPocket)(int32_t doc_id, int32_t pocket);
};

// The table in use, filled with the API's entry points
// (DefaultPocketSortCalls, defined in api/).
PocketSortCalls& GetPocketSortCalls();
PocketSortCalls DefaultPocketSortCalls();

// The pocket-select event of funcQV610SetCallBack.
inline constexpr int32_t kPocketSelectEvent = 0x100000;

// The pocket-select callbacks: each reads the document's code line, picks
// its pocket and sends it there (HN3600SetPocket with the document id on
// model 3600, QV810SetPocket otherwise). SortTableCallback answers the
// pocket call's status, PocketSortCallback 0.
int32_t SortTableCallback(uintptr_t value);
int32_t PocketSortCallback(uintptr_t value);

// The matchers, on one entry and a code line. In both a counter advances on
// a character equal to its pattern's next one ('?': any digit in the table,
// any character in the list) and drops to 0 on any other, that character
// not tried again; a completed counter stays complete.
// Sort table: pattern 1 (never empty) in line, then pattern 2 (empty: at
// once) searched again from the start.
bool SortTableEntryMatches(const SortPatternEntry& entry, const char* line);
// List: both patterns in one walk; an empty pattern is met from the first
// character on, so an empty line matches nothing.
bool PocketSortEntryMatches(const PocketSortEntry& entry, const char* line);

// The settings-string interface's sort patterns, kept in the sort table
// beside OVXSetSortTable's entries, with a count of their own: at most
// kScriptSortPatterns, written from entry 0 on. A new table from
// OVXSetSortTable releases them (their count becomes 0).
inline constexpr int32_t kScriptSortPatterns = 100;
// Sort pattern count := 0.
void ScriptSortReset();
// Adds entry after the patterns there are (the table grows to 100 entries
// when it is smaller): 0, 1 when 100 are there (nothing added), -106
// without memory.
[[nodiscard]] int32_t ScriptSortAdd(const SortPatternEntry& entry);
// The sort patterns' matcher: both patterns in one walk of line, compared
// exactly (no wild card); an empty pattern is met from the first character
// on. Counters drop to 0 on a mismatch as in the other matchers.
bool ScriptSortEntryMatches(const SortPatternEntry& entry, const char* line);
// The sort patterns' pocket-select callback (QV840): reads the code line,
// sends the document to the pocket of the first matching pattern, pocket 0
// when none matches (QV810SetPocket); answers the pocket call's status.
int32_t ScriptSortCallback(uintptr_t value);

namespace internal {
// Tests only: copies of the tables and their state.
struct SortTableView {
  int32_t capacity = 0;  // the table's size in entries
  int32_t count = 0;     // entries of OVXSetSortTable
  int32_t script_count = 0;  // sort patterns
  int32_t default_pocket = 0;
  int32_t error_mode = 0;
  std::vector<SortPatternEntry> entries;  // the filled ones, in order
};
SortTableView SortTable();
std::vector<PocketSortEntry> PocketSortList();
// Tests only: empties both tables and restores the initial state.
void ResetPocketSort();
}  // namespace internal

}  // namespace vexa
