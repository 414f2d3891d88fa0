// The system default language as a Windows language identifier: the
// primary language in the low 10 bits, the sublanguage above.
#pragma once

#include <cstdint>

namespace vexa::platform {

inline constexpr uint16_t kLangEnglishUS = 0x0409;
inline constexpr uint16_t kLangFrench = 0x040C;
inline constexpr uint16_t kLangSpanish = 0x0C0A;  // Spain, modern sort
inline constexpr uint16_t kLangPortugueseBrazil = 0x0416;
inline constexpr uint16_t kLangPortugal = 0x0816;

// The identifier of a locale name ("fr_FR.UTF-8", "pt_BR", "es"): French,
// Spanish and Portuguese (Brazil by the territory "BR", else Portugal) by the
// language part; anything else, also null or empty, is US English.
uint16_t LanguageIdOfLocale(const char* locale);

// The identifier of the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty (the order the C library reads them in).
uint16_t SystemLanguageId();

}  // namespace vexa::platform
