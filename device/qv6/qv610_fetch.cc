/*
 * Turns the bitmaps and code line held in the shared Qv6DocumentState into caller output. Front
 * and rear work in place on the library's bitmap: the pointer is taken under the lock, the header
 * marks come off, the bitmap is cropped and converted, and the marks go back on. The UV path
 * copies the capture under the lock and changes only the copy: histogram first, then black clip,
 * gain, optional inversion and conversion. In all three, a negative converter result becomes the
 * status and the size is then reported as 0.
 */
#include "device/qv6/qv610_fetch.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/scanner_state.h"
#include "device/qv6/hn3600_pipe.h"
#include "device/qv6/qv6_document.h"
#include "image/bitmap/crop.h"
#include "image/bitmap/dib.h"
#include "image/dib_convert/dib_convert.h"
#include "platform/clock.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }
bool Log2() { return LogLevel() >= 2; }

// Read as a little-endian word, bytes 01 00 08 00 at offset 16 give 0x00080001, so these constants
// must match what Mark writes byte by byte.
constexpr uint32_t kMark8 = 0x00080001;  // compression field as marked, 256 gray levels
constexpr uint32_t kMark4 = 0x00040001;  // 16 gray levels
constexpr int32_t kMinWidth = 200, kMinHeight = 132;

// A value of parameter 6 other than 0, 4 or 5 falls to 200 dpi; 3, for example, gives 200.
int32_t Dpi() {
  switch (VEXAGetParam(6)) {
    case 0: return 100;
    case 4: return 300;
    case 5: return 600;
    default: return 200;
  }
}

uint32_t Compression(const uint8_t* dib) {
  uint32_t v;
  std::memcpy(&v, dib + 16, 4);
  return v;
}

// Takes off the marks a former fetch set, so that the image layer reads a
// plain header.
void Unmark(uint8_t* dib) {
  // Clears the field only on an exact match with one of the two marks; another compression value
  // stays as it is.
  if (Compression(dib) == kMark8 || Compression(dib) == kMark4) std::memset(dib + 16, 0, 4);
}

// Writes only bytes 16 and 18. Unmark recognises the result later only if bytes 17 and 19 are
// zero, as they are in a header with a zero compression field.
void Mark(uint8_t* dib) {
  dib[16] = 1;
  dib[18] = VEXAGetParam(45) == 1 ? 8 : 4;
}

// Both limits are exclusive, so 200 by 132 passes while 199 by 300 and 400 by 131 do not.
bool TooSmall(const void* dib) { return DibWidth(dib) < kMinWidth || DibHeight(dib) < kMinHeight; }

// A name takes precedence and target is then unused. Callers read a negative result as a status
// and anything else as the size.
int32_t Convert(void* dib, const char* name, ImageRecord* target, int32_t option, int32_t crop,
                int32_t crop_threshold, int32_t threshold, char* code_line) {
  if (name) return VW_CompressDIB(dib, name, option, crop, crop_threshold, threshold, Dpi(), code_line);
  return DIBToImageRecord(dib, target, option, crop, crop_threshold, threshold, Dpi(), code_line);
}

void* TakeBitmap(bool front) {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  // The held flag and the pointer it selects are read under one lock, so they belong to the same
  // state.
  if (d.held) return front ? d.pHeldFront : d.pHeldBack;
  return front ? d.pDIBPtrFront : d.pDIBPtrBack;
}

// The top level: from level 255 down, the level at which the pixels at or
// above it reach one percent of the total (or stop).
int32_t TopLevel(const uint64_t hist[256], uint64_t total, int32_t stop) {
  // Whole-number test without division: with 80400 pixels, 400 of them at 255, 400 x 100 is below
  // 80400 and the search goes on down. The stop level is never summed; it is simply the lowest
  // answer.
  int32_t level = 255;
  uint64_t sum = 0;
  while (level > stop) {
    sum += hist[level];
    if (sum * 100 >= total) break;
    --level;
  }
  return level;
}

}  // namespace

int32_t funcQV610GetMICR(char* buffer, int32_t size) {
  // The HN3600 keeps its code lines in the pipeline's ring.
  if (CurrentScannerModel() == kHN3600) return funcPipeGetMICR(buffer, size);
  if (!buffer || size <= 0) return 0;
  Qv6DocumentState& d = GetQv6DocumentState();
  {
    std::lock_guard<std::mutex> g(d.mu);
    const char* line = d.held ? d.szHeldCodeLine : d.szCodeLine;
    // The size check above keeps size - 1 from wrapping. A size of 70 copies at most 69 characters
    // and leaves room for the terminator.
    const size_t n = strnlen(line, std::min<size_t>(kCodeLineSize - 1, static_cast<size_t>(size) - 1));
    std::memcpy(buffer, line, n);
    buffer[n] = '\0';
  }
  if (LogOn()) LogPrintf("End funcQV610GetMICR: iStatus = %d, psMICR = %s", 0, buffer);
  return 0;
}

int32_t funcQV610GetFrontImage(const char* name, ImageRecord* target, int32_t* size, int32_t option,
                               char* code_line) {
  if (LogOn()) LogMessage("Start funcQV610GetFrontImage:");
  auto* dib = static_cast<uint8_t*>(TakeBitmap(true));
  if (!dib) return 0;
  if (Log2()) LogMessage("FRONT:  Starting compression");
  // Must come before the crop and the conversion, which would otherwise meet the marks of an
  // earlier fetch in the compression field.
  Unmark(dib);
  const int32_t crop = VEXAGetParam(36), crop_threshold = VEXAGetParam(108);
  // A higher parameter lowers the threshold: 7 gives (16 - 7) x 16 = 144.
  const int32_t threshold = (16 - VEXAGetParam(11)) * 16;
  if (Log2()) LogMessage("FRONT:  Calling compression");
  int32_t status = 0;
  int32_t r = 0;
  // Measured before the crop, so the limit applies to the bitmap as delivered and not to the
  // cropped result.
  if (TooSmall(dib)) {
    r = -607;
  } else {
    DIBCrop8(crop, crop_threshold, dib, 1);
    r = Convert(dib, name, target, option, crop, crop_threshold, threshold, code_line);
  }
  // Runs after a refusal or a failed conversion too, because Unmark has already cleared the marks
  // by then.
  Mark(dib);
  if (Log2()) LogMessage("FRONT:  Done compression");
  if (r < 0) {
    status = r;
    r = 0;
  }
  if (size) *size = r;
  if (Log2()) LogPrintf("End funcQV610GetFrontImage: iStatus = %d, *plFileSize = %ld", status, static_cast<long>(r));
  return status;
}

int32_t funcQV610GetBackImage(const char* name, ImageRecord* target, int32_t* size, int32_t option) {
  if (LogOn()) LogMessage("Start funcQV610GetBackImage#1:");
  auto* dib = static_cast<uint8_t*>(TakeBitmap(false));
  if (!dib) {
    if (Log2()) LogMessage("Back Image WAITING not NULL");
    // TakeBitmap has released the lock by now, so another thread can store the rear pointer during
    // the wait.
    platform::Sleep(10);
    dib = static_cast<uint8_t*>(TakeBitmap(false));
    if (!dib) return 0;
  }
  if (Log2()) LogMessage("BACK: Starting compression");
  Unmark(dib);
  const int32_t crop = VEXAGetParam(36), crop_threshold = VEXAGetParam(108);
  const int32_t threshold = (16 - VEXAGetParam(12)) * 16;
  if (Log2()) LogMessage("BACK: Start compression");
  DIBCrop8(crop, crop_threshold, dib, 0);
  int32_t r = Convert(dib, name, target, option, crop, crop_threshold, threshold, nullptr);
  Mark(dib);
  if (Log2()) LogMessage("BACK:  Done compression");
  int32_t status = 0;
  if (r < 0) {
    status = r;
    r = 0;
  }
  if (size) *size = r;
  if (Log2()) LogPrintf("End funcQV610GetBackImage#2: iStatus = %d, *plFileSize = %ld", status, static_cast<long>(r));
  return status;
}

void ApplyUVGain(uint8_t* pixels, size_t count, int32_t mode, int32_t adjust, int32_t auto_level,
                 int32_t bright_count) {
  adjust = std::clamp(adjust, -9, 9);
  // Has to precede the change of mode 10 to 2 below: mode 10 keeps its adjust, while a plain mode
  // 2 loses it.
  if (mode != 10 && mode != 20) adjust = 0;
  if (mode < 1) mode = 1;
  if (mode == 10) mode = 2;
  if (mode >= 2 && mode <= 8) {
    for (size_t i = 0; i < count; ++i)
      pixels[i] = static_cast<uint8_t>(std::min(255, pixels[i] * mode * (adjust + 10) / 10));
  } else if (mode == 20) {
    int32_t gain = 2;
    // With few bright pixels, levels under 128 get gain 4 and 128 to 143 get 3. The last test is
    // thus reached only by levels under 96 with 64 or more bright pixels.
    if (auto_level < 128 && bright_count < 64) gain = 4;
    else if (auto_level < 144 && bright_count < 64) gain = 3;
    else if (auto_level < 96) gain = 3;
    uint8_t table[256];
    // Values under 5 go straight to 0, so v - 5 is never negative. With gain 2 and adjust 9, 50
    // becomes 45 x 2 x 19 / 10 = 171.
    for (int v = 0; v < 256; ++v)
      table[v] = static_cast<uint8_t>(v < 5 ? 0 : std::min(255, (v - 5) * gain * (adjust + 10) / 10));
    for (size_t i = 0; i < count; ++i) pixels[i] = table[pixels[i]];
  }
}

int32_t funcQV610GetImageUV(const char* name, ImageRecord* target, int32_t* size, int32_t option) {
  if (Log2()) LogMessage("funcQV610GetImageUV#1:");
  // Zeroed before the first return, so every failure reports size 0.
  if (size) *size = 0;
  if (const int32_t uv_optics = VEXAGetParam(230); uv_optics <= 0) return uv_optics == 0 ? -101 : uv_optics;
  // A copy of the captured UV bitmap: the capture stays as it came, and the
  // next document's capture may arrive meanwhile.
  std::vector<uint8_t> copy;
  bool empty = false;
  {
    Qv6DocumentState& d = GetQv6DocumentState();
    std::lock_guard<std::mutex> g(d.mu);
    const uint8_t* uv = d.pUVImage.get();
    // Two zero bytes at the start mean no capture; a bitmap with a 40-byte header begins with a
    // nonzero byte.
    if (!uv || (uv[0] == 0 && uv[1] == 0)) empty = true;
    // The buffer is the back end's own copy of the capture and carries no
    // marks; its header must fit the buffer.
    DibGeometry geo;
    if (!empty) {
      if (!DibReadGeometry(uv, kUVImageSize, &geo)) return -105;
      copy.assign(uv, uv + geo.header_size + geo.table_size + geo.pixel_bytes);
    }
  }
  // Nothing is logged under the lock: the log hands its lines to the user's
  // debug callback.
  if (empty) {
    if (Log2()) LogMessage("funcQV610GetImageUV#2:");
    return -212;
  }
  if (Log2()) LogMessage("FRONT UV:  Starting compression");
  uint8_t* dib = copy.data();
  DibGeometry geo;
  if (!DibReadGeometry(dib, copy.size(), &geo)) return -105;
  if (geo.bits != 8) return -104;
  const int32_t width = geo.width, height = geo.height;
  uint8_t* rows = dib + geo.header_size + geo.table_size;

  // Taken before clip and gain, so the statistics and the choice of gain describe the capture
  // itself.
  uint64_t hist[256] = {};
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = rows + static_cast<size_t>(y) * geo.stride;
    for (int32_t x = 0; x < width; ++x) ++hist[row[x]];
  }
  const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t bright = 0;
  for (int v = 128; v < 256; ++v) bright += hist[v];
  VEXASetParam(236, static_cast<int32_t>(bright * 100 / total));
  VEXASetParam(237, TopLevel(hist, total, 0));

  const int32_t black = VEXAGetParam(235);
  // Only 1 to 249 switch the clip on; a pixel equal to the level is also set to 0.
  if (black >= 1 && black <= 249)
    for (uint64_t i = 0; i < geo.pixel_bytes; ++i)
      if (rows[i] <= black) rows[i] = 0;

  const int32_t mode = VEXAGetParam(234);
  int32_t very_bright = 0;
  for (int v = 231; v < 256; ++v) very_bright += static_cast<int32_t>(hist[v]);
  // The stop of 30 keeps the automatic level from falling below 30, unlike the stored statistic,
  // which may reach 0.
  ApplyUVGain(rows, geo.pixel_bytes, mode, VEXAGetParam(242), TopLevel(hist, total, 30), very_bright);

  int32_t threshold = (16 - VEXAGetParam(221)) * 16;
  int32_t kind = option;
  if (option == 9) {
    if (!DibBits(dib)) return -105;
    for (uint64_t i = 0; i < geo.pixel_bytes; ++i) rows[i] = static_cast<uint8_t>(255 - rows[i]);
    kind = 1;
    // Inversion mirrors the threshold as well: parameter 221 at 3 gives 208 normally and 48 here.
    threshold = VEXAGetParam(221) * 16;
  }
  if (Log2()) LogMessage("FRONT UV:  Calling compression");
  // Parameters 236 and 237 are already updated when a small image is refused.
  if (width < kMinWidth || height < kMinHeight) return -607;
  char scratch[256] = {};
  int32_t r = Convert(dib, name, target, kind, 0, VEXAGetParam(108), threshold, scratch);
  int32_t status = 0;
  if (r < 0) {
    status = r;
    r = 0;
  }
  if (size) *size = r;
  if (Log2()) {
    LogMessage("FRONT UV:  Done compression");
    LogPrintf("End funcQV610GetImageUV: iStatus = %d, *plFileSize = %ld", status, static_cast<long>(r));
  }
  return status;
}

}  // namespace vexa
