/* Entry points: scanner. */
#ifndef VEXA_SCANNER_H
#define VEXA_SCANNER_H

#include "vexa/export.h"
#include "vexa/types.h"

#endif
