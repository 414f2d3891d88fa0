#include "image/tiff/tiff_tags.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "image/tiff/tiff_reader.h"

namespace vexa {
namespace {

constexpr std::size_t kReadSize = 2048;
constexpr std::size_t kWindowSize = 2064;

// Atomic only so that a stray second thread cannot race; the values belong
// to the last call.
std::atomic<uint32_t> g_last_type{0};
std::atomic<uint32_t> g_last_count{0};

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

std::size_t ElementSize(uint16_t type) {
  switch (type) {
    case 1:
    case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    case 5: return 8;
    default: return 0;
  }
}

// Big-endian SHORT, LONG and RATIONAL data in host order.
void ToHost(uint8_t* data, std::size_t elements, std::size_t element, uint16_t order) {
  if (order != kTiffBigEndian || element < 2) return;
  const std::size_t word = element == 2 ? 2 : 4;
  const std::size_t words = elements * element / word;
  for (std::size_t i = 0; i < words; ++i) std::reverse(data + i * word, data + (i + 1) * word);
}

}  // namespace

uint32_t TiffLastTagType() { return g_last_type.load(); }
uint32_t TiffLastTagCount() { return g_last_count.load(); }

int32_t TiffReadTag(const char* name, int32_t page, uint16_t tag, void* buffer, int32_t size) {
  g_last_type.store(0);
  g_last_count.store(0);
  if (name == nullptr) return 1;
  FileCloser file{open(name, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return 1;
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kWindowSize]);
  if (!window) return 2;
  std::memset(window.get(), 0, kWindowSize);
  const TiffSource source = TiffSource::File(file.fd);

  std::size_t got = source.Read(0, window.get(), kReadSize);
  if (got < 8) return 3;
  const uint16_t order = static_cast<uint16_t>(window[0] | (window[1] << 8));
  if ((order != kTiffLittleEndian && order != kTiffBigEndian) || TiffGetShort(window.get() + 2, order) < 42)
    return 3;

  // Reach the page: IFDs of 4 to 64 entries.
  if (page < 1) return 4;
  uint32_t offset = TiffGetLong(window.get() + 4, order);
  uint32_t count = 0;
  std::set<uint32_t> seen;
  for (int32_t passed = 0;;) {
    if (offset == 0 || !seen.insert(offset).second) return 4;
    std::memset(window.get(), 0, kWindowSize);
    got = source.Read(offset, window.get(), kReadSize);
    if (got < 40) return 4;
    count = TiffGetShort(window.get(), order);
    if (count < 4 || count > 64 || 2 + 12 * std::size_t{count} > got) return 4;
    if (++passed == page) break;
    if (2 + 12 * std::size_t{count} + 4 > got) return 4;
    offset = TiffGetLong(window.get() + 2 + 12 * count, order);
  }

  const uint8_t* entry = nullptr;
  for (uint32_t i = 0; i < count && entry == nullptr; ++i) {
    const uint8_t* e = window.get() + 2 + 12 * i;
    if (TiffGetShort(e, order) == tag) entry = e;
  }
  if (entry == nullptr) return 5;
  const uint16_t type = TiffGetShort(entry + 2, order);
  const uint32_t full_count = TiffGetLong(entry + 4, order);
  g_last_type.store(type);
  g_last_count.store(full_count);
  const std::size_t element = ElementSize(type);
  if (element == 0) return 6;
  if (buffer == nullptr || size < 16) return 0;

  uint8_t* out = static_cast<uint8_t*>(buffer);
  const std::size_t room = static_cast<std::size_t>(size);
  // Where the data lies follows from the full count; how much is copied from
  // the room of the buffer.
  const bool inline_data = static_cast<uint64_t>(full_count) * element <= 4;
  std::size_t n = std::min<std::size_t>(full_count, room / element);
  if (type == 1 || type == 2) n = std::min<std::size_t>(full_count, room);
  if (inline_data) {
    if (full_count == 1) {
      const uint32_t v = TiffGetValue(entry + 8, type, order);
      if (element == 1) {
        // The byte stands first in the value field in either byte order
        // (an ASCII value read as a LONG would give the last one in a
        // big-endian file).
        out[0] = entry[8];
        out[1] = 0;
      } else if (element == 2) {
        const uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(out, &s, 2);
      } else {
        std::memcpy(out, &v, 4);
      }
    } else {
      std::memcpy(out, entry + 8, n * element);
      ToHost(out, n, element, order);
      if (element == 1 && n < room) out[n] = 0;
    }
    return 0;
  }
  const uint32_t data_at = TiffGetLong(entry + 8, order);
  const std::size_t bytes = n * element;
  const std::size_t read = source.Read(data_at, out, bytes);
  if (read < bytes) std::memset(out + read, 0, bytes - read);
  ToHost(out, n, element, order);
  if (element == 1 && n < room) out[n] = 0;
  return 0;
}

}  // namespace vexa
