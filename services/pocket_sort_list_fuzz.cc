// Fuzz target: the pocket-sort list, as text and as a file, and its lookup.
// The first byte's low bit chooses the reader (0 LoadPocketSortList on the
// rest in a buffer of exactly its size, 1 LoadPocketSortFile on a file
// holding the rest); then every line of the rest is looked up with
// OVXPocketSortFind.
//
// Checks: the load answers -609 or the entry count; the list then holds
// that many entries (none after -609), each with pocket 0 or 1 and
// patterns of at most 16 characters; the count is at most a third of the
// text's length (three commas an entry); a lookup answers 0 or 1, and the
// pocket of the first entry that PocketSortEntryMatches finds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/fuzz_files.h"
#include "services/pocket_sort.h"
#include "vexa/script.h"

namespace {

using namespace vexa;
using fuzz_files::Check;

std::string g_file;

int32_t SetCallBack(int32_t, ImageCallBackFn) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/vexa-pocket-sort-fuzz-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  close(fd);
  g_file = name;
  std::atexit([] { unlink(g_file.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  GetPocketSortCalls() = PocketSortCalls{nullptr, nullptr, SetCallBack, nullptr, nullptr, nullptr};
  std::vector<char> text(data + 1, data + size);
  int32_t result;
  if (data[0] & 1) {
    Check(fuzz_files::WriteFile(g_file.c_str(), data + 1, size - 1));
    result = LoadPocketSortFile(g_file.c_str());
  } else {
    result = LoadPocketSortList(text.data(), static_cast<int32_t>(text.size()));
  }
  Check(result == VEXA_ERR_POCKET_LIST || result >= 0);
  const std::vector<PocketSortEntry> list = internal::PocketSortList();
  Check(list.size() == (result > 0 ? static_cast<size_t>(result) : 0u));
  Check(list.size() * 3 <= text.size());
  for (const PocketSortEntry& e : list) {
    Check(e.pocket == 0 || e.pocket == 1);
    Check(strnlen(e.pattern1, 17) <= 16 && strnlen(e.pattern2, 17) <= 16);
  }
  const std::string all(text.begin(), text.end());
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    line.resize(strnlen(line.c_str(), line.size()));
    const int32_t pocket = OVXPocketSortFind(line.c_str());
    int32_t expected = 0;
    for (const PocketSortEntry& e : list) {
      if (PocketSortEntryMatches(e, line.c_str())) {
        expected = e.pocket;
        break;
      }
    }
    Check(pocket == expected);
    at = end + 1;
  }
  internal::ResetPocketSort();
  return 0;
}
