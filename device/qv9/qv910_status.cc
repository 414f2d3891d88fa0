/*
 * Turns the scanner's flag word and raw status record into one status code. QV910GetStatus fetches
 * both through QV9GetStat and hands them to DecodeQV910Status, which tests conditions in a fixed
 * order and returns at the first that decides. Decoding also has effects: it can clear a power-on,
 * mark the configuration for resending and store part errors in queued documents. QV9ClearStatus
 * works on a record filled earlier and then refills it. The small queries at the end read the
 * device themselves and bypass the decoder, so they have none of those effects.
 */
#include "device/qv9/qv910_status.h"

#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv9_binding.h"

namespace vexa {
namespace {

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int.
uint32_t U32(const uint8_t* p, size_t at) {
  return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
         static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}
uint16_t U16(const uint8_t* p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
// Ids are signed: the bytes FF FF read as 65535 in U16 and become -1 here.
int16_t S16(const uint8_t* p, size_t at) { return static_cast<int16_t>(U16(p, at)); }

struct KWStatusRow {
  int32_t library;
  int32_t api;
};
// At most 15 rows are read; the row whose API code is -1 ends the table.
constexpr KWStatusRow kKWStatusTable[] = {
    {-100, -622}, {-101, -615}, {-102, -553}, {-103, -104}, {-104, -634}, {-105, -100},
    {-110, -235}, {-111, -235}, {-112, -235}, {-1, -615},   {0, -1},
};
// An upper bound only: the table is shorter, and the search stays inside it because the -1 row
// stops it. That row must remain last, and no real row may have -1 as its API code.
constexpr int kKWStatusRowsRead = 15;

void LogRecord(const QV9DeviceFields& d, int32_t mode) {
  LogPrintf("Extra Debug for Check Sensors (iMode %d)", mode);
  LogPrintf("sens = %x, device = %x, ctl = %x", d.sens, d.device, d.ctl);
  LogPrintf("nDocsToScan = %u, NextDocIdToScan = %u, docQtyInTrack = %u", d.nDocsToScan, d.NextDocIdToScan,
            d.docQtyInTrack);
  LogPrintf("docIDLastInTrack = %d, docIdDone = %d, gErrBits = %x", d.docIDLastInTrack, d.docIdDone, d.gErrBits);
  LogPrintf("docIDImgFRdy = %d, ImgF_errorBits = %x", d.docIDImgFRdy, d.ImgF_errorBits);
  LogPrintf("docIDImgRRdy = %d, ImgR_errorBits = %x", d.docIDImgRRdy, d.ImgR_errorBits);
  LogPrintf("docIDMicrRdy = %d, micr_errorBits = %x", d.docIDMicrRdy, d.micr_errorBits);
  LogPrintf("docIDWaitPrtData = %d", d.docIDWaitPrtData);
}

// Rule 14: each part error word's status into the record of its document.
void FilePartErrors(const QV9DeviceFields& d) {
  const struct {
    int32_t id;
    uint32_t word;
  } parts[] = {{d.docIDImgFRdy, d.ImgF_errorBits}, {d.docIDImgRRdy, d.ImgR_errorBits},
               {d.docIDMicrRdy, d.micr_errorBits}};
  for (const auto& p : parts) {
    if (p.word == 0) continue;
    const int32_t code = QV910PartErrorCode(p.word);
    // A word with no recognised bit leaves the document's status as it was instead of overwriting
    // it with 0.
    if (code == 0) continue;
    // The id may match no queued document; the error is then dropped here.
    if (QV910Doc* doc = FindQV910Doc(p.id)) doc->iStatus.store(code);
  }
}

}  // namespace

QV9DeviceFields ReadQV9Device(const QV9DeviceRecord& record) {
  namespace o = qv9_device;
  const uint8_t* p = record.bytes;
  QV9DeviceFields d;
  d.sens = U32(p, o::kSens);
  d.device = U32(p, o::kDevice);
  d.ctl = U32(p, o::kCtl);
  d.nDocsToScan = U16(p, o::kDocsToScan);
  d.NextDocIdToScan = p[o::kNextDocIdToScan];
  d.docQtyInTrack = p[o::kDocQtyInTrack];
  d.docIDLastInTrack = S16(p, o::kDocIdLastInTrack);
  d.docIdDone = S16(p, o::kDocIdDone);
  d.gErrBits = U32(p, o::kGErrBits);
  d.docIDImgFRdy = S16(p, o::kDocIdImgFRdy);
  d.ImgF_errorBits = U32(p, o::kImgFErrorBits);
  d.docIDImgRRdy = S16(p, o::kDocIdImgRRdy);
  d.ImgR_errorBits = U32(p, o::kImgRErrorBits);
  d.docIDMicrRdy = S16(p, o::kDocIdMicrRdy);
  d.micr_errorBits = U32(p, o::kMicrErrorBits);
  d.docIDWaitPrtData = S16(p, o::kDocIdWaitPrtData);
  return d;
}

// The tests run in order of precedence, so mixed words give one code: 0x21 is -220 although 0x20
// is set, and 0x22 is -217.
int32_t QV910PartErrorCode(uint32_t word) {
  if (word & (0x1 | 0x10)) return -220;
  if (word & 0x20) return -217;
  if (word & (0x2 | 0x4 | 0x8)) return -607;
  return 0;
}

// Linear search on the library code: -102 gives -553. Code 0 stops at the end row and comes out as
// -213, so callers translate only nonzero results.
int32_t funcQV9ConvertKWStatus(int32_t code) {
  for (int i = 0; i < kKWStatusRowsRead && kKWStatusTable[i].api != -1; ++i) {
    if (kKWStatusTable[i].library == code) {
      if (LogLevel() >= 1)
        LogPrintf("funcQV9ConvertKWStatus#0: iStatus = %d, iReturn = %d", code, kKWStatusTable[i].api);
      return kKWStatusTable[i].api;
    }
  }
  if (LogLevel() >= 1) LogPrintf("funcQV9ConvertKWStatus#1: iStatus = %d, iReturn = %d", code, -213);
  return -213;
}

int32_t DecodeQV910Status(uint32_t uiQv9Stat, const QV9DeviceRecord& device, int32_t mode, uint32_t* dwStatusFlag,
                          int32_t* dwErrorFlag2) {
  const QV9DeviceFields d = ReadQV9Device(device);
  const uint32_t g = d.gErrBits;
  const bool auto_align = funcQV810GetParam(315) > 0;

  // 5. The flag word, and a document in transport.
  *dwStatusFlag = uiQv9Stat | ((d.ctl & kCtlDocInTransport) ? kQV910StatDocInTransport : 0);
  *dwErrorFlag2 = 0;

  // 6. Library, connection, firmware, readiness.
  if (!(uiQv9Stat & kQV9StatOpen)) return -124;
  // The flag word was stored before these checks, so the caller has it even when one of them
  // returns an error.
  if (!(uiQv9Stat & kQV9StatConnected)) return -619;
  if (uiQv9Stat & kQV9StatFirmwareFault) return -235;
  if (!(uiQv9Stat & kQV9StatReady)) return -622;
  if (!(d.ctl & kCtlDeviceReady)) return -622;

  // 7. A power-on: clear it, and send the configuration before the next scan.
  if (d.ctl & kCtlPowerOn) {
    if (LogLevel() > 1) LogMessage("QV9ClearPowerOnFlag");
    if (QV9ClearPowerOnFlag() == 0) {
      GetParamStoreFlags().iUpdateCfg.store(1);
      return 0;
    }
    return -615;
  }

  // 8, 9, 10.
  if ((d.ctl & kCtlCleaning) && mode == kQV910StatusScanStart) return -622;
  if (g & kGErrDevice) return -649;
  // The print head sensor matters only while parameter 31 is 1; otherwise its absence is ignored.
  if (funcQV810GetParam(31) == 1 && !(d.sens & kSensIjPrtHead)) return -553;

  // In this mode a device error is reported through dwErrorFlag2 with a return of 0, so the caller
  // must look at both. The chain considers only the first matching bit: a jam not yet due hides a
  // later interlock bit for this call.
  if (mode == kQV910StatusDocument) {
    // 11. Errors of the document the scan waits for are deferred.
    const int32_t asked = GetQv9State().iLastValidIdAcked.load();
    if (g & kGErrFeeding) {
      *dwErrorFlag2 = -216;
      return 0;
    } else if (g & kGErrJam) {
      if (LogLevel() > 1)
        LogPrintf("JAM Logic Last %d Asked %d Done %d", d.docIDLastInTrack, asked, d.docIdDone);
      // A jam is held back until the last finished document is the one asked for. With 5 asked and
      // 4 done, decoding goes on without an error; once 5 is done, -220 is deferred.
      if (asked == d.docIdDone) {
        *dwErrorFlag2 = -220;
        return 0;
      }
    } else if (g & kGErrTooLong) {
      if (asked == d.docIdDone) {
        *dwErrorFlag2 = -607;
        return 0;
      }
    } else if (g & kGErrInterlock) {
      *dwErrorFlag2 = -219;
      return 0;
    } else if ((g & kGErrAutoAlign) && auto_align) {
      *dwErrorFlag2 = -652;
      return 0;
    } else if (g & (kGErrPocketFull | kGErrSensorBlocked)) {
      // Compared with the last document in the track, not the last one done, so documents already
      // moving can still be collected. With 5 asked and 7 last the condition is only logged; with
      // 7 asked it is reported, a full pocket taking precedence over a blocked sensor.
      if (asked == d.docIDLastInTrack) {
        *dwErrorFlag2 = (g & kGErrPocketFull) ? -647 : -650;
        return 0;
      }
      if (LogLevel() > 1)
        LogPrintf("Delay PocketFull and SensorBlock Last %d Asked %d Done %d", d.docIDLastInTrack, asked,
                  d.docIdDone);
    }
  } else {
    // 12.
    if (g & kGErrFeeding) return -216;
    // Nothing is deferred outside document mode, and order decides between bits: a jam together
    // with an open interlock returns -220.
    if (g & kGErrJam) return -220;
    if (g & kGErrTooLong) return -607;
    if (g & kGErrPocketFull) return -647;
    if (g & kGErrSensorBlocked) return -650;
    if (g & kGErrInterlock) return -219;
    if (g & kGErrDoubleFeed) return -217;
    if ((g & kGErrAutoAlign) && auto_align) return -652;
  }

  // 13. A document at the entry of the selected transport.
  const int32_t transport = funcQV810GetParam(314);
  // A transport setting other than 0 or 1 matches neither sensor and leaves the result 0.
  int32_t result = 0;
  if ((transport == 0 && (d.sens & kSensFeeder)) || (transport == 1 && (d.sens & kSensIdCard))) result = 1;

  // 14.
  if (GetQv9State().iQV910DocsEnable.load() != 0 &&
      (d.ImgF_errorBits != 0 || d.ImgR_errorBits != 0 || d.micr_errorBits != 0))
    FilePartErrors(d);

  // 15.
  if (LogLevel() > 2)
    LogPrintf("End funcGetStatus: iErrorStatus = %d, dwStatusFlag = %x, dwErrorFlag = %x", result, *dwStatusFlag,
              static_cast<uint32_t>(*dwErrorFlag2));
  return result;
}

int32_t QV910GetStatus(uint32_t* dwStatusFlag, QV9DeviceRecord* device, int32_t* dwErrorFlag2, int32_t mode) {
  if (dwStatusFlag == nullptr || device == nullptr || dwErrorFlag2 == nullptr) return -102;
  *dwStatusFlag = 0;
  *dwErrorFlag2 = 0;
  if (LogLevel() > 1) LogPrintf("QV910GetStatus,  checking if busy or errors. iMode %d", mode);
  uint32_t uiQv9Stat = 0;
  // The record is logged before the read's result is checked, so clearing it first keeps a
  // caller's old contents from being taken for new ones.
  std::memset(device->bytes, 0, sizeof device->bytes);
  const int32_t r = QV9GetStat(&uiQv9Stat, device->bytes, kQV9DeviceRecordSize);
  if (LogLevel() > 1) {
    const QV9DeviceFields d = ReadQV9Device(*device);
    if (d.gErrBits != 0) LogRecord(d, mode);
  }
  if (r != 0) return funcQV9ConvertKWStatus(r);
  return DecodeQV910Status(uiQv9Stat, *device, mode, dwStatusFlag, dwErrorFlag2);
}

// Not a pure read: the decoder's effects, such as clearing a power-on, still happen although the
// outputs are discarded.
int32_t QV910GetStatusCode() {
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  int32_t error2 = 0;
  return QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
}

int32_t QV910GetStatusCodeDoc(QV910Doc* doc) {
  if (doc == nullptr) return -102;
  const int32_t s = QV910GetStatusCode();
  // Stores 0 and 1 as well as errors.
  doc->iStatus.store(s);
  return s;
}

int32_t QV9ClearStatus(uint32_t* dwStatusFlag, QV9DeviceRecord* device, int32_t* dwErrorFlag2) {
  if (LogLevel() >= 2) LogPrintf("QV9ClearStatus: EJMODE_BMASK_ALLDOCS =%d", EJMODE_BMASK_ALLDOCS);
  if (dwStatusFlag == nullptr || device == nullptr || dwErrorFlag2 == nullptr) return -102;
  // The ids are copied out first because the status read below overwrites the same record.
  const QV9DeviceFields d = ReadQV9Device(*device);
  const struct {
    int16_t id;
    uint32_t word;
  } parts[] = {{d.docIDImgFRdy, d.ImgF_errorBits}, {d.docIDImgRRdy, d.ImgR_errorBits},
               {d.docIDMicrRdy, d.micr_errorBits}};
  // Only the id's low byte is sent: 261 (0x105) becomes 5.
  for (const auto& p : parts)
    if (p.word != 0) QV9ClearErrors(static_cast<uint8_t>(p.id & 0xFF), EJMODE_BMASK_ALLDOCS);
  if (d.gErrBits != 0) QV9ClearErrors(static_cast<uint8_t>(d.docIDLastInTrack & 0xFF), EJMODE_BMASK_ALLDOCS);
  // The results of the clears are not checked; this fresh read shows what is still pending.
  const int32_t s = QV910GetStatus(dwStatusFlag, device, dwErrorFlag2, kQV910StatusPlain);
  if (LogLevel() > 1)
    LogPrintf("End QV910ClearStatusMore: iStatus = %d, dwStatusFlag = %x, dwErrorFlag = %x", s, *dwStatusFlag,
              static_cast<uint32_t>(*dwErrorFlag2));
  return s;
}

// Answers 1 for a document at the selected entry, in transport or over one of the track sensors
// tested. A failed read answers 0, the same as an empty track.
int32_t QV910StatusCheck() {
  if (LogLevel() > 2) LogMessage("QV910StatusCheck, checking if documents in scanner.");
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  if (QV9GetStat(&flag, device.bytes, kQV9DeviceRecordSize) != 0) return 0;
  const QV9DeviceFields d = ReadQV9Device(device);
  const int32_t transport = funcQV810GetParam(314);
  if (transport == 0 && (d.sens & kSensFeeder)) return 1;
  if (transport == 1 && (d.sens & kSensIdCard)) return 1;
  if (d.ctl & kCtlDocInTransport) return 1;
  if (d.sens & (kSensSync0 | kSensSync1 | kSensPreSync | kSensMidTrack)) return 1;
  return 0;
}

// Tests the sensor behind the decoder's -553, but whatever parameter 31 says; a failed read gives
// a translated negative code.
int32_t QV910CheckPrintCarriage() {
  if (LogLevel() > 2) LogMessage("QV910CheckPrintCarriage, checking if errors.");
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  const int32_t r = QV9GetStat(&flag, device.bytes, kQV9DeviceRecordSize);
  if (r != 0) return funcQV9ConvertKWStatus(r);
  return (ReadQV9Device(device).sens & kSensIjPrtHead) ? 1 : 0;
}

int32_t QV910GetUVCapable() {
  uint32_t modes = 0;
  const int32_t r = QV9GetPar_uint32(kQV9FrontImageModes, &modes);
  // A negative library code is passed on as it came, without the table's translation.
  if (r < 0) return r;
  return (modes & (0x1 | 0x2)) ? 1 : 0;
}

}  // namespace vexa
