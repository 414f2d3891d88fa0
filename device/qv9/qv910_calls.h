// Second-generation (QV910) operations that the API frame and its
// parameter rules call.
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
// The run mode: while scanning is enabled 0 and nothing sent; else QV9
// number 9 reading 3 is set to 0, and mode 1 sends QV9SetRunMode(2) (a
// cleaning cycle) and returns its result; another mode sends nothing: 0.
int32_t QV910SetRunMode(int32_t mode);

// Identification for the scanner-information entries.
// Writes parameters 103 and 102 into the adapter and target bytes and fills
// the texts (caller buffers of 256 bytes; product and release cut to 15
// characters): 910, or -102 when a text read fails. With flag set the
// answer is also shown in a message box.
int32_t QV910GetScannerInfo(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release,
                            int32_t flag);
// Fills the serial number (a buffer of 51 bytes: at most 50 characters) and
// the documents and minutes counters: the model code, or -102 when a read
// fails (a failing counter is set to 0 first).
int32_t QV910GetScannerSerialNumber(char* serial, int32_t* count1, int32_t* count2);
// Appends the system report of the second generation to the text in buffer
// (size bytes; a line that does not fit whole is skipped): the length of
// the text; 0 with no buffer or size, -102 when a text read fails (the
// lines so far kept).
int32_t QV910GetSystemReport(char* buffer, int32_t size);

// The per-document scan with the DocumentResult arguments
// (device/qv6/qv6_state.h), one document per call of a run the first call
// enables: 0, 1 (a single-document run closed with another document at the
// entry), or a negative status: -212 nothing arrived or a scan is running,
// -619 not connected, -242 cleaning, -647 pocket blocked, -650 a document
// in the track, -217 double feed, -220 jam or no completion, -216, -607,
// -219, or a status of the scanner. The outputs are written before a
// failure of the document itself is returned.
int32_t QV910GetImage(const char* front_name, const char* rear_name, ImageRecord* front_target,
                      ImageRecord* rear_target, int32_t* front_size, int32_t* rear_size, char* code_line,
                      int32_t* code_line_length, int32_t option);
// The long-document scan: 0 or more, or a negative status (-101, -102, -212,
// -242, -619).
int32_t QV910GetImageLong(const char* name, ImageRecord* target, int32_t* size, int32_t option);
// Ejects forward (1) or backward (-1) and waits for the track to clear;
// the pocket is not used. The last status read, or a negative status (-619
// not connected, the status code when the library refuses).
int32_t QV910EjectDocument(int32_t direction, int32_t pocket);

// Stops a running batch: the scanner stops feeding, the run stays open so
// that the next scans collect the documents in the track. 1, or a negative
// status.
// (funcQV910Disable, declared above.)

// The sensor word for the application's sensor dialog: sens with bits 15
// and 16 exchanged and the bits from 18 up cleared, into *word (may be
// null); the word, or the translated library code.
int32_t OVX_QV910_Sensors(uint32_t* word);

// Hands an endorsement bitmap to the library for a document: the library's
// result through funcQV9ConvertKWStatus. The first value is not used.
int32_t QV910SetBmpToPrint(int32_t unused, int32_t doc_id, const uint8_t* bits, int32_t width, int32_t height,
                           int32_t offset_x, int32_t offset_y, uint32_t flags);
// As QV910EjectDocument with the code; the second value is not used.
int32_t QV910ClearDocument(int32_t code, int32_t unused);

}  // namespace vexa
