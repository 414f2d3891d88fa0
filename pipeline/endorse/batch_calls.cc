// The back ends' way up to the print service's batch entries, and the
// batch printing switch.
#include <atomic>

#include "core/log.h"
#include "pipeline/endorse/endorse.h"

namespace vexa {
namespace {

// Holds only 0 or 1, as the setter turns every nonzero value into 1; atomic, so it is read without
// a lock.
std::atomic<int32_t> g_batch_print_active{0};

}  // namespace

// Built from the defaults on first use and returned by reference, so an entry can be replaced. The
// functions below look it up on every call and see the change.
BatchPrintCalls& GetBatchPrintCalls() {
  static BatchPrintCalls calls = DefaultBatchPrintCalls();
  return calls;
}

// Without an entry the result is 0, as in the other calls here that return a number.
int32_t BatchPrintStringEx(int32_t step, int32_t docId) {
  auto f = GetBatchPrintCalls().BatchPrintStringEx;
  return f ? f(step, docId) : 0;
}

int32_t BatchPrintStringExReset(int32_t docId) {
  auto f = GetBatchPrintCalls().BatchPrintStringExReset;
  return f ? f(docId) : 0;
}

int32_t BatchCounterSave() {
  auto f = GetBatchPrintCalls().BatchCounterSave;
  return f ? f() : 0;
}

int32_t BatchCounterAdjust(int32_t how, int32_t value) {
  auto f = GetBatchPrintCalls().BatchCounterAdjust;
  return f ? f(how, value) : 0;
}

// Prints with document id 0. The first log line's status is a fixed 0; the second carries the real
// result.
int32_t BatchPrintString(int32_t step) {
  if (LogLevel() >= 2) LogPrintf("BatchPrintString(%d), iStatus = %d", step, 0);
  const int32_t r = BatchPrintStringEx(step, 0);
  if (LogLevel() >= 2) LogPrintf("BatchPrintString(%d), iStatus = %d", step, r);
  return r;
}

void BatchPrintResetForTest(int32_t batchMode) {
  if (auto f = GetBatchPrintCalls().ResetForTest) f(batchMode);
}

std::vector<BatchPrintRequest> BatchPrintRequestsForTest() {
  auto f = GetBatchPrintCalls().RequestsForTest;
  return f ? f() : std::vector<BatchPrintRequest>{};
}

int32_t BatchPrintActive() { return g_batch_print_active.load(); }
void SetBatchPrintActive(int32_t on) { g_batch_print_active.store(on ? 1 : 0); }

}  // namespace vexa
