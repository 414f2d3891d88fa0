// Where the settings files are looked for.
//
// The main settings file: the name in string parameter 135 (when not
// empty), then "vexascan.ini" in the Windows folder (platform/folders.h),
// then "./vexascan.ini", then "vexascan.ini" (a bare name, also the current
// folder); the first that opens for reading as a regular file. "NOINI"
// means no file at all.
//
// The overlay "OVXAlt.ini": the first non-empty file of the temporary
// folder, "./", the folder named by $OVXALTINI, and the overlay's fixed
// default folder (platform/profile.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

inline constexpr char kMainSettingsName[] = "vexascan.ini";
inline constexpr char kOverlaySettingsName[] = "OVXAlt.ini";
inline constexpr char kNoSettingsFile[] = "NOINI";

// The candidates for the main settings file, in the order tried (none for
// "NOINI"). Names longer than the 255 characters string parameter 135 holds
// are left out.
std::vector<std::string> MainSettingsCandidates();

// Finds the main settings file and stores its name in string parameter 135:
// 0, or -557 when none opens. "NOINI" stays as it is and answers 0.
int32_t FindMainSettingsFile();

// The candidates for the overlay, in the order tried.
std::vector<std::string> OverlayCandidates();

// The overlay to read: the first candidate that exists and is not empty,
// or "" when there is none.
std::string FindOverlaySettingsFile();

}  // namespace vexa
