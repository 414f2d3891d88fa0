/*
 * Trims the dark surround from a scanned DIB in place. Each of the two entry points holds the crop
 * mutex, runs ten scan lines in from each side until it meets pixels above a threshold, and hands
 * the edges to FinishCrop, which adjusts them, moves the rows together and rewrites the header. A
 * front image leaves its size in the shared bitmap state and later rear images are matched to it,
 * so the front must be cropped first. Each entry point keeps its own front size.
 */
#include "image/bitmap/crop.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "image/bitmap/bitmap_state.h"

namespace vexa {
namespace {

// Colour weights of a 24-bit pixel: TR[r] + TG[g] + TB[b] <= 255.
constexpr std::array<uint8_t, 256> WeightTable(uint32_t factor, uint32_t half) {
  // The offset rounds almost to nearest, but low enough that white stays in a byte: 76 + 150 + 29
  // = 255 for the three tables.
  std::array<uint8_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>((factor * i + half) / 256);
  return t;
}
constexpr auto kTR = WeightTable(77, 38);
constexpr auto kTG = WeightTable(151, 75);
constexpr auto kTB = WeightTable(30, 14);

// The DIB's pixels as the crop reads them.
struct CropView {
  // Points into the caller's DIB and owns nothing, so a view is good only while that memory stays
  // in place.
  uint8_t* rows;
  int32_t w, h, bits;
  int64_t stride;

  bool Inside(int32_t x, int32_t y) const { return x >= 0 && x < w && y >= 0 && y < h; }

  // The level of pixel (x, y): the byte for 8 bits, the byte holding both
  // pixels for 4 bits, the weighted sum for 24 bits. 0 outside the image.
  int32_t Level(int32_t x, int32_t y) const {
    // Scans may probe one pixel past the border. The 0 they get there is below the smallest
    // threshold, 8, so the outside counts as dark.
    if (!Inside(x, y)) return 0;
    const uint8_t* row = rows + y * stride;
    switch (bits) {
      case 8: return row[x];
      case 4: return row[x >> 1];
      default: {
        const uint8_t* p = row + 3 * int64_t{x};
        // DIB pixels are stored as blue, green, red, hence red at index 2.
        return kTR[p[2]] + kTG[p[1]] + kTB[p[0]];
      }
    }
  }

  // The raw byte at (x, y) for the trace lines; 0 outside.
  int32_t Byte(int32_t x, int32_t y) const { return Inside(x, y) ? rows[y * stride + x] : 0; }
};

using Edges = CropEdges;

// Writes the new size into the header: 32-bit fields at 4 and 8 for a 40-byte header, otherwise
// 16-bit fields at 4 and 6. The copies go through memcpy, so the DIB need not be aligned.
void SetDibSize(void* dib, int32_t width, int32_t height) {
  uint32_t size;
  std::memcpy(&size, dib, 4);
  auto* p = static_cast<uint8_t*>(dib);
  if (size == 40) {
    std::memcpy(p + 4, &width, 4);
    std::memcpy(p + 8, &height, 4);
  } else {
    uint16_t w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
    std::memcpy(p + 4, &w, 2);
    std::memcpy(p + 6, &h, 2);
  }
}

// Steps 9 to 12 of both crops: snap to the border, over-crop fall-backs,
// front and rear matching, and the cut. trace_matched logs the edges again
// after the matching (the LT165M 8-bit trace).
void FinishCrop(void* dib, const CropView& v, Edges e, int32_t is_front, CropFrontSize* front, int32_t threshold,
                bool trace_matched) {
  const int32_t w = v.w, h = v.h;
  // The raw scan result is kept for the trace before the steps below change it.
  GetBitmapState().last_crop.found = e;
  // An edge fewer than 4 pixels from the border moves onto it. With a width of 1000, a right edge
  // of 997 becomes 1000 while 996 stays.
  if (e.left < 4) e.left = 0;
  if (e.bottom < 4) e.bottom = 0;
  if (e.right > w - 4) e.right = w;
  if (e.far > h - 4) e.far = h;
  // A width under 400 pixels is taken as a failed scan and the full width is restored. This also
  // catches a scan that found nothing, where left is still w and right still 0.
  if (e.right < e.left + 400) {
    e.left = 0;
    e.right = w;
    if (LogLevel() >= 1) LogMessage("********** OVERCROP *************");
  }
  // Only crossed edges reset the height. A dark image of 15 rows, for example, arrives with bottom
  // 20 and far 15.
  if (e.far < e.bottom) {
    e.bottom = 0;
    e.far = h;
  }

  // Brings one dimension of a rear image to the front's size when they differ by 2 to 99 pixels;
  // larger differences are left alone. For a front size of 790, the range 100 to 900 is 10 too
  // wide and becomes 105 to 895.
  auto match = [](int32_t& low, int32_t& high, int32_t front_size, int32_t limit) {
    int32_t d = (high - low) - front_size;
    if (d >= 2 && d <= 99) {
      low += d / 2;
      high -= d / 2;
    } else if (d >= -99 && d <= -2) {
      int32_t grow = -d;
      if (low >= grow / 2) {
        low -= grow / 2;
        high += grow / 2;
      } else {
        // Too little room on the low side, so the high side takes the rest: growing by 10 from low
        // 3 adds 7 to high. This must happen before low is cleared.
        high += grow - low;
        low = 0;
      }
      // The border wins over the front size, so the result may stay smaller than the front.
      high = std::min(high, limit);
    }
  };
  if (is_front) {
    *front = {e.right - e.left, e.far - e.bottom};
  } else if (front->width > 0 && front->height > 0) {
    match(e.left, e.right, front->width, w);
    match(e.bottom, e.far, front->height, h);
  }
  if (trace_matched && LogLevel() >= 1)
    LogPrintf("LT165M DIBCrop8(%d,%d,%d,%d), Image %ld,%ld, T %d", e.left, e.bottom, e.right, e.far, long{w},
              long{h}, threshold);

  // Stored ahead of the early returns, so the trace also shows edges that lead to no cut.
  GetBitmapState().last_crop.cut = e;
  if (e.left <= 0 && e.bottom <= 0 && e.right >= w && e.far >= h) return;
  const int32_t new_w = e.right - e.left;
  const int32_t new_h = e.far - e.bottom;
  if (new_w <= 0 || new_h <= 0) return;
  const int64_t s = v.stride;
  const int64_t s2 = std::min<int64_t>(DibStride(new_w, v.bits), s);
  // Converts a column to a byte offset. At 4 bits an odd column rounds down to the byte it shares
  // with its left neighbour.
  auto offset_of = [&](int32_t left) -> int64_t {
    return v.bits == 8 ? left : v.bits == 4 ? left / 2 : 3 * int64_t{left};
  };
  int32_t left = e.left;
  // The padded new row may reach past the end of the old one, so the start moves left. At 8 bits
  // with a 1000-byte stride, columns 10 to 1000 need 992 bytes and the start becomes 8; the new
  // width stays 990.
  if (offset_of(left) + s2 > s) {
    int64_t room = s - s2;
    left = static_cast<int32_t>(v.bits == 8 ? room : v.bits == 4 ? 2 * room : room / 3);
  }
  int32_t bottom = e.bottom;
  if (bottom < 0) bottom = 0;
  if (left < 0) left = 0;
  const int64_t offset = offset_of(left);
  // Source and target overlap, hence memmove. Going upward is needed too: a target row ends at or
  // before the next source row, so no row is overwritten before it is read.
  for (int32_t y = bottom; y < e.far; ++y)
    std::memmove(v.rows + (y - bottom) * s2, v.rows + y * s + offset, static_cast<size_t>(s2));
  SetDibSize(dib, new_w, new_h);
}

// Fills the view from a DIB whose header fits dib_bytes. Returns false for a null pointer, a
// refused geometry or missing pixels, and both crops turn that into -105.
bool OpenView(void* dib, size_t dib_bytes, CropView* v) {
  DibGeometry g;
  if (!dib || !DibReadGeometry(dib, dib_bytes, &g)) return false;
  v->rows = DibBits(dib);
  v->w = g.width;
  v->h = g.height;
  v->bits = g.bits;
  v->stride = static_cast<int64_t>(g.stride);
  return v->rows != nullptr;
}

}  // namespace

CropFrontSize DibCropFrontSize(bool lt165m) {
  std::lock_guard<std::mutex> lock(GetBitmapState().crop_mutex);
  return lt165m ? GetBitmapState().front_lt165m : GetBitmapState().front8;
}

// Returns a copy made under the lock, so the caller can read it while another crop runs.
CropTrace DibCropLastTrace() {
  std::lock_guard<std::mutex> lock(GetBitmapState().crop_mutex);
  return GetBitmapState().last_crop;
}

// Returns 0 for a finished crop and also when the switch is off or the depth is not 4, 8 or 24
// bits; -105 means the DIB could not be read.
int32_t DIBCrop8(int32_t crop_switch, int32_t threshold, void* dib, int32_t is_front, size_t dib_bytes) {
  std::lock_guard<std::mutex> lock(GetBitmapState().crop_mutex);
  // The old size is dropped before the other checks, so a front that is then skipped leaves rear
  // images unmatched instead of matched to an earlier document.
  if (is_front) GetBitmapState().front8 = {0, 0};
  if (crop_switch <= 0) return 0;
  const int32_t t = std::clamp(threshold, 8, 112);
  CropView v;
  if (!OpenView(dib, dib_bytes, &v)) return -105;
  if (v.bits != 8 && v.bits != 4 && v.bits != 24) return 0;
  const int32_t w = v.w, h = v.h;
  // The far edge is never placed below this row: 500 for large images, 250 for others, or the
  // height if that is less.
  const int32_t far_limit = std::min((w > 900 || h > 450) ? 500 : 250, h);
  // At 4 bits one level covers both pixels of a byte, so scans move two columns at a time.
  const int32_t step = v.bits == 4 ? 2 : 1;
  auto bright = [&](int32_t x, int32_t y) { return v.Level(x, y) > t; };

  // Left and right start at the opposite borders, so whatever is found improves them. Bottom
  // starts at 20, which limits the trim on that side to 20 rows.
  Edges e{w, 20, 0, far_limit};
  for (int i = 0; i < 10; ++i) {
    // The lines lie at 1 to 10 twelfths of the height; 600 rows give 50, 100 and so on to 500.
    const int32_t y = (h / 12) * (i + 1);
    int32_t x = 0;
    while (x < e.left && !bright(x, y)) x += step;
    // The outermost hit of the ten lines wins. Later scans stop at the current edge, as going
    // further could not improve it.
    if (x < e.left) e.left = x;
    x = w - 1;
    while (x > e.right && !bright(x, y)) x -= step;
    if (x > e.right) e.right = x;
  }
  for (int i = 0; i < 10; ++i) {
    const int32_t x = (w / 12) * (i + 1);
    int32_t y = 0;
    while (y < e.bottom && !bright(x, y)) ++y;
    if (y < e.bottom) e.bottom = y;
    y = h - 1;
    while (y > e.far && !bright(x, y)) --y;
    if (y > e.far) e.far = y;
  }
  if (LogLevel() >= 1) {
    if (v.bits == 8)
      LogPrintf("DIBCrop8(%d,%d,%d,%d), Image %d,%d, T %d", e.left, e.bottom, e.right, e.far, w, h, t);
    else if (v.bits == 4)
      LogPrintf("DIBCrop4(%d,%d,%d,%d), Image %d,%d, T %d", e.left, e.bottom, e.right, e.far, w, h, t);
    else
      LogPrintf("DIBCrop24(%d,%d,%d,%d), Image %d,%d", e.left, e.bottom, e.right, e.far, w, h);
  }
  FinishCrop(dib, v, e, is_front, &GetBitmapState().front8, t, false);
  if (LogLevel() >= 2) LogMessage("DIBCrop Done");
  return 0;
}

// Variant for 8 and 24 bits with a higher lowest threshold, 32, and a check against stray bright
// pixels. Other depths return 0 unchanged, and the front size is kept apart from that of DIBCrop8.
int32_t DIBCompLT165M(int32_t crop_switch, int32_t threshold, void* dib, int32_t is_front, size_t dib_bytes) {
  std::lock_guard<std::mutex> lock(GetBitmapState().crop_mutex);
  if (is_front) GetBitmapState().front_lt165m = {0, 0};
  if (crop_switch <= 0) return 0;
  const int32_t t = std::clamp(threshold, 32, 112);
  CropView v;
  if (!OpenView(dib, dib_bytes, &v)) return -105;
  if (v.bits != 8 && v.bits != 24) return 0;
  const int32_t w = v.w, h = v.h;
  const bool eight = v.bits == 8;
  const bool trace = eight && LogLevel() >= 1;
  if (trace) LogPrintf("LT165M DIBCrop8 Image %ld,%ld, T %d", long{w}, long{h}, t);
  const int32_t far_limit = std::min((w > 900 || h > 450) ? 500 : 250, h);
  auto bright = [&](int32_t x, int32_t y) { return v.Level(x, y) > t; };

  // A scan that meets a bright pixel steps once more and accepts the edge
  // there when that pixel is bright and, for 8 bits, the next one too.
  // dx, dy: the scan's direction.
  auto accept = [&](int32_t x, int32_t y, int32_t dx, int32_t dy) {
    // The second probe may lie outside the image, where it reads as dark and the edge is refused.
    if (!bright(x, y)) return false;
    return eight ? bright(x + dx, y + dy) : true;
  };

  // At most 45 rows (8 bits) or 60 rows (24 bits) can be trimmed on the bottom side.
  Edges e{w, eight ? 45 : 60, 0, far_limit};
  for (int i = 0; i < 10; ++i) {
    const int32_t y = (h / 12) * (i + 1);
    int32_t x = 0;
    while (x < e.left) {
      if (!bright(x, y)) {
        ++x;
        continue;
      }
      // The step comes before the check, so the edge lands one pixel inside the first bright one.
      // At 8 bits, brightness from column 30 on gives edge 31 after 31 and 32 are checked; a lone
      // bright pixel at 30 is passed over and the scan goes on.
      ++x;
      bool stop = accept(x, y, 1, 0);
      if (trace)
        LogPrintf("DIBCompLT165M LEFT EDGE iLeft = %d, x0 = %d, y0 = %d, iCropThreshold = %d, Bytes =%d %d %d",
                  e.left, x, y, t, v.Byte(x - 1, y), v.Byte(x, y), v.Byte(x + 1, y));
      if (stop) break;
    }
    if (x < e.left) e.left = x;
    x = w - 1;
    while (x > e.right) {
      if (!bright(x, y)) {
        --x;
        continue;
      }
      // The mirror image of the left scan: the edge lies one column to the left of the first
      // bright pixel met.
      --x;
      bool stop = accept(x, y, -1, 0);
      if (trace)
        LogPrintf("DIBCompLT165M RIGHT EDGE iRight = %d, x0 = %d, y0 = %d,  iCropThreshold = %d, Bytes =%d %d %d",
                  e.right, x, y, t, v.Byte(x + 1, y), v.Byte(x, y), v.Byte(x - 1, y));
      if (stop) break;
    }
    if (x > e.right) e.right = x;
  }
  for (int i = 0; i < 10; ++i) {
    const int32_t x = (w / 12) * (i + 1);
    int32_t y = 0;
    while (y < e.bottom) {
      if (!bright(x, y)) {
        ++y;
        continue;
      }
      ++y;
      bool stop = accept(x, y, 0, 1);
      if (trace)
        LogPrintf("DIBCompLT165M TOP EDGE iTop = %d, y0 = %d, x0 = %d,  iCropThreshold = %d, Bytes =%d %d %d",
                  e.bottom, y, x, t, v.Byte(x, y - 1), v.Byte(x, y), v.Byte(x, y + 1));
      if (stop) break;
    }
    // A scan that ran up to the current edge without an accepted hit changes nothing.
    if (y < e.bottom) e.bottom = y;
    y = h - 1;
    while (y > e.far) {
      if (!bright(x, y)) {
        --y;
        continue;
      }
      --y;
      bool stop = accept(x, y, 0, -1);
      if (trace)
        LogPrintf("DIBCompLT165M BOTTOM EDGE iBottom = %d, y0 = %d, x0 = %d, iCropThreshold = %d, Bytes =%d %d %d",
                  e.far, y, x, t, v.Byte(x, y + 1), v.Byte(x, y), v.Byte(x, y - 1));
      if (stop) break;
    }
    if (y > e.far) e.far = y;
  }
  if (LogLevel() >= 1) {
    if (eight)
      LogPrintf("LT165M DIBCrop8(%d,%d,%d,%d), Image %ld,%ld, T %d", e.left, e.bottom, e.right, e.far, long{w},
                long{h}, t);
    else
      LogPrintf("DIBCrop24(%d,%d,%d,%d), Image %ld,%ld", e.left, e.bottom, e.right, e.far, long{w}, long{h});
  }
  // Passing eight makes FinishCrop log the edges once more after matching, for 8-bit images only.
  FinishCrop(dib, v, e, is_front, &GetBitmapState().front_lt165m, t, eight);
  if (LogLevel() >= 2) LogMessage("DIBCrop Done");
  return 0;
}

}  // namespace vexa
