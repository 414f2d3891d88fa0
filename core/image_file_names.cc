#include "core/image_file_names.h"

#include "vexa/params.h"

namespace vexa {

void CutFileName(const char* name, bool terminated, char* out) {
  std::size_t n = 0;
  if (name != nullptr) {
    while (n < kCutFileNameSize - 1 && name[n] != '\0' && (terminated || name[n] != ' ')) {
      out[n] = name[n];
      ++n;
    }
  }
  out[n] = '\0';
}

const char* CutFileNameStatic(const char* name) {
  thread_local char buffer[kCutFileNameSize];
  // Without an open scanner family the API answers -125 for parameter 104,
  // which is not 0: names are then used whole.
  CutFileName(name, VEXAGetParam(104) != 0, buffer);
  return buffer;
}

}  // namespace vexa
