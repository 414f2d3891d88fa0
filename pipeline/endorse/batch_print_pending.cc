// The batch counter and its id ring without a print service behind them:
// requests are counted and remembered, nothing is rendered or sent.
#include <mutex>
#include <vector>

#include "pipeline/endorse/endorse.h"

namespace vexa {
namespace {

// mu guards all other fields. ringIds and ringCounters are parallel: one slot pairs a document id
// with the counter it was printed with.
struct BatchState {
  std::mutex mu;
  int32_t mode = 0;
  int32_t counter = 1;
  int32_t savedDefault = 1;
  int32_t step = 1;
  int32_t ringIds[16] = {};
  int32_t ringCounters[16] = {};
  int32_t ringUsed = 0;
  int32_t ringNext = 0;
  std::vector<BatchPrintRequest> requests;
};

BatchState& State() {
  static BatchState s;
  return s;
}

}  // namespace

// Mode 0 records nothing and returns 0. The counter is stored before the step moves it, so a reset
// returns to the number this document had. After 16 requests the oldest slot is overwritten.
int32_t BatchPrintStringEx(int32_t step, int32_t docId) {
  BatchState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.mode == 0) return 0;
  docId &= 0xFF;
  s.ringIds[s.ringNext] = docId;
  s.ringCounters[s.ringNext] = s.counter;
  s.ringNext = (s.ringNext + 1) % 16;
  if (s.ringUsed < 16) ++s.ringUsed;
  s.requests.push_back({step, docId, s.counter});
  if (step == 1) s.counter += s.step;
  if (step == -1) s.counter -= s.step;
  return 1;
}

// Ids 7 and 8 printed with step 1 from counter 1 leave it at 3; resetting 7 brings it back to 1.
// An unknown id falls back to the saved value. Either way the ring is emptied.
int32_t BatchPrintStringExReset(int32_t docId) {
  BatchState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  docId &= 0xFF;
  int32_t found = 0;
  for (int32_t i = 0; i < s.ringUsed; ++i) {
    if (s.ringIds[i] == docId) {
      s.counter = s.ringCounters[i];
      found = 1;
      break;
    }
  }
  if (!found) s.counter = s.savedDefault;
  s.ringUsed = 0;
  s.ringNext = 0;
  return found;
}

int32_t BatchCounterSave() {
  BatchState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  s.savedDefault = s.counter;
  return s.counter;
}

// An unlisted how changes nothing and simply returns the current counter.
int32_t BatchCounterAdjust(int32_t how, int32_t value) {
  BatchState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  switch (how) {
    case 1: s.counter = value; break;
    case 2: s.counter += value; break;
    case 3: s.counter -= value; break;
    case 4: s.counter += s.step; break;
    case 5: s.counter -= s.step; break;
    default: break;
  }
  return s.counter;
}

// Old ring slots need no clearing, since ringUsed limits the search.
void BatchPrintResetForTest(int32_t batchMode) {
  BatchState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  s.mode = batchMode;
  s.counter = 1;
  s.savedDefault = 1;
  s.ringUsed = 0;
  s.ringNext = 0;
  s.requests.clear();
}

// Returns a copy made under the lock, so later requests do not alter it.
std::vector<BatchPrintRequest> BatchPrintRequestsForTest() {
  BatchState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  return s.requests;
}

}  // namespace vexa
