// The second-generation scanner's status: the flag word and the 44-byte
// status record that QV9GetStat fills, decoded into one status code.
//
// The record is kept as the bytes the library wrote and read byte by byte
// (little-endian; its 32-bit fields at offsets 26, 32 and 38 are not
// aligned), so that no field is ever read through a misaligned pointer or a
// padded struct.
#pragma once

#include <cstdint>

#include "device/qv9/qv9_state.h"
#include "device/qv9/qv9dll.h"

namespace vexa {

// stDevice as the library fills it.
struct QV9DeviceRecord {
  uint8_t bytes[kQV9DeviceRecordSize];
};
static_assert(sizeof(QV9DeviceRecord) == 44);

// The fields of stDevice.
struct QV9DeviceFields {
  uint32_t sens = 0;
  uint32_t device = 0;
  uint32_t ctl = 0;
  uint16_t nDocsToScan = 0;
  uint8_t NextDocIdToScan = 0;
  uint8_t docQtyInTrack = 0;
  int16_t docIDLastInTrack = 0;
  int16_t docIdDone = 0;
  uint32_t gErrBits = 0;
  int16_t docIDImgFRdy = 0;
  uint32_t ImgF_errorBits = 0;
  int16_t docIDImgRRdy = 0;
  uint32_t ImgR_errorBits = 0;
  int16_t docIDMicrRdy = 0;
  uint32_t micr_errorBits = 0;
  int16_t docIDWaitPrtData = 0;
};

// Reads the fields from the record's bytes.
QV9DeviceFields ReadQV9Device(const QV9DeviceRecord& record);

// The status code a part error word gives: -220 for 0x1 or 0x10, else -217
// for 0x20, else -607 for 0x2, 0x4 or 0x8; 0 for a word with none of these.
int32_t QV910PartErrorCode(uint32_t word);

// The modes of QV910GetStatus.
enum : int32_t {
  kQV910StatusPlain = 0,     // plain decoding
  kQV910StatusDocument = 1,  // the status-changed event and a scan in progress
  kQV910StatusScanStart = 2, // a scan start: a cleaning cycle is -622
};

// The bit QV910GetStatus adds to dwStatusFlag while a document is in transport.
inline constexpr uint32_t kQV910StatDocInTransport = 0x40;

// QV910GetStatus(dwStatusFlag, device, dwErrorFlag2, mode)
//
// Reads the flag word and the record into the caller's outputs and decodes
// them. Returns a negative status on an error, 1 when a document waits at
// the entry of the selected transport (parameter 314 "Transport Mode": 0 the
// check feeder, 1 the card entry), else 0. dwStatusFlag receives the flag
// word with 0x40 added while a document is in transport; dwErrorFlag2 the
// per-document status deferred in mode 1 (for the document
// iLastValidIdAcked the scan waits for), else 0.
//
// Notes:
//   1. Any address missing: -102. A failing QV9GetStat: its library code
//      translated (funcQV9ConvertKWStatus); the outputs stay cleared.
//   2. A power-on flag is cleared (QV9ClearPowerOnFlag) and the device
//      configuration marked dirty; the result is then 0 at once (-615 when
//      the clear fails), whatever the record says further on.
//   3. With scanning enabled, each part error word's status goes into the
//      iStatus of the queued document its id names.
int32_t QV910GetStatus(uint32_t* dwStatusFlag, QV9DeviceRecord* device, int32_t* dwErrorFlag2, int32_t mode);

// The decoding of QV910GetStatus after a successful QV9GetStat: the rules
// from the flag word on, with their effects (the power-on clear, the
// document records). For QV910GetStatus and the fuzz target.
int32_t DecodeQV910Status(uint32_t uiQv9Stat, const QV9DeviceRecord& device, int32_t mode, uint32_t* dwStatusFlag,
                          int32_t* dwErrorFlag2);

// QV910GetStatus in mode 0 with outputs of its own: the status only.
int32_t QV910GetStatusCode();

// QV910GetStatusCode, also stored in the document's iStatus (none: -102).
int32_t QV910GetStatusCodeDoc(QV910Doc* doc);

// QV9ClearStatus(dwStatusFlag, device, dwErrorFlag2)
//
// Clears the scanner's pending errors for the documents the filled record
// names (each part error word's id, and docIDLastInTrack when gErrBits is
// set, as their low bytes with EJMODE_BMASK_ALLDOCS), then reads the status
// again in mode 0 into the outputs. Returns that status; -102 when an
// address is missing.
int32_t QV9ClearStatus(uint32_t* dwStatusFlag, QV9DeviceRecord* device, int32_t* dwErrorFlag2);
inline constexpr int32_t EJMODE_BMASK_ALLDOCS = 1;

// The library code table: the status code of a library code, -213 for a
// code not in the table.
int32_t funcQV9ConvertKWStatus(int32_t code);

}  // namespace vexa
