// The HN3600 pipeline: the slot ring, the document events that fill it,
// the status filter, the status-change event and the code-line worker.
#include "device/qv6/hn3600_pipe.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/params.h"
#include "device/qv6/hn3600_micr.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_state.h"
#include "micr/micr_decode.h"
#include "platform/clock.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }
bool Log2() { return LogLevel() >= 2; }

// Callers hold mu. The atomic iState keeps a slot from being assigned as a whole, so it is cleared
// field by field, and a field added to PipelineSlot needs a line here or the next document
// inherits its value. Pointers are dropped, not freed.
void ZeroSlotFields(PipelineSlot& s) {
  s.bDocId = 0;
  s.used = false;
  s.iState.store(0);
  s.iStatus = 0;
  s.DIBFrontPtr = s.DIBRearPtr = nullptr;
  std::memset(s.szKRMCodeLine, 0, sizeof s.szKRMCodeLine);
  std::memset(s.szMethod1, 0, sizeof s.szMethod1);
  std::memset(s.szMethod1Conf, 0, sizeof s.szMethod1Conf);
  std::memset(s.iPositions, 0, sizeof s.iPositions);
  std::memset(s.szMethod2, 0, sizeof s.szMethod2);
  std::memset(s.szMethod2Conf, 0, sizeof s.szMethod2Conf);
  std::memset(s.szFinalMICR, 0, sizeof s.szFinalMICR);
  std::memset(s.szFrontName, 0, sizeof s.szFrontName);
  std::memset(s.szRearName, 0, sizeof s.szRearName);
  s.pFrontTarget = s.pRearTarget = nullptr;
  s.iFrontSize = s.iRearSize = s.iOption = s.iPocket = 0;
  s.pstMICR = nullptr;
  s.pSamples = nullptr;
  s.iMICRBytes = 0;
  s.iFaultError = 0;
}

// Takes the thread object out under workers_mu and waits with that lock released. Call it without
// mu held: a worker takes mu several times before it ends, so a join under mu would never return.
void JoinWorker(int32_t index) {
  PipeState& p = GetPipeState();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(p.workers_mu);
    // The move leaves workers[index] not joinable, which is the state cbPipeMICRData requires
    // before it starts a worker for the slot's next document.
    t = std::move(p.workers[index]);
  }
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  else if (t.joinable()) t.detach();  // never joins itself
}

// The highest normal priority: a nice value of -10 for this thread, best
// effort (a refusal is logged at level 3, not an error). No real-time
// class: a worker waiting for its turn must not starve the others.
void RaisePriority() {
  // Linux keeps the nice value per thread, so passing gettid() changes this worker alone and not
  // the whole process.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10) != 0 && LogLevel() >= 3)
    LogMessage("funcMICRThread: thread priority not raised");
}

// Which document event: its log texts and fields.
struct ImageEvent {
  uint32_t code;
  const char* wrong_code;
  const char* null_text;
  const char* done_format;
  // A pointer to member together with its arrival bit lets OnImage serve both sides with one body;
  // the two must name the same side.
  void* PipelineSlot::*dib;
  int32_t bit;
};
constexpr ImageEvent kFrontEvent{QV6_EV_DOC_IMAGE_FRONT, "dwEventCode does not equal EV_DOC_IMAGE_FRONT",
                                 "DIBPtr Front is NULL",
                                 "cbPipeFrontImage: bDocId = %d, PipeFIFO = %d, CounterI = %d, iState = %4x, "
                                 "iStatus = %5d, DIBFrontPtr = %lx",
                                 &PipelineSlot::DIBFrontPtr, kPipeFrontIn};
constexpr ImageEvent kRearEvent{QV6_EV_DOC_IMAGE_REAR, "dwEventCode does not equal EV_DOC_IMAGE_BACK",
                                "DIBPtr Rear is NULL",
                                "cbPipeRearImage: bDocId = %d, PipeFIFO = %d, CounterI = %d, iState = %4x, "
                                "iStatus = %5d, DIBRearPtr = %lx",
                                &PipelineSlot::DIBRearPtr, kPipeRearIn};

// An id assigned before the running batch was enabled.
bool StaleId(uint8_t id) {
  const int32_t first = GetPipeState().iFirstIdOfRun.load();
  if (first < 0) return false;
  // The distance is taken modulo 256, so it holds across the id wrap. With first 3, id 250 gives
  // (3 - 250) & 0xFF = 9 and is stale; id 3 gives 0 and id 5 gives 254, and both are kept.
  const int32_t behind = (first - id) & 0xFF;
  if (behind >= 1 && behind <= 64) {
    if (Log2()) LogPrintf("bDocId = %d is from before the enable; dropped", id);
    return true;
  }
  return false;
}

void OnImage(const ImageEvent& ev, uint32_t event, uint8_t doc_id, uintptr_t value) {
  PipeState& p = GetPipeState();
  // An unexpected code is logged but not refused: the event is still filed under the side ev
  // describes.
  if (event != ev.code && Log2()) LogMessage(ev.wrong_code);
  // The library's error is read on its thread, before anything else calls
  // the library.
  const int32_t error = value ? 0 : Qv6LibraryError();
  int32_t index, state = 0, status = 0;
  {
    std::lock_guard<std::mutex> g(p.mu);
    index = PipeFindSlot(p, doc_id);
    if (index >= 0) {
      PipelineSlot& s = p.stPipeline[index];
      // Written on failure only, so a good image on one side does not wipe the error left by the
      // other side.
      if (!value) s.iStatus = error;
      // The pointer goes in before its bit. PipeSlotComplete reads iState without mu, so the
      // opposite order could show an arrival whose pointer is not there yet.
      s.*ev.dib = reinterpret_cast<void*>(value);
      // The bit records that the event came, even with a null bitmap. fetch_or returns the value
      // before the change, so the bit is added again for the log: 0x1 with the front bit 0x2 gives
      // 0x3.
      state = s.iState.fetch_or(ev.bit) | ev.bit;
      status = s.iStatus;
      if (ev.bit == kPipeRearIn) p.iLastRearSlot.store(index);
    }
  }
  if (index < 0) return;
  if (!value) LogMessage(ev.null_text);
  if (Log2())
    LogPrintf(ev.done_format, doc_id, p.PipeFIFO.load(), index, state, status, static_cast<unsigned long>(value));
}

}  // namespace

PipeState& GetPipeState() {
  static PipeState state;
  return state;
}

int32_t PipeFindSlot(PipeState& p, uint8_t doc_id) {
  // The id's own slot wherever it is, else the first free one from the
  // head: a free slot ahead of the id's slot never takes its events.
  const int32_t own = PipeLookupSlot(p, doc_id);
  if (own >= 0) return own;
  const int32_t head = p.PipeFIFO.load();
  for (int32_t i = 0; i < kPipeSlots; ++i) {
    // From head 6 the walk visits 6, 7, 0, 1 and so on to 5, so new documents line up behind the
    // head in arrival order.
    const int32_t n = (head + i) % kPipeSlots;
    PipelineSlot& s = p.stPipeline[n];
    if (!s.used) {
      // Claim and id are set under the caller's lock, so the document's next event finds this slot
      // through PipeLookupSlot. The other fields are already zero from the last clearing.
      s.used = true;
      s.bDocId = doc_id;
      return n;
    }
  }
  return -1;
}

int32_t PipeLookupSlot(PipeState& p, uint8_t doc_id) {
  const int32_t head = p.PipeFIFO.load();
  for (int32_t i = 0; i < kPipeSlots; ++i) {
    const int32_t n = (head + i) % kPipeSlots;
    // The used test is needed because a zeroed slot has bDocId 0, which is also a possible
    // document id.
    if (p.stPipeline[n].used && p.stPipeline[n].bDocId == doc_id) return n;
  }
  return -1;
}

bool PipeSlotComplete(int32_t index, int32_t done_state) {
  if (index < 0 || index >= kPipeSlots) return false;
  PipeState& p = GetPipeState();
  // iState is read before worker_running. The flag is raised before the worker starts, so once
  // kPipeMicrFinished is seen, a false flag means the worker has ended and not that it has yet to
  // start.
  const int32_t state = p.stPipeline[index].iState.load();
  // All requested bits must be present: for done_state 0x70, an iState of 0x37 leaves 0x30 and the
  // slot is not complete.
  return (state & done_state) == done_state && !p.worker_running[index].load();
}

void PipeZeroSlot(int32_t index) {
  if (index < 0 || index >= kPipeSlots) return;
  // Joined before mu is taken, since the worker needs mu to finish. It also guarantees that no
  // worker still writes into the slot being cleared.
  JoinWorker(index);
  PipeState& p = GetPipeState();
  std::lock_guard<std::mutex> g(p.mu);
  ZeroSlotFields(p.stPipeline[index]);
}

void PipeHandOutHead() {
  PipeState& p = GetPipeState();
  const int32_t head = p.PipeFIFO.load();
  JoinWorker(head);
  std::lock_guard<std::mutex> g(p.mu);
  ZeroSlotFields(p.stPipeline[head]);
  // The index wraps, so slot 7 is followed by slot 0.
  p.PipeFIFO.store((head + 1) % kPipeSlots);
}

void PipeJoinHeadWorker() { JoinWorker(GetPipeState().PipeFIFO.load()); }

// The argument is an 8-bit id, so the -1 that switches the stale test off cannot be set through
// here.
void PipeIgnoreIdsBefore(uint8_t first) { GetPipeState().iFirstIdOfRun.store(first); }

void PipeJoinWorkers() {
  for (int32_t i = 0; i < kPipeSlots; ++i) JoinWorker(i);
}

void PipeResetForEnable() {
  // Workers end first; one still running would write its code line and bits into a slot already
  // cleared for the new batch.
  PipeJoinWorkers();
  PipeState& p = GetPipeState();
  {
    std::lock_guard<std::mutex> g(p.mu);
    for (PipelineSlot& s : p.stPipeline) ZeroSlotFields(s);
    p.PipeFIFO.store(0);
  }
  // These counts are reset together because PipeVerifyEarly compares iMICR and iRearImage with
  // iDocs. A leftover arrival count against a zero iDocs would hide errors of the new batch.
  p.iMICR.store(0);
  p.iRearImage.store(0);
  p.iPrintFilled.store(0);
  p.iDocs.store(0);
  p.iLastRearSlot.store(-1);
}

// ------------------------------------------------------------ events

void cbPipeMICRData(uint32_t event, uint8_t doc_id, uintptr_t value) {
  PipeState& p = GetPipeState();
  if (Log2()) LogPrintf("cbPipeMICRData Start, DocId = %d", doc_id);
  // Checked ahead of the count, so a document of a stopped run cannot push iMICR past iDocs and
  // mask a current error.
  if (StaleId(doc_id)) return;
  // Counted before the null check: an event without samples still counts as an arrival for the
  // status filter, though it claims no slot here.
  p.iMICR.fetch_add(1);
  if (event != QV6_EV_DOC_MICR && Log2()) LogMessage("dwEventCode does not equal EV_DOC_MICR");
  if (!value) {
    if (Log2()) LogMessage("BAD_VALUE in cbMICRRaw");
    return;
  }
  const auto* rec = reinterpret_cast<const MicrSamples*>(value);
  int32_t index, state = 0;
  bool start = false;
  {
    std::lock_guard<std::mutex> g(p.mu);
    index = PipeFindSlot(p, doc_id);
    if (index >= 0) {
      PipelineSlot& s = p.stPipeline[index];
      // The lock order is mu, then workers_mu. JoinWorker holds workers_mu alone, so the two paths
      // cannot block each other.
      std::lock_guard<std::mutex> w(p.workers_mu);
      // A second code-line event for a document already being completed is
      // not taken: one worker per document.
      if (!p.workers[index].joinable() && !(s.iState.load() & kPipeMicrIn)) {
        s.pstMICR = rec;
        s.pSamples = rec->pSamples;
        // Widened to 64 bits before doubling so that a large count cannot overflow; 3000 samples
        // give 6000 bytes. A record without samples gets 0.
        s.iMICRBytes = rec->pSamples ? uint64_t{rec->size} * 2 : 0;
        state = s.iState.fetch_or(kPipeMicrIn) | kPipeMicrIn;
        // Raised before the thread exists. If it were set afterwards, a quick worker could clear
        // it first, and the slot would then look busy for good.
        p.worker_running[index].store(true);
        // Assigning over a joinable std::thread terminates the process, and a finished thread
        // stays joinable until it is joined; the joinable test above rules that out. The new
        // worker may start at once but waits at mu until this block ends.
        p.workers[index] = std::thread(funcMICRThread, index);
        start = true;
      }
    }
  }
  if (index < 0) {
    if (Log2()) LogMessage("Could not find document in FIFO in cbPipeMICRData");
    return;
  }
  if (!start) {
    if (Log2()) LogPrintf("cbPipeMICRData: bDocId = %d already has its code line", doc_id);
    return;
  }
  if (Log2())
    LogPrintf("cbPipeMICRData1: bDocId = %d, PipeFIFO = %d, CounterI = %d, iState = %4x", doc_id, p.PipeFIFO.load(),
              index, state);
}

void cbPipeFrontImage(uint32_t event, uint8_t doc_id, uintptr_t value) {
  if (StaleId(doc_id)) return;
  OnImage(kFrontEvent, event, doc_id, value);
}

void cbPipeRearImage(uint32_t event, uint8_t doc_id, uintptr_t value) {
  PipeState& p = GetPipeState();
  if (StaleId(doc_id)) return;
  // Counted before the refill, which measures how far ahead to print from the rear images
  // received.
  p.iRearImage.fetch_add(1);
  // A nonzero iPrintRefill suppresses the refill here. The call is made with no ring lock held.
  if (!p.iPrintRefill.load()) PrintCmp1();
  OnImage(kRearEvent, event, doc_id, value);
}

void cbPipeDocFault(uint32_t event, uint8_t doc_id, uintptr_t value) {
  PipeState& p = GetPipeState();
  if (event != QV6_EV_DOC_FAULT && Log2()) LogMessage("dwEventCode does not equal EV_DOC_FAULT");
  if (StaleId(doc_id)) return;
  int32_t index, state = 0, status = 0;
  {
    std::lock_guard<std::mutex> g(p.mu);
    // A fault may be a document's first event, so this claims a slot just as an image would, and
    // later parts with the same id join it.
    index = PipeFindSlot(p, doc_id);
    if (index >= 0) {
      PipelineSlot& s = p.stPipeline[index];
      // iState is left alone, so a fault does not count as an arrived part. A later fault for the
      // same document replaces this word.
      s.iFaultError = static_cast<uint32_t>(value);
      state = s.iState.load();
      status = s.iStatus;
    }
  }
  if (index < 0) {
    LogPrintf("cbPipeDocFault: bDocId = %d, Fault %x -- NO DOC IN SYSTEM", doc_id, static_cast<unsigned>(value));
    return;
  }
  if (Log2())
    LogPrintf("cbPipeDocFault: bDocId = %d, PipeFIFO = %d, CounterI = %d, iState = %4x, iStatus = %5d, Fault %x",
              doc_id, p.PipeFIFO.load(), index, state, status, static_cast<unsigned>(value));
}

// ------------------------------------------------------------ status

uint32_t PipeVerifyEarly(uint32_t status, uint32_t error, int32_t micr, int32_t rear, int32_t docs) {
  struct Rule {
    uint32_t bit;
    bool by_rear;
    int32_t less;  // rule 1 counts one code line fewer
    const char* text;
  };
  // With micr 3, rear 2 and docs 2, the too-long bit is hidden (3 > 2), the double-feed bit stays
  // (3 - 1 is not above 2) and the jam bit stays (2 is not above 2).
  static constexpr Rule kRules[] = {
      {kErrDoubleFeed, false, 1, "DF Verify Early dwStatusFlag %8x, dwErrorFlag %4x, iMICR %d, iDocs %d"},
      {kErrTooLong, false, 0, "TOOLONG Verify Early dwStatusFlag %8x, dwErrorFlag %4x, iMICR %d, iDocs %d"},
      {kErrOther, false, 0, "ERR_OTHER Verify Early dwStatusFlag %8x, dwErrorFlag %4x, iMICR %d, iDocs %d"},
      {kErrJam, true, 0, "JAM Verify Early dwStatusFlag %8x, dwErrorFlag %4x, iRearImage %d, iDocs %d"},
      {kErrImageOverrun, true, 0,
       "ImageOverRun Verify Early dwStatusFlag %8x, dwErrorFlag %4x, iRearImage %d, iDocs %d"},
  };
  for (const Rule& r : kRules) {
    const int32_t count = r.by_rear ? rear : micr - r.less;
    // Arrivals beyond the documents handed out mean the error may belong to one the caller has not
    // received yet. Each rule clears its own bit, so unrelated errors pass through.
    if ((error & r.bit) && count > docs) {
      if (Log2()) LogPrintf(r.text, status, error, r.by_rear ? rear : micr, docs);
      error &= ~r.bit;
    }
  }
  return error;
}

int32_t PipeStatus(uintptr_t handle, uint32_t* status_flag, uint32_t* error_flag) {
  // Zeroed beforehand so that a failed read that writes nothing still yields defined outputs.
  uint32_t s = 0, e = 0;
  const int32_t r = QV6GetStatus(handle, &s, &e);
  PipeState& p = GetPipeState();
  e = PipeVerifyEarly(s, e, p.iMICR.load(), p.iRearImage.load(), p.iDocs.load());
  *status_flag = s;
  *error_flag = e;
  return r;
}

int32_t PipeStatusForApi(uintptr_t handle, uint32_t* status_flag, uint32_t* error_flag) {
  // The masking below is for API callers; cbPipeStatusChange calls PipeStatus directly and so
  // still sees errors while a batch runs.
  const int32_t r = PipeStatus(handle, status_flag, error_flag);
  if (GetPipeState().iPipelineEnable.load()) {
    if (*error_flag != 0 || (*status_flag & (STAT_ERROR | kStatUserHalt))) {
      if (LogOn())
        LogPrintf("HN3600 VEXAStatus Modified Status %08x dwErrorFlag %04x", *status_flag, *error_flag);
    }
    *error_flag = 0;
    *status_flag &= ~(STAT_ERROR | kStatUserHalt);
  }
  return r;
}

void cbPipeStatusChange(uintptr_t, uintptr_t) {
  Qv6State& st = GetQv6State();
  PipeState& p = GetPipeState();
  const uintptr_t h = st.dwDevice.load();
  uint32_t s = 0, e = 0;
  int32_t r = PipeStatus(h, &s, &e);
  // The shared words are updated before the result is checked, so they also change when the read
  // fails.
  st.dwStatusFlag.store(s);
  st.dwErrorFlag.store(e);
  if (LogOn()) LogPrintf("cbPipeStatusChange bReturn %d, dwStatusFlag %x, dwErrorFlag %x", r, s, e);
  if (!Qv6Ok(r)) {
    // A failed status read marks the configuration to be sent again.
    GetParamStoreFlags().iUpdateCfg.store(1);
    return;
  }
  if (s & kStatPowerOn) {
    if (LogOn()) LogMessage("QV6ClearPowerOnFlag");
    QV6ClearPowerOnFlag(h);
    funcQV610Update(258);
    if (Log2()) LogMessage("funcGetStatus2");
    // Read again because s still carries the power-on bit from before the clear and the update;
    // the tests below work on the fresh words.
    r = PipeStatus(h, &s, &e);
    st.dwStatusFlag.store(s);
    st.dwErrorFlag.store(e);
    if (Log2()) LogPrintf("QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", r, s, e);
  }
  if (e != 0) return;
  // Arming makes the start button fire once per run: the callback disarms it, and it stays
  // disarmed until the status shows the track in use again. Otherwise each status change with the
  // button bit still set would report another press.
  if (s & kStatInTrack) p.iStartButtonArmed.store(1);
  if (!p.iStartButtonArmed.load() || !(s & kStatStartButton)) return;
  struct Due {
    int index;
    ImageCallBackFn cb;
  };
  // Matching callbacks are collected under the table lock and called after its release, so a
  // callback that takes the same lock cannot deadlock.
  std::vector<Due> due;
  {
    std::lock_guard<std::mutex> g(ImageCallBackMutex());
    for (int i = 0; i < kImageCallBackEntries; ++i) {
      ImageCallBackFn cb = stImageCallBack[i].CB.load(std::memory_order_acquire);
      // The first empty entry ends the table; later entries are not looked at.
      if (!cb) break;
      if (stImageCallBack[i].dwEvent.load() == STAT_STARTBUTTON) due.push_back({i, cb});
    }
  }
  for (const Due& d : due) {
    if (Log2()) LogPrintf("Calling stImageCallBack[%d], dwEvent %x", d.index, static_cast<unsigned>(STAT_STARTBUTTON));
    d.cb(s);
    if (Log2()) LogPrintf("Back From stImageCallBack[%d]", d.index);
    // Cleared only after a callback has run, so with none registered the button stays armed.
    p.iStartButtonArmed.store(0);
  }
}

// ------------------------------------------------------------ the worker

bool PipeNeedsSecondPass(const char* final_line, const char* krm_line, int32_t p219, int32_t p2, int32_t p218) {
  // Walks both lines together, forgiving blanks on either side. "12345 67890" against "1234567890"
  // matches and needs no second pass; "1234567890" against "123456789" fails at the last digit. An
  // '@' in the final line is a mismatch whatever the other line holds.
  if (p219 != 1 || p2 != 1 || p218 == 9) return false;
  const char* F = final_line ? final_line : "";
  const char* K = krm_line ? krm_line : "";
  const size_t nf = std::strlen(F), nk = std::strlen(K);
  size_t i = 0, j = 0;
  bool mismatch = false;
  while ((i < nf || j < nk) && !mismatch) {
    // A line that has run out reads as NUL, so the rest of the longer one may consist of blanks
    // only.
    const char f = i < nf ? F[i] : '\0', k = j < nk ? K[j] : '\0';
    if (f == '@') mismatch = true;
    else if (f == k) ++i, ++j;
    else if (f == ' ') ++i;
    else if (k == ' ') ++j;
    else mismatch = true;
  }
  // The length includes blanks and applies even when the lines agree, so an empty or null final
  // line asks for the second pass.
  return mismatch || nf < 10;
}

void funcMICRThread(int32_t index) {
  PipeState& p = GetPipeState();
  Qv6State& st = GetQv6State();
  RaisePriority();
  const uint32_t start = platform::TickCount();
  if (Log2()) LogMessage("funcMICRThread0: ");
  // exchange returns the previous value: 0 means this worker has taken the turn, 1 that another
  // holds it, in which case writing 1 again changes nothing.
  if (p.iMICRBusy.exchange(1) != 0) {
    LogMessage("MICR Processing Busy -- Waiting");
    while (p.iMICRBusy.exchange(1) != 0) platform::Sleep(1);
  }
  // The reference stays valid for the whole run, because the functions that clear a slot join its
  // worker first.
  PipelineSlot& slot = p.stPipeline[index];
  MICRCmp(index, kPipeMicrDone);

  // The second-pass test reads the line as it will be formatted; the slot
  // keeps it unformatted until the last pass, so that it is formatted once.
  // Formatting works on a 256-byte copy (a format can lengthen the line),
  // stored back cut to the slot's 127 characters.
  char formatted[256] = {}, krm[kPipeTextSize] = {};
  {
    std::lock_guard<std::mutex> g(p.mu);
    std::memcpy(formatted, slot.szFinalMICR, kPipeTextSize);
    std::memcpy(krm, slot.szKRMCodeLine, kPipeTextSize);
  }
  FormatFinalMICR(formatted, sizeof formatted);
  if (PipeNeedsSecondPass(formatted, krm, VEXAGetParam(219), VEXAGetParam(2), VEXAGetParam(218))) {
    MICRCmpReSample(index, kPipeMicrDone);
    // Only the first 128 of the 256 bytes are refilled below, so the tail of a longer first
    // formatting has to be wiped.
    std::memset(formatted, 0, sizeof formatted);
    {
      std::lock_guard<std::mutex> g(p.mu);
      std::memcpy(formatted, slot.szFinalMICR, kPipeTextSize);
    }
    FormatFinalMICR(formatted, sizeof formatted);
  }
  uint8_t id;
  int32_t state;
  {
    std::lock_guard<std::mutex> g(p.mu);
    // At most 127 characters are counted, which leaves room for the NUL; a formatted line of 140
    // is stored as its first 127.
    const size_t n = strnlen(formatted, kPipeTextSize - 1);
    std::memcpy(slot.szFinalMICR, formatted, n);
    slot.szFinalMICR[n] = '\0';
    id = slot.bDocId;
  }
  // Both passes over the samples are over by now. Nothing after this point may read them through
  // pstMICR or pSamples.
  QV6ReleaseDocMICRSamples(st.dwDevice.load(), id);
  // Set before the callbacks run, while worker_running is still true, so the slot does not yet
  // pass PipeSlotComplete.
  state = slot.iState.fetch_or(kPipeMicrFinished) | kPipeMicrFinished;
  if (Log2()) LogPrintf("funcMICRThread2: Ticks %4d, iState = %4x", static_cast<int>(platform::TickCount() - start), state);
  ChecksForCallBacks(index, 8, 0);
  if (Log2())
    LogPrintf("funcMICRThread3: Ticks %4d, iState = %4x", static_cast<int>(platform::TickCount() - start),
              slot.iState.load());
  // Held until the callbacks return, so the next worker's completion and callbacks cannot overlap
  // this one's.
  p.iMICRBusy.store(0);
  // Comes last: from here on PipeSlotComplete can succeed and the scan loop may hand the slot out,
  // so the worker must not touch it again.
  p.worker_running[index].store(false);
}

}  // namespace vexa
