// The HN3600 pipeline: the ring of 8 document slots that the device
// library's document events fill, the code-line worker that completes each
// document's code line, and the small services around the ring.
//
// The HN3600 keeps several documents in its track at once and reports each
// part (raw code-line samples, front, rear, fault) separately, tagged with
// an 8-bit document id. Each document's parts land in its own slot of
// stPipeline; the oldest slot is PipeFIFO, and every walk goes from there
// forward, modulo 8. The scan loop hands out the head slot once it is
// complete, acknowledges it to the device and zeroes it.
//
// Threads: the event callbacks run on the device library's thread, the
// code-line workers on threads of their own, the scan loop and the API
// services on the API thread. Slot fields are guarded by PipeState::mu
// (held briefly, never while calling out); iState is an atomic so that
// pollers need no lock. The workers pass one at a time through iMICRBusy
// (an atomic exchange), which also guards the KRM buffer and the decoders'
// own process-wide state.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "device/qv6/qv6dll.h"
#include "micr/micr_records.h"
#include "vexa/types.h"

namespace vexa {

inline constexpr int kPipeSlots = 8;
// Room of the slot's code-line texts: at most 127 characters and a NUL.
inline constexpr int32_t kPipeTextSize = 128;
inline constexpr int32_t kPipeNameSize = 256;

// iState bits of a slot.
inline constexpr int32_t kPipeMicrIn = 0x1;        // raw code-line samples arrived (event 7)
inline constexpr int32_t kPipeFrontIn = 0x2;       // front bitmap arrived (event 8)
inline constexpr int32_t kPipeRearIn = 0x4;        // rear bitmap arrived (event 9)
inline constexpr int32_t kPipeMicrDone = 0x10;     // code line merged
inline constexpr int32_t kPipeFrontDone = 0x20;    // front cropped and converted
inline constexpr int32_t kPipeRearDone = 0x40;     // rear cropped and converted
inline constexpr int32_t kPipeMicrFinished = 0x100;  // code-line work finished (second pass included)
inline constexpr int32_t kPipeFrontFinished = 0x200;
inline constexpr int32_t kPipeRearFinished = 0x400;
inline constexpr int32_t kPipeMicrCalled = 0x10000;   // the user's code-line callback was delivered
inline constexpr int32_t kPipeFrontCalled = 0x20000;
inline constexpr int32_t kPipeRearCalled = 0x40000;

// One slot of the ring. A free slot is all zero (and not used).
struct PipelineSlot {
  uint8_t bDocId = 0;
  // Claimed by a document event and not yet zeroed. A slot claimed by a
  // fault event alone has iState 0 and is still taken: the next document
  // must not inherit its fault word.
  bool used = false;
  std::atomic<int32_t> iState{0};
  int32_t iStatus = 0;
  void* DIBFrontPtr = nullptr;
  void* DIBRearPtr = nullptr;
  char szKRMCodeLine[kPipeTextSize] = {};
  char szMethod1[kPipeTextSize] = {};
  char szMethod1Conf[kPipeTextSize] = {};
  int32_t iPositions[kPipeTextSize] = {};
  char szMethod2[kPipeTextSize] = {};
  char szMethod2Conf[kPipeTextSize] = {};
  char szFinalMICR[kPipeTextSize] = {};
  char szFrontName[kPipeNameSize] = {};
  char szRearName[kPipeNameSize] = {};
  ImageRecord* pFrontTarget = nullptr;
  ImageRecord* pRearTarget = nullptr;
  int32_t iFrontSize = 0;
  int32_t iRearSize = 0;
  int32_t iOption = 0;
  int32_t iPocket = 0;  // destination pocket + 1; 0 = none
  const MicrSamples* pstMICR = nullptr;
  // The waveform as event 7 handed it out: the samples and their byte
  // count (twice the record's sample count). Kept here so that the width
  // service never reads the library's record after its release.
  const uint16_t* pSamples = nullptr;
  uint64_t iMICRBytes = 0;
  uint32_t iFaultError = 0;
};

struct PipeState {
  // Guards every slot field except iState, and PipeFIFO.
  std::mutex mu;
  PipelineSlot stPipeline[kPipeSlots];
  std::atomic<int32_t> PipeFIFO{0};

  std::atomic<int32_t> iMICR{0};        // code-line events since the enable
  std::atomic<int32_t> iRearImage{0};   // rear-image events since the enable
  std::atomic<int32_t> iPrintFilled{0}; // print buffers filled since the enable
  std::atomic<int32_t> iDocs{0};        // documents handed out since the enable
  std::atomic<int32_t> iLastRearSlot{-1};
  std::atomic<int32_t> iPipelineEnable{0};
  std::atomic<int32_t> iPipelineBusy{0};
  std::atomic<int32_t> iMICRBusy{0};
  std::atomic<int32_t> iInMICRCallBack{0};
  // The slot whose code-line callback runs (-1: none): the code-line query
  // answers with it while the callback runs.
  std::atomic<int32_t> iCallBackSlot{-1};
  std::atomic<int32_t> iPrintRefill{0};
  std::atomic<int32_t> iStartButtonArmed{1};
  // Last document id whose endorsement was loaded; 1024 = none.
  std::atomic<int32_t> bDocIdLastPrint{1024};
  std::atomic<int32_t> iLastValidIdAcked{-1};
  // The first document id of the running batch (-1: none): events for the
  // ids just before it belong to a stopped run still leaving the track.
  std::atomic<int32_t> iFirstIdOfRun{-1};

  // The code-line workers, one per slot, and whether each is still
  // running. Guarded by workers_mu; joined outside it.
  std::mutex workers_mu;
  std::thread workers[kPipeSlots];
  std::atomic<bool> worker_running[kPipeSlots] = {};

  // One print refill at a time: the library's thread and the API thread
  // both refill.
  std::mutex refill_mu;

  // The batch counter loaded with each id by the print refill (16 entries,
  // newest last), for the last-counter query; emptied with the batch
  // counter ring.
  std::mutex counters_mu;
  int32_t loadedIds[16] = {};
  int32_t loadedCounters[16] = {};
  int32_t loadedUsed = 0;
  int32_t loadedNext = 0;

  // The process-wide KRM reading of the code-line completion (only the
  // worker past iMICRBusy touches it).
  char szKRMBuffer[256] = {};
};

PipeState& GetPipeState();

// ------------------------------------------------------------ the ring

// The slot for a document id from the event callbacks: the used slot with
// this id, or else the first free slot from PipeFIFO (then claimed for the
// id). -1 when every slot is used by other ids. With mu held.
int32_t PipeFindSlot(PipeState& p, uint8_t doc_id);

// The index of the used slot with this id from PipeFIFO (no claim), -1 when
// none. With mu held.
int32_t PipeLookupSlot(PipeState& p, uint8_t doc_id);

// True when the slot holds every bit of done_state and its worker has
// ended (a slot whose user callbacks still run is not complete).
bool PipeSlotComplete(int32_t index, int32_t done_state);

// Waits for the slot's code-line worker to end, then zeroes the slot.
// Never from the worker itself.
void PipeZeroSlot(int32_t index);

// Zeroes the head slot (once its worker has ended) and moves PipeFIFO on
// by one, in one step for the event callbacks: they never see a zeroed
// head that is about to become the tail.
void PipeHandOutHead();
// Joins the head slot's code-line worker. A head returned with a negative
// status (a failed front completion, a missing bitmap) may still have its
// worker reading the samples: it must end before the document is
// acknowledged, which frees them.
void PipeJoinHeadWorker();

// Joins every code-line worker and zeroes the ring and the counters, as
// the enabling of a batch does: PipeFIFO 0, iLastRearSlot -1.
void PipeResetForEnable();

// From now on events for the 64 ids before first are a stopped run's and
// are dropped uncounted.
void PipeIgnoreIdsBefore(uint8_t first);

// Joins every code-line worker (at exit, once the document events are
// unregistered).
void PipeJoinWorkers();

// ---------------------------------------------------------- status reads

// The "Verify Early" filter: the error word with the bits of documents not
// yet returned hidden (0x40 when iMICR - 1 > iDocs; 0x4 and 0x200 when
// iMICR > iDocs; 0x80 and 0x8 when iRearImage > iDocs). Logs each.
uint32_t PipeVerifyEarly(uint32_t status, uint32_t error, int32_t micr, int32_t rear, int32_t docs);

// Reads the status (QV6GetStatus) and applies the filter; the library's
// result. Both outputs are 0 first.
int32_t PipeStatus(uintptr_t handle, uint32_t* status_flag, uint32_t* error_flag);

// PipeStatus, and while a batch runs no errors: the error word 0 and status
// bits 0x8 and 0x10000000 cleared (declared in qv6_state.h).

// ---------------------------------------------------------- the workers

// The code-line worker of one slot: the completion (one worker at a time),
// the optional second pass, the release of the samples, the user's
// callbacks.
void funcMICRThread(int32_t index);

// The second-pass test of the worker on the formatted final line and the
// KRM line: true when parameter 219 is 1, parameter 2 is 1, parameter 218
// is not 9, and the walk finds a mismatch or the line is shorter than 10.
bool PipeNeedsSecondPass(const char* final_line, const char* krm_line, int32_t p219, int32_t p2, int32_t p218);

// ----------------------------------------------- completion steps and callbacks

// The user's per-document callbacks (code line, front, rear) whose parts are
// done and not yet delivered; 0.
int32_t ChecksForCallBacks(int32_t index, int32_t unused, uintptr_t argument);

// The code line of the document being reported (inside its code-line
// callback), else of the last slot in ring order whose samples arrived and
// whose callback was not yet delivered; cut to size - 1. Its id, 0 when
// none.
int32_t funcPipeGetMICR(char* buffer, int32_t size);

// Sends the pocket to the device (with parameter 32 "sorter" 1) and notes it
// in the document's slot. 1 or the mapped library error.
int32_t HN3600SetPocket(int32_t doc_id, int32_t pocket);

// Tops up the endorsement print buffers up to four documents ahead of the
// rear images received; the number filled. A refill that finds another
// running skips (0).
int32_t PrintCmp1();

// Renders the batch endorsement of one document id; BatchPrintStringEx's
// result.
int32_t PrintCmpNew(int32_t doc_id);

// The head document's image completions (bit 0x20 front, 0x40 rear): crop,
// then compress to the slot's file name (a path or "MD:" name) or convert
// into its memory target. FrontCmp: 0, -105 no output named (0x20 still
// set), -607 a front below 600 x 132 (not cropped, 0x20 clear), -626 no
// slot, or the converter's failure (also the slot's iStatus). BackCmp: the
// rear size when positive, else 0, or the same failures but -607. A slot
// without its bitmap is left as it is (0).
int32_t FrontCmp(int32_t index, int32_t bit);
int32_t BackCmp(int32_t index, int32_t bit);

// Copies the slot's magnetic sources into the record, each text cut to its
// field; the length of the method-1 text (0 for a bad slot or record).
int32_t funcPipeCopyResults(int32_t index, MicrSourceSet* out);

// The status code of a device error word (first matching bit): 0x1 -614,
// 0x2 -216, 0x4 or 0x8 -607, 0x80 -220, 0x40 -217, 0x100 -644, 0x200 -647
// with a pocket full in the status word else -648, none -212. Every code
// but -212 marks the configuration to be sent again (iUpdateCfg).
int32_t funcPipeErrorStatus(uint32_t error, uint32_t status);

// The scan loop's deadline in ms from now at the start of the wait: 4000
// (+2000 with check_ready) on the call that enabled the scanner; else 4000
// with a document at the feeder and scanning enabled, 1000 with scanning
// not enabled, 2500 otherwise; plus "Image Wait" (parameter 109, from 0).
uint32_t PipeFirstDeadline(bool enabling, bool check_ready, uint32_t status, int32_t image_wait);

// The deadline after a pass over the ring: at least now + 2000 in sort mode
// 8 while a code-line callback runs; at most now + 2500 once the status
// shows activity on a call that did not enable the scanner.
uint32_t PipeNextDeadline(uint32_t deadline, uint32_t now, int32_t sort_mode, bool in_callback, uint32_t status,
                          bool enabling);

// The photo-sync extension, once per call: with scanning enabled and photo
// sync in the status and less than 2500 ms left, the deadline moves to now
// + 2500 and *used is set; once used, nothing moves it again.
uint32_t PipeSyncDeadline(uint32_t deadline, uint32_t now, uint32_t status, bool* used);

// Empties the batch counter ring (BatchPrintStringExReset with the id) and
// the pipeline's record of the counters loaded.
int32_t PipeBatchReset(int32_t doc_id);

}  // namespace vexa
