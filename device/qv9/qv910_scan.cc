// The second-generation scan loops: QV910GetImage, one document per call of
// a run the first call enables, and QV910GetImageLong, one long front in
// the scanner's tape mode.
//
// The loops run on the caller's thread while the library's events fill the
// ring (qv910_document.cc). They poll the records' iState words (atomics)
// with 1 ms sleeps and tick-count deadlines, run the image completions of
// the oldest record (which take the ring's lock themselves) and never hold
// that lock while they call the library or the print service.
#include <cstring>

#include "core/log.h"
#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_document.h"
#include "device/qv9/qv910_status.h"
#include "device/qv9/qv9_binding.h"
#include "device/qv9/qv9_state.h"
#include "micr/micr_state.h"
#include "pipeline/endorse/endorse.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/review/review.h"
#include "platform/clock.h"

namespace vexa {
namespace {

int32_t P(int32_t id) { return funcQV810GetParam(id); }

// Stores a parameter without its rules or a configuration push (the scan
// loops push the configuration themselves where they must).
void Store(int32_t id, int32_t value) {
  if (ParamEntry* e = FindParamEntry(id)) e->iValue.store(value);
}

// One status read and what it filled.
struct StatusRead {
  int32_t status = 0;
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  int32_t error2 = 0;
  int32_t Read(int32_t mode) {
    status = QV910GetStatus(&flag, &device, &error2, mode);
    return status;
  }
  QV9DeviceFields Fields() const { return ReadQV9Device(device); }
  // Refills flag, device and error2 but leaves status alone, so a caller can clear the scanner and
  // still return the code that Read stored.
  int32_t Clear() { return QV9ClearStatus(&flag, &device, &error2); }
};

bool ScannerLost(int32_t s) { return s == -124 || s == -615 || s == -619 || s == -622 || s == -649; }

// Turns a failed enable into the callers' codes: -100 and -101 become -615, -102 becomes -553, and
// other failures become -609.
int32_t EnableCode(int32_t code) {
  if (code == -100 || code == -101) return -615;
  if (code == -102) return -553;
  return -609;
}

bool ForceEject() { return P(184) != 0; }

// The caller holds docs_mutex, because the names and pointers tested here are set under it.
bool HasOutput(const QV910Doc& d) {
  return d.sFrontFileName[0] != '\0' || d.pFrontImagePtr != nullptr || d.sBackFileName[0] != '\0' ||
         d.pBackImagePtr != nullptr;
}

// Copies at most 255 bytes plus the terminator, so the field must have room for 256. A null name
// gives an empty field.
void CopyName(char* field, const char* name) {
  const size_t n = name ? strnlen(name, 255) : 0;
  if (n) std::memcpy(field, name, n);
  field[n] = '\0';
}

// The record's magnetic sources into the verification's source set.
void FillMicrSources(const QV910Doc& d) {
  MicrState& ms = GetMicrState();
  // QV910GetImage calls this with docs_mutex held, so the order is docs_mutex first, then
  // sources_lock. Taking them the other way round elsewhere could deadlock.
  std::lock_guard<std::mutex> g(ms.sources_lock);
  MicrSourceSet& m = ms.sources;
  auto copy = [](char* dst, size_t room, const char* src) {
    const size_t n = strnlen(src, room - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  };
  copy(m.szKRM, sizeof m.szKRM, d.szCodeLine1);
  copy(m.szKW1, sizeof m.szKW1, d.szKW1);
  copy(m.szKW1Conf, sizeof m.szKW1Conf, d.szKW1Conf);
  copy(m.szKW2, sizeof m.szKW2, d.szKW2);
  copy(m.szKW2Conf, sizeof m.szKW2Conf, d.szKW2Conf);
  // The size comes from the destination, so the record's array must be at least as large.
  std::memcpy(m.aiKWPos, d.aiKWPos, sizeof m.aiKWPos);
}

// Counts the '@' characters: "12@4@" gives 2, which is already enough to skip the image check of a
// double feed.
int Rejects(const char* s) {
  int n = 0;
  for (; *s; ++s) n += *s == '@';
  return n;
}

// Ends the call: the scan is no longer busy.
int32_t Leave(int32_t status) {
  // Once QV910GetImage has set this flag, its returns must pass through here, or the next call
  // would be turned away with -212. The nested call's own return must not, as it would clear the
  // flag of the call still running.
  GetQv9State().iQV910ScanRunning.store(0);
  return status;
}

}  // namespace

int32_t QV910GetImage(const char* front_name, const char* rear_name, ImageRecord* front_target,
                      ImageRecord* rear_target, int32_t* front_size, int32_t* rear_size, char* code_line,
                      int32_t* code_line_length, int32_t option) {
  Qv9State& st = GetQv9State();
  // 1, 2.
  Store(245, 0);
  if (LogLevel() > 1) LogMessage("Starting QV910GetImage Start:");
  // A nested call touches nothing of the caller's.
  if (st.iQV910ScanRunning.exchange(1) != 0) return -212;
  // The outputs are emptied before the first early return below, so a failed call leaves no old
  // code line or size behind.
  if (code_line) code_line[0] = '\0';
  if (code_line_length) *code_line_length = 0;
  if (front_size) *front_size = 0;
  if (rear_size) *rear_size = 0;
  if (st.bQV910Connected.load() == 0) {
    LogMessage("QV910GetImage Skipped - No Connection");
    return Leave(-619);
  }

  // 3 to 7.
  StatusRead rd;
  rd.Read(st.iQV910DocsEnable.load() ? kQV910StatusDocument : kQV910StatusScanStart);
  if (rd.Fields().ctl & kCtlCleaning) {
    LogMessage("DoingCleanCycle");
    return Leave(-242);
  }
  bool started_run = false;
  bool single = false;
  const bool card = P(314) == 1;
  // Neither this branch nor the next returns. Control goes on to the wait, whose first poll stops
  // it if the loss persists, and the closing step then reports the code.
  if (ScannerLost(rd.status)) {
    LogMessage("QV910GetImage:  Interlock Open while scanning or other loss of scanner communication");
    LogMessage("QV910GetImage:  Scanner Batch Done -- DISABLE");
    st.iQV910DocsEnable.store(0);
    QV9DisableScan();
    if (!ForceEject()) rd.Clear();
  } else if (rd.status == -553 && P(31) != 0) {
    LogMessage("QV910 No Print Head Error");
    st.iQV910DocsEnable.store(0);
    QV9DisableScan();
    rd.Clear();
  } else if (st.iQV910DocsEnable.load() == 0) {
    if (LogLevel() > 1) LogMessage("QV910GetImage 1.1: Enabling Scanner");
    // Gives the run a starting id from the scanner itself, so the print reset at the closing step
    // has a base even if no document is acknowledged.
    st.iLastValidIdAcked.store(rd.Fields().docIdDone);
    if (rd.status < 0) {
      st.iQV910DocsEnable.store(0);
      rd.Clear();
      return Leave(rd.status);
    }
    ClearQV910Docs();
    if (GetParamStoreFlags().iUpdateCfg.load() != 0) {
      if (LogLevel() > 1) LogMessage("QV910GetImage 1.2: Updating Configuration");
      int32_t r = QV910SetCONFIG();
      GetParamStoreFlags().iUpdateCfg.store(0);
      if (r >= 0) r = StatusRead().Read(kQV910StatusPlain);
      if (r < 0) {
        st.iQV910DocsEnable.store(0);
        rd.Clear();
        return Leave(r);
      }
      int32_t s = 0;
      int tries = 0;
      // Ready means that the raw status call returns 0 and the three low flag bits are all set; a
      // flag of 0x5 keeps waiting. There are up to 100 tries with 99 sleeps of 15 ms between them,
      // about 1.5 seconds, and then -207.
      for (;; ++tries) {
        s = rd.Read(kQV910StatusPlain);
        if (s < 0) break;
        uint32_t flag = 0;
        QV9DeviceRecord dev{};
        if (QV9GetStat(&flag, dev.bytes, kQV9DeviceRecordSize) == 0 && (flag & 0x7) == 0x7) break;
        if (tries >= 99) {
          s = -207;
          break;
        }
        platform::Sleep(15);
      }
      if (s < 0) {
        st.iQV910DocsEnable.store(0);
        LogPrintf("QV910GetImage 1.2: status %d waiting for the scanner", s);
        QV9DisableScan();
        return Leave(s);
      }
    }
    if (LogLevel() > 1)
      LogPrintf("QV910GetImage 1.5:, iQV910DocsEnable = %d: Enabling Scanner", st.iQV910DocsEnable.load());
    if (QV910StatusCheck() < 1) return Leave(-212);
    // A new run starts at record 0, in step with the ring cleared above and with the first
    // endorsement below, which uses record 0 directly.
    st.QV910FIFO.store(0);
    const QV9DeviceFields d = rd.Fields();
    // Paper already in the track blocks the start. The pocket is tested first, so a blocked pocket
    // together with a covered exit sensor gives -647, not -650. In card mode only the mid-track
    // sensor counts.
    if (!card) {
      if (d.sens & kSensPocketBlock) return Leave(-647);
      if (d.sens & (kSensExit | kSensMidTrack | kSensSync1)) return Leave(-650);
    } else if (d.sens & kSensMidTrack) {
      return Leave(-650);
    }
    st.bQV910Halt.store(0);
    // A single run is closed at the end of this call even on success; otherwise the run stays
    // enabled and the next call continues with the following record.
    single = P(160) == 0 || P(313) == 1 || card;
    st.iQV910DocsEnable.store(1);
    const int32_t first = QV9EnableScan(card ? 1 : 0, single ? 1 : 65547);
    // The enable's result doubles as the first print id of the run. iPrintBase then moves on by
    // one for each document that gets past the completion check.
    st.iPrintBase.store(first);
    st.iNextPrintId.store(first);
    if (first < 0) {
      st.iQV910DocsEnable.store(0);
      LogMessage("QV6ClearErrors");
      QV9DisableScan();
      if (!ForceEject()) rd.Clear();
      QV9ClearErrors(0, 1);
      return Leave(EnableCode(first));
    }
    started_run = true;
    if (LogLevel() > 1) LogPrintf("1.6:, QV6EnableScan, iStatus = %d", first);
    if (P(31) != 0) {
      platform::Sleep(16);
      const int32_t r = QV910PrintCmp(&st.stQV910Docs[0]);
      if (LogLevel() > 1) LogPrintf("Printed Endorsement On %d try", r > 0 ? 1 : 0);
    }
  }

  // 8. The current record.
  const int32_t fifo = ((st.QV910FIFO.load() % kQV910Docs) + kQV910Docs) % kQV910Docs;
  QV910Doc* doc = &st.stQV910Docs[fifo];
  {
    // The wait loop holds back a record's front and back completions until it has a name or
    // target, so images that arrive early for later records stay in the ring until their own call
    // gets here.
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    doc->pFrontImagePtr = front_target;
    doc->pBackImagePtr = rear_target;
    doc->iCompressionType = option;
    CopyName(doc->sFrontFileName, front_name);
    CopyName(doc->sBackFileName, rear_name);
    if (P(119) == 5) doc->pUVImagePtr = ScanGetUVBuffer();
  }
  uint32_t format = 0;
  if (!card && P(1) != 0) format |= 1;
  const uint32_t both = P(43) ? 1 : 0, front_only = P(42) ? 1 : 0;
  format |= 2 * both | 4 * both | 2 * front_only;
  // The same format bits are wanted in three hex digits: part arrived, completion run, part marked
  // as taken. Front and back alone give format 6 and a done state of 0x666; with bit 1 added it is
  // 0x777.
  const uint32_t done_state = format | (format * 16) | (format * 256);
  if (LogLevel() > 1) LogPrintf("QV910GetImage 2:, iDoneState = %d, iDocumentFormat = %x", done_state, format);

  // 9. The deadline.
  const int32_t check_avail = QV910StatusCheck();
  // A run started by this call gets 2 seconds more per available document: 3 documents give 16000
  // + 6000 = 22000 ms. A continued run gets 16000 ms, or 2000 ms once it has been halted.
  uint32_t wait = started_run ? 16000u + 2000u * static_cast<uint32_t>(check_avail > 0 ? check_avail : 0)
                              : (st.bQV910Halt.load() ? 2000u : 16000u);
  wait += static_cast<uint32_t>(P(109) > 0 ? P(109) : 0);
  const bool colour = P(119) > 0;
  // The branches exclude each other, so the colour allowance is not added twice: value 5 with
  // colour adds 6000 ms, while colour with neither 5 nor 4 adds 1000 ms.
  if (P(6) == 5) wait += colour ? 6000 : 2000;
  else if (P(6) == 4) wait += colour ? 3000 : 1000;
  else if (colour) wait += 1000;
  if (P(315) == 1) wait += 500;
  uint32_t deadline = platform::TickCount() + wait;
  // The signed difference survives the tick counter's wrap: a deadline of 0x10 at tick 0xFFFFFFF0
  // still has 32 ms left. This holds while the wait stays below 2^31 ms.
  auto before_deadline = [&] { return static_cast<int32_t>(deadline - platform::TickCount()) > 0; };

  // 10. The wait.
  const int32_t mode = st.iQV910DocsEnable.load() ? kQV910StatusDocument : kQV910StatusPlain;
  StatusRead poll;
  int32_t loop_status = poll.Read(mode);
  // Stays true when the loop ends by deadline, lost connection or an error without a complete
  // document. Step 11 uses it to choose between delivering the record and working out why nothing
  // came.
  bool waiting = true;
  int no_check = 0;
  bool extended = false;
  // A double feed (-217) passes as good here, because its images still arrive and have to be
  // collected.
  auto ok = [](int32_t s) { return s >= 0 || s == -217; };
  while (ok(doc->iStatus.load()) && ok(loop_status) && waiting && st.bQV910Connected.load() && before_deadline() &&
         poll.error2 == 0) {
    if (doc->iStatus.load() < 0) loop_status = doc->iStatus.load();
    // Goes once round the ring from the oldest record, so parts of later documents are also
    // serviced while this one is awaited.
    for (int j = 0; j < kQV910Docs && ok(loop_status); ++j) {
      QV910Doc* r = &st.stQV910Docs[(fifo + j) % kQV910Docs];
      const int32_t s = poll.Read(mode);
      if (s == -124 || s == -615 || s == -619 || s == -622 || s == -649 || s == -216 || s == -607) waiting = false;
      if (poll.error2 != 0) {
        // An error that shows once the document waited for is complete (the
        // cover opened for the next one, say) ends the wait, but the
        // document is delivered: it must not be lost with the run.
        if ((doc->iState.load() & done_state) == done_state) waiting = false;
        break;
      }
      const uint32_t state = r->iState.load();
      if (state == 0) continue;
      bool file_ready;
      {
        std::lock_guard<std::mutex> lock(st.docs_mutex);
        file_ready = HasOutput(*r);
      }
      // Bit 0x2 without 0x20 means that the front has arrived but its completion has not run, so a
      // record at 0x22 is skipped. The lines below repeat the pattern one digit up, with 0x20 and
      // 0x200, before marking the part as taken.
      if ((state & 0x22) == 0x2 && (format & 2) && file_ready) {
        const int32_t c = QV910FrontCmp(r);
        if (c < 0) {
          r->iStatus.store(c);
          waiting = false;
        }
      }
      // The state is loaded afresh because the front completion may have changed it since the copy
      // above; this lets a part be completed and marked in the same pass.
      if ((r->iState.load() & 0x44) == 0x4 && (format & 4) && file_ready) QV910BackCmp(r);
      if ((r->iState.load() & 0x220) == 0x20 && (format & 2)) QV910MarkFrontTaken(r);
      if ((r->iState.load() & 0x440) == 0x40 && (format & 4)) QV910MarkRearTaken(r);
      if (P(31) != 0) QV910PrintCmp(r);
      // Tests the awaited record, not the one just serviced; a later record that fills up does not
      // end the wait.
      if ((doc->iState.load() & done_state) == done_state) waiting = false;
    }
    if (ok(doc->iStatus.load()) && doc->iStatus.load() >= 0 && loop_status >= 0 && poll.error2 == 0 && waiting) {
      platform::Sleep(1);
      if (QV910StatusCheck() == 0 && !(doc->iState.load() & kDocCompleted)) {
        // Only the ninth empty reading in a row gives -212, as any other reading resets the count.
        // A gap between two documents is thus not taken for the end of the batch.
        if (++no_check > 8) loop_status = -212;
      } else {
        no_check = 0;
      }
    }
    // One late look, taken when less than 250 ms remain: if a sensor still sees paper, the
    // document gets 1500 ms more. The flag is set whatever the look finds, so the deadline cannot
    // be pushed out again and again.
    if (!extended && static_cast<int32_t>(deadline - platform::TickCount()) < 250) {
      extended = true;
      StatusRead late;
      late.Read(kQV910StatusPlain);
      if (late.Fields().sens & (kSensSync0 | kSensSync1 | kSensMidTrack | kSensExit)) deadline += 1500;
    }
  }

  // 11.
  StatusRead fin;
  fin.Read(waiting ? kQV910StatusPlain : kQV910StatusDocument);
  int32_t read_status = fin.status;
  int32_t call_status = 0;
  if (st.bQV910Connected.load() == 0) {
    LogMessage("QV910GetImage2 - No Connection");
    st.iQV910DocsEnable.store(0);
    return Leave(-619);
  }
  if (!waiting) {
    const int32_t doc_id = doc->tQV9DocID.load();
    bool double_feed = false;
    int32_t image_check = 4;
    {
      std::lock_guard<std::mutex> lock(st.docs_mutex);
      const char* line = doc->szFinalMICR[0] ? doc->szFinalMICR : doc->szCodeLine0;
      // At most 127 characters are copied, so the caller's buffer needs 128 bytes with the
      // terminator. The verified line is preferred, and the raw one serves when it is empty.
      const size_t n = strnlen(line, 127);
      if (code_line) {
        std::memcpy(code_line, line, n);
        code_line[n] = '\0';
      }
      if (code_line_length) *code_line_length = static_cast<int32_t>(n);
      if (front_size) *front_size = doc->lFrontFileSize;
      if (rear_size) *rear_size = doc->lBackFileSize;
      call_status = doc->iStatus.load();
      FillMicrSources(*doc);
      double_feed = doc->iStatus.load() == -217 || call_status == -217;
    }
    st.iLastValidIdAcked.store(doc_id);
    if (LogLevel() > 1) LogPrintf("iLastValidIdAcked QV9DocId = %02d", doc_id);
    // Decides whether a double feed may be accepted. image_check starts at 4 and only 0 accepts,
    // so a missing front image or two or more '@' in the line leaves the double feed reported.
    if (double_feed && P(7) == 2) {
      char krm[256];
      const void* front = nullptr;
      {
        std::lock_guard<std::mutex> lock(st.docs_mutex);
        std::memcpy(krm, doc->szCodeLine1, sizeof doc->szCodeLine1);
        krm[sizeof doc->szCodeLine1 - 1] = '\0';
        front = doc->DIBFrontPtr;
      }
      if (front != nullptr && Rejects(krm) < 2) image_check = IQAStatusCombTopEdge(front, krm);
    }
    if (!card) {
      // A double feed (-217) is waited for like a good document: all its
      // parts arrived, and without its completion it would be reported as
      // a jam, losing the double-feed status and its acceptance.
      for (int k = 0; k < 16 && !(doc->iState.load() & kDocCompleted) && ok(doc->iStatus.load()); ++k) {
        fin.Read(kQV910StatusDocument);
        if (k < 15) platform::Sleep(1);
      }
    }
    // The parts are acknowledged before the completion test, so a document that then fails with a
    // jam code has still been acknowledged.
    QV9ImageAck(doc_id, 0);
    QV9ImageAck(doc_id, 1);
    if (P(119) == 5) QV9ImageAck(doc_id, 2);
    if (!card && !(doc->iState.load() & kDocCompleted)) {
      int32_t r = -220;
      const uint32_t g = fin.Fields().gErrBits;
      // Later tests override earlier ones: bits 0x6 give -607, and 0x86 gives -219. With none of
      // the three set the result stays -220.
      if (g & 0x2) r = -216;
      if (g & 0x4) r = -607;
      if (g & 0x80) r = -219;
      // A document that failed on its own (a front too small, a part
      // missing) ended the wait before its completion could come: its own
      // status, not a jam, is what happened to it.
      if (call_status < 0 && call_status != -217 && g == 0) r = call_status;
      LogPrintf("Never Received DOCCOMP on item %d gErrBits %d", doc_id, static_cast<int32_t>(g));
      QV9DisableScan();
      if (!ForceEject()) fin.Clear();
      st.iQV910DocsEnable.store(0);
      return Leave(r);
    }
    st.iPrintBase.fetch_add(1);
    // A double feed ends the run whether or not it is accepted. The record is not cleared and the
    // ring does not move on here, because the next start of a run clears all records and goes back
    // to record 0.
    if (double_feed) {
      QV9DisableScan();
      // Set for an accepted double feed too, so a caller that receives 0 can still tell. The next
      // call puts it back to 0.
      Store(245, 1);
      if (!ForceEject()) fin.Clear();
      st.iQV910DocsEnable.store(0);
      if (P(7) == 2 && image_check == 0) {
        fin.Clear();
        return Leave(0);
      }
      if (!ForceEject()) fin.Clear();
      return Leave(-217);
    }
    // The document is complete and delivered, so these codes must not reach the closing step,
    // where a negative status would end the run.
    if (read_status == -607 || read_status == -220 || read_status == -217) read_status = 0;
    // The record is emptied before the index moves on, and only after the code line, sizes and
    // sources were copied out above.
    ClearQV910Doc(doc);
    st.QV910FIFO.store((fifo + 1) % kQV910Docs);
  } else if (read_status < 0 || loop_status < 0 || doc->iStatus.load() < 0) {
    // The status that stopped the loop comes first, then the final read, then the record's own.
    call_status = loop_status < 0 ? loop_status : (read_status < 0 ? read_status : doc->iStatus.load());
  } else {
    StatusRead direct;
    QV9GetStat(&direct.flag, direct.device.bytes, kQV9DeviceRecordSize);
    const QV9DeviceFields d = direct.Fields();
    // Nothing completed in time. Differing image and code line ids, or any part already arrived,
    // mean that a document was under way (-220); otherwise no document came (-212).
    if (d.docIDImgFRdy != d.docIDMicrRdy) call_status = -220;
    else call_status = (doc->iState.load() & 0x7) ? -220 : -212;
  }

  // 12. Closing.
  if (read_status < 0 || call_status < 0 || (started_run && single)) {
    st.iQV910DocsEnable.store(0);
    LogMessage("iStatus < 0 OR No Checks");
    // A disable that fails replaces whatever status the call had with -615.
    if (QV9DisableScan() != 0) call_status = -615;
    if ((read_status < 0 || call_status < 0) && !ForceEject()) fin.Clear();
    StatusRead after;
    after.Read(kQV910StatusPlain);
    // Printing resumes after the last acknowledged document: if that was 7, the reset is given 8.
    BatchPrintStringExReset(st.iLastValidIdAcked.load() + 1);
    // A single-document run that went well returns the status read after the disable, so trouble
    // that shows only then still reaches the caller.
    if (call_status >= 0) call_status = read_status >= 0 ? after.status : read_status;
  }
  if (LogLevel() > 1) LogMessage("QV910GetImage#E Returning");
  return Leave(call_status);
}

int32_t QV910GetImageLong(const char* name, ImageRecord* target, int32_t* size, int32_t option) {
  Qv9State& st = GetQv9State();
  if (LogLevel() > 1) LogMessage("funcGetImageLong#1:");
  if (size) *size = 0;
  if (CurrentScannerModel() != 910) return -101;
  if (st.iQV910ScanRunning.load() != 0) {
    LogMessage("funcQV910GetImageLong#2:");
    return -212;
  }
  if (st.iQV910DocsEnable.load() != 0) {
    // A run left open by QV910GetImage is closed first, since the tape mode needs its own
    // configuration and enable.
    st.iQV910DocsEnable.store(0);
    QV9DisableScan();
    platform::Sleep(1);
  }
  StatusRead rd;
  rd.Read(kQV910StatusScanStart);
  if (rd.Fields().ctl & kCtlCleaning) {
    LogMessage("DoingCleanCycle");
    return -242;
  }
  if (st.bQV910Connected.load() == 0) {
    LogMessage("QV910GetImageLong - No Connection");
    return -619;
  }
  ClearQV910Docs();
  QV910Doc* doc = &st.stQV910Docs[0];
  {
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    // A file name wins over a memory target; the target is used only when there is no name.
    if (name && name[0]) CopyName(doc->sFrontFileName, name);
    else if (target) doc->pFrontImagePtr = target;
  }
  if (!(name && name[0]) && target == nullptr) {
    QV9DisableScan();
    return -102;
  }
  const int32_t saved[6] = {P(1), P(2), P(42), P(43), P(6), P(31)};
  // Every exit after the stores below must run this, or the scanner would stay in tape mode for
  // normal documents. Parameter 312 is not saved; it simply goes back to 0.
  auto restore = [&] {
    Store(1, saved[0]);
    Store(2, saved[1]);
    Store(42, saved[2]);
    Store(43, saved[3]);
    Store(6, saved[4]);
    Store(31, saved[5]);
    Store(312, 0);
    const int32_t r = QV910SetCONFIG();
    if (LogLevel() > 1) LogPrintf("QV910Update = %d", r);
    return r;
  };
  // Store only changes the table, so these values reach the scanner with the push below. The short
  // sleep after it comes before the enable.
  Store(1, 0);
  Store(42, 1);
  Store(6, 1);
  Store(31, 0);
  Store(312, 2);
  {
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    doc->iCompressionType = option;
  }
  const int32_t pushed = QV910SetCONFIG();
  if (LogLevel() > 1) LogPrintf("QV910Update = %d", pushed);
  platform::Sleep(30);
  // The busy flag goes up only now, so the returns above need no cleanup; from here on, fail or
  // the closing lines must lower it.
  st.iQV910ScanRunning.store(1);

  // Returns the status it was given, so a failing restore does not hide the original error.
  auto fail = [&](int32_t status) {
    LogMessage("QV6ClearErrors");
    st.iQV910ScanRunning.store(0);
    st.iQV910DocsEnable.store(0);
    QV9DisableScan();
    QV9ClearErrors(0, 1);
    restore();
    return status;
  };
  const int32_t enabled = QV9EnableScan(0, 1);
  if (enabled < 0) return fail(EnableCode(enabled));
  st.iQV910DocsEnable.store(1);
  const int32_t now_status = QV910GetStatusCode();
  if (now_status < 0) return fail(now_status);

  // This first deadline only covers feeding: 3 seconds plus parameter 109.
  uint32_t deadline = platform::TickCount() + static_cast<uint32_t>(P(109) > 0 ? P(109) : 0) + 3000;
  if (LogLevel() > 1) LogPrintf("dwClockTime = %ld, dwClockTimeOut = %ld", static_cast<long>(platform::TickCount()),
                                static_cast<long>(deadline));
  StatusRead poll;
  int32_t status = poll.Read(kQV910StatusPlain);
  bool waiting = true;
  bool fed = false;
  auto ok = [](int32_t s) { return s >= 0 || s == -217; };
  while ((ok(doc->iStatus.load()) || status == -217) && waiting && st.bQV910Connected.load() && status >= 0 &&
         static_cast<int32_t>(deadline - platform::TickCount()) > 0 && poll.error2 == 0) {
    // Once the feeder reports a document, the limit becomes 30 seconds from that moment, leaving
    // time for a long item. The fed flag allows this only once, so the wait stays bounded.
    if (!fed && QV910StatusCheck() == 1) {
      fed = true;
      deadline = platform::TickCount() + 30000;
    }
    status = poll.Read(kQV910StatusPlain);
    if (status < 0) waiting = false;
    if ((doc->iState.load() & 0x22) == 0x2) {
      const int32_t c = QV910FrontCmp(doc);
      if (LogLevel() > 1) LogPrintf("QV910FrontCmp Status %d", c);
      if (c < 0) doc->iStatus.store(c);
      // One front is all this call wants, so its completion ends the wait whether it succeeded or
      // not.
      waiting = false;
    }
    if (waiting) platform::Sleep(10);
  }
  if (LogLevel() > 1) LogMessage("funcQV910GetImageLong#1: Done scan, get information");
  StatusRead fin;
  const int32_t final_status = fin.Read(waiting ? kQV910StatusPlain : kQV910StatusDocument);
  // The size is valid only when the front has arrived (0x2) and its completion has run (0x20);
  // otherwise it stays 0.
  if ((doc->iState.load() & 0x22) == 0x22 && size) {
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    *size = doc->lFrontFileSize;
  }
  // Allows 50 passes of at least 1 ms for the document's completion. Unlike in QV910GetImage, its
  // absence is not an error here.
  for (int k = 0; k < 50 && !(doc->iState.load() & kDocCompleted) && doc->iStatus.load() >= 0; ++k) {
    fin.Read(kQV910StatusPlain);
    platform::Sleep(1);
  }
  // Status and id are read before ClearQV910Doc empties the record; the acknowledgements need the
  // id.
  const int32_t doc_status = doc->iStatus.load();
  const int32_t doc_id = doc->tQV9DocID.load();
  QV9ImageAck(doc_id, 0);
  QV9ImageAck(doc_id, 1);
  ClearQV910Doc(doc);
  st.iQV910ScanRunning.store(0);
  st.iQV910DocsEnable.store(0);
  QV9DisableScan();
  if (final_status < 0 || status < 0 || doc_status < 0) fin.Clear();
  const int32_t push = restore();
  // The first negative value in this order is returned: a loop status of -217 wins over a failed
  // configuration push, which shows only if the scan itself went well.
  for (int32_t s : {final_status, status, doc_status, push})
    if (s < 0) return s;
  // No error but no bytes either: the size is still the 0 set at the start, which is reported as
  // no document.
  if (size == nullptr || *size == 0) return -212;
  return 0;
}

}  // namespace vexa
