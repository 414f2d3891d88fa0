/*
 * Keeps the shared state, built once on first use even under racing threads.
 */
#include "pipeline/iqa/iqa_state.h"

namespace vexa {

IqaState& GetIqaState() {
  static IqaState state;
  return state;
}

StandardSizeTable StandardSizesSnapshot() {
  IqaState& s = GetIqaState();
  std::lock_guard<std::mutex> hold(s.lock);
  // The copy is complete before hold unlocks.
  return s.sizes;
}

}  // namespace vexa
