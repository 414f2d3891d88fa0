/* Entry points: params. */
#ifndef VEXA_PARAMS_H
#define VEXA_PARAMS_H

#include "vexa/export.h"
#include "vexa/types.h"

#endif
