// Placeholder store until the parameter tables land: every id is unknown.
#include "api/params.h"

namespace vexa {

int32_t funcQV810SetParam(int32_t, int32_t) { return -102; }
int32_t funcQV810GetParam(int32_t) { return -102; }
int32_t funcQV810SetString(int32_t, const char*) { return -102; }
const char* funcQV810GetString(int32_t) { return nullptr; }

}  // namespace vexa
