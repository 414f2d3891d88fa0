// Second-generation (QV910) operations that the API frame's parameter rules
// call. Until the second-generation back end is built, qv910_stubs.cc answers
// as it does with no scanner connected.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// Status of the second-generation calls when no scanner is connected.
inline constexpr int32_t kQV910NotConnected = -619;

// 1 with ultraviolet optics, 0 without, or a negative status.
int32_t QV910GetUVCapable();
// Disables scanning after a status read: 1 or a negative status.
int32_t funcQV910Disable();
// 1 when the print head is present, else 0.
int32_t QV910CheckPrintCarriage();
// The API status code decoded from the scanner's status record.
int32_t QV910GetStatusCode();
// 1 when a document is in the scanner, 0 when not, or a negative status.
int32_t QV910StatusCheck();

// Registers, replaces or (with a null callback) removes the user callback
// of a second-generation event (1 to 8): 1, or -608 when all 8 entries are
// in use.
int32_t funcQV910SetUpCallBack(int32_t event, int32_t (*callback)(uintptr_t));

// Opening and closing, for VEXAInit and VEXAExit.
// Loads and opens the second-generation library and scanner: the model code
// 910, or a negative status (-124, -125 no scanner).
int32_t QV910Init(const char* settings_file, const char* config_folder);
// Waits for a running scan, disables, clears the callbacks, closes and
// unloads. 0.
int32_t QV910Exit();
// Sends the configuration table: 0, or -619 (not connected), -605.
int32_t QV910SetCONFIG();
// Switches the run mode; not relied on by its callers.
int32_t QV910SetRunMode(int32_t on);

// Identification for the scanner-information entries.
// Fills the texts (caller buffers of 256 bytes): 910, or -102.
int32_t QV910GetScannerInfo(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release,
                            int32_t flag);
// Fills the serial number (a buffer of 51 bytes) and the counters: the model
// code, or -102.
int32_t QV910GetScannerSerialNumber(char* serial, int32_t* count1, int32_t* count2);
// The system report of the second generation into buffer (terminated within
// size): the length of the text; 0 with no buffer.
int32_t QV910GetSystemReport(char* buffer, int32_t size);

// The per-document scan with the DocumentResult arguments
// (device/qv6/qv6_state.h): 0 or more, or a negative status (-619 not
// connected).
int32_t QV910GetImage(const char* front_name, const char* rear_name, ImageRecord* front_target,
                      ImageRecord* rear_target, int32_t* front_size, int32_t* rear_size, char* code_line,
                      int32_t* code_line_length, int32_t option);
// The long-document scan: 0 or more, or a negative status (-101, -102, -212,
// -242, -619).
int32_t QV910GetImageLong(const char* name, ImageRecord* target, int32_t* size, int32_t option);
// Ejects forward (1) or backward (-1); the pocket is not used. 0 or a
// negative status (-619 not connected).
int32_t QV910EjectDocument(int32_t direction, int32_t pocket);
// As QV910EjectDocument with the code; the second value is not used.
int32_t QV910ClearDocument(int32_t code, int32_t unused);

}  // namespace vexa
