// The language identifier of any locale text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/language.h"

// c_str() ends the text at its first zero byte. An identifier outside the five known ones traps,
// which stops the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string locale(reinterpret_cast<const char*>(data), size);
  const uint16_t id = vexa::platform::LanguageIdOfLocale(locale.c_str());
  if (id != 0x0409 && id != 0x040C && id != 0x0C0A && id != 0x0416 && id != 0x0816) __builtin_trap();
  return 0;
}
