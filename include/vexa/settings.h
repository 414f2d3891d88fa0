/* Entry points: settings. */
#ifndef VEXA_SETTINGS_H
#define VEXA_SETTINGS_H

#include <stdint.h>

#include "vexa/export.h"
#include "vexa/types.h"

/* Special documents read from the settings files.
 *
 * Both entries answer 0 and do nothing unless access is the access number
 * (a setting of the installation, $VEXA_SPECIAL_DOC_ACCESS). */

/* The number of special documents loaded. */
VEXA_API int32_t VEXAGetSpecialDocumentCount(uint32_t access);

/* Copies special document index (0 to count - 1) into the outputs, in this
 * order: routing and account patterns (16 bytes each, terminated),
 * threshold, min, contrast, options, second contrast, second threshold and
 * the left, top, right and bottom edges (tenths of an inch). A null output
 * is skipped. Returns 0, or -102 for an index outside the table. */
VEXA_API int32_t VEXAGetSpecialDocument(uint32_t access, int32_t index, char* routing,
                                        char* account, int32_t* threshold, int32_t* min,
                                        int32_t* contrast, int32_t* options,
                                        int32_t* second_contrast, int32_t* second_threshold,
                                        int32_t* left_edge, int32_t* top_edge,
                                        int32_t* right_edge, int32_t* bottom_edge);

#endif
