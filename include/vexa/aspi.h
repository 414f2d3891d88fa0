/* Texts of the SCSI request status of the older SCSI scanners. */
#ifndef VEXA_ASPI_H
#define VEXA_ASPI_H

#include <stdint.h>

#include "vexa/export.h"

/* The room AspiStatusText needs: the longest text has 25 characters. */
#define VEXA_ASPI_TEXT_SIZE 26

/* Copies the text of the low byte of status ("Pending", "Invalid host
 * number", ..., "Unknown Error" for a byte without one) into buffer, which
 * holds at least VEXA_ASPI_TEXT_SIZE bytes, and returns buffer. A null
 * buffer returns null and nothing is written. */
VEXA_API char* AspiStatusText(int32_t status, char* buffer);

#endif
