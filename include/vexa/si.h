/* The sheet scanners' SI functions, exported for other programs.
 *
 * Each function is a plain forwarder into the SI library that the sheet
 * back end has loaded (VEXAInit on an LT150 or LT160): it passes its
 * arguments unchanged and in order to the library's function of the same
 * name and returns its result unchanged. A program that uses them shares
 * the open device with the back end. With no library loaded each returns
 * 17, the library's "not connected" code. */
#ifndef VEXA_SI_H
#define VEXA_SI_H

#include <stdint.h>

#include "vexa/export.h"

/* SIProperty kinds. */
#define SI_KIND_SINGLE 0
#define SI_KIND_RANGE 1
#define SI_KIND_LIST 2
/* SIProperty item types. */
#define SI_ITEM_LIST_INTEGER 1
#define SI_ITEM_BOOLEAN 7
#define SI_ITEM_TEXT 9

/* One device property, read with SI_GetProperty and written with
 * SI_SetProperty. The caller sets wNumber and reads; to write it changes the
 * current value of a block a read has just filled. The two address words
 * (lValue of a text property, lList) are pointer-sized; on a 32-bit system
 * the block is the library's 28 bytes. */
typedef struct SIProperty {
  uint16_t wNumber;   /* property number */
  uint16_t wKind;     /* SI_KIND_SINGLE, SI_KIND_RANGE or SI_KIND_LIST */
  uint16_t wItemType; /* SI_ITEM_BOOLEAN (1 true, 0 false), SI_ITEM_TEXT,
                         SI_ITEM_LIST_INTEGER (list items); others the library's */
  uint16_t wAccess;   /* 1 when a single value may be written */
  intptr_t lValue;    /* single: the value (text: address of the library's
                         NUL-terminated text); range: minimum; list: item count */
  int32_t lMaxOrCurrent; /* range: maximum; list: current value */
  int32_t lStep;         /* range: step */
  intptr_t lList;        /* list: address of the int32 items */
  int32_t lRangeCurrent; /* range: current value */
} SIProperty;

#ifdef __cplusplus
static_assert(sizeof(void*) != 4 || sizeof(SIProperty) == 28, "SIProperty is 28 bytes on 32-bit systems");
static_assert(sizeof(void*) != 8 || sizeof(SIProperty) == 40, "SIProperty is 40 bytes on 64-bit systems");
#else
_Static_assert(sizeof(void*) != 4 || sizeof(SIProperty) == 28, "SIProperty is 28 bytes on 32-bit systems");
_Static_assert(sizeof(void*) != 8 || sizeof(SIProperty) == 40, "SIProperty is 40 bytes on 64-bit systems");
#endif

VEXA_API int32_t SI_Calibrate(int32_t a, int32_t b);
VEXA_API int32_t SI_Clean(int32_t a);
VEXA_API int32_t SI_CloseInterface(void);
VEXA_API int32_t SI_Diagnostic(int32_t a, int32_t b);
VEXA_API int32_t SI_EndScan(void);
VEXA_API int32_t SI_Feed(void);
VEXA_API int32_t SI_FeedPaperOut(void);
VEXA_API int32_t SI_GetButtonStatus(int32_t a, int32_t b);
VEXA_API int32_t SI_GetEvent(int32_t a);
VEXA_API int32_t SI_GetLastError(void);
VEXA_API int32_t SI_GetLastErrorText(int32_t a);
/* paper receives 1 (a sheet is in) or 0 when the result is 0. */
VEXA_API int32_t SI_GetPaperStatus(int32_t* paper);
VEXA_API int32_t SI_GetProperty(SIProperty* property);
/* state receives the scanner state (0 not usable). */
VEXA_API int32_t SI_GetScannerStatus(int32_t* state);
/* calibrated receives 1 or 0 when the result is 0. */
VEXA_API int32_t SI_IsCalibrated(int32_t* calibrated);
/* 0 when a device of that name is open. */
VEXA_API int32_t SI_OpenInterface(const char* device_name);
/* rows: in, at most this many rows wanted; out, the rows delivered. 0 rows
 * delivered (maybe none yet), 20 the side is complete. */
VEXA_API int32_t SI_ReadImageData(void* destination, int32_t mode, int32_t side, int32_t* rows);
VEXA_API int32_t SI_Reset(void);
VEXA_API int32_t SI_SetProperty(SIProperty* property);
VEXA_API int32_t SI_StartScan(void);

#endif
