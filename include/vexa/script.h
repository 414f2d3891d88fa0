/* Entry points: pocket sorting by code-line patterns, and the status codes
 * of the per-document data file and the pocket sorting. */
#ifndef VEXA_SCRIPT_H
#define VEXA_SCRIPT_H

#include <stdint.h>

#include "vexa/export.h"
#include "vexa/quality.h"

enum {
  VEXA_ERR_DATA_FILE = -120,      /* a data file cannot be made or was written short */
  VEXA_ERR_POCKET_LIST = -609,    /* a malformed pocket-sort list */
  VEXA_ERR_SORT_MODEL = -620,     /* the scanner has no second pocket to sort into */
  VEXA_ERR_SCRIPT_STATE = -300    /* ScriptInit when open, ScriptExit when closed */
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

/* The settings-string scan interface: the scanner opened with fixed
 * defaults, configured by KEY=VALUE lines, scanning documents into numbered
 * files ("f%07d.tif" with the document index 7 is f0000007.tif) with an
 * optional data file per document.
 *
 * ScriptInit: 1, -300 when already open, or the negative status of
 * VEXAInit. ScriptExit: 0, -300 when not open, or the negative status of
 * VEXAExit (the interface then stays open). Settings persist across close
 * and open. */
VEXA_API int32_t ScriptInit(void);
VEXA_API int32_t ScriptExit(void);

/* Applies the keyword lines of text (keywords in any case, found anywhere
 * in a line; one keyword a line). 0; -102 when a value was refused (the
 * rest of the text still applies); -106 when the sort patterns cannot be
 * stored; the last such status of the text. A name pattern or endorsement
 * text with more than one conversion, or one that is not an integer one,
 * is refused with -102 and the old one kept. */
VEXA_API int32_t ScriptSetOptions(const char* text);

/* Writes item 1 to 20 as a text into buffer (length bytes, never more):
 * -624 for a missing buffer or a length below 16; items outside 1 to 20
 * answer 0 and write nothing. 13 to 18 (the last output names and the
 * folder) answer -1 when they do not fit. */
VEXA_API int32_t ScriptGetInfo(int32_t item, char* buffer, int32_t length);

/* Scans one document (ScriptScan) or the next of a batch (ScriptScanBatch).
 * With SCANFILE on, the images go to the numbered files and the arguments'
 * names are not used; code_line (VEXA_PIPELINE_LINE_SIZE bytes), quality
 * and doc_status receive the document's results when given. The OVXScan
 * status, or the data file's status (0 or -120) when one was written; -103
 * (nothing fed) when an output name would pass 255 characters. A failed
 * scan keeps the document index; a negative status ends a batch. */
VEXA_API int32_t ScriptScan(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                            const char* rear_jpeg, char* code_line, int32_t* quality, DocStatus* doc_status);
VEXA_API int32_t ScriptScanBatch(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                                 const char* rear_jpeg, char* code_line, int32_t* quality, DocStatus* doc_status);

/* A cleaning run: run mode on, 15 seconds, run mode off; the status of the
 * second run-mode call. */
VEXA_API int32_t ScriptClean(void);

/* VEXAEjectDocumentEx(direction, 0). */
VEXA_API int32_t ScriptEject(int32_t direction);

#endif
