/* The VEXA/OVX check-scanner programming interface.
 *
 * Every entry point has C linkage and returns a signed 32-bit status: 0 or a
 * positive value (usually 1, a count or a size) on success, a negative status
 * code (vexa/status.h) on failure. */
#ifndef VEXA_VEXA_H
#define VEXA_VEXA_H

#include "vexa/aspi.h"
#include "vexa/bitonal.h"
#include "vexa/callbacks.h"
#include "vexa/dib.h"
#include "vexa/display.h"
#include "vexa/endorse.h"
#include "vexa/export.h"
#include "vexa/hn3600.h"
#include "vexa/image.h"
#include "vexa/image_files.h"
#include "vexa/image_tools.h"
#include "vexa/iqa.h"
#include "vexa/micr.h"
#include "vexa/params.h"
#include "vexa/pipeline.h"
#include "vexa/quality.h"
#include "vexa/scan.h"
#include "vexa/scanner.h"
#include "vexa/script.h"
#include "vexa/settings.h"
#include "vexa/si.h"
#include "vexa/statistics.h"
#include "vexa/status.h"
#include "vexa/tiff.h"
#include "vexa/types.h"

#endif
