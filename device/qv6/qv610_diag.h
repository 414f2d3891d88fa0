// Small services of the first-generation device: the diagnostics text, the
// print-cartridge check, the HN3600 halt-flag clear, its data block 2 (the
// sensor word and the next document id) and a raw device command.
//
// HN3600 data block 2 (QV6GetDataBlock code 2): the 16-bit sensor word at
// byte offset 6 (little-endian) and the id of the next document at offset 12.
#pragma once

#include <cstdint>

#include "device/qv6/qv610_calls.h"

namespace vexa {

// The diagnostics text of the device (on the QV910 the second generation's
// system report) copied into buffer: whole when shorter than size, else its
// first size - 1 bytes; the buffer is zeroed first and always terminated.
// A null buffer or a size of 0 or less copies nothing. 0, or -106 when no
// work buffer can be had.
int32_t funcGetScannerDiagnostics(char* buffer, int32_t size);

// HN3600 data block 2 read into a caller buffer: the library's result with
// the length, or 0 with the length 0 on any other model or without a buffer.
int32_t HN3600GetDataBlock(int32_t block, void* buffer, int32_t size, int32_t* length);

// The sensor word of the HN3600 (zero-extended), cleared first. 0; -1 when
// the model (parameter 167) is not the HN3600 or no buffer can be had; -2
// when the block cannot be read or is shorter than 8 bytes.
int32_t HN3600GetSensors(uint32_t* sensors);

// The id of the next HN3600 document, cleared first. As HN3600GetSensors,
// but the block must hold at least 13 bytes (the id is at offset 12).
int32_t HN3600GetStartDocId(uint8_t* doc_id);

// Sends the 6-byte command {0, 11, 0, 0, a, b} with (a, b) = (1, 1) when
// flag is non-zero, else (4, 0). 1 when the device accepted it, else 0.
int32_t funcQV610RawCommand(int32_t flag);

// CheckPrintCarriage and ClearHN3600HaltFlag: qv610_calls.h.

}  // namespace vexa
