// Fuzz target: TiffReadTag on a file made from the input, for every tag of
// its first pages and a few absent ones, into caller buffers of exactly the
// size given (small ones included), so that a write past the buffer is seen.
// The result and the bytes copied are checked against the tag reader's
// table: a buffer below 16 bytes gets nothing; data of at most 4 bytes comes
// from the entry's value field (left-aligned), larger data from its offset
// (zeros past the end of the file); numbers in host order; BYTE and ASCII
// data get a 0 byte behind them when there is room; nothing else of the
// buffer changes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags.h"

namespace {

constexpr size_t kMaxFile = 64 * 1024;
const char kFileName[] = "tags.tif";
constexpr uint8_t kCanary = 0xA5;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct File {
  const uint8_t* data;
  size_t size;
  uint16_t order = 0;
  // Bytes at offset, zeros beyond the end.
  uint8_t At(uint64_t offset) const { return offset < size ? data[offset] : 0; }
  uint16_t Short(uint64_t o) const {
    return order == vexa::kTiffBigEndian ? static_cast<uint16_t>(At(o) << 8 | At(o + 1))
                                         : static_cast<uint16_t>(At(o) | At(o + 1) << 8);
  }
  uint32_t Long(uint64_t o) const {
    return order == vexa::kTiffBigEndian
               ? (uint32_t{At(o)} << 24 | uint32_t{At(o + 1)} << 16 | uint32_t{At(o + 2)} << 8 | At(o + 3))
               : (uint32_t{At(o)} | uint32_t{At(o + 1)} << 8 | uint32_t{At(o + 2)} << 16 | uint32_t{At(o + 3)} << 24);
  }
};

// The reader's walk to a page: the result (0, 3, 4) and the IFD's offset
// and entry count.
int32_t ReachPage(File& f, int32_t page, uint64_t* ifd, uint32_t* count) {
  if (f.size < 8) return 3;
  const uint16_t order = static_cast<uint16_t>(f.data[0] | f.data[1] << 8);
  if (order != vexa::kTiffLittleEndian && order != vexa::kTiffBigEndian) return 3;
  f.order = order;
  if (f.Short(2) < 42) return 3;
  if (page < 1) return 4;
  uint32_t offset = f.Long(4);
  std::set<uint32_t> seen;
  for (int32_t passed = 0;;) {
    if (offset == 0 || !seen.insert(offset).second) return 4;
    const uint64_t got = offset < f.size ? std::min<uint64_t>(2048, f.size - offset) : 0;
    if (got < 40) return 4;
    const uint32_t n = f.Short(offset);
    if (n < 4 || n > 64 || 2 + 12 * uint64_t{n} > got) return 4;
    if (++passed == page) {
      *ifd = offset;
      *count = n;
      return 0;
    }
    if (2 + 12 * uint64_t{n} + 4 > got) return 4;
    offset = f.Long(uint64_t{offset} + 2 + 12 * n);
  }
}

size_t ElementSize(uint16_t type) {
  static const size_t kSizes[] = {0, 1, 1, 2, 4, 8};
  return type <= 5 ? kSizes[type] : 0;
}

// What the reader must leave in a buffer of room bytes (at least 16) for
// the entry at e; a canary byte stands for "unchanged".
std::vector<uint8_t> Expected(const File& f, uint64_t e, size_t room) {
  std::vector<uint8_t> out(room, kCanary);
  const uint16_t type = f.Short(e + 2);
  const uint32_t count = f.Long(e + 4);
  const size_t element = ElementSize(type);
  const bool inline_data = uint64_t{count} * element <= 4;
  auto put_number = [&](size_t at, uint64_t from) {
    if (element == 2) {
      const uint16_t v = f.Short(from);
      std::memcpy(out.data() + at, &v, 2);
    } else if (element >= 4) {
      const uint32_t v = f.Long(from);
      std::memcpy(out.data() + at, &v, 4);
    } else {
      out[at] = f.At(from);
    }
  };
  const size_t n = element == 1 ? std::min<size_t>(count, room) : std::min<size_t>(count, room / element);
  const uint64_t from = inline_data ? e + 8 : f.Long(e + 8);
  // RATIONALs are two LONGs.
  const size_t words = element == 8 ? 2 * n : n;
  const size_t word = element == 8 ? 4 : element;
  for (size_t i = 0; i < words; ++i) put_number(i * word, from + i * word);
  if (element == 1 && n < room) out[n] = 0;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  if (size > kMaxFile) return 0;
  {
    const int fd = open(kFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!written) return 0;
  }
  File f{data, size};
  static const size_t kRooms[] = {0, 1, 15, 16, 17, 19, 24, 33, 80, 256};
  constexpr size_t kRoomCount = sizeof kRooms / sizeof kRooms[0];
  const uint8_t pick = size > 0 ? data[size - 1] : 0;
  for (int32_t page = 0; page <= 3; ++page) {
    uint64_t ifd = 0;
    uint32_t entries = 0;
    const int32_t reach = ReachPage(f, page, &ifd, &entries);
    // The page's tags, and some that are not on it.
    std::vector<uint16_t> tags = {256, 305, 34604, 0, 65535};
    for (uint32_t i = 0; reach == 0 && i < entries; ++i) tags.push_back(f.Short(ifd + 2 + 12 * i));
    for (size_t t = 0; t < tags.size(); ++t) {
      const uint16_t tag = tags[t];
      uint64_t entry = 0;
      bool found = false;
      for (uint32_t i = 0; reach == 0 && i < entries && !found; ++i) {
        if (f.Short(ifd + 2 + 12 * i) == tag) {
          entry = ifd + 2 + 12 * i;
          found = true;
        }
      }
      const uint16_t type = found ? f.Short(entry + 2) : 0;
      const int32_t expected = reach != 0 ? reach : !found ? 5 : ElementSize(type) == 0 ? 6 : 0;
      // Every room for the first tags; for each of the others one room
      // below 16 bytes and one of at least 16.
      std::vector<size_t> rooms;
      if (t < 6) {
        rooms.assign(kRooms, kRooms + kRoomCount);
      } else {
        rooms = {kRooms[(t + pick) % 3], kRooms[3 + (t + pick) % (kRoomCount - 3)]};
      }
      for (const size_t room : rooms) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[room == 0 ? 1 : room]);
        std::memset(buffer.get(), kCanary, room == 0 ? 1 : room);
        const int32_t result = TiffReadTag(kFileName, page, tag, buffer.get(), static_cast<int32_t>(room));
        Check(result == expected);
        if (result == 0 || result == 6) {
          Check(TiffLastTagType() == type && TiffLastTagCount() == f.Long(entry + 4));
        } else {
          Check(TiffLastTagType() == 0 && TiffLastTagCount() == 0);
        }
        if (result != 0 || room < 16) {
          for (size_t i = 0; i < room; ++i) Check(buffer[i] == kCanary);
          continue;
        }
        const std::vector<uint8_t> want = Expected(f, entry, room);
        Check(std::memcmp(want.data(), buffer.get(), room) == 0);
      }
    }
  }
  // A null buffer of any size, and a file that is not there.
  uint8_t none[16];
  const int32_t no_buffer = TiffReadTag(kFileName, 1, 256, nullptr, 64);
  Check(no_buffer >= 0 && no_buffer <= 6);
  Check(TiffReadTag("missing.tif", 1, 256, none, sizeof none) == 1);
  return 0;
}
