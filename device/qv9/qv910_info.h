// Second-generation information, counters, sensors and run mode beyond the
// operations of qv910_calls.h that the API frame calls.
#pragma once

#include <cstdint>
#include <string>

namespace vexa {

// The sensor word of a sens value: bits 0 to 14 and 17 in place, bit 16
// moved to 15 and 15 to 16, everything from 18 up cleared.
uint32_t QV910SensorWord(uint32_t sens);

// The firmware file's version as the system report shows it: its size in
// bytes modulo 100; 0 when it is not a regular file that opens.
int32_t QV910FirmwareVersion(const std::string& path);

// QV9UpdateFirmwFromFile / QV9UpdateFirmw: 0, or the status code.
int32_t QV910UpdateFirmwareFromFile(const char* file);
int32_t QV910UpdateFirmware(int32_t a, int32_t b);

// QV9ClearPowerOnFlag's result.
int32_t ClearQV910HaltFlag();

// 1 while scanning is enabled.
int32_t QV910IsScanEnabled();

// Reads the status (mode 0) and writes 0 to *id; on a QV910 (parameter 167)
// with a status of 0 or above writes docIDLastInTrack and returns 0; else -1.
int32_t QV910GetDocIdInTrack(int32_t* id);

// 1 while ctl bit 11 (a cleaning cycle) is set, else 0.
int32_t QV910CleaningActive();

// Bit 0x1 of capability word 10008: 1 or 0, or the library code.
int32_t QV910GetCapabilityBit();

}  // namespace vexa
