/* Entry points: dib. */
#ifndef VEXA_DIB_H
#define VEXA_DIB_H

#include "vexa/export.h"
#include "vexa/types.h"

#endif
