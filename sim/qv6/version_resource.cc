// The library's version resource: the "FileVersion" string of a version
// block, in UTF-16LE as the maker's library carries it, so that a scan of the
// library file finds the version the diagnostics text reports (4.9.2.1).
#include <cstddef>
#include <cstdint>

namespace vexa::sim::qv6 {
namespace {

// One string entry of a version block: length, value length in characters,
// type 1 (text), the key with its terminator, padding to a 32-bit boundary,
// then the value. The key begins 6 bytes into the entry and the value 26
// bytes after the key.
struct VersionString {
  uint16_t length;
  uint16_t value_length;
  uint16_t type;
  char16_t key[12];
  uint16_t padding;
  char16_t value[8];
};
static_assert(sizeof(VersionString) == 48, "a version string entry of 48 bytes");
static_assert(offsetof(VersionString, value) - offsetof(VersionString, key) == 26, "the value 26 bytes after the key");

[[gnu::used]] alignas(4) const VersionString kFileVersion = {
    sizeof(VersionString), 8, 1, u"FileVersion", 0, u"4.9.2.1",
};

}  // namespace
}  // namespace vexa::sim::qv6
