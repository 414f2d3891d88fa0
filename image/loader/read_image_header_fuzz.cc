// Fuzz target: opening an image far enough to know its size and format, as
// the image windows do, by file name and by "MD:" memory name
// (ReadImageHeader), and the BMP and JPEG recognition of an open file and of
// memory (IdentifyImage).
//
// Input: a control byte (bits 0-1 the page, 1 + value % 3; bits 2-7 the
// view size), a byte of view resolution, then the image file.
//
// A memory name carries no length: its readers trust the image's own
// header, so the image is placed at the start of a large mapping whose rest
// reads as zeros (as far as any 32-bit offset and the JPEG header limit
// reach), with an unmapped page in front of it. The file and memory forms
// of the same page must agree with the reader of a memory image of known
// size on everything but the resolutions (a memory image reads a rational
// outside its IFD's window as 200, a file reads it from the file).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/bitmap/bmp.h"
#include "image/codec/bilevel_decoder.h"
#include "image/loader/tiff_loader.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"

namespace {

constexpr size_t kMaxImage = 64 * 1024;
constexpr size_t kPage = 4096;
// Every offset a TIFF header can hold, its IFD window, and the JPEG limit.
constexpr size_t kMemoryReach = (size_t{1} << 32) + (size_t{8} << 20);

const char kFileName[] = "image.bin";

uint8_t* Memory() {
  static uint8_t* memory = [] {
    void* p = mmap(nullptr, kPage + kMemoryReach + kPage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) std::abort();
    auto* base = static_cast<uint8_t*>(p);
    mprotect(base, kPage, PROT_NONE);
    mprotect(base + kPage + kMemoryReach, kPage, PROT_NONE);
    return base + kPage;
  }();
  return memory;
}

bool IsTiffMode(int32_t mode) { return mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 10; }

void Check(bool ok) {
  if (!ok) std::abort();
}

// What a header reader leaves in the decoder, apart from the resolutions.
void SameTiffPage(const vexa::BilevelDecoder& a, uintptr_t a_base, const vexa::BilevelDecoder& b, uintptr_t b_base) {
  Check(a.width == b.width && a.height == b.height && a.mode == b.mode && a.bitReversal == b.bitReversal &&
        a.rotation == b.rotation && a.compressedSize == b.compressedSize);
  Check(a.source - a_base == b.source - b_base);
}

vexa::BilevelDecoder ViewDecoder(uint8_t control, uint8_t resolution) {
  vexa::BilevelDecoder d{};
  d.outputWidth = 8 * (1 + (control >> 2) % 16) * 8;
  d.outputHeight = 16 * (1 + (control >> 4) % 8) * 4;
  d.viewXResolution = d.viewYResolution = resolution;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  if (size < 2 || size - 2 > kMaxImage) return 0;
  const uint8_t control = data[0];
  const uint8_t resolution = data[1];
  const int32_t page = 1 + (control & 3) % 3;
  const uint8_t* image = data + 2;
  const size_t n = size - 2;

  // The page as a memory image of known size: the reference.
  const std::vector<uint8_t> exact(image, image + n);
  BilevelDecoder sized{};
  const bool sized_tiff = ReadTiffHeader(exact.data(), exact.size(), &sized, page) == 0;

  // By file name.
  {
    const int fd = open(kFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool written = n == 0 || write(fd, image, n) == static_cast<ssize_t>(n);
    close(fd);
    if (!written) return 0;
  }
  BilevelDecoder by_file = ViewDecoder(control, resolution);
  const int32_t file_result = ReadImageHeader(0, kFileName, &by_file, page);
  Check(file_result == 0 || file_result == 1);
  if (file_result == 0) {
    // A fitted view: scales in the fit's range, or 1:1 for a tiny image.
    Check((by_file.xScale >= 32 && by_file.xScale <= 128000) && (by_file.yScale >= 32 && by_file.yScale <= 128000));
  }
  const bool file_tiff = file_result == 0 && IsTiffMode(by_file.mode) && by_file.compressedSize > 0;
  Check(file_tiff == sized_tiff);
  if (sized_tiff) SameTiffPage(by_file, 0, sized, reinterpret_cast<uintptr_t>(exact.data()));
  if (page > 1) Check(file_result == (sized_tiff ? 0 : 1));

  // The recognition of BMP and JPEG on the open file, and on the same bytes
  // in memory of known size.
  {
    const int fd = open(kFileName, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      BilevelDecoder f{};
      f.mode = 77;
      const int32_t r = IdentifyImage(fd, &f);
      Check(r == 0 || r == 1 || r == -1);
      BilevelDecoder m{};
      m.mode = 77;
      m.fileHandle = -1;
      m.source = reinterpret_cast<uintptr_t>(exact.empty() ? nullptr : exact.data());
      m.compressedSize = static_cast<uint32_t>(exact.size());
      const int32_t rm = exact.empty() ? -1 : IdentifyImage(-1, &m);
      Check(r == rm);
      if (r >= 0) Check(f.width == m.width && f.height == m.height && f.mode == m.mode);
      close(fd);
    }
  }

  // By memory name.
  uint8_t* memory = Memory();
  if (n > 0) std::memcpy(memory, image, n);
  const std::string name = FormatMemoryName(memory);
  BilevelDecoder by_memory = ViewDecoder(control, resolution);
  const int32_t memory_result = ReadImageHeader(0, name.c_str(), &by_memory, page);
  Check(memory_result == 0 || memory_result == 1);
  // What fits in the data reads the same without a length; an image cut
  // short may read on into the zeros behind it.
  if (sized_tiff) {
    Check(memory_result == 0);
    SameTiffPage(by_memory, reinterpret_cast<uintptr_t>(memory), sized, reinterpret_cast<uintptr_t>(exact.data()));
  }
  std::memset(memory, 0, n);

  // Names that are not usable addresses are refused.
  BilevelDecoder bad{};
  Check(ReadImageHeader(0, "MD:0", &bad, 1) == 1);
  Check(ReadImageHeader(0, "MD:-5", &bad, 1) == 1);
  return 0;
}
