// The family and model of the open scanner, for every folder.
//
// iScannerType, the family of the open device: 610 first generation (the
// PK15's 15 counts as first generation wherever the family is tested), 910
// second generation, 150, 160, 166 sheet and card scanners, 710, 724, 810 the
// SCSI-era models, -125 none. Start value -1; VEXAExit does not reset it.
// iScannerModel, the connected model (also reported as parameter 167): 15,
// 610, 615, 618, 620, 630, 640, 655, 840, 3600, 910, 150, 160, 166. Start 610.
// iCurrentScannerModel: the model as last looked up (ScannerType), start -1.
// iApiInitialized: 1 after a successful VEXAInit, 0 after VEXAExit.
//
// The values are read by device callback threads as well as the API thread,
// so each is an atomic.
//
// The serial-number text of the scanner identified by the last VEXAInit is
// kept here too: the TIFF writer and the statistics file read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vexa {

// Model codes (iScannerModel) and family codes (iScannerType).
enum ScannerCode : int32_t {
  kPK15 = 15,
  kLT150 = 150,
  kLT160 = 160,
  kLT165M = 166,
  kQV610 = 610,
  kQV615 = 615,
  kQV618 = 618,
  kQV620 = 620,
  kQV630 = 630,
  kQV640 = 640,
  kQV655 = 655,
  kQV710 = 710,
  kQV710R = 724,  // the 12-dot print-head model
  kQV810 = 810,
  kQV840 = 840,
  kQV910 = 910,
  kHN3600 = 3600,
  kNoScanner = -125,
};

struct ScannerState {
  std::atomic<int32_t> iScannerType{-1};
  std::atomic<int32_t> iScannerModel{kQV610};
  std::atomic<int32_t> iCurrentScannerModel{-1};
  std::atomic<int32_t> iApiInitialized{0};
};

// The one scanner state of the process.
ScannerState& GetScannerState();

// iScannerType and iScannerModel.
int32_t CurrentScannerType();
int32_t CurrentScannerModel();
void SetCurrentScannerType(int32_t type);
void SetCurrentScannerModel(int32_t model);

// True for the sheet and card scanner families 150, 160 and 166.
bool IsSheetFamily(int32_t family);
// True for the first-generation family (610, or 15 for the PK15).
bool IsFirstGenerationFamily(int32_t family);

// The model as last looked up: sets iCurrentScannerModel to parameter 167
// and returns it.
int32_t ScannerType();

// The longest serial-number text the API keeps.
inline constexpr int32_t kApiSerialMax = 50;

// The serial number of the scanner identified by the last VEXAInit (empty
// until then, and on the sheet, card and second-generation paths); the TIFF
// writer puts it into its Software text.
std::string ApiSerialNumberText();
// Replaces the text (VEXAInit; cut to kApiSerialMax characters).
void SetApiSerialNumberText(const char* serial);

}  // namespace vexa
