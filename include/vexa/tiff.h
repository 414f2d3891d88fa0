/* Entry points: tiff. */
#ifndef VEXA_TIFF_H
#define VEXA_TIFF_H

#include "vexa/export.h"
#include "vexa/types.h"

#endif
