// Opening, closing and configuring the second-generation scanner:
// QV910Init, QV910Exit and QV910SetCONFIG (declared in qv910_calls.h for the
// API frame), the firmware check and the configuration table.
//
// QV910Init loads the device library (qv9_binding.h), opens the scanner,
// registers the device events (qv910_events.h), waits until the scanner
// reports ready, checks the firmware (reopening once when a firmware file
// was handed over), installs the default smart buttons and user callbacks
// and returns 910. QV910SetCONFIG sends the 21 rows of QV910ConfigTable. All
// three run on the API thread and pump window messages while they wait.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexa {

// One row of the configuration table.
struct QV910ConfigRow {
  int32_t iConfigId;  // API parameter, 0 for a computed value, -1 ends the table
  int32_t iQV9Id;     // QV9 parameter number
  int32_t iType;      // 0 QV9SetPar_uint32, 1 QV9SetPar_int32, 2 QV9SetPar_ptr (size 10)
  int32_t iDefault;   // not read by the push
  std::atomic<int32_t> iValue;  // the value last sent
  char szLabel[80];
};
inline constexpr int kQV910ConfigRows = 21;
inline constexpr int kQV910ConfigRowsMax = 250;

// The table: 21 rows and the end row.
QV910ConfigRow* QV910ConfigTable();

// The value a row sends for the API parameter value it reads (for the rows
// whose value is computed, the value of parameter 119, 126, 6, 1 with 2, or
// 312 as the row needs; rows 19 and 20 ignore it).
int32_t QV910ConfigValue(int32_t row);

// QV910SetScannerFirmware(file, settings_file)
//
// The firmware check: the firmware name is string parameter 138 "Firmware
// File", else the key "Firmware File" of [ACQ. SETUP] in the settings file;
// the load mode parameter 201 "FIRMW_LOAD_MODE" (2: the settings file's key
// decides, default 2). Mode 0 returns 0 and looks for nothing. Otherwise the
// first candidate that opens (file; the name; the name's folder with
// "OVXFIRMWARE.BIN"; the system folder's "drivers/OVXFIRMWARE.BIN"; the
// folder of libvexa.so; the current folder) is handed to
// QV9CheckAutoFirmwareUpgrade with the mode (3 sent as 1), the scanner waited
// for (up to 25 s) and the configuration marked dirty: 1. No file: 0.
int32_t QV910SetScannerFirmware(const char* file, const char* settings_file);

namespace internal {
// Everything of the back end as in a new process (the library unloaded, the
// flags and tables cleared). Tests only.
void ResetQV910();
}  // namespace internal

}  // namespace vexa
