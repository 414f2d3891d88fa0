// Stand-in until the document scan pipeline owns image buffers: there is
// nothing to free.
#include "pipeline/memory/scan_memory.h"

namespace vexa {

void OVXScanReleaseMemory() {}

}  // namespace vexa
