// The system's folders and debugger output on Linux.
#pragma once

#include <string>

namespace vexa::platform {

// The temporary folder with a trailing '/': $TMPDIR when set and non-empty,
// else /tmp/vexa-<uid>/, created with mode 0700. The private folder is refused
// (empty result) when it is a symlink, is not a directory, or belongs to
// another user: the system reads an overlay settings file from here and
// writes its log here. Empty when no usable folder exists.
std::string TempFolder();

// The Windows folder (also the system folder), without a trailing '/':
// $VEXA_WINDIR, else ${XDG_CONFIG_HOME:-$HOME/.config}/vexa.
std::string WindowsFolder();

// The system's own relative names use '\'; on Linux they use '/'.
// ".\vexascan.ini" becomes "./vexascan.ini". Names from callers are used as
// given and never passed through this.
std::string SystemName(const std::string& name);

// The debugger output: standard error, only when $VEXA_DEBUG_OUTPUT is set.
void OutputDebugString(const char* text);

}  // namespace vexa::platform
