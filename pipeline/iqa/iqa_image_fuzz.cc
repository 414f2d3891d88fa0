// Loads arbitrary bytes as a TIFF page into an image-quality working image,
// once from "MD:" memory and once from a file, and runs the content tests,
// the whitening and the write-back into a record on what loaded. A load
// either refuses (1 to 5, no pixels held) or gives an image whose sizes are
// multiples of 8 and whose rows lie inside its buffer.
//
// Input: byte 0 chooses the page (bit 0: page 2) and whether the memory
// load runs (bit 1 off); the rest is the TIFF. A memory TIFF is trusted to
// lie in the caller's memory: the memory load runs only when the header's
// strip lies inside the bytes, which are followed by a zeroed window as
// large as the header reader may look at. Pages of more than 16 million
// pixels are skipped: the loader takes them (up to 2 GB of buffer), but a
// fuzzing run cannot hold them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"
#include "pipeline/iqa/iqa_image.h"
#include "pipeline/iqa/iqa_tests.h"

namespace {

using namespace vexa;

constexpr size_t kHeaderWindow = 8192;
constexpr uint64_t kMaxPixels = 16u << 20;

bool Small(uint64_t width, uint64_t height) { return (width + 7) * (height + 7) <= kMaxPixels; }

void Check(int32_t rc, IQAImage* img) {
  if (rc < 0 || rc > 5) std::abort();
  if (rc != 0) {
    if (img->data != nullptr || img->savedCopy != nullptr) std::abort();
    return;
  }
  if (img->data == nullptr || img->IQAWidth % 8 != 0 || img->IQAHeight % 8 != 0 ||
      img->bytesPerRow != img->IQAWidth / 8 || img->IQAHeight < 160)
    std::abort();
  // Touch the last row: it must lie inside the buffer.
  volatile uint8_t last = img->data[static_cast<size_t>(img->bytesPerRow) * img->IQAHeight - 1];
  (void)last;
  IQAFindStreaks(img);
  IQACountDarkRegions(img->xResolution / 2, img->yResolution / 2, img->IQAWidth, img->IQAHeight, img);
  VerifyEndorsement(100, img->IQAHeight - 200, 21, 8, img);
  SaveIQAArea(img, 1, 1, 20, 5);
  IQACleanBorder(1, img);
  IQACleanBorder(0, img);
  if (img->IQAWidth <= INT16_MAX && img->IQAHeight <= INT16_MAX) {
    std::vector<uint8_t> record(8 + static_cast<size_t>(img->bytesPerRow) * img->IQAHeight);
    IQASaveCleaned(reinterpret_cast<ImageRecord*>(record.data()), nullptr, 0, img);
  }
  IQAReleaseImage(img);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetLogLevel(0);
  if (size < 1) return 0;
  const int32_t page = (data[0] & 1) ? 2 : 1;
  const bool memory = (data[0] & 2) == 0;
  const std::vector<uint8_t> tiff(data + 1, data + size);

  if (memory) {
    MemTiffInfo info{};
    if (ReadMultipleTiffHeaderMem(tiff.data(), tiff.size(), &info) == 0 && info.strip_offset >= 0 &&
        info.strip_bytes >= 0 && static_cast<uint64_t>(info.strip_offset) + info.strip_bytes <= tiff.size() &&
        Small(static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height))) {
      std::vector<uint8_t> room(tiff);
      room.resize(tiff.size() + kHeaderWindow, 0);
      IQAImage img{};
      Check(LoadIQAMemory(FormatMemoryName(room.data()).c_str(), page, &img), &img);
    }
  }

  TiffPageInfo page_info{};
  if (ParseTiffPage(TiffSource::Memory(tiff.data(), tiff.size()), page, &page_info) &&
      !Small(page_info.width, page_info.height))
    return 0;
  static const std::string path = "/tmp/iqa_image_fuzz_" + std::to_string(getpid()) + ".tif";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (!tiff.empty()) std::fwrite(tiff.data(), 1, tiff.size(), f);
    std::fclose(f);
    IQAImage img{};
    Check(LoadIQAMemory(path.c_str(), page, &img), &img);
  }
  return 0;
}
