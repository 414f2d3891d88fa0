// The second-generation back end's process-wide state: the library binding,
// the initialisation and connection flags, the user callbacks and the ring
// of per-document records.
//
// The library's event handlers write several of these on its threads while
// the API thread reads and writes them, so every flag is an atomic and the
// tables have a lock each. No lock is held while a library entry point, a
// user callback or the configuration push runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "device/qv9/qv9dll.h"

namespace vexa {

// One user callback of this family (stQV910CallBack).
using QV910UserCallback = int32_t (*)(uintptr_t);
struct QV910CallBackEntry {
  int32_t event = 0;                       // user event 1 to 8
  int32_t flag = 0;                        // 0 each time the callback has been called
  QV910UserCallback callback = nullptr;    // none ends the packed table
};
inline constexpr int kQV910CallBackEntries = 8;

// User event numbers.
enum : int32_t {
  QV910_CV_EVENT_PUSHBUTTON1 = 1,
  QV910_CV_EVENT_PUSHBUTTON2 = 2,
  QV910_CV_EVENT_PUSHBUTTON3 = 3,
  QV910_CV_EVENT_PUSHBUTTON4 = 4,
  QV910_CV_EVENT_CLEANDONE = 5,
  QV910_CV_EVENT_CLEANABORT = 6,
  QV910_CV_EVENT_DISCONNECT = 7,
  QV910_CV_EVENT_CONNECT = 8,
};

// One per-document record of the ring stQV910Docs. The identity and
// progress words are atomics; the rest is written by one event at a time
// and read by the scan loop once the iState bit announcing it is set.
struct QV910Doc {
  std::atomic<int32_t> tQV9DocID{0};
  std::atomic<uint32_t> iState{0};  // 0: free
  std::atomic<int32_t> iStatus{0};
  void* DIBFrontPtr = nullptr;
  void* DIBRearPtr = nullptr;
  void* DIBUVPtr = nullptr;
  char szCodeLine0[128] = {};
  char szCodeLine1[128] = {};
  char szKW1[128] = {};
  char szKW1Conf[128] = {};
  int32_t aiKWPos[128] = {};
  char szKW2[128] = {};
  char szKW2Conf[128] = {};
  char szFinalMICR[128] = {};
  char sFrontFileName[256] = {};
  char sBackFileName[256] = {};
  char sUVFileName[256] = {};
  void* pFrontImagePtr = nullptr;
  void* pBackImagePtr = nullptr;
  void* pUVImagePtr = nullptr;
  int32_t lFrontFileSize = 0;
  int32_t lBackFileSize = 0;
  int32_t lUVFileSize = 0;
  int32_t iCompressionType = 0;
  QV9MicrSamples* pstMICR0 = nullptr;
  QV9MicrSamples* pstMICR1 = nullptr;
};
inline constexpr int kQV910Docs = 8;

struct Qv9State {
  // The library binding: the handle, the 34 entry points in load order, the
  // path it was loaded from. binding_mutex keeps loads and unloads apart.
  std::mutex binding_mutex;
  std::atomic<void*> hQV9Dll{nullptr};
  std::atomic<void*> entries[kQV9EntryPoints] = {};
  std::string library_path;  // under binding_mutex

  // Initialisation.
  std::atomic<int32_t> iQV910InitStatus{0};
  std::atomic<int32_t> bQV910LibLoaded{0};
  std::atomic<int32_t> bQV910Connected{0};
  std::atomic<int32_t> bQV910Cleaning{0};
  // The firmware file path (256 bytes in the system), "OVXFIRMWARE.BIN"
  // until a firmware check finds a file; under firmware_mutex.
  std::mutex firmware_mutex;
  std::string firmware_path = "OVXFIRMWARE.BIN";

  // The scan state the status decoding and exit look at.
  std::atomic<int32_t> iQV910DocsEnable{0};   // scanning is enabled
  std::atomic<int32_t> iQV910ScanRunning{0};  // a scan call is running
  std::atomic<int32_t> iLastValidIdAcked{0};  // the document the scan loop waits for
  std::atomic<int32_t> bQV910Halt{0};         // a stop request: the next calls collect what is in the track
  // The endorsement counters: both the run's first id at the enable;
  // iPrintBase grows with each document returned.
  std::atomic<int32_t> iPrintBase{0};
  std::atomic<int32_t> iNextPrintId{0};

  // The one lock of the records, the ring's index, the magnetic decoders'
  // shared state and the user callback table: one writer at a time. Never
  // held while a library entry point, a user callback, VEXASetParam or the
  // print service runs.
  std::mutex docs_mutex;

  // The user callbacks, packed; under docs_mutex.
  QV910CallBackEntry stQV910CallBack[kQV910CallBackEntries];

  // The document ring and the index of its oldest record; the find-or-claim
  // walk runs under docs_mutex.
  QV910Doc stQV910Docs[kQV910Docs];
  std::atomic<int32_t> QV910FIFO{0};
};

Qv9State& GetQv9State();

// The firmware file path as last set.
std::string QV910FirmwarePath();
void SetQV910FirmwarePath(const std::string& path);

// Clears the ring's records (all fields 0) and sets QV910FIFO to 0.
void ClearQV910Docs();

// The find-or-claim walk: from QV910FIFO over the eight records, the first
// that carries the id or is free (a free one is claimed for the id); null
// when all eight are busy with other ids.
QV910Doc* FindQV910Doc(int32_t doc_id);
// The same with docs_mutex already held (qv910_document.cc).
QV910Doc* FindQV910DocLocked(int32_t doc_id);

// Clears one record (all fields 0): it is free again.
void ClearQV910Doc(QV910Doc* doc);

}  // namespace vexa
