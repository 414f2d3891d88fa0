// Where the settings reader hands values to parts of the system that are
// filled in later. Each function is the one place to connect.
#pragma once

#include <cstdint>

namespace vexa {

// Hands the print string of the main settings file to the API's print
// set-up: funcQV810SetPrint(kind, position, text), reached through the
// device-call table (core/param_rules.h), since the API lies above core/.
// Answers what the set-up answers (0 when the table has no entry). During
// VEXAInit the reader runs before the API is marked initialised, so the
// set-up refuses (-124) and takes the text into effect only on a later
// re-read of the settings (VEXAReadConfig); that is how the system behaves.
int32_t SettingsHandOnPrintString(int32_t kind, int32_t position, const char* text);

}  // namespace vexa
