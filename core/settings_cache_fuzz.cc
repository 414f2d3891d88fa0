// Feeds arbitrary bytes to the whole-file cache's search as a file's
// contents, and checks that its index answers as the byte scan does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/settings_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view contents(reinterpret_cast<const char*>(data), size);
  static const char* const kSections[] = {"ACQ. SETUP", "A", "", "A]", "Setup"};
  static const char* const kKeys[] = {"k", "MICR: Font", "", "k ", "a=b", "Count"};
  for (const char* s : kSections) {
    for (const char* k : kKeys) {
      if (vexa::internal::CachedLookupIndexed(contents, s, k) !=
          vexa::internal::CachedLookupScan(contents, s, k)) {
        std::abort();
      }
    }
  }
  return 0;
}
