// The dialog templates of the application.
#pragma once

#include "app/dialog_builder.h"

namespace vexa::app {

// The main dialog; the UV form adds the radio button 545 (UV-B/W).
const DialogTemplate& MainDialogTemplate(bool ultraviolet);
// "INITWAIT": shown while the API looks for and starts the scanner.
const DialogTemplate& InitWaitTemplate();

// The about box by language ("KELVANEABOUT", "...FRENCH", "...SPANISH",
// "...PORTUGUESE"); the scanner information box uses the English one.
const DialogTemplate& AboutTemplate(int language);
// The sensor dialogs: 0 "KELVANESENSORS", 1 "KELVANEHN3600SENSORS",
// 2 "KELVANEQV910SENSORS".
const DialogTemplate& SensorsTemplate(int kind);
// "KELVANEDLGBOX": the list box 550 of the diagnostics and the file list.
const DialogTemplate& DlgBoxTemplate();

// Radio groups of the main dialog.
inline constexpr int kImageTypeGroup = 1;
inline constexpr int kDoubleFeedGroup = 2;

}  // namespace vexa::app
