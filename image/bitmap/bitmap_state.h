// The process-wide state of the device-bitmap code: the auto-crops' front
// sizes and last trace, and the copy of the system palette that
// SystemPaletteCopy keeps. Reached only by this folder's code and its tests.
#pragma once

#include <mutex>

#include "image/bitmap/crop.h"
#include "platform/device_bitmap.h"

namespace vexa {

struct BitmapState {
  // Held by every crop for its whole run and by the readers of the crop
  // fields, so that crops on different threads (one back end's front and
  // rear, another back end's) never touch them at the same time.
  std::mutex crop_mutex;
  CropFrontSize front8{0, 0};        // DIBCrop8's last front
  CropFrontSize front_lt165m{0, 0};  // DIBCompLT165M's last front
  CropTrace last_crop{};

  // The system palette as SystemPaletteCopy last copied it: a palette of its
  // own, apart from the one handed to the caller; replaced by each copy.
  std::mutex palette_mutex;
  platform::HPALETTE system_palette = nullptr;
};
BitmapState& GetBitmapState();

}  // namespace vexa
