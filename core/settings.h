// The settings readers: the "SCSI" and "SCANNER" keys read before the
// scanner is opened, the main reader that reads every key of the main
// settings file into the parameter store (through VEXASetParam, so every
// rule of the parameters applies), the overlay reader, and the older
// whole-table reader that nothing calls.
//
// All reads go through ReadIniInt / ReadIniString (core/settings_ini.h). A
// file argument is cut to 255 characters; a null one means string parameter
// 135 (the main settings file); an empty one keeps the name used before.
#pragma once

#include <cstdint>
#include <string>

namespace vexa {

// Reads [SCSI] "Adapter ID" (default 0), "Target ID" (2) and "Adapters"
// (4), and the family hint (the number in string parameter 158 when it is
// 610, 810, 150 or 160, else [SCANNER] "Type", default 610) into *family;
// sets parameters 101, 103 and 102; the target and adapter ids go out as
// bytes. With a non-empty configuration folder and a family other than the
// first generation, the device configuration file names move into that
// folder. Returns the number of adapters as read.
int32_t funcReadSCSIConfig(const char* file, const char* config_folder, int32_t* family,
                           uint8_t* adapter, uint8_t* target);

// The main reader. Returns 2, or 1 when "Acq: Front + Rear", "Back",
// "Acq: Resolution" or "Resolution" is present (1 at once for the sheet and
// card families), or a negative status: the refusal of parameter 92, -235 or
// -233 when the first-generation device configuration cannot be sent.
int32_t funcKRMWriteIniFileQV610(const char* file, const char* config_folder, uint8_t* adapter,
                                 uint8_t* target);

// Reads the overlay keys of file: 117, 212, the special documents and the
// log level. Returns 0.
int32_t funcReadOVXAltIni(const char* file);

// The main reader, then the first overlay found. The main reader's result.
int32_t funcQV810GetIniFile(const char* file, const char* config_folder, uint8_t* adapter,
                            uint8_t* target);

// The whole-table reader: every numeric parameter with a section and key is
// read with its default and stored as value and default; every text
// parameter with a section and key is read with its default. The low bytes
// of 103 and 102 go out; returns 1, or -233 without a device configuration
// file name.
int32_t funcKRMGetIniFile(const char* file, uint8_t* adapter, uint8_t* target);

// The device configuration file names handed to the configuration writer
// ("./QV8CFG.TMP" and "./QV8CFG.CFG" at start; no such file is written).
std::string DeviceConfigTempName();
std::string DeviceConfigFileName();

namespace internal {
// Puts the readers' own state (file name, device configuration file names)
// back as at start. Tests only.
void ResetSettingsState();
}  // namespace internal

}  // namespace vexa
