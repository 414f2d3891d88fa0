/*
 * Looks up funcQV810SetPrint in the device-call table on each call, so an entry installed later
 * takes effect.
 */
#include "core/settings_handoff.h"

#include "core/param_rules.h"

namespace vexa {

int32_t SettingsHandOnPrintString(int32_t kind, int32_t position, const char* text) {
  ParamDeviceCalls& calls = GetParamDeviceCalls();
  if (!calls.funcQV810SetPrint) return 0;
  return calls.funcQV810SetPrint(kind, position, text);
}

}  // namespace vexa
