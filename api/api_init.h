// The life of the API: VEXAInit finds the settings, detects and opens the
// scanner of the family found and starts the services; VEXAExit closes
// everything again; the status queries, the string parameters, the
// settings-file entries and the version queries sit around them (declared
// for callers in vexa/scanner.h).
//
// VEXAInit, in order: refuse a second initialisation (-114); find the main
// settings file (-557 unless "NOINI"); read its "SCSI" and "SCANNER" keys;
// detect the model over USB (none or unknown: -125); open the family's
// device and only then read the main settings file and the overlay; for
// the first generation identify the model (parameter 167 and the serial-
// number text) before the statistics file and the monitoring agent open.
// VEXAExit, in order: the QV840 sorter pocket, the HN3600 disable, the
// pipeline buffers, the statistics save (a failure returns at once with
// everything still open), the monitoring agent, the family's close, and the
// bare "EXIT" line that closes the log file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vexa {

// API identification.
inline constexpr int32_t kApiVersion = 1611;
inline constexpr char kApiDate[] = "2016:11:16";
inline constexpr int32_t kScannerSupportedMask = 16320;

// 1 when some stretch of text matches expected byte by byte in the low five
// bits (letter case does not matter), else 0.
int32_t MatchVersionText(const char* text, const char* expected);

// Stores the adapter and target low bytes as parameters 103 and 102: 0, or
// -552 when the store refuses one. The file is not used.
int32_t funcVEXASetAdapterTarget(const char* file, int32_t adapter, int32_t target);

// Cuts a file name as the file entries do: with parameter 104 at 0 at the
// first blank, and at 255 characters in any case.
std::string CutFileNameText(const char* name);

// The API's own process-wide state (the initialised flag and the scanner
// codes are core/scanner_state.h's, shared with every folder).
struct ApiState {
  // The last answer of funcApiSetFlag; nothing reads it. VEXAExit clears it
  // (after the family's close, which on the sheet and card scanners is
  // SorvelExit).
  std::atomic<int32_t> iApiFlag{0};
};
ApiState& GetApiState();

// Three small entries without further effect.
// 1 when value is 1, else 0; the answer is kept in iApiFlag.
int32_t funcApiSetFlag(int32_t value);
// Always 1.
int32_t funcApiAnswerOne();
// Initialised: asks VEXAGetScannerInfo for the stored adapter and target,
// ignores the texts and answers 1; -100 when not initialised.
int32_t funcApiCheckScannerInfo();

namespace internal {
// Puts the API's own state (initialised flag, serial text, iApiFlag) back
// as at start.
// Tests only.
void ResetApiInit();
}  // namespace internal

}  // namespace vexa
