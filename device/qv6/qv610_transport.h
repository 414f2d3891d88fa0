// The first-generation operations outside the scan loop: the registration
// of user callbacks (funcQV610SetCallBack, vexa/callbacks.h), the eject of
// the document in the track (with the PK15 kiosk and document passes), the
// clear run that feeds documents out without keeping anything, the firmware
// download, the pocket of the current document and the franker settings.
//
// Each works on the one open connection (Qv6State::dwDevice) and returns
// the mapped library error (Qv6LibraryError) when a device call fails,
// unless said otherwise.
#pragma once

#include <cstdint>

namespace vexa {

// Ejects the document in the track. direction: the device's code (0 and 1
// forward; on the PK15 3 the kiosk pass, 4 the document pass, 5 the
// document pass with a blank endorsement); pocket is not used. 0, -102 (a
// PK15 pass without "SCAN Mode" 2 or without the scan box door), -220 (a jam
// after the eject), or the mapped error.
int32_t funcQV610EjectDocument(int32_t direction, int32_t pocket);

// Runs the documents in the track out without keeping anything (QV630,
// QV618, QV640, QV655, HN3600, QV840 and PK15; any other model only forgets
// its early scans and answers 0). The two values are not used. 0 when a
// document ran out cleanly, -212 (a scan is running, no document, or none
// arrived), a device status (-217 double feed, -220 jam...), or the mapped
// error. Parameter 160 "SCANBATCH Enable" is off during the run and set
// back on every exit.
int32_t funcClearDocument(int32_t a, int32_t b);

// Downloads a firmware file: 1, -103 with no file, or the mapped error.
int32_t funcQV610DownloadFirmware(const char* file);

// Selects the pocket of the current document (with the sorter, parameter 32
// = 1): 1, -220 when the status shows a jam, or the mapped error.
int32_t SetPocketStatus(int32_t pocket);

// Sends the franker values when parameter 196 "FrankerMode" is 3: 1 or the
// mapped error.
int32_t funcQV610SetFranker(uint16_t a, uint16_t b, uint16_t c);

// The eject of the API by family: the sheet and card scanners SorvelEject,
// the QV910 QV910EjectDocument(1, 0) (always forward), the first generation
// funcQV610EjectDocument(direction, pocket); 0 for the other families.
int32_t EjectDocumentByFamily(int32_t direction, int32_t pocket);

// The clear of the API by family: funcClearDocument(a, b) on the QV630,
// QV840, QV640 and QV655, QV910ClearDocument(a, b) on the QV910; 0 for the
// other models (their scan loops run documents out themselves).
int32_t ClearDocumentByFamily(int32_t a, int32_t b);

namespace qv6_transport_internal {
// Step 11 of the clear run: switches scanning off after the run's result
// and returns the result, or the mapped error of a failed disable.
// batch_on: parameter 160 as it was before the run.
int32_t EndClearRun(int32_t result, int32_t model, bool batch_on);
}  // namespace qv6_transport_internal

}  // namespace vexa
