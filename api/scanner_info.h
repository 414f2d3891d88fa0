// Small API services around the open scanner: the SCSI information query,
// the run information, the endorsement print text and logo settings and
// the firmware download (VEXAGetScannerInfo and VEXAGetScannerSerialNumber
// are declared for callers in vexa/scanner.h).
#pragma once

#include <cstdint>

namespace vexa {

// The only SCSI probe there is: parameter 167, the stored model code, or
// -125 while no family is open.
int32_t funcGetSCSIInfo(int32_t adapter, int32_t target);

// The scanner's run time and document count on the first-generation models
// (both 0 on every other model). Always 0.
int32_t funcQV810GetScannerRunInfo(int32_t* run_time, int32_t* document_count);

// Print settings by kind: 34 the endorsement print text, 35 the logo bitmap
// file, 60 a third print text. -124 before initialisation, -102 for another
// kind or a missing text where one is needed, else the family's answer.
int32_t funcQV810SetPrint(int32_t kind, int32_t position, const char* text);

// Clears the print text on the first generation: -124 before
// initialisation, else the device's answer (0 on the other families).
int32_t funcQV810ClearPrint(int32_t position, int32_t flag);

// Downloads a firmware file on the first generation: 1, or the negative
// status of the download; 0 on every other family.
int32_t funcDownLoadFirmWare(const char* file);

}  // namespace vexa
