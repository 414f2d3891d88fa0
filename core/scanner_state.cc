#include "api/scanner_state.h"

namespace vexa {

ScannerState& GetScannerState() {
  static ScannerState state;
  return state;
}

int32_t CurrentScannerType() { return GetScannerState().iScannerType.load(); }
int32_t CurrentScannerModel() { return GetScannerState().iScannerModel.load(); }
void SetCurrentScannerType(int32_t type) { GetScannerState().iScannerType.store(type); }
void SetCurrentScannerModel(int32_t model) { GetScannerState().iScannerModel.store(model); }

bool IsSheetFamily(int32_t family) { return family == kLT150 || family == kLT160 || family == kLT165M; }
bool IsFirstGenerationFamily(int32_t family) { return family == kQV610 || family == kPK15; }

}  // namespace vexa
