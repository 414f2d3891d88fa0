// The parameter store: the numeric ParamEntry table and the text
// StringParamEntry table, reached through the four table primitives. The API
// entry points VEXASetParam / VEXAGetParam (vexa/params.h) add the per-model
// rules on top.
#pragma once

#include <cstdint>

namespace vexa {

// Applies the store's own rules, writes the value and propagates a device
// configuration change. 0, the value, or the configuration update's result;
// -102 for an id not in the table.
int32_t funcQV810SetParam(int32_t id, int32_t value);

// The current value of id (aliases translated), or -102 for an unknown id.
int32_t funcQV810GetParam(int32_t id);

// Stores text (at most 255 characters). 0, the configuration update's
// result, or -102 for an unknown id.
int32_t funcQV810SetString(int32_t id, const char* text);

// The current text of id, or nullptr for an unknown id.
const char* funcQV810GetString(int32_t id);

}  // namespace vexa
