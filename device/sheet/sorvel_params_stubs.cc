// Stand-ins until the sheet back end translates parameters: no parameter has
// a device property.
#include "device/sheet/sorvel_params.h"

namespace vexa {

int32_t SorvelSetApiParam(int32_t, int32_t) { return kSorvelNoProperty; }
int32_t SorvelGetApiParam(int32_t) { return kSorvelNoProperty; }

}  // namespace vexa
