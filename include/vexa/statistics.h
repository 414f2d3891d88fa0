/* Entry points: per-scanner usage statistics.
 *
 * With parameter 134 "Statistics" set, VEXAInit opens or creates the
 * scanner's statistics file "<serial>.OVX" in the system folder and VEXAExit
 * adds the run to it. The file holds records of 7987 bytes, the newest
 * first: a 227-byte header, the cumulative block (lifetime totals) and four
 * run slots of 1552 bytes, all integers 32-bit little-endian.
 *
 * The counting entry points count into the current run in memory; they count
 * whether or not the file was opened, and each returns 0. */
#ifndef VEXA_STATISTICS_H
#define VEXA_STATISTICS_H

#include <stdint.h>

#include "vexa/export.h"

/* Counts one failed scan by its status: -216 (no feed), -217 (double feed),
 * -220 (jam) and -607 (image too long) have counters of their own; any other
 * negative status except -212 (feeder empty) goes into the ring of the last
 * 32 other errors and counts as another error. 0 or more, and -212, count
 * nothing. */
VEXA_API int32_t StatisticsError(int32_t status);

/* Counts one delivered image of the given depth: 1, 4, 8 and 24 bits per
 * pixel have counters of their own; every call counts the run's total. */
VEXA_API int32_t StatisticsImage(int32_t bits_per_pixel);

/* Counts one code line by its verification status 0 to 3; other values are
 * ignored. */
VEXA_API int32_t StatisticsMICR(int32_t status);

/* Counts one endorsement print. */
VEXA_API int32_t StatisticsEndorse(void);

/* Counts one density value 0 to 255; other values are ignored. */
VEXA_API int32_t StatisticsDensity(int32_t value);

/* Appends the text report of the record at offset (0 for the newest) of the
 * statistics file to the report file, line by line, each line ended with
 * CR LF. Returns the offset of the next record (feed it back in to walk the
 * file), -1 when the statistics file does not open, or -708 when a read
 * comes short or the record's header is damaged (lines already written
 * stay). */
VEXA_API int32_t StatisticsToText(const char* file, int32_t offset, const char* report);

/* Writes the XML report of the newest record of the statistics file to xml,
 * replacing it. Returns the record length (7987), -1 when the statistics
 * file does not open (the XML file is left empty), or -708 when a read
 * comes short or the header is damaged. */
VEXA_API int32_t StatisticsToXml(const char* file, const char* xml);

/* Appends line and CR LF to the report file, creating it when missing.
 * Does nothing when it cannot be opened. Returns 0. */
VEXA_API int32_t StatisticsTextLine(const char* line, const char* report);

/* The same for the file "Stat.log" in the current folder. Returns 0. */
VEXA_API int32_t StatisticsLog(const char* line);

#endif
