// TEMPORARY: a plain parameter map until the parameter rules land.
#include <map>
#include "vexa/export.h"
#include <cstdint>
namespace { std::map<int32_t, int32_t>& M() { static std::map<int32_t, int32_t> m; return m; } }
VEXA_API int32_t VEXAGetParam(int32_t id) { auto it = M().find(id); return it == M().end() ? -125 : it->second; }
VEXA_API int32_t VEXASetParam(int32_t id, int32_t v) { M()[id] = v; return v; }
