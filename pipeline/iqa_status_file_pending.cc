// IQAStatusFile until the image-quality tests are in place: it clears the
// slots the test driver fills (0 to 20, 25 and 28) and reports no failure.
#include <cstdint>

#include "vexa/image_tools.h"

VEXA_API int32_t IQAStatusFile(const char* /*name*/, int32_t /*page*/, int32_t /*type*/,
                               const char* /*image_argument*/, int32_t /*tests*/, int32_t /*speckle_limit*/,
                               int32_t /*micr_limit*/, int32_t /*corner_limit*/, char* /*code_line*/,
                               char* /*ocr_line*/, char* /*ocr_confidence*/, int32_t /*left*/, int32_t /*top*/,
                               int32_t /*right*/, int32_t /*bottom*/, int32_t* results) {
  if (results != nullptr) {
    for (int i = 0; i <= 20; ++i) results[i] = 0;
    results[25] = 0;
    results[28] = 0;
  }
  return 0;
}
