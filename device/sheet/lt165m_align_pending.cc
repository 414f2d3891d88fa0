// Until the alignment is in place every record is left as it is.
#include "device/sheet/lt165m_align.h"

namespace vexa {

int32_t LT165MAlignVertical(ImageRecord* /*record*/) { return 0; }

}  // namespace vexa
