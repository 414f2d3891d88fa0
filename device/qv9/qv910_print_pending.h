// The QV910's per-document print image, which the print service hands to
// the second-generation back end. Until the back end's own call exists,
// qv910_print_pending.cc records each call and prints nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace vexa {

// Sets the print image of document doc_id: 1-bit rows bottom-up, padded to
// 4 bytes. The result is not used by the print service (the call counts
// as accepted).
int32_t QV910SetBmpToPrint(uint8_t doc_id, const uint8_t* bits, int32_t width, int32_t height, int32_t offset_x,
                           int32_t offset_y, int32_t flags);

struct QV910PrintCall {
  uint8_t docId;
  int32_t width, height, offsetX, offsetY, flags;
  std::vector<uint8_t> rows;  // a copy of the rows (empty for none)
};
std::vector<QV910PrintCall> QV910PrintCallsForTest();
void QV910PrintCallsResetForTest();

}  // namespace vexa
