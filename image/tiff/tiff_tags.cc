#include "image/tiff/tiff_tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "core/log.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_state.h"
#include "image/tiff/tiff_tags_internal.h"

namespace vexa {

// Data blocks hold little-endian numbers and are written to little-endian
// files as they stand.
static_assert(std::endian::native == std::endian::little, "tag data blocks are kept in host order");

namespace tifftags {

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

uint64_t DataSize(uint16_t type, uint32_t count) { return static_cast<uint64_t>(count) * ElementSize(type); }

void SwapElements(uint8_t* data, uint64_t bytes, uint16_t type) {
  const std::size_t element = ElementSize(type);
  if (element < 2) return;
  const std::size_t word = element == 2 ? 2 : 4;  // a RATIONAL is two LONGs
  for (uint64_t at = 0; at + word <= bytes; at += word) std::reverse(data + at, data + at + word);
}

void Put16(uint8_t* p, uint16_t order, uint32_t v) {
  if (order == kTiffBigEndian) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

void Put32(uint8_t* p, uint16_t order, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    const int at = order == kTiffBigEndian ? 3 - i : i;
    p[at] = static_cast<uint8_t>(v >> (8 * i));
  }
}

int32_t OpenPage(int fd, int32_t page, PageView* view) {
  view->fd = fd;
  view->window.reset(new (std::nothrow) uint8_t[kTagWindowSize]);
  if (!view->window) return 2;
  uint8_t* w = view->window.get();
  std::memset(w, 0, kTagWindowSize);
  const TiffSource source = TiffSource::File(fd);
  struct stat st{};
  view->file_size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;

  std::size_t got = source.Read(0, w, kTagReadSize);
  if (got < 8) return 3;
  const uint16_t order = static_cast<uint16_t>(w[0] | (w[1] << 8));
  if ((order != kTiffLittleEndian && order != kTiffBigEndian) || TiffGetShort(w + 2, order) < 42) return 3;
  view->order = order;

  // IFDs of 4 to 64 entries; a chain that comes back to an IFD ends here.
  if (page < 1) return 4;
  uint32_t offset = TiffGetLong(w + 4, order);
  std::set<uint32_t> seen;
  for (int32_t passed = 0;;) {
    if (offset == 0 || !seen.insert(offset).second) return 4;
    std::memset(w, 0, kTagWindowSize);
    got = source.Read(offset, w, kTagReadSize);
    if (got < 40) return 4;
    const uint32_t count = TiffGetShort(w, order);
    if (count < 4 || count > 64 || 2 + 12 * std::size_t{count} > got) return 4;
    if (++passed == page) {
      view->ifd = offset;
      view->entries = count;
      return 0;
    }
    if (2 + 12 * std::size_t{count} + 4 > got) return 4;
    offset = TiffGetLong(w + 2 + 12 * count, order);
  }
}

}  // namespace tifftags

namespace {

using namespace tifftags;

constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kTileWidth = 322;

// Tags given up, in this order, when a header block would hold more than 20
// entries: TargetPrinter, InkNames, HalftoneHints, ColorMap, HostComputer,
// Artist, DateTime, Software, T6Options, T4Options, PageName, Model, Make,
// ImageDescription, DocumentName, CellLength, CellWidth, Threshholding.
constexpr uint16_t kDropOrder[] = {337, 333, 321, 320, 316, 315, 306, 305, 293,
                                   292, 285, 272, 271, 270, 269, 265, 264, 263};

// The source name of a table made for a re-encoded page: no file, so that
// TiffWriteTagTable cannot be aimed at it.
constexpr char kReencodedSource[] = "OldHead.Tst";

struct FileCloser {
  int fd = -1;
  ~FileCloser() { Close(); }
  int Close() {
    const int rc = fd >= 0 ? close(fd) : 0;
    fd = -1;
    return rc;
  }
};

const uint8_t* BlockBytes(const TiffTagEntry& e) {
  return e.data ? static_cast<const uint8_t*>(platform::GlobalLock(e.data)) : nullptr;
}
void UnlockBlock(const TiffTagEntry& e) {
  if (e.data) platform::GlobalUnlock(e.data);
}

void FreeEntry(TiffTagEntry* e) {
  if (e->data) platform::GlobalFree(e->data);
  *e = TiffTagEntry{};
}

void ClearTable(TiffTagTable* t) {
  for (uint32_t i = 0; i < t->count; ++i) FreeEntry(&t->entries[i]);
  t->count = 0;
}

// A data block for bytes bytes (+ 8 spare), filled from data when given.
platform::HGLOBAL NewBlock(const void* data, uint64_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - 8) return nullptr;
  platform::HGLOBAL block = platform::GlobalAlloc(platform::GHND, static_cast<std::size_t>(bytes) + 8);
  if (!block) return nullptr;
  if (data != nullptr) {
    std::memcpy(platform::GlobalLock(block), data, static_cast<std::size_t>(bytes));
    platform::GlobalUnlock(block);
  }
  return block;
}

int FindTag(const TiffTagTable& t, uint16_t tag) {
  for (uint32_t i = 0; i < t.count; ++i)
    if (t.entries[i].tag == tag) return static_cast<int>(i);
  return -1;
}

int32_t AddLocked(TiffTagTable* t, uint16_t tag, uint16_t type, uint32_t count, uint32_t value, const void* data) {
  if (t->count == 0) return 1;
  if (t->count >= kTiffTagTableSize) return 2;
  if (FindTag(*t, tag) >= 0) return 3;
  if (ElementSize(type) == 0) return 4;
  const uint64_t bytes = DataSize(type, count);
  if (bytes > 4 && data == nullptr) return 5;
  TiffTagEntry e{tag, type, count, value, nullptr};
  if (bytes > 4) {
    e.data = NewBlock(data, bytes);
    if (!e.data) return 7;
  }
  uint32_t at = 0;
  while (at < t->count && t->entries[at].tag <= tag) ++at;
  for (uint32_t i = t->count; i > at; --i) t->entries[i] = t->entries[i - 1];
  t->entries[at] = e;
  ++t->count;
  return 0;
}

int32_t DeleteLocked(TiffTagTable* t, uint16_t tag) {
  if (t->count == 0) return 1;
  const int at = FindTag(*t, tag);
  if (at < 0) return 2;
  FreeEntry(&t->entries[at]);
  for (uint32_t i = static_cast<uint32_t>(at); i + 1 < t->count; ++i) t->entries[i] = t->entries[i + 1];
  t->entries[t->count - 1] = TiffTagEntry{};
  --t->count;
  return 0;
}

int32_t ModifyLocked(TiffTagTable* t, uint16_t tag, uint16_t type, uint32_t count, uint32_t value,
                     const void* data) {
  if (t->count == 0) return 1;
  if (ElementSize(type) == 0) return 4;
  const int at = FindTag(*t, tag);
  if (at < 0) return 2;
  const uint64_t bytes = DataSize(type, count);
  // Refusals come before the old data is let go, so a refused change
  // leaves a whole entry.
  if (bytes > 4 && data == nullptr) return 5;
  platform::HGLOBAL block = nullptr;
  if (bytes > 4) {
    block = NewBlock(data, bytes);
    if (!block) return 7;
  }
  TiffTagEntry& e = t->entries[at];
  if (e.data) platform::GlobalFree(e.data);
  e = TiffTagEntry{tag, type, count, value, block};
  return 0;
}

int32_t ModifyOrAdd(TiffTagTable* t, uint16_t tag, uint16_t type, uint32_t count, uint32_t value,
                    const void* data) {
  const int32_t r = ModifyLocked(t, tag, type, count, value, data);
  return r == 2 ? AddLocked(t, tag, type, count, value, data) : r;
}

// The table value of a loaded entry whose data takes at most 4 bytes.
uint32_t InlineValue(const uint8_t* e, uint16_t type, uint32_t count, uint16_t order) {
  if (count == 1 && (type == 1 || type == 3 || type == 4)) return TiffGetValue(e + 8, type, order);
  uint8_t v[4];
  std::memcpy(v, e + 8, 4);
  if (order == kTiffBigEndian) SwapElements(v, DataSize(type, count), type);
  return static_cast<uint32_t>(v[0]) | static_cast<uint32_t>(v[1]) << 8 | static_cast<uint32_t>(v[2]) << 16 |
         static_cast<uint32_t>(v[3]) << 24;
}

// Loads the page the view holds into the table. reencode: the form of
// TiffLoadTagTableFd (some tags left out, no strip or tile refusals).
int32_t LoadPage(const PageView& view, bool reencode, TiffTagTable* t) {
  if (view.entries < 5 || view.entries > 29) return 5;
  int32_t result = 0;
  const TiffSource source = TiffSource::File(view.fd);
  for (uint32_t i = 0; i < view.entries; ++i) {
    const uint8_t* e = view.Entry(i);
    const uint16_t tag = TiffGetShort(e, view.order);
    const uint16_t type = TiffGetShort(e + 2, view.order);
    const uint32_t count = TiffGetLong(e + 4, view.order);
    if (reencode && (tag == 278 || tag == 292 || (tag >= 322 && tag <= 325))) continue;
    if (!reencode && ((tag == kStripOffsets && count != 1) || tag == kTileWidth)) result = 9;
    if (ElementSize(type) == 0) {
      result = 6;
      continue;
    }
    TiffTagEntry entry{tag, type, count, 0, nullptr};
    const uint64_t bytes = DataSize(type, count);
    if (bytes <= 4) {
      entry.value = InlineValue(e, type, count, view.order);
    } else {
      // The data must lie inside the file before room is taken for it.
      const uint64_t at = TiffGetLong(e + 8, view.order);
      if (at + bytes > view.file_size) {
        result = 8;
        continue;
      }
      entry.value = static_cast<uint32_t>(at);
      entry.data = NewBlock(nullptr, bytes);
      if (!entry.data) {
        result = 7;
        continue;
      }
      uint8_t* to = static_cast<uint8_t*>(platform::GlobalLock(entry.data));
      const bool read = source.Read(at, to, static_cast<std::size_t>(bytes)) == bytes;
      if (read && view.order == kTiffBigEndian) SwapElements(to, bytes, type);
      platform::GlobalUnlock(entry.data);
      if (!read) {
        platform::GlobalFree(entry.data);
        result = 8;
        continue;
      }
    }
    t->entries[t->count++] = entry;
  }
  if (result != 0) ClearTable(t);
  return result;
}

// The default table of a re-encoded page whose source is no TIFF.
int32_t LoadDefaults(const BilevelDecoder* decoder, TiffTagTable* t) {
  const uint32_t width = decoder ? decoder->width : 0;
  const uint32_t height = decoder ? decoder->height : 0;
  const uint32_t x_dpi[2] = {decoder ? decoder->sourceXResolution : 0, 1};
  const uint32_t y_dpi[2] = {decoder ? decoder->sourceYResolution : 0, 1};
  platform::HGLOBAL x_block = NewBlock(x_dpi, 8);
  platform::HGLOBAL y_block = NewBlock(y_dpi, 8);
  if (!x_block || !y_block) {
    if (x_block) platform::GlobalFree(x_block);
    if (y_block) platform::GlobalFree(y_block);
    return 7;
  }
  // PhotometricInterpretation 0 (WhiteIsZero: the codec's 1 is black) is
  // required by baseline TIFF readers.
  const TiffTagEntry defaults[] = {
      {255, 3, 1, 1, nullptr},                                   // SubfileType
      {256, 3, 1, (width + 15) / 16 * 16, nullptr},              // ImageWidth
      {257, 3, 1, (height + 15) / 16 * 16, nullptr},             // ImageLength
      {259, 3, 1, 4, nullptr},                                   // Compression
      {262, 3, 1, 0, nullptr},                                   // PhotometricInterpretation
      {266, 3, 1, 1, nullptr},                                   // FillOrder
      {kStripOffsets, 4, 1, kTiffG4HeaderBlockSize, nullptr},    // StripOffsets
      {279, 4, 1, 0, nullptr},                                   // StripByteCounts
      {282, 5, 1, 0, x_block},                                   // XResolution
      {283, 5, 1, 0, y_block},                                   // YResolution
      {284, 3, 1, 1, nullptr},                                   // PlanarConfiguration
  };
  for (const TiffTagEntry& e : defaults) t->entries[t->count++] = e;
  return 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool WriteAll(int fd, const void* data, std::size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The IFD's 12-byte entry for e in order; value is the entry's value field
// when its data lies elsewhere.
void PutEntry(uint8_t* at, const TiffTagEntry& e, uint16_t order, uint32_t offset) {
  Put16(at, order, e.tag);
  Put16(at + 2, order, e.type);
  Put32(at + 4, order, e.count);
  const uint64_t bytes = DataSize(e.type, e.count);
  if (bytes > 4) {
    Put32(at + 8, order, offset);
    return;
  }
  if (order != kTiffBigEndian) {
    Put32(at + 8, kTiffLittleEndian, e.value);
    return;
  }
  // Big-endian: a single number left-aligned, other data element by element.
  std::memset(at + 8, 0, 4);
  if (e.count == 1 && e.type == 3) {
    Put16(at + 8, order, e.value);
  } else if (e.count == 1 && e.type == 1) {
    at[8] = static_cast<uint8_t>(e.value);
  } else if (e.count == 1 && e.type == 4) {
    Put32(at + 8, order, e.value);
  } else {
    Put32(at + 8, kTiffLittleEndian, e.value);
    SwapElements(at + 8, bytes, e.type);
  }
}

// TiffWriteTagTable and TiffWriteTagTableMM.
int32_t WriteTable(const char* output, uint16_t order) {
  TiffState& state = GetTiffState();
  std::lock_guard<std::mutex> lock(state.table_mutex);
  TiffTagTable& t = state.table;
  if (t.count == 0) return 1;
  // Written or refused, the table is done with.
  struct Emptied {
    TiffTagTable* t;
    ~Emptied() { ClearTable(t); }
  } emptied{&t};
  if (output == nullptr) return 4;
  FileCloser source{open(t.source_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (source.fd < 0) return 2;
  TiffPageInfo page;
  if (!ParseTiffPage(TiffSource::File(source.fd), t.source_page, &page)) return 3;
  for (uint32_t i = 0; i < t.count; ++i) {
    if (ElementSize(t.entries[i].type) == 0) {
      if (LogLevel() >= 1) LogMessage("Error: TIFF FORMAT ERROR");
      return 7;
    }
  }

  // The header, the IFD and where each out-of-line block will stand.
  const std::size_t head = 14 + 12 * std::size_t{t.count};
  std::vector<uint8_t> header;
  std::vector<uint32_t> offsets(t.count, 0);
  uint64_t data_at = head;
  for (uint32_t i = 0; i < t.count; ++i) {
    const uint64_t bytes = DataSize(t.entries[i].type, t.entries[i].count);
    if (bytes <= 4) continue;
    offsets[i] = static_cast<uint32_t>(data_at);
    data_at += bytes;
    if (data_at > std::numeric_limits<uint32_t>::max()) return 6;
  }
  try {
    header.assign(head, 0);
  } catch (const std::bad_alloc&) {
    return 5;
  }
  header[0] = header[1] = order == kTiffBigEndian ? 'M' : 'I';
  Put16(&header[2], order, 42);
  Put32(&header[4], order, 8);
  Put16(&header[8], order, t.count);
  for (uint32_t i = 0; i < t.count; ++i) {
    TiffTagEntry e = t.entries[i];
    if (e.tag == kStripOffsets && DataSize(e.type, e.count) <= 4) {
      // The strip follows the data area; a LONG holds its offset.
      e.type = 4;
      e.count = 1;
      e.value = static_cast<uint32_t>(data_at);
    }
    PutEntry(&header[10 + 12 * i], e, order, offsets[i]);
  }

  // An output that is the source itself would be emptied before its strip
  // is copied: refused before anything is created.
  struct stat src_stat{}, out_stat{};
  if (fstat(source.fd, &src_stat) == 0 && stat(output, &out_stat) == 0 && SameFile(src_stat, out_stat)) return 4;
  FileCloser out{open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (out.fd < 0) return 4;

  bool ok = WriteAll(out.fd, header.data(), header.size());
  for (uint32_t i = 0; i < t.count && ok; ++i) {
    const TiffTagEntry& e = t.entries[i];
    const uint64_t bytes = DataSize(e.type, e.count);
    if (bytes <= 4 || e.data == nullptr) continue;
    const uint8_t* from = BlockBytes(e);
    if (order == kTiffBigEndian) {
      std::vector<uint8_t> swapped(from, from + bytes);
      SwapElements(swapped.data(), bytes, e.type);
      ok = WriteAll(out.fd, swapped.data(), swapped.size());
    } else {
      ok = WriteAll(out.fd, from, static_cast<std::size_t>(bytes));
    }
    UnlockBlock(e);
  }
  // The strip and whatever follows it in the source.
  uint8_t chunk[kTagReadSize];
  for (uint64_t at = page.strip_offset; ok;) {
    const ssize_t got = pread(source.fd, chunk, sizeof chunk, static_cast<off_t>(at));
    if (got < 0) ok = false;
    if (got <= 0) break;
    ok = WriteAll(out.fd, chunk, static_cast<std::size_t>(got));
    at += static_cast<uint64_t>(got);
  }
  if (out.Close() != 0) ok = false;
  return ok ? 0 : 6;
}

}  // namespace

uint32_t TiffLastTagType() { return GetTiffState().last_type.load(); }
uint32_t TiffLastTagCount() { return GetTiffState().last_count.load(); }

int32_t TiffReadTag(const char* name, int32_t page, uint16_t tag, void* buffer, int32_t size) {
  TiffState& state = GetTiffState();
  state.last_type.store(0);
  state.last_count.store(0);
  if (name == nullptr) return 1;
  FileCloser file{open(name, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return 1;
  PageView view;
  const int32_t reached = OpenPage(file.fd, page, &view);
  if (reached != 0) return reached;
  const uint16_t order = view.order;

  const uint8_t* entry = nullptr;
  for (uint32_t i = 0; i < view.entries && entry == nullptr; ++i) {
    const uint8_t* e = view.Entry(i);
    if (TiffGetShort(e, order) == tag) entry = e;
  }
  if (entry == nullptr) return 5;
  const uint16_t type = TiffGetShort(entry + 2, order);
  const uint32_t full_count = TiffGetLong(entry + 4, order);
  state.last_type.store(type);
  state.last_count.store(full_count);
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
      if (order == kTiffBigEndian) SwapElements(out, n * element, type);
      if (element == 1 && n < room) out[n] = 0;
    }
    return 0;
  }
  const uint32_t data_at = TiffGetLong(entry + 8, order);
  const std::size_t bytes = n * element;
  const std::size_t read = TiffSource::File(file.fd).Read(data_at, out, bytes);
  if (read < bytes) std::memset(out + read, 0, bytes - read);
  if (order == kTiffBigEndian) SwapElements(out, bytes, type);
  if (element == 1 && n < room) out[n] = 0;
  return 0;
}

int32_t TiffListTags(const char* name, int32_t page, int32_t* entry_count, uint16_t* tags, int32_t list_size) {
  if (name == nullptr) return 1;
  FileCloser file{open(name, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return 1;
  PageView view;
  const int32_t reached = OpenPage(file.fd, page, &view);
  if (reached != 0) return reached;
  if (entry_count) *entry_count = static_cast<int32_t>(view.entries);
  const std::size_t room = tags != nullptr && list_size > 0 ? static_cast<std::size_t>(list_size) / 2 : 0;
  for (uint32_t i = 0; i < view.entries && i < room; ++i) tags[i] = TiffGetShort(view.Entry(i), view.order);
  return 0;
}

int32_t TiffLoadTagTable(const char* name, int32_t page) {
  TiffState& state = GetTiffState();
  std::lock_guard<std::mutex> lock(state.table_mutex);
  TiffTagTable& t = state.table;
  ClearTable(&t);
  t.source_path.clear();
  t.source_page = page;
  if (name == nullptr) return 1;
  FileCloser file{open(name, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return 1;
  PageView view;
  const int32_t reached = OpenPage(file.fd, page, &view);
  if (reached != 0) return reached;
  if (view.order != kTiffLittleEndian) return 3;
  const int32_t loaded = LoadPage(view, false, &t);
  if (loaded == 0) t.source_path = name;
  return loaded;
}

int32_t TiffAddTag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value, const void* data) {
  TiffState& state = GetTiffState();
  std::lock_guard<std::mutex> lock(state.table_mutex);
  return AddLocked(&state.table, tag, type, count, value, data);
}

int32_t TiffDeleteTag(uint16_t tag) {
  TiffState& state = GetTiffState();
  std::lock_guard<std::mutex> lock(state.table_mutex);
  return DeleteLocked(&state.table, tag);
}

int32_t TiffModifyTag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value, const void* data) {
  TiffState& state = GetTiffState();
  std::lock_guard<std::mutex> lock(state.table_mutex);
  return ModifyLocked(&state.table, tag, type, count, value, data);
}

int32_t TiffWriteTagTable(const char* output) { return WriteTable(output, kTiffLittleEndian); }

int32_t TiffWriteTagTableMM(const char* output) { return WriteTable(output, kTiffBigEndian); }

int32_t TiffLoadTagTableFd(int32_t fd, int32_t page, const BilevelDecoder* decoder) {
  TiffState& state = GetTiffState();
  std::lock_guard<std::mutex> lock(state.table_mutex);
  TiffTagTable& t = state.table;
  ClearTable(&t);
  t.source_path = kReencodedSource;
  t.source_page = page;
  uint8_t head[8] = {};
  const bool tiff_start = fd >= 0 && TiffSource::File(fd).Read(0, head, 8) == 8 &&
                          ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'));
  if (!tiff_start) return LoadDefaults(decoder, &t);
  PageView view;
  const int32_t reached = OpenPage(fd, page, &view);
  if (reached != 0) return reached;
  return LoadPage(view, true, &t);
}

int32_t TiffWriteG4Header(const BilevelDecoder* decoder, const BilevelEncoder* encoder) {
  TiffState& state = GetTiffState();
  std::lock_guard<std::mutex> lock(state.table_mutex);
  TiffTagTable& t = state.table;
  struct Emptied {
    TiffTagTable* t;
    ~Emptied() { ClearTable(t); }
  } emptied{&t};
  if (t.count == 0 || encoder == nullptr) return 1;

  // The table from the encoder.
  const uint32_t width = static_cast<uint32_t>(encoder->width);
  const uint32_t rows = static_cast<uint32_t>(encoder->rowCount);
  if (ModifyLocked(&t, 256, 3, 1, width & 0xFFFF, nullptr) != 0) return 1;
  if (ModifyLocked(&t, 257, 3, 1, rows & 0xFFFF, nullptr) != 0) return 1;
  if (ModifyLocked(&t, 259, 3, 1, encoder->mode == 0 ? 3 : 4, nullptr) != 0) return 1;
  if (ModifyOrAdd(&t, 266, 3, 1, 1, nullptr) != 0) return 1;
  if (ModifyOrAdd(&t, kStripOffsets, 4, 1, kTiffG4HeaderBlockSize, nullptr) != 0) return 1;
  if (ModifyOrAdd(&t, 279, 4, 1, static_cast<uint32_t>(encoder->byteCount), nullptr) != 0) return 1;
  const uint32_t src_x = decoder ? decoder->sourceXResolution : 0;
  const uint32_t src_y = decoder ? decoder->sourceYResolution : 0;
  const uint32_t x_dpi = static_cast<uint32_t>(encoder->xResolution);
  const uint32_t y_dpi = static_cast<uint32_t>(encoder->yResolution);
  if (x_dpi != src_x || y_dpi != src_y) {
    const uint32_t x[2] = {x_dpi, 1}, y[2] = {y_dpi, 1};
    if (ModifyOrAdd(&t, 282, 5, 1, 0, x) != 0) return 1;
    if (ModifyOrAdd(&t, 283, 5, 1, 0, y) != 0) return 1;
  }

  // Room: at most 20 entries.
  while (t.count > kTiffG4HeaderBlockEntries) {
    bool dropped = false;
    for (const uint16_t tag : kDropOrder) {
      if (DeleteLocked(&t, tag) == 0) {
        dropped = true;
        break;
      }
    }
    if (!dropped) return 8;
  }

  // The block: a data block goes behind the IFD when it ends within the 256
  // bytes, else after the strip, in entry order.
  uint8_t block[kTiffG4HeaderBlockSize] = {};
  block[0] = block[1] = 'I';
  Put16(block + 2, kTiffLittleEndian, 42);
  Put32(block + 4, kTiffLittleEndian, 8);
  Put16(block + 8, kTiffLittleEndian, t.count);
  std::size_t inside = 14 + 12 * std::size_t{t.count};
  uint64_t after = kTiffG4HeaderBlockSize + static_cast<uint64_t>(static_cast<uint32_t>(encoder->byteCount));
  const int fd = encoder->fileHandle;
  for (uint32_t i = 0; i < t.count; ++i) {
    const TiffTagEntry& e = t.entries[i];
    const uint64_t bytes = DataSize(e.type, e.count);
    uint32_t offset = 0;
    if (bytes > 4) {
      const uint8_t* from = BlockBytes(e);
      bool written = from != nullptr;
      if (written && inside + bytes <= kTiffG4HeaderBlockSize) {
        std::memcpy(block + inside, from, static_cast<std::size_t>(bytes));
        offset = static_cast<uint32_t>(inside);
        inside += static_cast<std::size_t>(bytes);
      } else if (written) {
        if (after + bytes > std::numeric_limits<uint32_t>::max()) written = false;
        const uint8_t* p = from;
        for (uint64_t left = bytes, at = after; written && left > 0;) {
          const ssize_t w = pwrite(fd, p, static_cast<std::size_t>(left), static_cast<off_t>(at));
          written = w > 0;
          if (!written) break;
          p += w;
          at += static_cast<uint64_t>(w);
          left -= static_cast<uint64_t>(w);
        }
        offset = static_cast<uint32_t>(after);
        after += bytes;
      }
      UnlockBlock(e);
      if (!written) return 6;
    }
    PutEntry(block + 10 + 12 * i, e, kTiffLittleEndian, offset);
  }
  if (pwrite(fd, block, sizeof block, 0) != static_cast<ssize_t>(sizeof block)) return 6;
  return 0;
}

}  // namespace vexa
