/* Entry points: bitonal TIFF tools and image file conversions.
 *
 * Names are file names or memory names ("MD:" and the decimal address of
 * caller memory) where stated. Scale factors use 2048 as 1:1. */
#ifndef VEXA_IMAGE_TOOLS_H
#define VEXA_IMAGE_TOOLS_H

#include <stdint.h>

#include "vexa/export.h"
#include "vexa/iqa.h"
#include "vexa/types.h"

/* 1 when the pixel (row, column) of 1-bit rows (row_bytes bytes each, most
 * significant bit leftmost, 1 = black) is black; 0 when it is white or lies
 * outside 0 <= row < height, 0 <= column < width, or rows is null. */
VEXA_API int32_t BitonalPixelSet(int32_t row, int32_t column, const uint8_t* rows, int32_t width,
                                 int32_t height, int32_t row_bytes);

/* Rescales page 1 of a bitonal TIFF by independent factors (each clamped to
 * 128..32768) into a G4 TIFF with the resolutions scaled alike. Both names
 * may be memory names. Returns 0; 1 the source is not a readable page, does
 * not decode whole, or is the output itself; 3 the encoder cannot be opened
 * (also for an output above 65,535 pixels a side); 4 the strip or header
 * cannot be written. */
VEXA_API int32_t TiffRescale(const char* source, const char* output, int32_t x_factor, int32_t y_factor);

/* Looks for a dark band across the whole page between top_limit and
 * bottom_limit (tenths of an inch from the top) and, when it is mostly black,
 * inverts it along its slope and rewrites the page under the same name (a
 * file or a memory name). Returns 0 whether or not a band was found; 1 the
 * image is not readable; 3 the encoder cannot be opened; 4 the page cannot
 * be written; -106 no memory. */
VEXA_API int32_t OVXFixSimpleIQAErrors(const char* name, int32_t top_limit, int32_t bottom_limit);

/* Lowers the resolution of a G4 TIFF page or an 8-bit JPEG by decimation
 * (optionally inverting it) and writes it: a 1-bit page as a G4 TIFF
 * (VEXACompressImage), a gray image as a JPEG (VEXACompressImageGray mode
 * 4). Returns the writer's result; -102 target dpi below 1 or above the
 * source's; -103 the source is not readable; -104 neither a G4 TIFF page
 * nor an 8-bit JPEG; -106 no memory; -107 the image cannot be loaded. */
VEXA_API int32_t OVXScaleImage(const char* source, const char* output, int32_t dpi, int32_t invert);

/* Size, horizontal resolution and depth of an image file or memory image:
 * 1 for a TIFF page, a BMP's own depth (1, 4, 8 or 24), 8 or 24 for a JPEG.
 * Any output may be null. Returns 0; -103 the image cannot be read. */
VEXA_API int32_t OVXGetImageInfo(const char* name, int32_t* width, int32_t* height, int32_t* dpi,
                                 int32_t* bits);

/* A small gray JPEG (200 dpi, quality 75) of page 1 of a bitonal TIFF,
 * width rounded up to 8; jpeg_bytes (may be null) receives the JPEG's byte
 * count. Both names may be memory names; the output is at most 4,194,304
 * bytes. Returns 0; 1 a name is null or empty; 2 a side below 1 or above
 * 32,767, or no memory for the preview; 3 the output file cannot be created
 * or written whole; -103 the source cannot be opened; -104 its first page
 * is not readable; -106 no memory for the JPEG; -232 decoding or
 * compression failed. */
VEXA_API int32_t TiffToJpegPreview(int32_t width, int32_t height, const char* source, const char* output,
                                   int32_t* jpeg_bytes);

/* A page of a TIFF file as a 1-bit BMP (black is palette index 0) at 100
 * dpi: the page 1:1 (width and height rounded up to 8) when width or height
 * is 0 or less, else fitted into width x height rounded up to 8. The BMP
 * name may be a memory name. Returns RawToBMP's result; -103 the file
 * cannot be opened; -104 the page is not decodable; -106 no memory, or a
 * side above 32,767. */
VEXA_API int32_t TiffPageToBmp(const char* tiff, int32_t page, const char* bmp, int32_t width, int32_t height);

/* Writes bytes from source (a pointer, or a memory name given as the
 * pointer) to a file created or truncated with mode 0600. Returns 0; -102
 * a null or unusable source; -105 the file cannot be created; -107 a short
 * write. */
VEXA_API int32_t MemoryImageToFile(const void* source, int32_t bytes, const char* file);

/* Loads an image and binarises it into a bitonal TIFF by one of ten
 * methods (negative: 0; else modulo 10). With results (32 slots) the output
 * is run through the image-quality tests and flags receives 256 for each
 * finding. Returns 0; the converter's negative status; -106 no memory;
 * -107 the image cannot be loaded. */
VEXA_API int32_t LoadAndBinariseImage(const char* name, int32_t page, int32_t method, const char* output,
                                      int32_t* flags, int32_t* results);

/* Brightens an 8-bit image by a gain mode (2 to 8 fixed, 10 and 20 with a
 * brightness of -9..9, 20 automatic) after setting values at or below
 * floor to black, and writes it as a JPEG. Returns VEXACompressImageGray's
 * result; 2 no memory; -104 the image is not 8-bit; -105 it cannot be
 * loaded. */
VEXA_API int32_t EnhanceGrayImageToJpeg(const char* name, const char* output, int32_t mode, int32_t floor_level,
                                        int32_t brightness);

/* Thresholds an image into a bitonal G4 TIFF (black at or below the
 * threshold). Returns funcConvImageToFile's result; 2 no memory; -105 the
 * image cannot be loaded. */
VEXA_API int32_t BinariseImageFile(const char* name, const char* output, int32_t threshold);

/* Writes raw top-down rows (unpadded: (width + 7) / 8, (width + 1) / 2 or
 * width bytes for 1, 4 or 8 bits) as an uncompressed BMP with a gray
 * palette, to a file or a memory name. Returns 0; -201 no memory; -202 the
 * file cannot be created (or a bad argument); -203 a short write. */
VEXA_API int32_t RawToBMP(const char* name, const uint8_t* rows, int32_t width, int32_t height, int32_t bits,
                          int32_t x_dpi, int32_t y_dpi);

/* IQAStatusFile: vexa/iqa.h. */

#endif
