// Fuzz target: the TIFF readers on memory images of known size and on files.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/loader/tiff_loader.h"
#include "image/tiff/tiff_memory.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags.h"

namespace {

// Room for the loaded record: large enough for real pages, small enough
// that absurd sizes are refused quickly with -624.
constexpr int32_t kRecordRoom = 1 << 21;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  static std::vector<uint8_t> record(kRecordRoom);
  // The last byte picks the page; the rest is the image.
  const int32_t page = size > 0 ? 1 + data[size - 1] % 3 : 1;

  // Memory images: an exact heap copy, so that a read past the end is seen.
  std::vector<uint8_t> image(data, data + size);
  TiffPageInfo info;
  ParseTiffPage(TiffSource::Memory(image.data(), image.size()), page, &info);
  MemTiffInfo mem{};
  ReadMultipleTiffHeaderMem(image.data(), image.size(), &mem);
  MemImageSize(image.data(), image.size());
  LoadImageFromMemory(image.data(), image.size(), page, reinterpret_cast<ImageRecord*>(record.data()),
                      kRecordRoom);
  {
    std::vector<uint8_t> copy = image;
    int32_t out_size = 0, out_offset = 0;
    funcAddMemTIFFHeader(copy.data(), copy.size(), page & 1, &out_size, &out_offset, 0);
  }
  {
    std::vector<uint8_t> copy = image;
    int32_t out_size = 0, out_offset = 0;
    MemBmpToImageRecordOfSize(copy.data(), copy.size(), &out_size, &out_offset);
  }

  // Files: the same bytes in an anonymous file reached by its path.
  const int fd = memfd_create("tiff-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size == 0 || write(fd, data, size) == static_cast<ssize_t>(size)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    CountTiffPages(path.c_str());
    char text[256];
    TiffReadTag(path.c_str(), page, 305, text, sizeof text);
    uint16_t shorts[8];
    TiffReadTag(path.c_str(), 1, 258, shorts, sizeof shorts);
    OVXLoadImage(path.c_str(), page, reinterpret_cast<ImageRecord*>(record.data()), kRecordRoom);
    VerifyImageCrc(path.c_str(), 1);
  }
  close(fd);
  return 0;
}
