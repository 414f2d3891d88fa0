/*
 * Defines the shared callback table and its mutex, and routes a debug text to a single sink.
 */
#include "core/callback_table.h"

#include "platform/folders.h"

namespace vexa {

ImageCallBackEntry stImageCallBack[kImageCallBackEntries];

std::mutex& ImageCallBackMutex() {
  static std::mutex mu;
  return mu;
}

int32_t funcDebugMessage(const char* text) {
  ImageCallBackFn sink = nullptr;
  {
    std::lock_guard<std::mutex> g(ImageCallBackMutex());
    for (int i = 0; i < kImageCallBackEntries; ++i) {
      ImageCallBackFn cb = stImageCallBack[i].CB.load(std::memory_order_acquire);
      if (cb == nullptr) break;
      // No break here: a later match replaces an earlier one.
      if (stImageCallBack[i].dwEvent.load(std::memory_order_relaxed) == STAT_DEBUGTEXT) sink = cb;
    }
  }
  // The lock is released by now, so the callback may itself send a debug text without deadlock.
  if (sink != nullptr) return sink(reinterpret_cast<uintptr_t>(text));
  platform::OutputDebugString(text);
  return 0;
}

}  // namespace vexa
