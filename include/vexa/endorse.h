/* Entry points: endorsement bitmaps, virtual endorsements and the
 * endorsement print service.
 *
 * An endorsement bitmap is a 1-bit bitmap as high as the print head has
 * nozzle rows, for a print-head type: a scanner model code (16 rows; 24 for
 * the QV710 and QV810), 641 to 644 for the QV640's multi-line head (160
 * rows), or the types 3 and 10 (24 rows). One bitmap is open at a time:
 * CheckEndorsementStart opens it, the drawing calls draw into it (1 = ink),
 * and one of the two finishing calls turns and inverts it as the head
 * expects and closes it.
 *
 * Font heights follow the Windows convention: negative, the character
 * height in pixels; positive, the cell height. Texts are Windows-1252;
 * carriage returns and line feeds break lines (a run of them is one break).
 * A counter format holds at most one counter conversion: '%', optional
 * width digits (a leading 0 pads with zeros), 'd'. */
#ifndef VEXA_ENDORSE_H
#define VEXA_ENDORSE_H

#include <stdint.h>

#include "vexa/export.h"
#include "vexa/types.h"

/* Opens the bitmap: width in pixels raised to a multiple of 32 (100 or less
 * gives 224); with parameter 215 above 0 every type is 644. 1; -701 unknown
 * type; -702 a bitmap is already open, or no memory. */
VEXA_API int32_t CheckEndorsementStart(int32_t type, int32_t width);

/* Text in a system font with its top left at (x, y) (y may be negative);
 * nothing is drawn for x < 0, x >= width or 7 or fewer pixels right of x.
 * With parameter 215 above 0 a height below 24 becomes 40. face may be null
 * or empty (the default face); a face beginning with "Cour" or "MS " is
 * fixed pitch. 1; -706 no open bitmap. */
VEXA_API int32_t CheckEndorsementText(int32_t type, int32_t height, int32_t x, int32_t y, int32_t bold,
                                      int32_t italic, const char* face, const char* text);

/* Text in the printer font: height 40 (or parameter 215 non-zero) the big
 * font, 4 lines of 40 rows, else the small one, 1 line at rows 4 to 15.
 * Clears the bitmap first; a glyph that does not fit ends its line. 1; -706
 * no open bitmap or too few rows. */
VEXA_API int32_t CheckEndorsementStaticText(int32_t type, int32_t height, const char* text);

/* Pastes a 1-bit image from byte (x + 4) / 8, row y. 1; -702 no open
 * bitmap; -706 the image is not 1-bit or does not fit. */
VEXA_API int32_t CheckEndorsementImage(int32_t type, int32_t x, int32_t y, const ImageRecord* image);

/* Inverts the bitmap, or with text_only the bytes under the last text's
 * width. 0; -702 no open bitmap. */
VEXA_API int32_t CheckEndorsementInvert(int32_t text_only);

/* Doubles the left half of every row to the full width. 0; -702. */
VEXA_API int32_t CheckEndorsementDoubleWidth(int32_t unused);

/* Finishes the bitmap and writes it as a 1-bit 200-dpi BMP to a file or a
 * memory name ("MD:" and the decimal address of room enough). The 24-row
 * types and 724 are turned a quarter counter-clockwise (width and rows
 * exchanged), only type 3 inverted; the others have rows 3 to 14 moved down
 * one when row 15 is blank, and are inverted. 1; -701 unknown type (the
 * bitmap stays open); -702 no open bitmap; -703 no memory to turn it; -704
 * the write failed (the bitmap is closed). */
VEXA_API int32_t CheckEndorsementEnd(int32_t type, const char* name);

/* Finishes the bitmap as CheckEndorsementEnd does and returns it as a
 * movable 1-bit packed DIB (palette 0 black, 1 white; rows bottom-up) to be
 * released with VEXAFreeEndorsementDIB; NULL for an unknown type (the
 * bitmap stays open), no open bitmap or no memory. */
VEXA_API void* CheckEndorsementEndhDIB(int32_t type);

/* Locks a DIB handle of CheckEndorsementEndhDIB for reading (the address of
 * its information header; NULL for NULL), and releases it. */
VEXA_API const void* VEXALockEndorsementDIB(void* dib);
VEXA_API void VEXAFreeEndorsementDIB(void* dib);

/* Stores the front (flags 0x1) and rear (0x2) virtual endorsement drawn into
 * each captured image; flags 0 clears both and parameter 170 becomes 0. An
 * empty format switches the side off. 1; -102 the format breaks the
 * counter rule (nothing changes). */
VEXA_API int32_t SetVirtualEndorsement(const char* format, int32_t unused, int32_t flags, int32_t counter,
                                       int32_t step, int32_t fontHeight, int32_t x, int32_t y, int32_t bold,
                                       int32_t italic, int32_t rotation, int32_t pattern, int32_t value0,
                                       int32_t value1, int32_t value2, const char* faceName);

/* Draws text into a 1-, 4-, 8- or 24-bit image in place, turned by rotation
 * quarter turns (1 and 3 a quarter each way, 2 a half; any other non-zero
 * code draws nothing). A negative x or y is measured from the right or
 * bottom edge. Ink: 1-bit black (from the column 8 x (x / 8)); 4 bits the
 * high nibble of value1 (from an even column); 8 bits value1; 24 bits
 * value0, value1, value2 as red, green, blue. pattern thins the text
 * (0 solid). 0; -102 no font or nothing to measure; -702 no memory. */
VEXA_API int32_t OVXVirtualEndorsement(ImageRecord* image, const char* text, int32_t fontHeight, int32_t x,
                                       int32_t y, int32_t bold, int32_t italic, int32_t rotation, int32_t pattern,
                                       int32_t value0, int32_t value1, int32_t value2, const char* faceName);

/* The numbered batch endorsement in the printer font: format (empty clears
 * it), print offset, flags, first counter and step. 0 or positive (the
 * device library's answer); -102 the format breaks the counter rule; a
 * negative status from the device. */
VEXA_API int32_t OVXBatchPrintString(const char* format, int32_t offset, int32_t flags, int32_t counter,
                                     int32_t step);

/* The same in a system font: text height, position, bold, italic and face
 * (an empty face uses the printer font). */
VEXA_API int32_t OVXBatchPrintBMP(const char* format, int32_t offset, int32_t flags, int32_t counter, int32_t step,
                                  int32_t height, int32_t x, int32_t y, int32_t bold, int32_t italic,
                                  const char* face);

/* Counter wrap: the counter that reaches limit restarts at value (equal
 * values switch wrapping off). 0. */
VEXA_API int32_t SetBatchCounterWrap(int32_t limit, int32_t value);

/* The counter of the last batch endorsement rendered (-1 none yet). */
VEXA_API int32_t GetLastBatchCounter(void);

/* HN3600 in sort mode 8: prints ids id + 1 to id + 3 again from counter with
 * format. 0; -102 another scanner or mode, or a bad format. */
VEXA_API int32_t BatchPrintRestart(int32_t id, const char* format, int32_t counter);

/* Counter changes: how 1 set, 2 add, 3 subtract, 4 add the step, 5 subtract
 * the step (other values change nothing); the counter after. */
VEXA_API int32_t BatchCounterAdjust(int32_t how, int32_t value);

/* The counter, now also the default a reset of an unknown id restores. */
VEXA_API int32_t BatchCounterSave(void);

#endif
