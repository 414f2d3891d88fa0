// Fuzz target: the sort table's text and its matcher. The first byte gives
// the entry count asked for (1 to 64), the rest is the table text, handed
// over in a buffer of exactly its size (no NUL after it). Then every line of
// the text is fed as a code line through the table's pocket-select callback,
// the scanner answered by fakes.
//
// Checks: the table is set (0), holds at most the count asked for, every
// pocket is 0 or 1, every pattern at most 31 characters of digits and
// < : ; = > ?; each document is sent to exactly one pocket, 0 or 1, and
// to the entry's pocket when SortTableEntryMatches says an entry matches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/pocket_sort.h"
#include "vexa/script.h"

namespace {

using namespace vexa;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string g_line;
std::vector<int32_t> g_pockets;

int32_t Get(int32_t id) { return id == 167 ? 840 : 0; }
int32_t Set(int32_t, int32_t) { return 0; }
int32_t SetCallBack(int32_t, ImageCallBackFn) { return 1; }
int32_t GetMICR(char* buffer, int32_t size) {
  std::strncpy(buffer, g_line.c_str(), static_cast<size_t>(size - 1));
  buffer[size - 1] = '\0';
  return 0;
}
int32_t SetPocket(int32_t pocket) {
  g_pockets.push_back(pocket);
  return 0;
}

bool PatternOk(const char* p) {
  const size_t n = strnlen(p, 32);
  if (n > 31) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::strchr("0123456789<:;=>?", p[i]) == nullptr) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  GetPocketSortCalls() = PocketSortCalls{Get, Set, SetCallBack, GetMICR, SetPocket, nullptr};
  const int32_t items = 1 + data[0] % 64;
  std::vector<char> text(data + 1, data + size);
  Check(OVXSetSortTable(1, data[0] & 1, (data[0] >> 1) % 3, items, text.data(), static_cast<int32_t>(text.size())) ==
        0);
  const internal::SortTableView t = internal::SortTable();
  Check(t.count == items);
  Check(t.entries.size() <= static_cast<size_t>(items));
  for (const SortPatternEntry& e : t.entries) {
    Check(e.pocket == 0 || e.pocket == 1);
    Check(PatternOk(e.pattern1) && PatternOk(e.pattern2));
  }
  const std::string all(text.begin(), text.end());
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    g_line = all.substr(at, std::min<size_t>(end - at, 99));
    g_line.resize(strnlen(g_line.c_str(), g_line.size()));
    g_pockets.clear();
    SortTableCallback(0);
    Check(g_pockets.size() == 1 && (g_pockets[0] == 0 || g_pockets[0] == 1));
    const bool error_line = g_line.find('@') != std::string::npos || g_line.size() < 5;
    if (!(t.error_mode < 2 && error_line)) {
      for (const SortPatternEntry& e : t.entries) {
        if (SortTableEntryMatches(e, g_line.c_str())) {
          Check(g_pockets[0] == e.pocket);
          break;
        }
      }
    }
    at = end + 1;
  }
  internal::ResetPocketSort();
  return 0;
}
