/* User callbacks: functions the calling program registers for status
 * changes and document events of the scanner. */
#ifndef VEXA_CALLBACKS_H
#define VEXA_CALLBACKS_H

#include <stdint.h>

#include "vexa/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A user callback. It runs on the thread that fires it (a thread of the
 * device library for status and code-line events), never on the caller's
 * own thread unless the caller is scanning. The argument is the status word
 * for a status mask, the event value for a document event, or the address
 * of a NUL-terminated text for the debug-text event (-1). */
typedef int32_t (*ImageCallBackFn)(uintptr_t value);

#ifdef __cplusplus
}
#endif

/* Special events. Any other event value is a mask of status bits: the
 * callback fires once, with the status word, when all of its bits are set
 * while scanning is enabled, and again after one of them has dropped. */
#define VEXA_EVENT_MICR_READY 0x100000     /* a document's code line is ready */
#define VEXA_EVENT_FRONT_READY 0x200000    /* HN3600: front image ready */
#define VEXA_EVENT_REAR_READY 0x400000     /* HN3600: rear image ready */
#define VEXA_EVENT_START_BUTTON 0x20000000 /* HN3600: start button */
#define VEXA_EVENT_VBMICR 0x40000000       /* code line, from the scan loop */
#define VEXA_EVENT_DEBUG_TEXT (-1)         /* every debug text of the log */

/* Registers callback for event, replaces the callback of an event already
 * registered, or (callback NULL) removes the event's entry. Up to 10
 * entries. Returns 1, or a negative status: -608 the table is full (or an
 * event the second generation does not have), -552 an event the scanner
 * does not support, or a device status. Registering a status callback also
 * enables scanning, so that status changes are reported. */
VEXA_API int32_t funcQV610SetCallBack(int32_t event, ImageCallBackFn callback);

#endif
