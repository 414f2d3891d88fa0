// Helpers shared by the tag tools and page combining: field sizes, byte
// order, and the walk to a page of an open TIFF file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vexa::tifftags {

// The tag walkers read an IFD through a 2048-byte read into a 2064-byte
// window.
inline constexpr std::size_t kTagReadSize = 2048;
inline constexpr std::size_t kTagWindowSize = 2064;

// Bytes an element of the field type takes; 0 for a type outside 1 to 5.
std::size_t ElementSize(uint16_t type);
// count x element size, in 64 bits so that no count wraps.
uint64_t DataSize(uint16_t type, uint32_t count);
// Reverses the byte order of every element of bytes bytes of data of the
// type (a RATIONAL as two LONGs); BYTE and ASCII data stay as they are.
void SwapElements(uint8_t* data, uint64_t bytes, uint16_t type);
// Stores a number in the byte order (kTiffLittleEndian or kTiffBigEndian).
void Put16(uint8_t* p, uint16_t order, uint32_t v);
void Put32(uint8_t* p, uint16_t order, uint32_t v);

// A page reached in an open file: its IFD in the window from byte 0 (entry
// count), entries from byte 2.
struct PageView {
  int fd = -1;
  uint16_t order = 0;
  uint32_t ifd = 0;
  uint32_t entries = 0;
  uint64_t file_size = 0;
  std::unique_ptr<uint8_t[]> window;
  const uint8_t* Entry(uint32_t i) const { return window.get() + 2 + 12 * static_cast<std::size_t>(i); }
};

// Reaches page (from 1) of the open file: "II" or "MM" with a magic number
// of at least 42, then the chain of IFDs of 4 to 64 entries, each read
// whole. 0; 2 no memory; 3 not a TIFF; 4 page not reachable (below 1, past
// the chain's end, a chain that returns to an IFD, an IFD outside the limits
// or not read whole).
int32_t OpenPage(int fd, int32_t page, PageView* view);

}  // namespace vexa::tifftags
