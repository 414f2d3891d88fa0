// The second-generation document parts: the device events that file a
// document's code line, samples, images and completion into the ring
// stQV910Docs, and the completion steps the scan loops run on a record.
//
// Threads: the handlers run on the library's event thread, the completions
// on the scan caller's. Every write into a record, the find-or-claim walk,
// QV910FIFO and the magnetic decoders' shared state are under the one lock
// Qv9State::docs_mutex (the callback table shares it). The lock is never
// held while a library entry point, a user callback, VEXASetParam or the
// print service runs: the handlers ask the library first and file the
// answers under the lock, and each iState bit is set only after the data it
// announces is stored.
#pragma once

#include <cstdint>
#include <string>

#include "device/qv9/qv9_state.h"

namespace vexa {

// iState bits of a record.
enum : uint32_t {
  kDocMicrArrived = 0x1,
  kDocFrontArrived = 0x2,
  kDocRearArrived = 0x4,
  kDocChannel1Arrived = 0x8,
  kDocMicrDone = 0x10,
  kDocFrontDone = 0x20,
  kDocRearDone = 0x40,
  kDocMicrAcked = 0x100,
  kDocFrontTaken = 0x200,
  kDocRearTaken = 0x400,
  kDocPrinted = 0x4000,
  kDocCompleted = 0x80000,
};

// QV910MICRCmp(record): decodes the samples of the record with the KRM
// decoder and the system's own waveform decoder, chooses the channel and
// merges the two readings into szFinalMICR (formatted). 1 when the code line
// was finished, 0 with no record or missing samples. Caller holds
// docs_mutex.
int32_t QV910MICRCmp(QV910Doc* doc);

// QV910FrontCmp(record): crops and writes the front (and ultraviolet)
// bitmap to the record's name or memory target. 0, or -626 (no record),
// -607 (bitmap narrower than 600 or lower than 132), -105 (no name or
// target; also left in iStatus). Takes docs_mutex.
int32_t QV910FrontCmp(QV910Doc* doc);

// QV910BackCmp(record): the same for the rear; the bytes written, 0 when
// nothing was written (iStatus -105 with no name or target), -626 without a
// record. Takes docs_mutex.
int32_t QV910BackCmp(QV910Doc* doc);

// QV910PrintCmp(record): sends the endorsement of the next document while
// the endorsements are fewer than three ahead of the documents returned;
// the print service's result, 0 when nothing was due, -626 without a
// record. Never under a lock.
int32_t QV910PrintCmp(QV910Doc* doc);

// Set the taken bits 0x200, 0x400 and the acknowledged bit 0x100; 1.
int32_t QV910MarkFrontTaken(QV910Doc* doc);
int32_t QV910MarkRearTaken(QV910Doc* doc);
int32_t QV910MarkMICRAcked(QV910Doc* doc);

// The print-free event (never registered): QV910PrintCmp, then 0x4000.
void cbQV910Print(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);

// The find-or-claim walk with docs_mutex already held.
QV910Doc* FindQV910DocLocked(int32_t doc_id);

// The pieces of QV910MICRCmp, for its tests.
//
// QV910ChooseChannelB(a, b): true when KRM line b is taken over line a:
// b has more than 2 good cells more than a, more than 9, and fewer than 6
// rejects, its rejects counting as 4 when it has at least 8 good cells more.
bool QV910ChooseChannelB(const char* a, const char* b);

// The E13B merge of the own decoder's line w with the KRM line k: the
// merged line and the counts of changes and cells left in doubt. The caller
// adopts it only with fewer than 3 changes and none left.
struct QV910MergeResult {
  std::string merged;
  int32_t changes = 0;
  int32_t left = 0;
};
QV910MergeResult QV910MergeE13B(const char* w, const char* k);

// The CMC7 merge; its result always replaces w.
std::string QV910MergeCMC7(const char* w, const char* k);

}  // namespace vexa
