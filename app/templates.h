// The dialog templates of the application.
#pragma once

#include "app/dialog_builder.h"

namespace vexa::app {

// The main dialog; the UV form adds the radio button 545 (UV-B/W).
const DialogTemplate& MainDialogTemplate(bool ultraviolet);
// "INITWAIT": shown while the API looks for and starts the scanner.
const DialogTemplate& InitWaitTemplate();

// Radio groups of the main dialog.
inline constexpr int kImageTypeGroup = 1;
inline constexpr int kDoubleFeedGroup = 2;

}  // namespace vexa::app
