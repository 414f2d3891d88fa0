/*
 * Both calls pass the magnetic line through as the result, cut to fit by one shared bounded copy.
 */
#include "pipeline/pipeline_pending.h"

#include <cstring>

namespace vexa {
namespace {

void Copy(char* out, const char* in, size_t room) {
  // room must be at least 1, since 0 would wrap; 80 keeps 79 characters.
  const size_t n = strnlen(in, room - 1);
  // memmove allows out to overlap in.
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
  // With a null here, result stays unwritten yet 0 is returned.
  if (first_pass && result) Copy(result, first_pass, 80);
  return 0;
}

}  // namespace vexa
