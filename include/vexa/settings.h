/* Entry points: settings. */
#ifndef VEXA_SETTINGS_H
#define VEXA_SETTINGS_H

#include "vexa/export.h"
#include "vexa/types.h"

#endif
