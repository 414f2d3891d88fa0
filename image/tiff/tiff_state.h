// The process-wide state of the TIFF room: the editable tag table, the type
// and count of the tag last read, the page-combining cache and the clock of
// the header writer's DateTime text. Reached only by this folder's code and
// its tests.
//
// The tag table serves one thread at a time: a caller loads it, edits it and
// writes it out in a row of calls. The mutex only makes each single call
// whole, so that two threads that break that rule corrupt nothing in memory.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "image/tiff/tiff_writer.h"
#include "platform/globalmem.h"

namespace vexa {

inline constexpr std::size_t kTiffTagTableSize = 35;

// One entry of the tag table. value is the single value as a number (BYTE,
// SHORT or LONG of count 1), else the four bytes of the value field as a
// little-endian file holds them when the data takes at most 4 bytes; larger
// data lives in data, a block of data size + 8 bytes in little-endian order.
struct TiffTagEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;
  platform::HGLOBAL data = nullptr;
};

struct TiffTagTable {
  std::array<TiffTagEntry, kTiffTagTableSize> entries{};
  uint32_t count = 0;       // 0: no table loaded
  std::string source_path;  // the file the table was loaded from
  int32_t source_page = 0;  // from 1
};

// What VEXACombineTIFFS remembers of its last successful append, so that a
// repeated append to the same file need not walk the whole chain.
struct TiffCombineCache {
  std::string name;     // the first file's name as given (after the name rule)
  uint64_t device = 0;  // and the file it named then
  uint64_t inode = 0;
  uint64_t length = 0;  // its length after the append
  uint32_t ifd = 0;     // offset of the IFD appended
};

struct TiffState {
  std::mutex table_mutex;  // held by each call on the table, the combine cache with it
  TiffTagTable table;
  TiffCombineCache combine;

  // TiffReadTag's last find (0, 0 when none).
  std::atomic<uint32_t> last_type{0};
  std::atomic<uint32_t> last_count{0};

  // The DateTime clock of the header writer; nullptr: local time.
  std::atomic<TiffClock> clock{nullptr};
};
TiffState& GetTiffState();

}  // namespace vexa
