// Feeds arbitrary bytes to the profile reader and writer as a file's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The empty section name and the empty key below join the ordinary names, so the lookup also
  // runs on names that no caller would normally ask for.
  static const char* const kSections[] = {"ACQ. SETUP", "A", "", "OVXSCAN EXCEPTION"};
  static const char* const kKeys[] = {"k", "MICR: Font", "1Encrypt", "Count", ""};
  for (const char* s : kSections) {
    for (const char* k : kKeys) {
      std::optional<std::string> v = vexa::platform::internal::ProfileLookup(text, s, k);
      if (v) (void)vexa::platform::internal::ProfileInt(*v, 0);
    }
  }
  // One replacement or addition, one removal and one more key cover the editor's paths in a single
  // pass; the input decides whether "A" exists already.
  std::vector<vexa::platform::ProfileChange> changes{{"k", "v"}, {"Count", std::nullopt}, {"n", "1"}};
  std::string edited = vexa::platform::internal::ProfileEdit(text, "A", changes);
  // What was written reads back.
  std::optional<std::string> k = vexa::platform::internal::ProfileLookup(edited, "A", "k");
  // The editor changes the first "k" of the first "A", the same line the lookup finds, so this
  // must hold for any input.
  if (!k || *k != "v") std::abort();
  return 0;
}
