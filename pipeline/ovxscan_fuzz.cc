// Fuzz target: the pipeline's readers of records that come from outside,
// on a record made from the input: its size (ImageRecordBytes) and the
// QV910 UV adjustment of a record a back end delivered into a buffer. The
// first 12 bytes are the adjustment's settings (black level, gain offset,
// gain), the rest the buffer. Nothing outside the buffer is touched, and an
// adjusted record keeps its header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pipeline/pipeline_state.h"
#include "vexa/pipeline.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int32_t Word(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12 + sizeof(ImageRecord)) return 0;
  const vexa::UVAdjustParams p{Word(data), Word(data + 4), Word(data + 8)};
  // The buffer in a block of its own, so that the address sanitizer sees
  // any access past its room.
  const size_t room = size - 12;
  std::vector<uint8_t> buffer(data + 12, data + size);
  auto* record = reinterpret_cast<ImageRecord*>(buffer.data());
  const ImageRecord header = *record;

  const int32_t bytes = ImageRecordBytes(record);
  Check(bytes == -607 || bytes >= 8);

  vexa::UVStatistics st;
  const bool adjusted = vexa::AdjustQV910UVRecord(record, room, p, &st);
  Check(std::memcmp(&header, record, sizeof header) == 0);
  if (adjusted) {
    Check(header.bits == 8 && bytes >= 8 && static_cast<size_t>(bytes) <= room);
    Check(st.bright_percent >= 0 && st.bright_percent <= 100);
    Check(st.top_level >= 0 && st.top_level <= 255);
  }
  return 0;
}
