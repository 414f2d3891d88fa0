/* Entry points: pocket sorting by code-line patterns, and the status codes
 * of the per-document data file and the pocket sorting. */
#ifndef VEXA_SCRIPT_H
#define VEXA_SCRIPT_H

#include <stdint.h>

#include "vexa/export.h"

enum {
  VEXA_ERR_DATA_FILE = -120,      /* a data file cannot be made or was written short */
  VEXA_ERR_POCKET_LIST = -609,    /* a malformed pocket-sort list */
  VEXA_ERR_SORT_MODEL = -620      /* the scanner has no second pocket to sort into */
};

/* Pocket sorting by code-line patterns (QV840 and HN3600). Each load
 * installs its own pocket-select callback (event 0x100000), which the device
 * library calls while a document is in the track; the last one installed
 * decides. Loading while documents move is not supported.
 *
 * A sort-table text holds entries "pocket,pattern 1,pattern 2," one after
 * another; a pocket field that reads 1 is pocket 1, anything else pocket 0.
 * Patterns keep only the digits and < : ; = > ? (at most 31 characters);
 * '?' stands for any digit. An entry matches a code line when pattern 1
 * (never empty) is found in it and then pattern 2 (empty: at once), each
 * searched from the start of the line. */

/* enable 0: sorter off (parameter 32 := 0, 218 := 6), callback removed, 0 on
 * any model. Otherwise -620 unless the model is 840 or 3600; a default
 * pocket of 0 or 1 and an error mode of 0, 1 or 2 replace the stored ones
 * (other values keep them); items above 0 replace the table with items
 * entries filled from text (at most length bytes, up to a NUL), those the
 * text does not reach empty; -106 (and an empty table) when the table's
 * byte size does not fit a signed 32-bit count or cannot be allocated.
 * Then sorter on (32 := 1, 218 := 8) and the table's callback installed.
 * Error mode 0 or 1: a code line with a '@' or shorter than 5 characters
 * goes to that pocket. A line no entry matches goes to the default pocket. */
VEXA_API int32_t OVXSetSortTable(int32_t enable, int32_t default_pocket, int32_t error_mode, int32_t items,
                                 const char* text, int32_t length);

/* A pocket-sort list text: entries "pocket,pattern 1,pattern 2," one after
 * another, control characters after an entry's last comma skipped. The
 * pocket is 0 or 1 (a non-digit restarts the number at 0); a pattern keeps
 * at most 16 characters of any kind, '?' standing for any one character, and
 * a seventeenth character is taken as the field's comma. The text ends at
 * length bytes or at a NUL.
 *
 * Replaces the list: the entry count, -609 for a format error (the text
 * ends inside an entry, or a pocket other than 0 and 1), -106 without
 * memory, -102 for a negative length or a null text with a length; the
 * list is then empty. Installs the list's callback when the count is above
 * 0, else removes it. The callback sends each document to
 * OVXPocketSortFind's pocket while the sorter (parameter 32) is on. */
VEXA_API int32_t LoadPocketSortList(const char* text, int32_t length);

/* LoadPocketSortList on the whole of the named file. 0 when it does not
 * open (list and callback left as they were), -107 when it reads short,
 * -106 without memory or for a file of 2 GiB or more. */
VEXA_API int32_t LoadPocketSortFile(const char* name);

/* The pocket of the first list entry whose two patterns are both found in
 * one walk of code_line; 0 when none matches or the list is empty. */
VEXA_API int32_t OVXPocketSortFind(const char* code_line);

/* The length in bytes of the named file, -1 when it does not open or is not
 * a regular file (INT32_MAX for a file of 2 GiB or more). */
VEXA_API int32_t ScriptFileSize(const char* name);

#endif
