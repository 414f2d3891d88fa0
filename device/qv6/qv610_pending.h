// Operations that the opening, identification and information services
// call but that other parts of the system provide: the device event
// callbacks of the single-document models and of the HN3600 pipeline, the
// pocket choice and firmware download of the device services, and the
// endorsement print set-up of the document pipeline. Until each is built,
// qv610_pending_stubs.cc answers for it without touching the device.
#pragma once

#include <cstdint>

namespace vexa {

// Device events of the single-document models (context, data).
void cbStatusChange(uintptr_t context, uintptr_t data);
void cbMICR(uintptr_t context, uintptr_t data);
void cbMICRRaw(uintptr_t context, uintptr_t data);
void cbFrontImage(uintptr_t context, uintptr_t data);
void cbRearImage(uintptr_t context, uintptr_t data);

// Device events of the HN3600 pipeline.
void cbPipeStatusChange(uintptr_t context, uintptr_t data);
void cbPipeMICRData(uint32_t event, uint8_t doc_id, uintptr_t value);
void cbPipeFrontImage(uint32_t event, uint8_t doc_id, uintptr_t value);
void cbPipeRearImage(uint32_t event, uint8_t doc_id, uintptr_t value);
void cbPipeDocFault(uint32_t event, uint8_t doc_id, uintptr_t value);

// Selects the output pocket (0 = the main pocket). 0 or a negative status.
int32_t SetPocketStatus(int32_t pocket);

// Downloads a firmware file to the device: 0 or more, or a negative status.
int32_t funcQV610DownloadFirmware(const char* file);

// Endorsement print set-up: the print text (null clears it) and the logo
// bitmap file at a position. 0 or more, or a negative status.
int32_t funcQV610SetPrintText(const char* text, int32_t position, int32_t option);
int32_t funcQV610SetPrintBitmap(const char* file, int32_t position, int32_t option);
// The numbered endorsement text of the second generation. 0 or a negative
// status.
int32_t OVXBatchPrintString(const char* text, int32_t position, int32_t a, int32_t b, int32_t c);

// Ejects the document in the track by family (direction, pocket). 0 or a
// negative status.
int32_t EjectDocumentByFamily(int32_t direction, int32_t pocket);

}  // namespace vexa
