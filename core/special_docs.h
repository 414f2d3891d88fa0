// Special documents: documents recognised by their code line (routing and
// account patterns) for which the pipeline uses other binarisation values,
// a second try and optional edges. One process-wide table holds up to 2000
// of them; the settings readers fill it from the section
// "OVXSCAN EXCEPTION" of the main settings file and of the overlay, as plain
// keys or as enciphered "%dEncrypt" keys (which win when present).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// One special document, 72 bytes as callers and the pipeline see it.
struct SpecialDocumentEntry {
  char Routing[16];         // routing pattern, at most 15 characters; '?' any digit
  char Account[16];         // account pattern, same rules
  int32_t Threshold;        // binarisation method 1, 2 or 3
  int32_t Min;              // 0 to 255
  int32_t Contrast;         // 200 to 1024 with method 1, 2 to 13 with 2 and 3
  int32_t Options;          // bit set of the pipeline
  int32_t SecondThreshold;  // second try: 0 none, 1, 2, or 4 (plain records only)
  int32_t SecondContrast;   // 200 to 900 with 1, 2 to 13 with 2, 4 to 20 with 4
  int32_t LeftEdge;         // the edges in tenths of an inch
  int32_t TopEdge;
  int32_t RightEdge;
  int32_t BottomEdge;
};
static_assert(sizeof(SpecialDocumentEntry) == 72, "SpecialDocumentEntry is a 72-byte record");

inline constexpr int32_t kMaxSpecialDocuments = 2000;
// The enciphered reader reads at most this many "%dEncrypt" keys, and the
// writer refuses a table that needs more.
inline constexpr int32_t kMaxEncryptKeys = 3000;
// Symbols the writer puts into one "%dEncrypt" key.
inline constexpr int32_t kSymbolsPerEncryptKey = 64;
inline constexpr char kSpecialDocumentSection[] = "OVXSCAN EXCEPTION";

// The table. Reads and replacements are whole-table operations under one
// lock, so a reader on another thread sees the old or the new table.
// Entries with empty routing or account patterns do occur (a wiped file
// whose enciphered keys cannot be decoded gives its plain records with the
// patterns blanked; enciphered records short of lines stay zeroed); a
// lookup must not let an empty pattern match every document.
int32_t SpecialDocumentCount();
// Copies entry index (0 to count - 1); false for any other index.
bool GetSpecialDocumentEntry(int32_t index, SpecialDocumentEntry* out);
std::vector<SpecialDocumentEntry> SpecialDocumentsSnapshot();
// Replaces the table (at most kMaxSpecialDocuments entries are kept).
void SetSpecialDocuments(std::vector<SpecialDocumentEntry> entries);

// Reads the special documents of one settings file: the enciphered records
// when there are any, else the plain keys. A "Count" of 0 (or none) keeps
// the table read before; a negative "Count" empties it.
void ReadSpecialDocuments(const char* file);

// Reads the enciphered records of file into the table: the number read, or
// 0 when there are none or they cannot be decoded (the table then stays as
// it was, unless the decoded text names a count of 0).
int32_t ReadEncryptedSpecialDocuments(const char* file);

// Turns the plain records of file into "%dEncrypt" keys (64 symbols each,
// numbered from 1; higher-numbered keys left from an earlier, longer set are
// removed). With wipe, the plain routing and account keys are blanked. The
// number of records (at most 2000), 0 when the file has none, -106 out of
// memory, -552 for a record without routing, a record that does not encode
// completely or a set that needs more than 3000 keys (nothing is written
// then), -233 when the file cannot be written.
int32_t EncryptSpecialDocuments(const char* file, int32_t wipe);

namespace internal {

// Applies the value rules of the readers to one entry. The plain records
// keep a second method 4; the enciphered ones do not.
void CheckSpecialDocument(SpecialDocumentEntry* entry, bool keep_second_method_4);

// Parses decoded record text ("Count=n", then the records' lines) into
// entries, with the enciphered reader's rules.
std::vector<SpecialDocumentEntry> ParseEncryptedRecords(std::string_view plain);

}  // namespace internal
}  // namespace vexa
