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

/* IQATests: the test word of the image-quality tests (parameter 146,
 * "IQATests" in section "OVXSCAN"; settings default 0x801AE5). A failure
 * word holds the test bits of the failed tests (0x1 to 0x200). */
#define VEXA_IQA_AUTO_CROP 0x1u           /* slot 0; fails when anything was cropped */
#define VEXA_IQA_SPECKLES_1 0x2u          /* speckles up to 1 x 1; slots 1, 28; fails (0x2) at Specs */
#define VEXA_IQA_SPECKLES_2 0x4u          /* up to 2 x 2 (3 x 3 when updating a 300-dpi image) */
#define VEXA_IQA_SPECKLES_3 0x8u          /* up to 3 x 3 */
#define VEXA_IQA_SPECKLES_4 0x10u         /* up to 4 x 4 */
#define VEXA_IQA_STANDARD_SIZE 0x20u      /* slot 2; fails when no table entry matches */
#define VEXA_IQA_SKEW 0x40u               /* slots 3, 25; fails above 16 rows after the level-line check */
#define VEXA_IQA_CORNERS 0x80u            /* slots 4 to 7; fails at Corner */
#define VEXA_IQA_SOLID_LINE 0x100u        /* slot 8; fails when a black row is found */
#define VEXA_IQA_MICR_QUALITY 0x200u      /* slot 9; fails below MMQ */
#define VEXA_IQA_ENDORSEMENT 0x400u       /* slot 27 */
#define VEXA_IQA_WHITE_SCORE 0x800u       /* no test: the contrast search scores a nearly white image */
#define VEXA_IQA_COMPRESSED_SIZE 0x1000u  /* slot 11 */
#define VEXA_IQA_DARK_BLOBS 0x80000u      /* slot 18 */
#define VEXA_IQA_DARK_BANDS 0x100000u     /* slot 19 */
#define VEXA_IQA_STREAKS 0x200000u        /* slot 20 (a flag word) */
#define VEXA_IQA_GRAY_CONTRAST 0x400000u  /* slots 21, 22 (gray entry only) */
#define VEXA_IQA_SPECKLE_MARGINS 0x800000u /* speckle cleaning leaves a margin untouched */
#define VEXA_IQA_CLEAN_BORDER 0x1000000u  /* whiten the border of the written-back image */
#define VEXA_IQA_DOUBLE_TOP_EDGE 0x2000000u /* slot 26 */
#define VEXA_IQA_CLEAN_SIDES 0x4000000u   /* whiten the side strips of the written-back image */

#ifdef __cplusplus
}
static_assert(sizeof(DocStatus) == 128, "DocStatus is 32 signed 32-bit slots");
#endif

#endif
