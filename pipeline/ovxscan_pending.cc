// OVXScan until the pipeline's own document road is linked in: one gray
// capture through the API's memory scan, the bitonal sides cut at a fixed
// mid-gray threshold and written as G4 TIFFs, the gray sides as JPEGs. No
// quality tests, no contrast search: the quality output is 0, the contrast
// output 0 and every status slot 0.
#include <cstring>
#include <memory>

#include "vexa/vexa.h"

namespace {

// Room for the largest gray side the simulated and real scanners give at
// their highest resolution (an 8-bit record).
constexpr size_t kGrayRoom = 8 + 16u * 1024u * 1024u;

bool Named(const char* name) { return name != nullptr && name[0] != '\0'; }

// A 1-bit copy of an 8-bit record: a pixel darker than mid-gray is black.
std::unique_ptr<uint8_t[]> Bitonal(const ImageRecord* gray) {
  const int32_t width = gray->width;
  const int32_t height = gray->height;
  const size_t stride = (static_cast<size_t>(width) + 7) / 8;
  auto out = std::make_unique<uint8_t[]>(8 + stride * height);
  auto* record = reinterpret_cast<ImageRecord*>(out.get());
  record->width = gray->width;
  record->height = gray->height;
  record->bits = 1;
  record->resolution = gray->resolution;
  uint8_t* rows = ImageRecordRows(record);
  std::memset(rows, 0, stride * height);
  const uint8_t* in = ImageRecordRowsConst(gray);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (in[static_cast<size_t>(y) * width + x] < 128)
        rows[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

// An 8-bit copy of a 16-level record (the capture with parameter 45 at 0).
std::unique_ptr<uint8_t[]> Gray8(const ImageRecord* gray4) {
  const int32_t width = gray4->width;
  const int32_t height = gray4->height;
  const size_t stride = (static_cast<size_t>(width) + 1) / 2;
  auto out = std::make_unique<uint8_t[]>(8 + static_cast<size_t>(width) * height);
  auto* record = reinterpret_cast<ImageRecord*>(out.get());
  *record = *gray4;
  record->bits = 8;
  uint8_t* rows = ImageRecordRows(record);
  const uint8_t* in = ImageRecordRowsConst(gray4);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t pair = in[y * stride + x / 2];
      const uint8_t level = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
      rows[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(level * 17);
    }
  return out;
}

// Writes one side: the bitonal TIFF and the gray JPEG, each when named.
int32_t WriteSide(const ImageRecord* captured, const char* tiff, const char* jpeg) {
  if (captured->width <= 0 || captured->height <= 0 || (captured->bits != 8 && captured->bits != 4))
    return VEXA_ERR_UNSUPPORTED_IMAGE;
  std::unique_ptr<uint8_t[]> widened;
  const ImageRecord* gray = captured;
  if (captured->bits == 4) {
    widened = Gray8(captured);
    gray = reinterpret_cast<const ImageRecord*>(widened.get());
  }
  if (Named(tiff)) {
    auto bitonal = Bitonal(gray);
    const int32_t r = VEXACompressImage(tiff, reinterpret_cast<ImageRecord*>(bitonal.get()));
    if (r < 0) return r;
  }
  if (Named(jpeg)) {
    const int32_t r = VEXACompressImageGray(jpeg, gray, 4);
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace

extern "C" int32_t OVXScan(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                           const char* rear_jpeg, char* code_line, int32_t* quality, int32_t* contrast,
                           int32_t* doc_status) {
  if (doc_status != nullptr) std::memset(doc_status, 0, 32 * sizeof(int32_t));
  if (quality != nullptr) *quality = -1;
  if (code_line != nullptr) code_line[0] = '\0';
  std::unique_ptr<uint8_t[]> front(new (std::nothrow) uint8_t[kGrayRoom]);
  std::unique_ptr<uint8_t[]> rear(new (std::nothrow) uint8_t[kGrayRoom]);
  if (!front || !rear) return VEXA_ERR_NO_MEMORY;
  auto* frontRecord = reinterpret_cast<ImageRecord*>(front.get());
  auto* rearRecord = reinterpret_cast<ImageRecord*>(rear.get());
  std::memset(frontRecord, 0, sizeof(ImageRecord));
  std::memset(rearRecord, 0, sizeof(ImageRecord));
  int32_t frontSize = 0, rearSize = 0, lineLength = 0;
  char line[VEXA_CODE_LINE_SIZE] = {};
  const int32_t r = VEXAScanMemoryGray(7, frontRecord, &frontSize, rearRecord, &rearSize, line, &lineLength, 3);
  if (r < 0) return r;
  if (code_line != nullptr) {
    std::strncpy(code_line, line, 255);
    code_line[255] = '\0';
  }
  int32_t w = WriteSide(frontRecord, front_tiff, front_jpeg);
  if (w < 0) return w;
  if ((Named(rear_tiff) || Named(rear_jpeg)) && rearSize > 0) {
    w = WriteSide(rearRecord, rear_tiff, rear_jpeg);
    if (w < 0) return w;
  }
  if (quality != nullptr) *quality = 0;
  if (contrast != nullptr) *contrast = 0;
  return 0;
}
