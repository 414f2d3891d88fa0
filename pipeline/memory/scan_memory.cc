#include "pipeline/memory/scan_memory.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/params.h"
#include "core/scanner_state.h"

namespace vexa {
namespace {

void* DefaultAllocate(size_t bytes) { return std::calloc(1, bytes); }

// The buffers of this folder: one record under one mutex.
struct ScanMemoryState {
  std::mutex mu;
  ScanBuffers buffers;
  ScanAllocateFn allocate = &DefaultAllocate;
};

ScanMemoryState& State() {
  static ScanMemoryState s;
  return s;
}

// The largest record a 16-bit header can describe: 32,767 rows of 32,767
// colour pixels.
constexpr size_t kLargestRecord = 8 + size_t{32767} * 32767 * 3;

// N of the QV910 sizes: "Image Too Long Size" in tenths of an inch over
// 25.4 mm steps, in integers; 64-bit so that no setting overflows.
int64_t LongSteps(int32_t image_too_long) { return (int64_t{image_too_long} * 42 + 253) / 254; }

size_t Scaled(int32_t image_too_long, int64_t unit, int64_t floor) {
  const int64_t n = LongSteps(image_too_long);
  // n above this would pass the largest record anyway.
  const int64_t bytes = n > 0 && n < int64_t{1} << 24 ? n * unit : (n > 0 ? INT64_MAX : 0);
  return static_cast<size_t>(std::min<int64_t>(std::max(bytes, floor), static_cast<int64_t>(kLargestRecord)));
}

bool LargeModel(int32_t model) { return model == kPK15 || model == kQV640 || model == kHN3600 || model == kQV655; }
bool SheetModel(int32_t model) { return model == kLT150 || model == kLT160 || model == kLT165M; }

void FreeLocked(ScanBuffers& b) {
  for (ScanBuffer* p : {&b.front, &b.rear, &b.work, &b.uv}) {
    std::free(p->image);
    *p = ScanBuffer{};
  }
}

ScanBuffer Allocate(ScanMemoryState& s, size_t room) {
  ScanBuffer b;
  b.image = static_cast<ImageRecord*>(s.allocate(room));
  if (b.image) b.room = room;
  return b;
}

}  // namespace

size_t ScanImageRoom(int32_t model, int32_t image_too_long) {
  if (model == kQV910) return Scaled(image_too_long, 1080000, 48000000);
  if (LargeModel(model)) return 11500000;
  if (SheetModel(model)) return 50000000;
  return 4500000;
}

size_t ScanWorkRoom(int32_t model, size_t image_room) {
  size_t table = 250000;
  if (LargeModel(model)) table = 500000;
  else if (SheetModel(model) || model == kQV910) table = 3500000;
  // An 8-bit image of the front buffer has at most image_room - 8 pixels;
  // its 1-bit rows take an eighth of them plus at most one byte a row.
  const size_t pixels = image_room > 8 ? image_room - 8 : 0;
  const size_t bitonal = 8 + pixels / 8 + 32767;
  return std::max(table, bitonal);
}

size_t ScanUVRoom(int32_t model, int32_t image_too_long) {
  if (model == kQV910) return Scaled(image_too_long, 360000, 16000000);
  return 16000000;
}

ScanBuffers ScanGetBuffers() {
  ScanMemoryState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  return s.buffers;
}

int32_t ScanAllocateImageBuffers(size_t image_room, size_t work_room) {
  ScanMemoryState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  ScanBuffers& b = s.buffers;
  if (b.front.image) return 0;
  b.front = Allocate(s, image_room);
  if (!b.front.image) return -106;
  b.rear = Allocate(s, image_room);
  if (b.rear.image) b.work = Allocate(s, work_room);
  if (!b.rear.image || !b.work.image) {
    FreeLocked(b);
    return -106;
  }
  return 0;
}

ScanBuffer ScanAllocateUVBuffer(size_t room) {
  ScanMemoryState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.buffers.uv.image) s.buffers.uv = Allocate(s, room);
  return s.buffers.uv;
}

void OVXScanReleaseMemory() {
  ScanMemoryState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  FreeLocked(s.buffers);
}

ImageRecord* ScanGetUVBuffer() {
  const int32_t model = funcQV810GetParam(167);
  return ScanAllocateUVBuffer(ScanUVRoom(model, funcQV810GetParam(244))).image;
}

void SetScanAllocatorForTest(ScanAllocateFn allocate) {
  ScanMemoryState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  s.allocate = allocate ? allocate : &DefaultAllocate;
}

}  // namespace vexa
