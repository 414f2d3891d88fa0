/*
 * Keeps the one endorsement bitmap as a size and an open flag, without pixel storage.
 * CheckEndorsementStart settles the height from the head type and rounds the width;
 * CheckEndorsementEndhDIB builds a blank packed bitmap from those stored values and clears the
 * flag, so a start must come first. The type given at the end is checked for being known but does
 * not change the size. The mutex guards these fields, while the batch flag is a separate atomic.
 */
#include "pipeline/endorse/endorse.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "vexa/params.h"

namespace vexa {
namespace {

struct EndorsementBitmap {
  std::mutex mu;
  bool open = false;
  int32_t width = 0;   // dots, a multiple of 32
  int32_t height = 0;  // rows
};

EndorsementBitmap& Bitmap() {
  static EndorsementBitmap bitmap;
  return bitmap;
}

std::atomic<int32_t> g_batch_print_active{0};

bool OneOf(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t x : set)
    if (x == v) return true;
  return false;
}

// Writes the low byte first whatever the host's byte order: 40 becomes 28 00 00 00 in hex.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

int32_t EndorsementHeadHeight(int32_t head_type) {
  // Comes before the lookups, so with parameter 215 above 0 even an unknown type gets 160 rows.
  if (VEXAGetParam(215) > 0) head_type = 644;
  if (OneOf(head_type, {3, 10, 710, 810})) return 24;
  if (OneOf(head_type, {15, 610, 615, 618, 620, 630, 640, 655, 724, 840, 910, 3600})) return 16;
  if (head_type >= 641 && head_type <= 644) return 160;
  return 0;
}

int32_t CheckEndorsementStart(int32_t head_type, int32_t width) {
  const int32_t height = EndorsementHeadHeight(head_type);
  if (height == 0) return -701;
  EndorsementBitmap& b = Bitmap();
  std::lock_guard<std::mutex> g(b.mu);
  if (b.open) return -702;
  if (width <= 100) width = 224;
  // Keeps width + 31 in the rounding below from overflowing.
  if (width > 0x7FFFFFFF - 31) return -702;
  b.width = (width + 31) / 32 * 32;
  b.height = height;
  b.open = true;
  return 1;
}

platform::HGLOBAL CheckEndorsementEndhDIB(int32_t head_type) {
  if (EndorsementHeadHeight(head_type) == 0) return nullptr;
  EndorsementBitmap& b = Bitmap();
  std::lock_guard<std::mutex> g(b.mu);
  if (!b.open) return nullptr;
  // Cleared before the allocation, so a failed allocation closes the bitmap too.
  b.open = false;
  // A width that is a multiple of 32 needs no row padding.
  const uint32_t row_bytes = static_cast<uint32_t>(b.width) / 8;
  const uint32_t image_bytes = row_bytes * static_cast<uint32_t>(b.height);
  const size_t total = 40 + 8 + image_bytes;
  // GHND zero-fills the block, which the rows and colour entry 1 rely on. For 224 x 16 the total
  // is 48 + 28 * 16 = 496 bytes.
  platform::HGLOBAL h = platform::GlobalAlloc(platform::GHND, total);
  if (!h) return nullptr;
  auto* p = static_cast<uint8_t*>(platform::GlobalLock(h));
  Put32(p, 40);
  Put32(p + 4, static_cast<uint32_t>(b.width));
  Put32(p + 8, static_cast<uint32_t>(b.height));
  Put16(p + 12, 1);  // planes
  Put16(p + 14, 1);  // bits per pixel
  Put32(p + 16, 0);  // no compression
  Put32(p + 20, image_bytes);
  Put32(p + 24, 7874);  // 200 dpi in pixels per metre
  Put32(p + 28, 7874);
  Put32(p + 32, 2);  // colours used
  Put32(p + 36, 0);
  // Colour table (blue, green, red, 0): index 0 white, index 1 black; the
  // zero-filled rows are all white, nothing to print.
  std::memset(p + 40, 0xFF, 3);
  platform::GlobalUnlock(h);
  return h;
}

int32_t BatchPrintActive() { return g_batch_print_active.load(); }
void SetBatchPrintActive(int32_t on) { g_batch_print_active.store(on ? 1 : 0); }

int32_t BatchPrintString(int32_t) { return 0; }

}  // namespace vexa
