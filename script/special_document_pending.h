// Stand-in declaration of the special-document entry point that defines a
// table entry (the pipeline's own comes with the special-document code).
#pragma once

#include <cstdint>

#include "vexa/export.h"

VEXA_API int32_t SetSpecialDocument(int32_t n, int32_t i, const char* routing, const char* account,
                                    int32_t threshold, int32_t min, int32_t contrast, int32_t options);
