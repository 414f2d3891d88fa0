/*
 * Maps locale text to a Windows language identifier. The first environment variable with text
 * decides alone: an unlisted language there gives US English, and later variables are not tried.
 */
#include "platform/language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vexa::platform {

uint16_t LanguageIdOfLocale(const char* locale) {
  if (locale == nullptr) return kLangEnglishUS;
  // The language part runs to the first '_', '.' or '@'.
  const size_t language = std::strcspn(locale, "_.@");
  // The lengths must match too, so "fre" does not pass as "fr".
  auto is = [&](const char* code) { return language == std::strlen(code) && std::strncmp(locale, code, language) == 0; };
  if (is("fr")) return kLangFrench;
  if (is("es")) return kLangSpanish;
  if (is("pt")) {
    const char* territory = locale + language;
    // territory[3] is read only once "_BR" has matched, so it is at most the terminating zero.
    if (territory[0] == '_' && std::strncmp(territory + 1, "BR", 2) == 0 &&
        std::strchr(".@", territory[3]) != nullptr)  // also the terminating zero
      return kLangPortugueseBrazil;
    return kLangPortugal;
  }
  return kLangEnglishUS;
}

uint16_t SystemLanguageId() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return LanguageIdOfLocale(value);
  }
  return kLangEnglishUS;
}

}  // namespace vexa::platform
