// Fuzz target: the supplied-image scan on records made from the input, with
// the real readers behind it. Byte 0 holds the switches (0x1 a code line is
// given, 0x2 E13B, else CMC7, 0x4 a front TIFF is written, 0x8 300 dpi);
// bytes 1 to 8 and 9 to 16 are the front and rear headers, the next 24 the
// code line, the rest the pixels (repeated to fill what the headers claim).
// A record that claims more than 1 MB is handed in as its header alone, and
// then must be refused without its rows being read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/scanner_state.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "vexa/pipeline.h"

namespace {

constexpr size_t kLargest = 1u << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

int32_t Quiet(int32_t, const char*) { return 0; }
int32_t QuietDocument(const DocStatus*, int32_t, int32_t, const char*, const char*, const char*, const char*, int32_t,
                      int32_t) {
  return 0;
}

// The record a header claims, its rows from the pixel bytes; the header
// alone when the claim is larger than kLargest or has no rows.
std::vector<uint8_t> Build(const uint8_t* header, const uint8_t* pixels, size_t n) {
  ImageRecord head;
  std::memcpy(&head, header, sizeof head);
  const int32_t bytes = ImageRecordBytes(&head);
  std::vector<uint8_t> b(sizeof head);
  if (bytes > 8 && static_cast<size_t>(bytes) <= kLargest) {
    b.resize(static_cast<size_t>(bytes));
    for (size_t i = 8; i < b.size(); ++i) b[i] = n ? pixels[(i - 8) % n] : 0xFF;
  }
  std::memcpy(b.data(), &head, sizeof head);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 41) return 0;
  // A first-generation scanner as the parameters see it; no device is used.
  static const bool ready = [] {
    vexa::SetCurrentScannerType(610);
    vexa::SetCurrentScannerModel(vexa::kQV630);
    (void)vexa::funcQV810SetParam(167, vexa::kQV630);
    return true;
  }();
  (void)ready;
  vexa::PipelineState& s = vexa::GetPipelineState();
  s.calls.ReportError = &Quiet;
  s.calls.ReportDocument = &QuietDocument;
  // A claim above kLargest that still fits its buffer would be read past
  // the header: not an input this harness can hand in.
  const size_t room = vexa::ScanImageRoom(vexa::funcQV810GetParam(167), vexa::funcQV810GetParam(244));
  for (const uint8_t* h : {data + 1, data + 9}) {
    ImageRecord head;
    std::memcpy(&head, h, sizeof head);
    const int32_t bytes = ImageRecordBytes(&head);
    if (bytes > static_cast<int32_t>(kLargest) && static_cast<size_t>(bytes) <= room) return 0;
  }
  const uint8_t flags = data[0];
  (void)vexa::funcQV810SetParam(2, (flags & 0x2) ? 1 : 0);
  (void)vexa::funcQV810SetParam(6, (flags & 0x8) ? 4 : 1);
  const std::vector<uint8_t> front = Build(data + 1, data + 41, size - 41);
  const std::vector<uint8_t> rear = Build(data + 9, data + 41, size - 41);
  const std::string line(reinterpret_cast<const char*>(data + 17), strnlen(reinterpret_cast<const char*>(data + 17), 24));
  static const std::string tiff = "/tmp/no_scan_fuzz_" + std::to_string(::getpid()) + ".tif";

  char out[VEXA_PIPELINE_LINE_SIZE];
  int32_t quality = 0, contrast = 0;
  DocStatus status{};
  const int32_t r = OVXNoScan((flags & 0x4) ? tiff.c_str() : nullptr, nullptr, nullptr, nullptr, out, &quality,
                              &contrast, &status, reinterpret_cast<const ImageRecord*>(front.data()),
                              reinterpret_cast<const ImageRecord*>(rear.data()),
                              (flags & 0x1) ? line.c_str() : nullptr);
  // A record handed in as its header alone is never taken.
  if (front.size() == 8 || rear.size() == 8) Check(r < 0);
  Check(strnlen(out, sizeof out) < sizeof out);
  (void)::unlink(tiff.c_str());
  return 0;
}
