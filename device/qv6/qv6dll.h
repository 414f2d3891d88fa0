// The first-generation device library (libQv6Dll.so), as the back end
// imports it.
//
// One connection handle per run. Unless said otherwise a call returns 1 on
// success and 0 on failure (the back end tests the low byte); after a failure
// QV6GetLastError, called next on the same thread, gives the library's error
// code, which funcQV6ConvertKWStatus maps to a status code. Values that carry
// an address (handles, callback data, bitmaps, samples) are pointer-sized.
//
// Callbacks run on the library's event thread. They may call back into the
// library; a state change made from inside a callback (enable, disable, eject,
// clear) is reported as a new event after the callback returns. After a
// registration of NULL, or the close of the connection, returns, the removed
// callback is not running and does not run again.
#pragma once

#include <cstdint>

#define QV6_API extern "C" __attribute__((visibility("default")))

// The raw magnetic waveform of one document's code line: unsigned 16-bit
// little-endian samples. In the single-document raw-samples event (6) size
// counts bytes; in the HN3600 document event (7) it counts samples.
struct MicrSamples {
  const uint16_t* pSamples;
  uint32_t size;
};

// Events of QV6SetEventFunctions: callback(context, data).
enum : int32_t {
  QV6_EV_CONNECTED = 0,
  QV6_EV_DISCONNECTED = 1,
  QV6_EV_STATUS_CHANGED = 2,
  QV6_EV_MICR = 3,        // the device's own code line is ready (QV6GetMICR)
  QV6_EV_FRONT_IMAGE = 4, // QV6GetFrontImage
  QV6_EV_REAR_IMAGE = 5,  // QV6GetRearImage
  QV6_EV_MICR_RAW = 6,    // data: MicrSamples*, size in bytes
};

// Events of QV6SetDocEventFunction: callback(event, document id, value).
enum : int32_t {
  QV6_EV_DOC_MICR = 7,         // value: MicrSamples*, size in samples
  QV6_EV_DOC_IMAGE_FRONT = 8,  // value: front PackedDIB
  QV6_EV_DOC_IMAGE_REAR = 9,   // value: rear PackedDIB
  QV6_EV_DOC_EARLY_MICR = 10,  // value: the device's code line text
  QV6_EV_DOC_FAULT = 11,       // value: fault word (error bits of the document)
};

using QV6EventFunc = void (*)(uintptr_t context, uintptr_t data);
using QV6DocEventFunc = void (*)(uint32_t event, uint8_t doc_id, uintptr_t value);

// Connection.
QV6_API const char* QV6GetVersion();
QV6_API int32_t QV6GetLastError();
QV6_API int32_t QV6InitDriver(const char* config_text, const char* section, int32_t flags);
QV6_API uintptr_t QV6OpenConnection(int32_t polling_mode, int32_t reserved1, int32_t reserved2);
QV6_API int32_t QV6CloseConnection(uintptr_t h);
QV6_API int32_t QV6InitDeviceFromMem(uintptr_t h, const char* config_text, const char* section,
                                     int32_t flags);
// Fills 256 bytes: seven NUL-terminated strings (vendor, product, spare,
// release, serial number, document count, run time).
QV6_API int32_t QV6GetIdentification(uintptr_t h, char* buffer, int32_t size);
QV6_API int32_t QV6GetOptions(uintptr_t h, uint32_t* option_word);
// Fills buffer with the diagnostics text (cut to size - 1); returns buffer,
// NULL on failure.
QV6_API char* QV6GetDiagnostics(uintptr_t h, char* buffer, int32_t size);
// Block 2 of the HN3600: 16 bytes, the sensor word at offset 6, the next
// document id at offset 12. 1 on success.
QV6_API int32_t QV6GetDataBlock(uintptr_t h, int32_t block, void* buffer, int32_t size,
                                int32_t* length, int32_t reserved);

// Status and events.
QV6_API int32_t QV6GetStatus(uintptr_t h, uint32_t* status_flag, uint32_t* error_flag);
QV6_API int32_t QV6ClearPowerOnFlag(uintptr_t h);
QV6_API int32_t QV6ClearErrors(uintptr_t h, int32_t reserved);
// Both return 1 or more on success.
QV6_API int32_t QV6SetEventFunctions(uintptr_t h, int32_t event, QV6EventFunc callback);
QV6_API int32_t QV6SetDocEventFunction(uintptr_t h, int32_t event, QV6DocEventFunc callback);

// Scanning.
QV6_API int32_t QV6EnableScan(uintptr_t h);
QV6_API int32_t QV6DisableScan(uintptr_t h);
QV6_API int32_t QV6EnableEarlyScan(uintptr_t h);
QV6_API int32_t QV6SetRunMode(uintptr_t h, int32_t on);
QV6_API int32_t QV6SetMICRGain(uintptr_t h, int32_t value, int32_t reserved);
QV6_API int32_t QV6SetMICRAGC(uintptr_t h, int32_t value, int32_t reserved);
QV6_API int32_t QV6SetScanMode(uintptr_t h, int32_t mode);
QV6_API int32_t QV6SetMICRDecode(uintptr_t h, int32_t on);
QV6_API int32_t QV6SelectUVImage(uintptr_t h, int32_t uv);
// 0 on success.
QV6_API int32_t QV6SendCommand(uintptr_t h, int32_t command, const uint8_t* packet, int32_t length);
QV6_API int32_t QV6DownloadFirmware(uintptr_t h, const char* file_name);

// Results of the current document (single-document models). The bitmaps are
// packed DIBs owned by the library, valid until the next document is fed or
// the connection closes; the caller may edit them in place.
QV6_API void* QV6GetFrontImage(uintptr_t h);
QV6_API void* QV6GetRearImage(uintptr_t h);
QV6_API const char* QV6GetMICR(uintptr_t h);

// Documents of the HN3600, by 8-bit document id.
QV6_API int32_t QV6GetDocId(uintptr_t h, uint32_t* doc_id);
QV6_API int32_t QV6GetEarlyDocId(uintptr_t h, uint32_t* doc_id);
QV6_API const char* QV6GetDocMICR(uintptr_t h, uint8_t doc_id);
QV6_API MicrSamples* QV6GetDocMICRSamples(uintptr_t h, uint8_t doc_id);
QV6_API int32_t QV6ReleaseDocMICRSamples(uintptr_t h, uint8_t doc_id);
QV6_API int32_t QV6AckDocument(uintptr_t h, uint8_t doc_id);

// Transport and printing.
QV6_API int32_t QV6EjectDocument(uintptr_t h, int32_t direction);
QV6_API int32_t QV6SetPocket(uintptr_t h, int32_t pocket);
QV6_API int32_t QV6SetDocPocket(uintptr_t h, int32_t pocket, uint8_t doc_id);
QV6_API int32_t QV6SetFranker(uintptr_t h, uint16_t a, uint16_t b, uint16_t c);
QV6_API int32_t QV6SetBMPToPrint(uintptr_t h, const uint8_t* bits, int32_t width, int32_t height,
                                 int32_t offset, int32_t flags);
QV6_API int32_t QV6SetTextToPrint(uintptr_t h, const char* text, int32_t length);
QV6_API int32_t QV6SetBMPToPrintEx2(uintptr_t h, uint8_t doc_id, const uint8_t* bits, int32_t width,
                                    int32_t height, int32_t offset_x, int32_t offset_y, int32_t flags);
// 0 on failure.
QV6_API int32_t QV6PrintTextEx(uintptr_t h, const char* text, const char* font, int32_t size,
                               int32_t reserved1, int32_t reserved2, int32_t x, int32_t y,
                               const uint8_t* bitmap, int32_t offset_x, int32_t offset_y,
                               int32_t reserved3);

// Library error codes the simulated library gives (the library's own
// numbering; the back end maps them).
enum : int32_t {
  QV6_ERR_NOT_CONNECTED = -1,   // no connection / device not connected
  QV6_ERR_BAD_HANDLE = -2,
  QV6_ERR_BAD_ARGUMENT = -3,
  QV6_ERR_NOT_INITIALISED = -4, // driver not set up
  QV6_ERR_NO_RESOURCE = -5,
  QV6_ERR_BUSY = 5,             // refused: scanning enabled or document in track
  QV6_ERR_NO_DATA = 6,          // no image / code line for this document
  QV6_ERR_CONFIG = 8,           // configuration text refused
  QV6_ERR_FIRMWARE = 12,        // firmware file missing or unreadable
  QV6_ERR_UNKNOWN_DOC = 13,     // no such document id
  QV6_ERR_NOT_SUPPORTED = 20,   // not on this model
};
