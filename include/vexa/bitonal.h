/* Entry points: bitonal. */
#ifndef VEXA_BITONAL_H
#define VEXA_BITONAL_H

#include "vexa/export.h"
#include "vexa/types.h"

#endif
