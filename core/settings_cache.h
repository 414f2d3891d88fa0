// The whole-file cache of the settings readers.
//
// The last settings file read is kept in memory and searched with the
// system's own rules, which differ from the private-profile rules:
//   - sections and keys compare exactly (letter case counts);
//   - a section header is "[" at the start of the file or right after a byte
//     below 32, the name, then "]"; the rest of the header line is skipped;
//   - a key line starts with the key itself (no leading blanks), then any
//     spaces, then "="; the value is every byte after "=" up to the first
//     byte below 32, untrimmed;
//   - bytes compare as signed values, so a byte of 0x80 and above ends a
//     line like a control byte does;
//   - a line starting with "[" ends the section, and the search goes on with
//     a later header of the same name;
//   - the integer form reads the value as strtol does (leading blanks, sign,
//     digits), held within 32 bits.
// The cache keeps its file until a read names another file, or until any
// profile file is written through the platform layer (which drops it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// [section] key of file through the cache, or def when the file cannot be
// read or the section or key is missing.
int32_t ReadIniIntCached(const char* section, const char* key, int32_t def, const char* file);

// Copies the value (or def, "" when null) cut to size - 1 characters and
// terminated; returns the number of characters copied.
int32_t ReadIniStringCached(const char* section, const char* key, const char* def, char* buffer,
                            int32_t size, const char* file);

// Forgets the cached file.
void DropIniCache();

namespace internal {

// The value of [section] key in the contents of a file, by the cache's
// rules; nullopt when missing. The reference scan, byte by byte.
std::optional<std::string> CachedLookupScan(std::string_view contents, std::string_view section,
                                            std::string_view key);

// The same answer through the index the cache builds when it loads a file.
std::optional<std::string> CachedLookupIndexed(std::string_view contents, std::string_view section,
                                               std::string_view key);

}  // namespace internal
}  // namespace vexa
