// Stand-in until the document scan pipeline owns image buffers: there is
// nothing to free and no ultraviolet buffer to hand out.
#include "pipeline/memory/scan_memory.h"

namespace vexa {

void OVXScanReleaseMemory() {}

ImageRecord* ScanGetUVBuffer() { return nullptr; }

}  // namespace vexa
