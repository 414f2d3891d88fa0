// The process-wide state of the endorsement room: the one endorsement
// bitmap being drawn, the renderer's ink-saving pattern and text metrics,
// the two virtual-endorsement slots, and the print lock that serialises
// every use of them. For this folder and its tests only.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace vexa {

// One virtual-endorsement setting (front or rear).
struct VirtualEndorsementSlot {
  char format[256] = {};
  char faceName[128] = {};
  int32_t flags = 0;
  int32_t counter = 0;
  int32_t step = 0;
  int32_t x = 0, y = 0;
  int32_t fontHeight = 0;
  int32_t rotation = 0;
  int32_t bold = 0, italic = 0;
  int32_t pattern = 0;
  int32_t value0 = 0, value1 = 0, value2 = 0;
};

struct EndorseState {
  // The print lock: held by each print entry from rendering to sending, by
  // the counter entries, by every endorsement-bitmap call and by a virtual
  // endorsement while it uses the pattern. Recursive, because the print
  // entries call the bitmap calls while they hold it.
  std::recursive_mutex printLock;

  // The endorsement bitmap: rows top first, width / 8 bytes each (+32
  // spare), leftmost pixel in the most significant bit, 1 = ink. Empty
  // while no bitmap is open.
  std::vector<uint8_t> buffer;
  bool open = false;
  int32_t width = 0;  // pixels, a multiple of 32
  int32_t rows = 0;   // 16, 24 or 160

  int32_t pattern = 0;     // ink-saving pattern of the font renderer
  int32_t textWidth = 0;   // of the last text drawn with a font
  int32_t textHeight = 0;  // of the last text measured

  VirtualEndorsementSlot slots[2];  // front, rear
};

EndorseState& GetEndorseState();

}  // namespace vexa
