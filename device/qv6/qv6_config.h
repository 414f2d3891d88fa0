// The first-generation device configuration text, the firmware names, the
// configuration send and the library-code mapping.
//
// The device library takes its whole configuration as INI text in memory
// (pcConfigText, kConfigTextSize bytes): section "Scanner" carries the API
// parameters translated for the device through ConfigKeyTable, section
// "QV620DRIVER" the firmware file names of every model (FirmwareKeyTable),
// the firmware package name and the three driver load modes.
#pragma once

#include <cstdint>

#include "device/qv6/qv610_calls.h"

namespace vexa {

struct ConfigKeyEntry {
  int32_t id;           // API parameter; -1 ends the table
  const char* section;
  char key[40];
  int32_t def;
  int32_t value;        // last computed by SetConfigData
};

struct FirmwareKeyEntry {
  int32_t id;           // 138, the string parameter "firmware file"; -1 ends the table
  const char* section;
  char key[296];
  char value[256];      // empty at start
};

inline constexpr int kConfigKeyRows = 72;
inline constexpr int kFirmwareKeyRows = 10;

// The two key tables (with their end rows), for the whole run.
ConfigKeyEntry* GetConfigKeyTable();
FirmwareKeyEntry* GetFirmwareKeyTable();

// The marker and file name of each firmware key, in the order of the keys.
struct FirmwareMarker {
  const char* key;
  const char* marker;
  const char* file;
};
extern const FirmwareMarker kFirmwareMarkers[kFirmwareKeyRows];

// Library error code -> status code (28 pairs); -213 for any other code.
int32_t funcQV6ConvertKWStatus(int32_t library_code);

// The mapped code of the library's last error on this thread.
int32_t Qv6LibraryError();

// True when a library result reports success (non-zero low byte).
inline bool Qv6Ok(int32_t result) { return (result & 0xFF) != 0; }

// Recomputes the value of every ConfigKeyTable row from the parameters.
// Returns 0.
int32_t SetConfigData();

// Sets key = value in section of the NUL-terminated text, editing in place
// (the text never grows past limit bytes, terminator included). 0, -102 (no
// text), -106 (no memory), -107 (the edited text would not fit; the text is
// left as it was).
int32_t WriteIniTextValue(const char* section, const char* key, const char* value, char* text, int32_t limit);
int32_t WriteIniIntValue(const char* section, const char* key, int32_t value, char* text, int32_t limit);

// Fills the firmware key table from one firmware file name. Returns 0.
int32_t FillFirmwareNames(const char* name);

// Flags of funcQV610Update.
inline constexpr int32_t kUpdateEnable = 1;
inline constexpr int32_t kUpdateSend = 2;
inline constexpr int32_t kUpdateReEnable = 0x100;

// Sends the configuration as asked by flags (every caller passes 258: send,
// and enable again when scanning was enabled). 1 or a negative status;
// -622 (nothing sent) when a document is in the track.
int32_t funcQV610Update(int32_t flags);

// Looks at the diagnostics text and sets parameter 168 "USB1" when the
// scanner is attached through USB 1.1.
void funcQV610CheckUSB11();

// funcQV610SetCONFIG, funcQV610SetDeviceParam, funcQV610Disable,
// funcQV610GetOptionWord and funcQV610GetStatusFlag: qv610_calls.h.

}  // namespace vexa
