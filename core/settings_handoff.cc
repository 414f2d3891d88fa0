#include "core/settings_handoff.h"

namespace vexa {

int32_t SettingsHandOnPrintString(int32_t, int32_t, const char*) { return 0; }

}  // namespace vexa
