// Fuzz target: the UV image writer on a UV buffer filled from the input, as
// a back end would deliver it. Byte 0 picks the kind (4, 1, 9 or 3), byte 1
// is parameter 221, byte 2 bit 0x1 writes a G4 TIFF or JPEG file instead of
// a record; the rest is the buffer (header and rows). The caller's record
// is given exactly the room the stored image needs, so any write past it is
// seen; a buffer whose header claims more than it holds must be refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/review/uv_write.h"

namespace {

constexpr size_t kRoom = 1u << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 + sizeof(ImageRecord)) return 0;
  static const vexa::ScanBuffer uv = vexa::ScanAllocateUVBuffer(kRoom);
  Check(uv.image != nullptr);
  const size_t room = uv.room;
  const size_t n = std::min(size - 3, room);
  auto* bytes = reinterpret_cast<uint8_t*>(uv.image);
  std::memset(bytes, 0, room);
  std::memcpy(bytes, data + 3, n);
  const ImageRecord head = *uv.image;
  const std::vector<uint8_t> before(bytes, bytes + n);

  static const int32_t kinds[] = {4, 1, 9, 3};
  const int32_t kind = kinds[data[0] % 4];
  (void)vexa::funcQV810SetParam(119, 5);
  (void)vexa::funcQV810SetParam(221, data[1]);
  const bool stored = head.bits == 8 && head.width > 0 && head.height > 0 &&
                      size_t(head.width) * size_t(head.height) <= room - sizeof(ImageRecord);
  int32_t out_size = -1;
  int32_t r;
  if (data[2] & 1) {
    static const std::string name = "/tmp/uv_write_fuzz_" + std::to_string(::getpid()) + (kind == 4 ? ".jpg" : ".tif");
    r = vexa::ScanWriteUVImage(name.c_str(), nullptr, &out_size, kind);
    (void)::unlink(name.c_str());
  } else {
    const size_t need = stored ? sizeof(ImageRecord) + size_t(head.width) * size_t(head.height) : sizeof(ImageRecord);
    std::vector<uint8_t> record(need, 0xA5);
    r = vexa::ScanWriteUVImage(nullptr, reinterpret_cast<ImageRecord*>(record.data()), &out_size, kind);
    if (r == 0) Check(out_size >= 8 && static_cast<size_t>(out_size) <= need);
  }
  if (!stored) Check(r == -104);
  // The stored image is never changed.
  Check(std::memcmp(bytes, before.data(), n) == 0);
  return 0;
}
