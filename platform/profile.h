// Private-profile (INI) files: the system's GetPrivateProfileString,
// GetPrivateProfileInt, WritePrivateProfileString and WriteProfileString.
//
// Reading follows the private-profile rules:
//   - a line is "[section]" or "key=value"; lines end at CR, LF or NUL;
//   - sections and keys compare without regard to ASCII letter case, the
//     first section of a name and the first key of a name in it count;
//   - blanks (space, tab) around section names, keys and values are
//     removed, then one pair of matching surrounding quotes (" or ') of the
//     value; a line without "=" holds no key, lines before the first section
//     belong to none;
//   - a missing file, section or key answers the default;
//   - copies are cut at size - 1 characters and always terminated;
//   - integers are signed decimal numbers read from the start of the value
//     (an empty value answers the default, a value without digits is 0,
//     values beyond 32 bits are held at the limits).
// A file name is opened as given: a bare name is a file of the current
// folder. Files above kMaxProfileFileSize bytes are refused as unreadable.
//
// Every successful write increments ProfileWriteGeneration(), so that any
// copy of a profile file cached above this layer knows to drop itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::platform {

inline constexpr size_t kMaxProfileFileSize = 64u << 20;

// Copies the value of [section] key (or def, "" when null) into buffer and
// returns the number of characters copied, without the terminator. Nothing
// is copied and 0 returned when buffer is null or size is 0. A null section
// or key finds nothing.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                 char* buffer, uint32_t size, const char* file);

// The value of [section] key as a signed decimal integer, or def.
int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t def,
                             const char* file);

// Sets [section] key to value in file: replaces the value of the first
// matching key in place (the key's spelling and the text up to "=" stay),
// else adds "key=value" after the last line of the first matching section,
// else appends the section with the key; a missing file is created. A null
// value removes the key: every line of it in the first matching section, so
// that it then reads as missing. Line ends follow the file's first line end
// (CR LF for a new file). The file is rewritten through a temporary file in
// the same folder and renamed into place, so a failed write leaves the old
// file.
// Refuses (false) null or empty section or key, names holding line ends,
// "]" in a section, "=" in a key or a key starting with "[", and values
// holding line ends.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file);

// One change of a key for WritePrivateProfileStrings: a new value, or
// nullopt to remove the key.
struct ProfileChange {
  std::string key;
  std::optional<std::string> value;
};

// Applies many changes to one section in a single rewrite of the file, with
// the rules of WritePrivateProfileString (the last change of a key wins;
// added keys follow in the order of their first change). All-or-nothing:
// false, and the file unchanged, when any name or value is refused.
bool WritePrivateProfileStrings(const char* section, const std::vector<ProfileChange>& changes,
                                const char* file);

// The Windows profile: "win.ini" in the Windows folder.
bool WriteProfileString(const char* section, const char* key, const char* value);

// Number of successful profile writes so far.
uint64_t ProfileWriteGeneration();

// The last folder, without a trailing '/', where the system looks for its
// overlay settings file: $VEXA_OVERLAY_DEFAULT_DIR, else "/etc/orvanta/ini".
std::string OverlayDefaultFolder();

// Settings of the enciphered special-document records. Each comes from an
// environment variable; a missing or malformed value takes the default. The
// defaults are the ones files written by the system carry, so changing any
// of them makes those files unreadable (the plain keys are read instead).
//
//   $VEXA_SPECIAL_DOC_ACCESS    the 32-bit access number of the two
//                               special-document access entries (decimal,
//                               or hexadecimal after "0x")
//   $VEXA_SPECIAL_DOC_TOKENS    the token list: 1 to 32 tokens of 1 to 10
//                               characters, separated by ","; "\n" stands
//                               for a line feed, "\," for a comma and "\\"
//                               for a backslash
//   $VEXA_SPECIAL_DOC_CODES     32 numbers, a permutation of 0 to 31, ","
//                               separated: the 5-bit code of each token index
//   $VEXA_SPECIAL_DOC_ORDER     64 numbers, a permutation of 0 to 63: the
//                               alphabet position of each 6-bit group value
//   $VEXA_SPECIAL_DOC_ALPHABET  64 distinct symbols: printable ASCII, no
//                               blank and no quote
struct RecordCipherSettings {
  uint32_t access_number;
  std::string tokens[32];
  int token_count;
  uint8_t codes[32];
  uint8_t order[64];
  char alphabet[64];
};

// The settings in force. `*malformed` (when given) is set to true when an
// environment value was present but malformed and its default was used.
RecordCipherSettings RecordCipher(bool* malformed = nullptr);

// The built-in defaults.
const RecordCipherSettings& DefaultRecordCipher();

namespace internal {

// The value of [section] key in the text of a profile file, with the reading
// rules above; nullopt when the section or key is missing.
std::optional<std::string> ProfileLookup(std::string_view text, std::string_view section,
                                         std::string_view key);

// The text of a profile file after the changes to [section], by the rules
// of WritePrivateProfileStrings; the names are assumed valid.
std::string ProfileEdit(std::string_view text, std::string_view section,
                        const std::vector<ProfileChange>& changes);

// Parses a signed decimal integer from the start of a (trimmed) value.
int32_t ProfileInt(std::string_view value, int32_t def);

}  // namespace internal
}  // namespace vexa::platform
