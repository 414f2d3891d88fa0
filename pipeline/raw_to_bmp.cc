// RawToBMP: raw 1-, 4- or 8-bit rows as an uncompressed BMP with a gray
// palette, to a file or caller memory.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "image/memory_name.h"
#include "vexa/image_tools.h"
#include "vexa/status.h"

namespace vexa {
namespace {

constexpr std::size_t kWorkBlock = 8192;
constexpr std::size_t kWorkRoom = kWorkBlock + 32;  // the work block's 8,224 bytes

// Writes byte by byte, lowest first, so the file is the same whatever the byte order of the
// machine.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the BMP goes: caller memory, advanced by each write, or a file.
struct BmpSink {
  // When set, it takes precedence over fd. Nothing here knows the size of the caller's buffer, so
  // it must have room for the whole BMP.
  uint8_t* memory = nullptr;
  int fd = -1;
  bool Write(const uint8_t* p, std::size_t n) {
    if (memory != nullptr) {
      std::memcpy(memory, p, n);
      memory += n;
      return true;
    }
    // write may take only part of the bytes, so the loop carries on with the remainder. A result
    // of 0 or below counts as failure.
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
};

}  // namespace

// Checks the arguments and gets the work block before it opens the target, so a refused call does
// not empty an existing file. The header goes out first, then the rows from the last to the first.
// A height of 0 is allowed, even with null rows, and gives a header and palette alone.
int32_t RawToBmpImpl(const char* name, const uint8_t* rows, int32_t width, int32_t height, int32_t bits,
                     int32_t x_dpi, int32_t y_dpi) {
  if (LogLevel() >= 1)
    LogPrintf("RawToBMP(%s,%d,%d,%d,%d,%d)", name ? name : "", width, height, bits, x_dpi, y_dpi);
  if (name == nullptr || (bits != 1 && bits != 4 && bits != 8) || width < 1 || height < 0 || width > 65535 ||
      height > 65535 || (rows == nullptr && height > 0))
    return VEXA_ERR_BAD_PARAMETER;
  const std::size_t colours = std::size_t{1} << bits;
  const std::size_t header = 54 + 4 * colours;
  // Source rows are packed to whole bytes, BMP rows to 4 bytes: 10 pixels of 1 bit take 2 bytes
  // here and 4 in the file.
  const std::size_t source_bytes =
      bits == 1 ? (static_cast<std::size_t>(width) + 7) / 8
                : (bits == 4 ? (static_cast<std::size_t>(width) + 1) / 2 : static_cast<std::size_t>(width));
  const std::size_t row_size = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  const std::size_t file_size = header + row_size * static_cast<std::size_t>(height);
  if (file_size > UINT32_MAX) return VEXA_ERR_BAD_PARAMETER;

  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[std::max(kWorkRoom, header)]);
  if (!work) return VEXA_ERR_BMP_NO_MEMORY;
  BmpSink sink;
  uintptr_t address = 0;
  switch (ParseMemoryName(name, &address)) {
    case MemoryNameKind::kBadMemory:
      return VEXA_ERR_BMP_NO_MEMORY;
    case MemoryNameKind::kMemoryName:
      sink.memory = reinterpret_cast<uint8_t*>(address);
      break;
    case MemoryNameKind::kFileName:
      sink.fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (sink.fd < 0) return VEXA_ERR_BMP_CREATE;
      break;
  }
  // Closes the file on each early return after this point.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{sink.fd};

  uint8_t* h = work.get();
  std::memset(h, 0, header);
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, static_cast<uint32_t>(file_size));
  Put32(h + 10, static_cast<uint32_t>(header));
  Put32(h + 14, 40);
  Put32(h + 18, static_cast<uint32_t>(width));
  Put32(h + 22, static_cast<uint32_t>(height));  // positive: rows bottom-up
  Put16(h + 26, 1);
  Put16(h + 28, static_cast<uint32_t>(bits));
  // Dots per inch become dots per metre, rounded down: 200 * 3937 / 100 = 7874. The 64-bit product
  // cannot overflow for any 32-bit input.
  Put32(h + 38, static_cast<uint32_t>(static_cast<int64_t>(x_dpi) * 3937 / 100));
  Put32(h + 42, static_cast<uint32_t>(static_cast<int64_t>(y_dpi) * 3937 / 100));
  // Colours used and important stay 0: the readers take 2^bits.
  const uint32_t step = bits == 1 ? 255 : (bits == 4 ? 17 : 1);
  for (std::size_t i = 0; i < colours; ++i) {
    const uint8_t g = static_cast<uint8_t>(i * step);
    h[54 + 4 * i] = g;
    h[55 + 4 * i] = g;
    h[56 + 4 * i] = g;
  }
  if (!sink.Write(h, header)) return VEXA_ERR_BMP_SHORT_WRITE;

  // The rows last to first, padded, gathered into whole-row chunks.
  const std::size_t per_chunk = std::max<std::size_t>(1, kWorkBlock / row_size);
  std::unique_ptr<uint8_t[]> big;
  // The header has been written by now, so its block can be used again for the rows.
  uint8_t* chunk = work.get();
  if (row_size > kWorkRoom) {
    big.reset(new (std::nothrow) uint8_t[row_size]);
    if (!big) return VEXA_ERR_BMP_NO_MEMORY;
    chunk = big.get();
  }
  std::size_t in_chunk = 0;
  for (int32_t y = height - 1; y >= 0; --y) {
    uint8_t* out = chunk + in_chunk * row_size;
    std::memcpy(out, rows + static_cast<std::size_t>(y) * source_bytes, source_bytes);
    // Without this the padding would carry leftovers of the header or of earlier rows into the
    // file.
    std::memset(out + source_bytes, 0, row_size - source_bytes);
    // The test for y == 0 sends the last chunk even when it is not full.
    if (++in_chunk == per_chunk || y == 0) {
      if (!sink.Write(chunk, in_chunk * row_size)) return VEXA_ERR_BMP_SHORT_WRITE;
      in_chunk = 0;
    }
  }
  // Disarms the guard, because the file is closed by hand next: a failed close can mean lost data
  // and must be reported, and closing twice could hit another file's descriptor.
  closer.fd = -1;
  if (sink.fd >= 0 && ::close(sink.fd) != 0) return VEXA_ERR_BMP_SHORT_WRITE;
  return 0;
}

}  // namespace vexa

VEXA_API int32_t RawToBMP(const char* name, const uint8_t* rows, int32_t width, int32_t height, int32_t bits,
                          int32_t x_dpi, int32_t y_dpi) {
  return vexa::RawToBmpImpl(name, rows, width, height, bits, x_dpi, y_dpi);
}
