// The image buffers of the document scan pipeline, as other folders see
// them.
//
// Four buffers, each an ImageRecord with the room given here (bytes, the
// 8-byte header included): the captured front and rear (gray or colour),
// the bitonal work image and the ultraviolet front. The pipeline allocates
// the first three on its first scan with rooms by model and keeps them
// until OVXScanReleaseMemory; the UV buffer is allocated on first need,
// with the room of whichever caller asks first. Every writer into a buffer
// is given its room, and the buffers are reached under one mutex, since the
// QV910 back end asks for the UV buffer from its own code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// Frees the pipeline's image buffers; the next scan allocates them again,
// sized by the model. Called at exit and when "Image Too Long" (parameter
// 244) changes on a QV910.
void OVXScanReleaseMemory();

// The pipeline's ultraviolet image buffer, allocated on the first call
// (16,000,000 bytes; on a QV910 sized by "Image Too Long Size"); nullptr
// when it cannot be had. The QV910 back end delivers its UV front into it.
ImageRecord* ScanGetUVBuffer();

// One buffer: the record and its room in bytes (0 and nullptr when absent).
struct ScanBuffer {
  ImageRecord* image = nullptr;
  size_t room = 0;
};

// The four buffers as they are now.
struct ScanBuffers {
  ScanBuffer front, rear, work, uv;
};
ScanBuffers ScanGetBuffers();

// The room of the front and of the rear buffer for a model code (parameter
// 167) and, on a QV910, "Image Too Long Size" P (parameter 244): PK15,
// QV640, HN3600, QV655 11,500,000; LT150, LT160, LT165M 50,000,000; QV910
// N x 1,080,000 with N = (P x 42 + 253) / 254, at least 48,000,000; others
// 4,500,000. Never more than the largest record the 16-bit header can
// describe.
size_t ScanImageRoom(int32_t model, int32_t image_too_long);

// The room of the work buffer: the model's own size (PK15, QV640, HN3600,
// QV655 500,000; LT150, LT160, LT165M, QV910 3,500,000; others 250,000),
// raised so that the 1-bit form of any image the front buffer of
// image_room bytes holds fits.
size_t ScanWorkRoom(int32_t model, size_t image_room);

// The room ScanGetUVBuffer allocates: 16,000,000; on a QV910 N x 360,000
// with N as above, at least 16,000,000.
size_t ScanUVRoom(int32_t model, int32_t image_too_long);

// Allocates the front, rear and work buffers with these rooms unless the
// front buffer exists already (then nothing changes). 0, or -106 when one
// cannot be had: a failed front allocation leaves nothing allocated, a
// failed rear or work allocation frees every buffer first.
int32_t ScanAllocateImageBuffers(size_t image_room, size_t work_room);

// The UV buffer, allocated with room bytes when absent (the room of the
// first allocation stays); nullptr when it cannot be had.
ScanBuffer ScanAllocateUVBuffer(size_t room);

// For tests: the allocation function behind every buffer (nullptr puts
// back the default, zero-filled memory); the blocks it gives are released
// with std::free.
using ScanAllocateFn = void* (*)(size_t bytes);
void SetScanAllocatorForTest(ScanAllocateFn allocate);

}  // namespace vexa
