// Fuzz target: the remote-monitoring layer's readers of outside data. The
// first byte chooses the reader, the rest is its input:
//   0  the partner host's settings text (FindPartnerLogPath)
//   1  a record log's tail for the cap's trim (TrimKeepOffset), the second
//      byte telling whether the tail begins a line
//   2  a library file's bytes for the version scan (ScanFileVersion)
//
// Checks: the partner value is a run of bytes above 0x20 and below 0x80
// that follows the key within the first 511 bytes; the trim keeps from an
// 'I' that begins a line, or from nothing; a version is 0 or v * 100 + d
// with v from 1 to 999 and d from 0 to 9.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/monitor.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Partner(const char* text, size_t size) {
  const std::string value = vexa::FindPartnerLogPath(text, size);
  if (value.empty()) return;
  static const char kKey[] = "Log Output Path=";
  const std::string read(text, std::min(size, vexa::kPartnerSettingsRead));
  const size_t at = read.find(std::string(kKey) + value);
  Check(at != std::string::npos && at < 490);
  Check(at + 16 + value.size() <= read.size());
  for (unsigned char c : value) Check(c > 0x20 && c < 0x80);
}

void Trim(const char* tail, size_t size, bool first_begins_line) {
  const size_t keep = vexa::TrimKeepOffset(tail, size, first_begins_line);
  Check(keep <= size);
  for (size_t i = 0; i < keep && i < size; ++i) {
    const bool begins = i == 0 ? first_begins_line : tail[i - 1] == '\n';
    Check(!(tail[i] == 'I' && begins));
  }
  if (keep < size) Check(tail[keep] == 'I');
}

void Version(const uint8_t* data, size_t size) {
  const int32_t v = vexa::ScanFileVersion(data, size);
  Check(v == 0 || (v >= 100 && v <= 99909 && v / 100 >= 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0] % 3;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  switch (choice) {
    case 0:
      Partner(reinterpret_cast<const char*>(rest), n);
      break;
    case 1:
      if (n < 1) return 0;
      Trim(reinterpret_cast<const char*>(rest + 1), n - 1, (rest[0] & 1) != 0);
      break;
    default:
      Version(rest, n);
      break;
  }
  return 0;
}
