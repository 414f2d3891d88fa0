// Records the QV910 print calls until the second-generation back end sends
// them to its library.
#include <mutex>

#include "device/qv9/qv910_print_pending.h"

namespace vexa {
namespace {

// The mutex guards calls: recording, copying and clearing each hold it, so a test can read while
// another thread prints.
struct PrintRecord {
  std::mutex mu;
  std::vector<QV910PrintCall> calls;
};

PrintRecord& Record() {
  static PrintRecord r;
  return r;
}

}  // namespace

int32_t QV910SetBmpToPrint(uint8_t doc_id, const uint8_t* bits, int32_t width, int32_t height, int32_t offset_x,
                           int32_t offset_y, int32_t flags) {
  QV910PrintCall c{doc_id, width, height, offset_x, offset_y, flags, {}};
  // Rows are whole 32-bit words: width 100 gives (100 + 31) / 32 * 4 = 16 bytes. Null bits or a
  // side outside 1 to 4096 leave rows empty, yet the call is still recorded.
  if (bits && width > 0 && height > 0 && width <= 4096 && height <= 4096)
    c.rows.assign(bits, bits + static_cast<size_t>((width + 31) / 32 * 4) * height);
  PrintRecord& r = Record();
  std::lock_guard<std::mutex> g(r.mu);
  // Dropping the oldest entry first keeps at most 4096.
  if (r.calls.size() >= 4096) r.calls.erase(r.calls.begin());
  r.calls.push_back(std::move(c));
  return 1;
}

std::vector<QV910PrintCall> QV910PrintCallsForTest() {
  PrintRecord& r = Record();
  std::lock_guard<std::mutex> g(r.mu);
  return r.calls;
}

void QV910PrintCallsResetForTest() {
  PrintRecord& r = Record();
  std::lock_guard<std::mutex> g(r.mu);
  r.calls.clear();
}

}  // namespace vexa
