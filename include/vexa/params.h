/* Entry points: numeric parameters. */
#ifndef VEXA_PARAMS_H
#define VEXA_PARAMS_H

#include "vexa/export.h"
#include "vexa/types.h"

/* Sets numeric parameter id with the connected model's rules. Returns the
 * value stored, 0, the result of a device call, or a negative status: -102
 * for a read-only capability or an unsupported value, -125 when no scanner
 * family is open (then only 165, 201 to 203 and 250 can be set; 213 is
 * stored but answers -125). 165, the log level, works at any time. */
VEXA_API int32_t VEXASetParam(int32_t id, int32_t value);

/* The value of numeric parameter id as the application sees it, a computed
 * capability (204 to 211, 215, 224, 230), -125 when no scanner family is
 * open (165, 183, 201 to 203 and 213 still answer) or -102 for an unknown
 * id. */
VEXA_API int32_t VEXAGetParam(int32_t id);

/* VEXASetParam guarded by an open scanner family: -125 without one. */
VEXA_API int32_t VEXASetParamChecked(int32_t id, int32_t value);

#endif
