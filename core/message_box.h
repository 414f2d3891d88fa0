// The message boxes that API and back-end code show: platform::MessageBox
// through the application's hook, and without a hook the headless answer.
//
// With no hook installed (the library and its tests run without a GUI), the
// box is not shown: its caption and text go to the log as one line
// "<caption>: <text>" when the log level is at least 1, and the answer is
// the one the kind's default button gives, so a headless run never blocks.
#pragma once

#include <cstdint>

#include "platform/dialogs.h"

namespace vexa {

// Shows text under caption with the buttons of kind (platform/dialogs.h)
// and returns the id of the button pressed, or, without a hook, logs the
// text and returns platform::DefaultAnswer(kind). Null texts count as "".
int32_t ShowMessageBox(const char* text, const char* caption, uint32_t kind);

}  // namespace vexa
