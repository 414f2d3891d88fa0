// The process-wide state of the image windows: the eight slots, the rubber
// band, the pending selection and the installed host. Reached only by this
// folder's code and its tests. Like the windows themselves it belongs to the
// one thread that owns the windows; nothing here is touched from another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/codec/bilevel_decoder.h"
#include "vexa/display.h"
#include "vexa/types.h"

namespace vexa {

inline constexpr int32_t kImageWindowSlots = 8;
inline constexpr std::size_t kImageWindowNameSize = 256;

// One image window (slot n of the API is table entry n - 1).
struct ImageWindowSlot {
  VEXAHWND parent;
  VEXAHWND window;       // null: the slot is free
  BilevelDecoder view;   // the page's geometry and the view of it
  char fileName[kImageWindowNameSize];  // empty: no image
  int32_t page;
  int32_t erase;         // 1: the next paint first fills the window white
  ImageRecord* cachedImage;  // the decoded BMP or JPEG (heap)
  int32_t cacheState;    // 1 when cachedImage belongs to fileName
};

// Counts that the tests read: decodes of BMP and JPEG images into the cache,
// and the colour bands drawn with their rows.
struct ImageWindowCounters {
  uint32_t colourDecodes;
  uint32_t colourBands;
  uint32_t colourBandRows;  // rows of the last colour band drawn
};

struct DisplayState {
  ImageWindowSlot windowSlots[kImageWindowSlots];
  int32_t creatingSlot = -1;   // the slot whose window is being made
  bool classRegistered = false;
  void* instance = nullptr;    // the module instance (SetApiInstance)

  // The rubber band, one for all windows.
  bool dragging = false;
  VEXAHWND dragWindow = nullptr;
  int32_t startX = 0, startY = 0;      // window pixels
  int32_t currentX = 0, currentY = 0;

  int32_t selectMode = 0;              // 0 zoom, else selection
  bool selectionPending = false;
  int32_t selection[4] = {0, 0, 0, 0};  // x1, y1, x2, y2 in image pixels, as dragged

  bool hostInstalled = false;
  VEXAImageWindowHost host{};

  ImageWindowCounters counters{};
};
DisplayState& GetDisplayState();

}  // namespace vexa
