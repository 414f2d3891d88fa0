// Where the settings reader hands values to parts of the system that are
// filled in later. Each function is the one place to connect.
#pragma once

#include <cstdint>

namespace vexa {

// Hands the print string of the main settings file to the endorsement
// printer set-up (funcQV810SetPrint(34, 0, text) once that exists). Until
// then it does nothing and answers 0. The reader calls it before the API is
// marked initialised, so the printer set-up may take the text into effect
// only on a later re-read of the settings; that is how the system behaves.
int32_t SettingsHandOnPrintString(int32_t id, int32_t option, const char* text);

}  // namespace vexa
