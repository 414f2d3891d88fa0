#include "platform/messages.h"

#include <memory>
#include <mutex>

namespace vexa::platform {
namespace {

// The hooks are held by shared pointers under one mutex: a caller copies the
// pointer and calls outside the lock, so a hook may itself install another.
std::mutex g_mu;
std::shared_ptr<PumpMessagesHook> g_pump;
std::shared_ptr<MessageBeepHook> g_beep;

}  // namespace

void SetPumpMessagesHook(PumpMessagesHook hook) {
  std::lock_guard<std::mutex> g(g_mu);
  g_pump = hook ? std::make_shared<PumpMessagesHook>(std::move(hook)) : nullptr;
}

void SetMessageBeepHook(MessageBeepHook hook) {
  std::lock_guard<std::mutex> g(g_mu);
  g_beep = hook ? std::make_shared<MessageBeepHook>(std::move(hook)) : nullptr;
}

void PumpMessages() {
  std::shared_ptr<PumpMessagesHook> hook;
  {
    std::lock_guard<std::mutex> g(g_mu);
    hook = g_pump;
  }
  if (hook) (*hook)();
}

void MessageBeep(uint32_t kind) {
  std::shared_ptr<MessageBeepHook> hook;
  {
    std::lock_guard<std::mutex> g(g_mu);
    hook = g_beep;
  }
  if (hook) (*hook)(kind);
}

}  // namespace vexa::platform
