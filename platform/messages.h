// The window-message pump and the system beep: hooks that the application
// installs (Qt's processEvents, its own beep). With none installed both do
// nothing, so the library and its tests run without a GUI.
//
// The waits of the API thread pump the messages between their sleeps; the
// beep is asked for on device-library threads. Installing and calling are
// safe from any thread; a call that started keeps the hook it started with.
#pragma once

#include <cstdint>
#include <functional>

namespace vexa::platform {

using PumpMessagesHook = std::function<void()>;
using MessageBeepHook = std::function<void(uint32_t kind)>;

// Installs the hook (an empty one removes it).
void SetPumpMessagesHook(PumpMessagesHook hook);
void SetMessageBeepHook(MessageBeepHook hook);

// Dispatches the waiting window messages through the hook.
void PumpMessages();

// Sounds the beep of the kind (0 = the default sound) through the hook.
void MessageBeep(uint32_t kind);

}  // namespace vexa::platform
