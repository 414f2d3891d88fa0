/* The quality results of one document image. */
#ifndef VEXA_QUALITY_H
#define VEXA_QUALITY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* DocStatus: 32 signed 32-bit slots that the image-quality tests and the
 * scan pipeline fill for one document. Lengths are in pixels of the tested
 * image unless stated.
 *   0  pixels removed by auto-crop (top rows + left bits + right bits +
 *      bottom rows)
 *   1  speckle pixels erased
 *   2  index of the matching standard document size, or -1
 *   3  skew measure in rows
 *   4  top-left corner depth along the diagonal
 *   5  top-right corner depth
 *   6  bottom-left corner depth
 *   7  bottom-right corner depth
 *   8  row index of the first fully black row, or 0
 *   9  code-line quality 1 to 10
 *   10 black pixels in percent of the image
 *   11 compressed size in bytes
 *   12-17 not used (0)
 *   18 count of dark blobs
 *   19 count of dark bands
 *   20 streak flag word
 *   21 gray contrast (distance between the 1 % dark and 1 % bright levels)
 *   22 gray focus
 *   23 document size in tenths of an inch: width * 256 + height
 *   24 x resolution in dots per inch
 *   25 skew angle in tenths of a degree
 *   26 double top edge: 0 even, 1 too small to test, 2 uneven, -1 not run
 *   27 printed characters found in the endorsement band
 *   28 speckle pixels erased inside the centre zone
 *   29 not used (0)
 *   30 1 when the document was turned upside down or its sides swapped
 *   31 black percentage of the rear image */
#define VEXA_DOC_STATUS_SLOTS 32
typedef struct DocStatus {
  int32_t slot[VEXA_DOC_STATUS_SLOTS];
} DocStatus;

#ifdef __cplusplus
}
static_assert(sizeof(DocStatus) == 128, "DocStatus is 32 signed 32-bit slots");
#endif

#endif
