#include "pipeline/pipeline_pending.h"

#include <cstring>

namespace vexa {
namespace {

void Copy(char* out, const char* in, size_t room) {
  const size_t n = strnlen(in, room - 1);
  std::memmove(out, in, n);
  out[n] = '\0';
}

}  // namespace

int32_t PendingVerifyMICRWithOCR(const char* magnetic_line, const char* ocr_text, const char* ocr_confidence,
                                 char* result, int32_t /*level*/) {
  if (!magnetic_line || !ocr_text || !ocr_confidence || !result) return 1;
  Copy(result, magnetic_line, 256);
  return 0;
}

int32_t PendingSelectMICRPass(const char* first_pass, const char* /*second_pass*/, char* result) {
  if (first_pass && result) Copy(result, first_pass, 80);
  return 0;
}

int32_t PendingVerifyMICRQuality(const char*, const char*, const char*) { return 10; }

int32_t PendingIQAStatusMem(ImageRecord* image, int32_t, int32_t, int32_t, int32_t, int32_t, char*, char*, char*,
                            int32_t, int32_t, int32_t, int32_t, int32_t* results) {
  if (!image) return -103;
  if (results) {
    for (int i = 0; i <= 20; ++i) results[i] = 0;
    results[25] = 0;
    results[28] = 0;
  }
  return 0;
}

}  // namespace vexa
