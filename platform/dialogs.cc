#include "platform/dialogs.h"

#include <memory>
#include <mutex>
#include <utility>

namespace vexa::platform {
namespace {

// The hook is replaced whole under the lock and called outside it, so that
// a box that blocks for the operator never holds the lock.
std::mutex g_hook_mutex;
std::shared_ptr<const MessageBoxHook> g_hook;

std::shared_ptr<const MessageBoxHook> CurrentHook() {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  return g_hook;
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
  std::shared_ptr<const MessageBoxHook> next;
  if (hook) next = std::make_shared<const MessageBoxHook>(std::move(hook));
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_hook = std::move(next);
}

bool HasMessageBoxHook() { return CurrentHook() != nullptr; }

std::optional<int32_t> MessageBox(const char* text, const char* caption, uint32_t kind) {
  std::shared_ptr<const MessageBoxHook> hook = CurrentHook();
  if (!hook) return std::nullopt;
  return (*hook)(text ? text : "", caption ? caption : "", kind);
}

int32_t DefaultAnswer(uint32_t kind) {
  // The buttons of each set, left to right.
  static constexpr int32_t kButtons[][3] = {
      {kIdOk, 0, 0},                           // kMbOk
      {kIdOk, kIdCancel, 0},                   // kMbOkCancel
      {kIdAbort, kIdRetry, kIdIgnore},         // kMbAbortRetryIgnore
      {kIdYes, kIdNo, kIdCancel},              // kMbYesNoCancel
      {kIdYes, kIdNo, 0},                      // kMbYesNo
      {kIdRetry, kIdCancel, 0},                // kMbRetryCancel
      {kIdCancel, kIdTryAgain, kIdContinue},   // kMbCancelTryContinue
  };
  const uint32_t set = kind & 0xF;
  if (set >= sizeof kButtons / sizeof kButtons[0]) return kIdOk;
  const uint32_t index = (kind >> 8) & 0xF;
  if (index < 3 && kButtons[set][index] != 0) return kButtons[set][index];
  return kButtons[set][0];
}

}  // namespace vexa::platform
