// The scan entry points (declared for callers in vexa/scan.h) and their
// helpers: each checks the API state, turns the scan type into the side and
// code-line parameters of the scanner, dispatches by family to the family's
// per-document scan, counts the result in the usage statistics and hands the
// sizes and the code line back. Beside them: the compression of a caller's
// bitonal record, eject and clear by family, the QV840's pocket choice and
// the remains of the SCSI-era back end.
//
// The scan loops fill a code-line buffer of the entry's own (each call has
// its own buffers, so a call that arrives from the message pump while a
// scan waits cannot overwrite the waiting scan's names or code line).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// The code line handed to a caller: at most kCallerCodeLineMax characters
// into a buffer of kCallerCodeLineSize bytes.
inline constexpr int32_t kCallerCodeLineHeld = 96;
inline constexpr int32_t kCallerCodeLineMax = kCallerCodeLineHeld + 1;
inline constexpr size_t kCallerCodeLineSize = 98;

// The side set-up before every scan of the file and memory entries: the
// scanner's gray mode and levels (every family but the first generation),
// parameters 1 ("MICR: Enable"), 42 ("Acq: Front only") and 43 ("Acq: Front
// + Rear") for the scan type, then the configuration send of the first
// generation (iUpdateCfg) or the image format code (92) of the others. The
// parameters are set without writing each to the device (iCfgAutoWrite is 0
// meanwhile). Returns the result of the last set (0 when nothing was set),
// -102 for the types 2, 4 and 6, or the first set that failed.
int32_t SetScanSides(int32_t bitonal, int32_t type, int32_t mode, int32_t memory, int32_t gray_levels);

// The image format code of the other families' scans: rotate + 1 for gray
// (not bitonal, and either gray levels or mode 3 into a file), else rotate
// + 3.
int32_t ImageFormatCode(int32_t mode, int32_t memory, int32_t bitonal, int32_t gray_levels, int32_t rotate);

// Hands the scan loop's code line to the caller: *length_out = length; the
// line (at most kCallerCodeLineMax characters, always terminated at index
// kCallerCodeLineMax at the latest) into out, which must hold
// kCallerCodeLineSize bytes. A null out is not written.
void DeliverCodeLine(const char* line, int32_t length, char* out);

// A device status of the SCSI-era families (810, 710, 724) or of the first
// generation as an API status: -211 for a code no table lists, and for the
// other families.
int32_t ConvertDeviceStatus(int32_t device_status);

// The SCSI-era back end's remains. Its scans, long scan, eject and clear
// answer -125 without doing anything; its open and close answer 0; its
// settings read gives the number of adapters of the current settings file's
// "SCSI" and "SCANNER" keys.
int32_t funcSCSIGetImage(const char* front_name, const char* rear_name, ImageRecord* front_target,
                         ImageRecord* rear_target, int32_t* front_size, int32_t* rear_size, char* code_line,
                         int32_t* code_line_length, int32_t option);
int32_t funcSCSIGetImageLong(const char* name, ImageRecord* target, int32_t* size, int32_t option);
int32_t funcSCSIEjectDocument(int32_t direction, int32_t pocket);
int32_t funcSCSIClearDocument(int32_t a, int32_t b);
int32_t funcSCSIOpen();
int32_t funcSCSIClose();
int32_t funcSCSIReadConfig();

}  // namespace vexa
