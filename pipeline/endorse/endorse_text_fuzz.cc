// Endorsement texts and counter formats from outside: the bytes as a
// format (checked, then formatted when it keeps the rule), as printer-font
// text in a 16-row and a 160-row bitmap, and as system-font text at the
// bitmap's edges.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pipeline/endorse/endorse.h"
#include "platform/globalmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL by the calls
  if (vexa::CheckCounterFormat(text.c_str())) {
    char out[256];
    vexa::FormatCounter(text.c_str(), -2147483647 - 1, out, sizeof out);
  }
  for (int32_t type : {610, 644}) {
    if (vexa::CheckEndorsementStart(type, 224) != 1) continue;
    vexa::CheckEndorsementStaticText(type, size % 2 ? 40 : 12, text.c_str());
    vexa::CheckEndorsementText(type, size % 3 ? -20 : 30, static_cast<int32_t>(size % 230), -5, 0, 0, "", text.c_str());
    vexa::platform::GlobalFree(vexa::CheckEndorsementEndhDIB(type));
  }
  return 0;
}
