// Status and identification of the first-generation device outside a scan:
// the document-available queries behind VEXAStatus and pseudo-parameter 169,
// and the identification of the connected model from the device's
// identification block.
//
// The identification block (QV6GetIdentification, 256 bytes) holds seven
// NUL-terminated strings in a row: vendor, product, a spare string, release,
// serial number, and two decimal counters (document count, run time). The
// device need not terminate the last string inside the block, so it is
// always parsed within its 256 bytes and every copy into a caller buffer is
// bounded by that buffer's size.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "device/qv6/qv610_calls.h"

namespace vexa {

// The identification block as the device fills it.
inline constexpr int32_t kIdentificationBlockSize = 256;

// The strings of an identification block (each within the block's size).
struct IdentificationStrings {
  std::string vendor, product, spare, release, serial, count1, count2;
};

// Splits a block of size bytes into its seven strings; a string that runs to
// the end of the block without a terminator ends there, missing strings are
// empty.
IdentificationStrings ParseIdentificationBlock(const char* block, int32_t size);

// 1 when needle occurs in haystack, comparing the low five bits of each byte
// (letters match in either case; some digits match letters too), else 0.
int32_t MatchIdString(const char* haystack, const char* needle);

// The identification table row that the vendor and product match, in the
// order of the serial-number query (type_order false) or of the type query
// (type_order true: the PK15 row ahead of the second QV610 row); null when no
// row matches.
struct IdentificationRow {
  const char* vendor;
  const char* product;
  int32_t model;
  int32_t type;  // the type query's result code
};
const IdentificationRow* MatchIdentificationRow(const std::string& vendor, const std::string& product,
                                                bool type_order);

// The state the identification owns.
struct Qv6IdentState {
  std::atomic<int32_t> iIdentifiedType{-5};  // 610 after a matching identification, else -5
  std::atomic<int32_t> iDualMICR{0};         // dual MICR hardware (QV640 diagnostics "FID:3")
  std::atomic<int32_t> iPrintHeadNumber{0};  // 0, or 1 to 4: multi-line print heads (QV640, QV655)
  // 1 once a row's extras were applied since the start or the last reset
  // (the API's open and exit): the firmware file and the settings keys are
  // taken at the first identification of each open.
  std::atomic<int32_t> iRowApplied{0};

  // The identification cache: valid for kIdentCacheMs after the last
  // identification that reached the device.
  std::mutex cache_mutex;
  std::string serial;
  int32_t count1 = 0;
  int32_t count2 = 0;
  uint32_t tick = 0;
  bool filled = false;
};
Qv6IdentState& GetQv6IdentState();

inline constexpr uint32_t kIdentCacheMs = 120000;

// Forgets the cache and puts the owned values back as at start. Tests, and
// the API's open and exit.
void ResetIdentification();

// QV610GetScannerInfo with the sizes of the three text buffers (each text is
// cut to size - 1 characters and terminated; a size of 0 leaves a buffer
// untouched). The unsized form of qv610_calls.h takes 256-byte buffers.
// With show set, the adapter, target, vendor, product and release are shown
// in a message box captioned "SCSI Information" (core/message_box.h: logged
// at level 1 when the application installed no message-box hook).
int32_t QV610GetScannerInfoSized(uint8_t* adapter, uint8_t* target, char* vendor, int32_t vendor_size,
                                 char* product, int32_t product_size, char* release, int32_t release_size,
                                 int32_t show);

// QV610GetScannerSerialNumber with the size of the serial buffer (the serial
// number is cut to size - 1 characters). The unsized form takes 32 bytes.
// A matching row sets the model; its extras that come from the settings
// (the model's firmware file into string parameter 138, parameters 7 and
// 160 from [ACQ. SETUP] of the main settings file) run only on the first
// identification, while the model is still the generic 610, so that a later
// identification keeps what the application has set since. The per-device
// checks (the QV618 option bit, the QV640's dual MICR and special mode, the
// PK15's parameter 7) run every time.
int32_t QV610GetScannerSerialNumberSized(char* serial, int32_t serial_size, int32_t* count1, int32_t* count2);

// The model code of the connected scanner (the PK15's type result is 15);
// -5 for an unrecognised pair (both outputs -5); the mapped error when the
// identification block cannot be read (outputs -5). Changes no other state.
int32_t QV610GetScannerType(int32_t* model, int32_t* type);

// 1 a document is available, 0 none, or a negative status. The steps:
// refresh a pending scan enable, read the status (waiting up to parameter
// 139 for the device to come on line), QV840 interlock, power-on, clear the
// errors on the models that need it, the cartridge check, the error word,
// the HN3600 user halt, the franker error and the availability rules.
int32_t funcQV610Status();

// funcQV610StatusCheck (qv610_calls.h): the same question for
// pseudo-parameter 169 and the clear-document run, without the HN3600
// filter, settle time and user-halt step, and without the feeder bit.

}  // namespace vexa
