/* Entry points: image. */
#ifndef VEXA_IMAGE_H
#define VEXA_IMAGE_H

#include "vexa/export.h"
#include "vexa/types.h"

#endif
