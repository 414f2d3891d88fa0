// The code-line change check until the orientation and override stages are
// in place: it changes nothing.
#include "pipeline/pipeline_state.h"

namespace vexa {

int32_t ScanCodeLineCompare(const char* /*final_line*/, const char* /*device_line*/) { return 0; }

}  // namespace vexa
