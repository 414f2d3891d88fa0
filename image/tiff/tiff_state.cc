/*
 * Builds the process's one TiffState on the first call, thread-safely.
 */
#include "image/tiff/tiff_state.h"

namespace vexa {

TiffState& GetTiffState() {
  static TiffState state;
  return state;
}

}  // namespace vexa
