// The system's folders, the size limit of its log file, and the debugger
// output on Linux.
#pragma once

#include <cstdint>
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

// The size in bytes that the system's log file ("vexaapi.log" in the
// temporary folder) may reach before it is turned over (renamed with ".1" and
// started again), so that a caller looping over bad input cannot fill the
// disk: $VEXA_LOG_MAX_BYTES, a decimal number of bytes from 1 up. A missing,
// empty or malformed value (a sign, other characters, 0, beyond 64 bits)
// takes the default, 64 MiB.
inline constexpr uint64_t kDefaultLogMaxBytes = 64u << 20;
uint64_t LogMaxBytes();

// The debugger output: standard error, only when $VEXA_DEBUG_OUTPUT is set.
void OutputDebugString(const char* text);

}  // namespace vexa::platform
