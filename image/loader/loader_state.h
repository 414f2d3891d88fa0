// The process-wide state of the image-file conversions: the quality test
// they run on a binarised output (replaced by tests to script its slots and
// result) and the code-line texts handed on to it.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexa {

// IQAStatusFile's form: name, page, test type, image argument, test word,
// speckle, code-line quality and corner limits, three code-line texts,
// protected rectangle (left, top, right, bottom), 32 result slots.
using IqaStatusFileCall = int32_t (*)(const char*, int32_t, int32_t, const char*, int32_t, int32_t, int32_t, int32_t,
                                      char*, char*, char*, int32_t, int32_t, int32_t, int32_t, int32_t*);

inline constexpr std::size_t kConversionCodeLineSize = 256;

struct ConversionState {
  std::atomic<IqaStatusFileCall> iqaStatusFile;
  // The code-line texts handed on with the test: one set for the threshold
  // methods, one for the others. The test word used selects no code-line
  // test, so nothing writes them.
  char thresholdTexts[3][kConversionCodeLineSize] = {};
  char otherTexts[3][kConversionCodeLineSize] = {};
};

ConversionState& GetConversionState();

// Installs the quality test the conversions call; nullptr restores
// IQAStatusFile.
void SetConversionIqaCall(IqaStatusFileCall call);

}  // namespace vexa
