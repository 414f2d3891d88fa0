// The texts of the demonstration application in its four languages, and
// the status-message table. Every text is stored as the system shows it;
// the files are UTF-8, and the few Spanish and Portuguese texts that carry
// characters of another code page ("vac¡a", "poss¡vel") keep them.
#pragma once

#include <array>
#include <cstdint>

namespace vexa::app {

// iLanguage: 0 English, 1 French, 2 Spanish, 3 Portuguese.
inline constexpr int kEnglish = 0;
inline constexpr int kFrench = 1;
inline constexpr int kSpanish = 2;
inline constexpr int kPortuguese = 3;
inline constexpr int kLanguageCount = 4;

// One text per language, indexed by iLanguage.
using Texts = std::array<const char*, kLanguageCount>;

// The language index of a Windows language identifier by its primary
// language (the low 9 bits): 0x0C French, 0x0A Spanish, 0x16 Portuguese,
// anything else English.
int LanguageOfId(uint16_t languageId);

// The text of a table row in a language; an index outside 0..3 reads as
// English.
const char* InLanguage(const Texts& texts, int language);

// StatusMessageTable: negative status codes, each with its four texts,
// searched from the first row.
struct StatusMessage {
  int32_t code;
  Texts text;
};
inline constexpr int kStatusMessageRows = 103;
extern const std::array<StatusMessage, kStatusMessageRows> StatusMessageTable;

// The row's text of a code in the language; nullptr when no row has it.
const char* StatusMessageText(int32_t code, int language);

// The texts the language buttons put on the main dialog's controls.
struct ControlText {
  int id;
  Texts text;
};
inline constexpr int kControlTextCount = 26;
extern const std::array<ControlText, kControlTextCount> ControlTexts;

// The other texts. Those with a conversion take the argument its comment
// names; they are this program's own constants, never outside text.
namespace text {
extern const Texts kQuit;                // 504 while scanning
extern const Texts kScanningStarted;     // title at scan start
extern const Texts kScanRate;            // 524 during the loop
extern const Texts kRatePerMinute;       // 525: %ld, the rate
extern const Texts kCodeLineTitle;       // %s, the code line
extern const Texts kUnknownStatusTitle;  // %d, the status
extern const Texts kEjectFailure;        // caption
extern const Texts kEjected;             // title
extern const Texts kBatchEndorsement;    // %04d, the counter (printed by the API)
extern const Texts kProfileKey;          // key at the loop's end
extern const Texts kUnknownStatusBox;    // %d, ShowStatusError's form
extern const Texts kDefaultErrorCaption;
extern const Texts kNoScannerInfo;       // caption
extern const Texts kMicrTypeCaption;
extern const Texts kDpiCaption;
extern const Texts kFrontThresholdCaption;
extern const Texts kRearThresholdCaption;
extern const Texts kNoCallbacks;         // AutoScanMicr refused: text
extern const Texts kWarning;             // its caption
extern const Texts kStartButtonDebug;    // HN3600 start button
}  // namespace text

}  // namespace vexa::app
