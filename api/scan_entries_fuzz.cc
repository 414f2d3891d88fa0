// Hands arbitrary device data to the scan entries' hand-over of the code
// line: a code line of any bytes (up to the scan loop's 256-byte buffer,
// terminated or not) with any length value, into a caller buffer of exactly
// 98 bytes. The copy must stay inside the caller's buffer, end with a
// terminator within it, and be the line's first characters (at most 97).
// The same bytes' first word also goes through ConvertDeviceStatus for each
// family, which must answer a status from its table or -211.
//
// Input: bytes 0-3 the length value (little endian), byte 4 the family
// choice, the rest the code-line bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/scan_entries.h"
#include "core/scanner_state.h"
#include "device/qv6/qv6_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  if (size < 5) return 0;
  int32_t length = 0;
  std::memcpy(&length, data, 4);
  // The scan loop's buffer: 256 bytes, its last always a terminator.
  char line[256] = {};
  const size_t n = size - 5 < sizeof line - 1 ? size - 5 : sizeof line - 1;
  std::memcpy(line, data + 5, n);

  // Exactly the caller's 98 bytes, so that a write past them is caught.
  std::unique_ptr<char[]> out(new char[kCallerCodeLineSize]);
  std::memset(out.get(), 'x', kCallerCodeLineSize);
  DeliverCodeLine(line, length, out.get());
  const size_t got = strnlen(out.get(), kCallerCodeLineSize);
  if (got >= kCallerCodeLineSize) std::abort();        // no terminator inside
  if (got > static_cast<size_t>(kCallerCodeLineMax)) std::abort();
  if (std::memcmp(out.get(), line, got) != 0) std::abort();  // not the line's start
  if (length >= 0 && got < strnlen(line, static_cast<size_t>(kCallerCodeLineMax)) &&
      got < static_cast<size_t>(length < kCallerCodeLineHeld ? length : kCallerCodeLineHeld) + 1)
    std::abort();  // cut shorter than the length asks

  static const int32_t kFamilies[] = {kQV810, kQV710, kQV710R, kQV610, kPK15, kQV910, kLT150, kNoScanner};
  const int32_t saved = CurrentScannerType();
  SetCurrentScannerType(kFamilies[data[4] & 7]);
  const int32_t status = ConvertDeviceStatus(length);
  SetCurrentScannerType(saved);
  if (status >= 0) std::abort();  // every answer is a failure status
  return 0;
}
