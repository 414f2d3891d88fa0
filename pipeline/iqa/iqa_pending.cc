// Until the verification with the optical read is linked in: the result is
// the magnetic line as it came, the verification's flag word is left as it
// was, and 1 answers a missing argument.
#include <cstring>

#include "pipeline/iqa/iqa_pending.h"

namespace vexa {

int32_t PendingVerifyMICRWithOCR(char* magnetic, char* optical, char* confidence, char* result, int32_t /*level*/) {
  if (magnetic == nullptr || optical == nullptr || confidence == nullptr || result == nullptr) return 1;
  const size_t n = strnlen(magnetic, 255);
  std::memcpy(result, magnetic, n);
  result[n] = '\0';
  return 0;
}

}  // namespace vexa
