// Text drawing and the bitmap file of the endorsement until the renderer is
// linked in: the text draws nothing, and the file holds the open bitmap as
// it is (blank).
#include <cstdio>
#include <cstring>

#include "pipeline/endorse/endorse.h"
#include "platform/globalmem.h"

namespace vexa {
namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

}  // namespace

int32_t CheckEndorsementText(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*) {
  return 1;
}

int32_t CheckEndorsementEnd(int32_t head_type, const char* file) {
  if (EndorsementHeadHeight(head_type) == 0) return -701;
  platform::HGLOBAL dib = CheckEndorsementEndhDIB(head_type);
  if (dib == nullptr) return -702;
  const size_t size = platform::GlobalSize(dib);
  const auto* bits = static_cast<const uint8_t*>(platform::GlobalLock(dib));
  int32_t result = -704;
  if (bits != nullptr && file != nullptr && file[0] != '\0' && size >= 48) {
    // The file header: "BM", the file size, two reserved words and the
    // offset of the rows (header, information header, two-entry colours).
    uint8_t header[14] = {'B', 'M'};
    Put32(header + 2, static_cast<uint32_t>(14 + size));
    Put32(header + 10, 14 + 40 + 8);
    if (FILE* f = std::fopen(file, "wb")) {
      const bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
                      std::fwrite(bits, 1, size, f) == size;
      if (std::fclose(f) == 0 && ok) result = 1;
    }
  }
  if (bits != nullptr) platform::GlobalUnlock(dib);
  platform::GlobalFree(dib);
  return result;
}

}  // namespace vexa
