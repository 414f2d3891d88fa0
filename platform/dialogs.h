// Message boxes and prompts that API or back-end code shows (not the
// application's own dialogs): the system's MessageBox(text, caption, type).
//
// The application installs a hook that shows the box (a Qt message box) and
// returns the button pressed. This layer only holds the hook and calls it;
// the headless fallback (log the text, answer as the default button would)
// needs the log and so lives one room up, in core/message_box.h, which is
// what the API and the back ends call.
//
// The kind is the system's type word: the buttons in the low four bits, the
// icon in bits 4 to 7, the default button in bits 8 to 11. The answer is the
// id of the button pressed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vexa::platform {

// Buttons (kind & 0xF).
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbAbortRetryIgnore = 0x2;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbRetryCancel = 0x5;
inline constexpr uint32_t kMbCancelTryContinue = 0x6;
// Icons (kind & 0xF0).
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;
// Default button (kind & 0xF00): the first unless told.
inline constexpr uint32_t kMbDefButton1 = 0x000;
inline constexpr uint32_t kMbDefButton2 = 0x100;
inline constexpr uint32_t kMbDefButton3 = 0x200;

// Answers: the id of the button pressed.
inline constexpr int32_t kIdOk = 1;
inline constexpr int32_t kIdCancel = 2;
inline constexpr int32_t kIdAbort = 3;
inline constexpr int32_t kIdRetry = 4;
inline constexpr int32_t kIdIgnore = 5;
inline constexpr int32_t kIdYes = 6;
inline constexpr int32_t kIdNo = 7;
inline constexpr int32_t kIdTryAgain = 10;
inline constexpr int32_t kIdContinue = 11;

// Shows text under caption with the buttons of kind and returns the answer.
// Called on the thread that shows the box (the API thread); it may block
// until the operator answers.
using MessageBoxHook = std::function<int32_t(const char* text, const char* caption, uint32_t kind)>;

// Installs the hook (an empty one removes it). Safe from any thread; a box
// being shown meanwhile finishes with the hook it started with.
void SetMessageBoxHook(MessageBoxHook hook);
bool HasMessageBoxHook();

// Shows the box through the installed hook and returns its answer; nothing
// when no hook is installed (the caller decides, see core/message_box.h).
// A null text or caption is shown as "".
std::optional<int32_t> MessageBox(const char* text, const char* caption, uint32_t kind);

// The answer the default button of kind gives: the button named by bits 8
// to 11, or the first when the kind has fewer buttons; an unknown button set
// counts as OK alone.
int32_t DefaultAnswer(uint32_t kind);

}  // namespace vexa::platform
