// Fuzz target: the special-document readers on whole settings files made
// from the input, plain and enciphered, through both read paths, and the
// writer that enciphers a file's plain records, read back.
//
// Input: the whole input is the settings file; the parity of its last byte
// chooses whether the writer blanks the plain patterns.
//
// Checks: every entry read holds the readers' value rules and terminated
// patterns (or is zeroed: enciphered records short of lines); the enciphered reader's count is the table's; a file's plain
// records written enciphered (and, when asked, their plain patterns
// blanked) read back as the same table, apart from a second method 4,
// which the enciphered records do not keep. Files live in the current
// folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/scanner_state.h"
#include "core/settings_cache.h"
#include "core/settings_ini.h"
#include "core/special_docs.h"
#include "core/testing/test_support.h"
#include "vexa/params.h"

namespace {

using namespace vexa;

constexpr size_t kMaxText = 16 * 1024;
const char kFileName[] = "special.ini";
const char kCopyName[] = "special-copy.ini";

void Check(bool ok) {
  if (!ok) std::abort();
}

bool WriteWhole(const char* name, const uint8_t* data, size_t size) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  return ok;
}

bool Between(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The value rules of the readers hold for every entry but the zeroed ones
// that enciphered records short of lines leave.
void CheckEntries(const std::vector<SpecialDocumentEntry>& entries) {
  Check(entries.size() <= static_cast<size_t>(kMaxSpecialDocuments));
  static const SpecialDocumentEntry kZero{};
  for (const SpecialDocumentEntry& e : entries) {
    if (std::memcmp(&e, &kZero, sizeof e) == 0) continue;
    Check(std::memchr(e.Routing, 0, sizeof e.Routing) != nullptr);
    Check(std::memchr(e.Account, 0, sizeof e.Account) != nullptr);
    Check(Between(e.Threshold, 1, 3) && Between(e.Min, 0, 255));
    Check(e.Threshold == 1 ? Between(e.Contrast, 200, 1024) : Between(e.Contrast, 2, 13));
    switch (e.SecondThreshold) {
      case 0: break;
      case 1: Check(Between(e.SecondContrast, 200, 900)); break;
      case 2: Check(Between(e.SecondContrast, 2, 13)); break;
      case 4: Check(Between(e.SecondContrast, 4, 20)); break;
      default: Check(false);
    }
    if (e.Threshold == 3) Check(e.SecondThreshold == 0);
  }
}

std::vector<SpecialDocumentEntry> ReadTable(const char* file) {
  SetSpecialDocuments({});
  ReadSpecialDocuments(file);
  std::vector<SpecialDocumentEntry> table = SpecialDocumentsSnapshot();
  CheckEntries(table);
  return table;
}

void UsePath(bool cached) {
  Check(VEXASetParam(250, cached ? 1 : 0) >= 0);
  DropIniCache();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A scanner family is open, so that parameter 250 chooses the read path.
  SetCurrentScannerType(kQV610);
  SetCurrentScannerModel(kQV610);
  testing_support::ResetLog(0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxText) return 0;
  if (!WriteWhole(kFileName, data, size)) return 0;
  const bool wipe = size > 0 && (data[size - 1] & 1);

  // The whole-file cache's rules.
  UsePath(true);
  ReadTable(kFileName);

  // The private-profile rules.
  UsePath(false);
  const std::vector<SpecialDocumentEntry> plain = ReadTable(kFileName);
  SetSpecialDocuments({});
  const int32_t enciphered = ReadEncryptedSpecialDocuments(kFileName);
  Check(enciphered >= 0 && enciphered <= kMaxSpecialDocuments);
  if (enciphered > 0) Check(SpecialDocumentCount() == enciphered);

  // The plain records of a file without enciphered ones, written enciphered
  // into a copy and read back.
  char first[8];
  ReadIniString(kSpecialDocumentSection, "1Encrypt", "", first, sizeof first, kFileName);
  if (first[0] != '\0') return 0;
  if (!WriteWhole(kCopyName, data, size)) return 0;
  const int32_t written = EncryptSpecialDocuments(kCopyName, wipe ? 1 : 0);
  Check(written == 0 || written == -552 || written == static_cast<int32_t>(plain.size()));
  if (written <= 0) return 0;
  std::vector<SpecialDocumentEntry> want = plain;
  for (SpecialDocumentEntry& e : want) internal::CheckSpecialDocument(&e, false);
  const std::vector<SpecialDocumentEntry> back = ReadTable(kCopyName);
  Check(back.size() == want.size());
  for (size_t i = 0; i < want.size(); ++i) Check(std::memcmp(&back[i], &want[i], sizeof want[i]) == 0);
  SetSpecialDocuments({});
  Check(ReadEncryptedSpecialDocuments(kCopyName) == written);
  SetSpecialDocuments({});
  return 0;
}
