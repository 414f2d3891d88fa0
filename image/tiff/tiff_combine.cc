// VEXACombineTIFFS: the first page of one TIFF file appended to another.
//
// The new page is built whole before the first file is touched: its IFD in
// the first file's byte order, with the second page's out-of-line data
// behind it, then the second file's strip. Only once IFD, data and strip are
// written at the end of the first file is the first file's last next-IFD
// field pointed at them, so a failure at any step leaves the first file as
// it was (cut back to its old length).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include "core/image_file_names.h"
#include "core/log.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_state.h"
#include "image/tiff/tiff_tags_internal.h"
#include "platform/globalmem.h"
#include "vexa/status.h"
#include "vexa/tiff.h"

namespace vexa {
namespace {

using namespace tifftags;

// The first bytes of each file that must be there.
constexpr std::size_t kMinimumHead = 64;
// The new IFD with its data: a page's IFD holds at most 40 entries, and its
// data more than this is no page of a check.
constexpr uint64_t kMaxNewIfd = 16u << 20;
constexpr std::size_t kCopyChunk = 2048;

struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

struct BlockFreer {
  platform::HGLOBAL block = nullptr;
  ~BlockFreer() {
    if (block) {
      platform::GlobalUnlock(block);
      platform::GlobalFree(block);
    }
  }
};

bool ReadAt(int fd, uint64_t at, void* out, std::size_t n) {
  uint8_t* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    const ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
    if (got <= 0) return false;
    p += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAt(int fd, uint64_t at, const void* data, std::size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
    if (w <= 0) return false;
    p += w;
    at += static_cast<uint64_t>(w);
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Finds the next-IFD field of the first file's last IFD, from start. False
// for a chain that loops, leaves the file or cannot be read.
bool FindLastNextField(int fd, uint16_t order, uint32_t start, uint64_t length, uint64_t* field) {
  std::set<uint32_t> seen;
  for (uint32_t offset = start;;) {
    if (offset == 0 || offset >= length || !seen.insert(offset).second) return false;
    uint8_t count[2];
    if (!ReadAt(fd, offset, count, 2)) return false;
    const uint64_t next_at = uint64_t{offset} + 2 + 12 * uint64_t{TiffGetShort(count, order)};
    uint8_t next[4];
    if (next_at + 4 > length || !ReadAt(fd, next_at, next, 4)) return false;
    const uint32_t n = TiffGetLong(next, order);
    if (n == 0) {
      *field = next_at;
      return true;
    }
    offset = n;
  }
}

int16_t Combine(const std::string& first_name, const std::string& second_name) {
  TiffState& state = GetTiffState();
  std::lock_guard<std::mutex> lock(state.table_mutex);

  FileCloser first{open(first_name.c_str(), O_RDWR | O_CLOEXEC)};
  if (first.fd < 0) return VEXA_ERR_BAD_FILE_NAME;
  FileCloser second{open(second_name.c_str(), O_RDONLY | O_CLOEXEC)};
  if (second.fd < 0) return VEXA_ERR_BAD_FILE_NAME;
  struct stat st1{}, st2{};
  if (fstat(first.fd, &st1) != 0 || fstat(second.fd, &st2) != 0) return VEXA_ERR_BAD_FILE_NAME;
  // A file appended to itself would grow while it is copied.
  if (st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino) return VEXA_ERR_UNSUPPORTED_IMAGE;

  TiffPageInfo page1, page2;
  if (!ParseTiffPage(TiffSource::File(first.fd), 1, &page1) ||
      !ParseTiffPage(TiffSource::File(second.fd), 1, &page2))
    return VEXA_ERR_UNSUPPORTED_IMAGE;
  uint8_t head1[kMinimumHead], head2[kMinimumHead];
  if (!ReadAt(first.fd, 0, head1, sizeof head1) || !ReadAt(second.fd, 0, head2, sizeof head2))
    return VEXA_ERR_READ_WRITE;
  const uint16_t order1 = static_cast<uint16_t>(head1[0] | (head1[1] << 8));
  const uint16_t order2 = static_cast<uint16_t>(head2[0] | (head2[1] << 8));
  const uint64_t length1 = static_cast<uint64_t>(st1.st_size);
  const uint64_t length2 = static_cast<uint64_t>(st2.st_size);

  // The first file's last IFD, from the IFD the last append left when it is
  // the same file (name, and the file the name leads to) of the length that
  // append left.
  uint32_t start = TiffGetLong(head1 + 4, order1);
  const TiffCombineCache& cache = state.combine;
  if (cache.name == first_name && cache.device == static_cast<uint64_t>(st1.st_dev) &&
      cache.inode == static_cast<uint64_t>(st1.st_ino) && cache.ifd > 8 && cache.length == length1)
    start = cache.ifd;
  uint64_t last_next_field = 0;
  if (!FindLastNextField(first.fd, order1, start, length1, &last_next_field)) return VEXA_ERR_UNSUPPORTED_IMAGE;

  // The second file's first IFD.
  const uint32_t ifd2 = TiffGetLong(head2 + 4, order2);
  uint8_t count_bytes[2];
  if (!ReadAt(second.fd, ifd2, count_bytes, 2)) return VEXA_ERR_UNSUPPORTED_IMAGE;
  const uint32_t entries = TiffGetShort(count_bytes, order2);
  uint8_t ifd_entries[12 * 64];
  if (entries > 64 || !ReadAt(second.fd, uint64_t{ifd2} + 2, ifd_entries, 12 * std::size_t{entries}))
    return VEXA_ERR_UNSUPPORTED_IMAGE;
  const uint64_t ifd_bytes = 2 + 12 * uint64_t{entries} + 4;
  uint64_t total = ifd_bytes;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = ifd_entries + 12 * i;
    const uint16_t type = TiffGetShort(e + 2, order2);
    if (ElementSize(type) == 0) return VEXA_ERR_UNSUPPORTED_IMAGE;
    const uint64_t bytes = DataSize(type, TiffGetLong(e + 4, order2));
    if (bytes > 4) total += bytes;
    if (total > kMaxNewIfd) return VEXA_ERR_UNSUPPORTED_IMAGE;
  }
  // The strip must be in the second file, and every offset of the new page
  // must fit its 32-bit fields.
  if (uint64_t{page2.strip_offset} + page2.strip_bytes > length2) return VEXA_ERR_UNSUPPORTED_IMAGE;
  const uint64_t strip_copy = length2 - page2.strip_offset;
  if (length1 + total + strip_copy > std::numeric_limits<uint32_t>::max()) return VEXA_ERR_UNSUPPORTED_IMAGE;

  BlockFreer buffer{platform::GlobalAlloc(platform::GHND, static_cast<std::size_t>(total))};
  if (!buffer.block) return VEXA_ERR_NO_MEMORY;
  uint8_t* out = static_cast<uint8_t*>(platform::GlobalLock(buffer.block));
  const uint64_t new_ifd = length1;
  Put16(out, order1, entries);
  uint64_t data_at = ifd_bytes;  // from the new IFD's start
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = ifd_entries + 12 * i;
    uint8_t* to = out + 2 + 12 * i;
    const uint16_t tag = TiffGetShort(e, order2);
    uint16_t type = TiffGetShort(e + 2, order2);
    uint32_t count = TiffGetLong(e + 4, order2);
    const uint64_t bytes = DataSize(type, count);
    if (bytes <= 4) {
      std::memcpy(to + 8, e + 8, 4);
      if (order1 != order2) SwapElements(to + 8, bytes, type);
    } else {
      const uint32_t from = TiffGetLong(e + 8, order2);
      if (uint64_t{from} + bytes > length2 || !ReadAt(second.fd, from, out + data_at, static_cast<std::size_t>(bytes)))
        return VEXA_ERR_UNSUPPORTED_IMAGE;
      if (order1 != order2) SwapElements(out + data_at, bytes, type);
      Put32(to + 8, order1, static_cast<uint32_t>(new_ifd + data_at));
      data_at += bytes;
    }
    if (tag == 273) {
      // The strip follows the data area; a LONG holds its offset.
      type = 4;
      count = 1;
      Put32(to + 8, order1, static_cast<uint32_t>(new_ifd + total));
    }
    Put16(to, order1, tag);
    Put16(to + 2, order1, type);
    Put32(to + 4, order1, count);
  }
  // The next-IFD field stays 0 (the block is zero-filled).

  // Append IFD, data and strip; point the old last IFD at them last.
  bool ok = WriteAt(first.fd, new_ifd, out, static_cast<std::size_t>(total));
  uint64_t to_at = new_ifd + total;
  uint8_t chunk[kCopyChunk];
  for (uint64_t at = page2.strip_offset; ok && at < length2;) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(sizeof chunk, length2 - at));
    ok = ReadAt(second.fd, at, chunk, n) && WriteAt(first.fd, to_at, chunk, n);
    at += n;
    to_at += n;
  }
  uint8_t pointer[4];
  Put32(pointer, order1, static_cast<uint32_t>(new_ifd));
  if (ok) ok = WriteAt(first.fd, last_next_field, pointer, sizeof pointer);
  if (!ok) {
    uint8_t zero[4] = {};
    (void)WriteAt(first.fd, last_next_field, zero, sizeof zero);
    (void)!ftruncate(first.fd, static_cast<off_t>(length1));
    return VEXA_ERR_READ_WRITE;
  }
  state.combine.name = first_name;
  state.combine.device = static_cast<uint64_t>(st1.st_dev);
  state.combine.inode = static_cast<uint64_t>(st1.st_ino);
  state.combine.ifd = static_cast<uint32_t>(new_ifd);
  state.combine.length = to_at;
  return VEXA_OK;
}

}  // namespace
}  // namespace vexa

extern "C" int16_t VEXACombineTIFFS(const char* first, const char* second) {
  using namespace vexa;
  // One buffer serves both names: the first is copied before the second is
  // cut.
  const std::string first_name = CutFileNameStatic(first);
  const std::string second_name = CutFileNameStatic(second);
  if (LogLevel() >= 1) LogPrintf("VEXACombineTIFFS(%s,%s)", first_name.c_str(), second_name.c_str());
  return Combine(first_name, second_name);
}
