// First-generation device operations that the API frame's parameter store
// and rules call. The configuration text and the device services implement
// them; until they are built, qv610_stubs.cc answers as a scanner that is not
// open (nothing is changed or sent).
#pragma once

#include <cstdint>

namespace vexa {

// Rebuilds the device configuration text from the parameters and sends it.
// The file name is not used (no file of the configuration is written).
int32_t funcQV610SetCONFIG(const char* file);

// Sets parameter 191, 193 or 194 on the device at once; non-zero on success.
int32_t funcQV610SetDeviceParam(const char* file, int32_t id, int32_t value);

// Disables scanning: 1, or -622 when a document is in the track.
int32_t funcQV610Disable();

// The device option word (bit value 2: ultraviolet optics), or -615.
int32_t funcQV610GetOptionWord();

// The device status flag word as read (0 when the read fails).
uint32_t funcQV610GetStatusFlag();

// 1 when a print cartridge is present, else 0.
int32_t CheckPrintCarriage();

// Clears the HN3600's halt (power-on) flag; the device call's result.
int32_t ClearHN3600HaltFlag();

// 1 a document is available, 0 none, or a negative status.
int32_t funcQV610StatusCheck();

// Fills the identification texts (caller buffers of 256 bytes); 610, 910 or
// the mapped error (texts emptied).
int32_t QV610GetScannerInfo(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release,
                            int32_t show);

// Fills the serial number (a 32-byte buffer) and the two counters; 610, -5,
// or the mapped error (serial emptied).
int32_t QV610GetScannerSerialNumber(char* serial, int32_t* count1, int32_t* count2);

}  // namespace vexa
