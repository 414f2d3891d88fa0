/* Entry points: initialisation, status, exit and scanner information. */
#ifndef VEXA_SCANNER_H
#define VEXA_SCANNER_H

#include <stdint.h>

#include "vexa/export.h"
#include "vexa/types.h"

/* The size of the vendor, product and release buffers of
 * VEXAGetScannerInfo, and of the serial-number buffer of
 * VEXAGetScannerSerialNumber (the serial number is cut to 50 characters). */
#define VEXA_SCANNER_TEXT_SIZE 256
#define VEXA_SERIAL_SIZE 51

/* Finds the settings file, detects the attached scanner, opens it, reads
 * the settings and identifies the model. Returns 1, or a negative status:
 * -114 already initialised, -557 no settings file (string parameter 135 set
 * to "NOINI" keeps every default instead), -125 no known scanner attached,
 * -615 the scanner never reported a connection, or a device status. */
VEXA_API int32_t VEXAInit(void);

/* Stores each argument that is not null, not empty and at most 256
 * characters long (library folder: string parameter 137, settings file:
 * 135, configuration folder: 136), then returns VEXAInit(). */
VEXA_API int32_t VEXAInitPath(const char* library_folder, const char* settings_file,
                              const char* config_folder);

/* Closes the scanner and the services. Returns the close status of the
 * family, -100 when not initialised, or the statistics save's failure (the
 * scanner then stays open and a later VEXAExit tries again). */
VEXA_API int32_t VEXAExit(void);

/* 1 a document is available, 0 none, or a negative status (-124 with no
 * supported scanner family open). */
VEXA_API int32_t VEXAStatus(void);

/* Asks VEXAStatus every step milliseconds (held within 16 to 500) while it
 * answers 0, for at most total milliseconds (at least one step); returns
 * the last answer. */
VEXA_API int32_t VEXAStatusDelay(int32_t step, int32_t total);

/* Text parameters: the set stores text cut to 255 characters (null counts
 * as empty) and returns 0 or a negative status; the get returns the text,
 * owned by the library, or null for an unknown id. */
VEXA_API int32_t VEXASetParamString(int32_t id, const char* text);
VEXA_API const char* VEXAGetParamString(int32_t id);

/* Reads a settings file into the parameters (null: the current settings
 * file, after initialisation only). The reader's result, -103 for a null
 * name before initialisation, -125 with no scanner family open. */
VEXA_API int32_t VEXAReadConfig(const char* file);

/* Checks the name and answers 1 (-103 null name, -125 no family open);
 * nothing is written. */
VEXA_API int32_t VEXAWriteConfig(const char* file);

/* The API's version number (1611, shown as 16.11), its date text
 * ("2016:11:16" copied into a buffer of at least 11 bytes; returns 10) and
 * the supported-scanner mask (16320). */
VEXA_API int32_t GetApiVersion(void);
VEXA_API int32_t GetApiDate(char* buffer);
VEXA_API int32_t GetScannerSupportedMask(void);

/* The scanner's adapter and target numbers and its vendor, product and
 * release texts (buffers of VEXA_SCANNER_TEXT_SIZE bytes). Returns the
 * family code (610 or 15 first generation, 910, 150, 160, 166), -1 for a
 * SCSI-era family, -125 with no family open (the outputs unchanged), or a
 * device status. A non-zero flag also logs the texts. */
VEXA_API int32_t VEXAGetScannerInfo(uint8_t* adapter, uint8_t* target, char* vendor, char* product,
                                    char* release, int32_t flag);

/* The scanner's serial number (a buffer of VEXA_SERIAL_SIZE bytes), its
 * document count and run time. Returns the back end's result (610 for an
 * identified first-generation scanner, -5 unrecognised), -605 for a model
 * without the service, or a device status. */
VEXA_API int32_t VEXAGetScannerSerialNumber(char* serial, int32_t* document_count, int32_t* run_time);

#endif
