// Fuzz target: an image window loading and drawing a page of outside data,
// by file name and by "MD:" memory name: VEXASetImageMultPage, then paints at
// the fit zoom and at 1:1, 2 x 2 or 4 x 4 reduction in a quarter turn, a
// scroll and a zoom by a dragged rectangle, through the window procedure
// and a host of plain memory.
//
// Input: a control byte (bit 0 memory name, bits 1-2 the scale of the
// second paint, bits 3-4 the rotation, bits 5-7 the window size), then the
// image file.
//
// A memory name carries no length: its readers take the image's extent from
// its own header (a JPEG the room of a JPEG in memory), so the image is
// placed at the start of a mapping whose rest reads as zeros, with unmapped
// pages around it. Images whose header states more than 4 million pixels
// are left out: their decoded copy alone would pass the fuzzer's memory
// limit.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/display_state.h"
#include "display/image_render.h"
#include "display/image_window_test_host.h"
#include "image/codec/bilevel_decoder.h"
#include "image/loader/tiff_loader.h"
#include "image/memory_name.h"
#include "vexa/display.h"

namespace {

constexpr size_t kMaxImage = 64 * 1024;
constexpr size_t kPage = 4096;
// Every offset a TIFF header can hold with its IFD window, the JPEG room,
// and any BMP a header of at most 4 million pixels states.
constexpr size_t kReach = (size_t{1} << 32) + (size_t{64} << 20);
const char kFileName[] = "image.bin";

uint8_t* Memory() {
  static uint8_t* memory = [] {
    void* p = mmap(nullptr, kPage + kReach + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) std::abort();
    auto* base = static_cast<uint8_t*>(p);
    mprotect(base, kPage, PROT_NONE);
    mprotect(base + kPage + kReach, kPage, PROT_NONE);
    return base + kPage;
  }();
  return memory;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

intptr_t Point(int32_t x, int32_t y) { return static_cast<intptr_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  if (size < 1 || size - 1 > kMaxImage) return 0;
  const uint8_t control = data[0];
  const uint8_t* image = data + 1;
  const size_t n = size - 1;

  std::string name;
  uint8_t* memory = Memory();
  if (control & 1) {
    if (n > 0) std::memcpy(memory, image, n);
    name = FormatMemoryName(memory);
  } else {
    const int fd = open(kFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool written = n == 0 || write(fd, image, n) == static_cast<ssize_t>(n);
    close(fd);
    if (!written) return 0;
    name = kFileName;
  }
  // The size the header states.
  BilevelDecoder probe{};
  probe.outputWidth = 64;
  probe.outputHeight = 64;
  if (ReadImageHeader(0, name.c_str(), &probe, 1) == 0 && uint64_t{probe.width} * probe.height > (uint64_t{1} << 22)) {
    std::memset(memory, 0, n);
    return 0;
  }

  {
    displaytest::FakeHost host;
    const int32_t side = 16 + 40 * ((control >> 5) & 7);
    const VEXAHWND parent = host.AddParent(side + 3, side * 3 / 4 + 5);
    Check(VEXAStartImageWindow(parent, 1) == 0);
    const int16_t loaded = VEXASetImageMultPage(name.c_str(), 1, 1);
    Check(loaded == 0 || loaded == -112);
    host.Pump();
    ImageWindowSlot& slot = GetDisplayState().windowSlots[0];
    if (loaded == 0) {
      static constexpr uint32_t kScales[4] = {2048, 1024, 512, 3000};
      slot.view.xScale = slot.view.yScale = kScales[(control >> 1) & 3];
      slot.view.rotation = (control >> 3) & 3;
      Check(VEXAForceImageDisplay(1) == 0);
      ImageWindowProc(slot.window, VEXA_WM_VSCROLL, VEXA_SB_PAGEDOWN, 0);
      ImageWindowProc(slot.window, VEXA_WM_HSCROLL, VEXA_SB_BOTTOM, 0);
      host.Pump();
      ImageWindowProc(slot.window, VEXA_WM_LBUTTONDOWN, 0, Point(1, 1));
      ImageWindowProc(slot.window, VEXA_WM_MOUSEMOVE, 0, Point(side - 2, side / 2));
      ImageWindowProc(slot.window, VEXA_WM_LBUTTONUP, 0, Point(side - 2, side / 2));
      host.Pump();
    }
    Check(VEXAlose(1) == 0);
    Check(slot.cachedImage == nullptr);
  }
  std::memset(memory, 0, n);
  return 0;
}
