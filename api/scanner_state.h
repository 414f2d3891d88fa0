// The family and model of the open scanner, for every folder.
//
// iScannerType: 610 first generation (15 for the PK15 also counts as first
// generation), 910 second generation, 150, 160, 166 sheet and card scanners,
// 710, 724, 810 SCSI models, -125 none.
// iScannerModel (also parameter 167): 15, 610, 615, 618, 620, 630, 640, 655,
// 840, 3600, 910, 150, 160, 166.
#pragma once

#include <cstdint>

namespace vexa {

int32_t CurrentScannerType();
int32_t CurrentScannerModel();
void SetCurrentScannerType(int32_t type);
void SetCurrentScannerModel(int32_t model);

}  // namespace vexa
