// Test hooks of the image-quality entry points: the optical reader the
// double-feed check reads the code line with (ReadOCRMICRImage unless a
// test puts another in its place; null restores it).
#pragma once

#include <atomic>
#include <cstdint>

#include "vexa/types.h"

namespace vexa {

using OpticalReaderHook = int32_t (*)(const ImageRecord* image, char* text, char* confidence);

struct IqaHooks {
  std::atomic<OpticalReaderHook> reader{nullptr};
};

IqaHooks& GetIqaHooks();

// Reads through the hook, or ReadOCRMICRImage.
int32_t IqaCombTopEdgeRead(const ImageRecord* image, char* text, char* confidence);

}  // namespace vexa
