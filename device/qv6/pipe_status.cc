// The HN3600's status read for the API's queries. The pipeline hides the
// errors of documents it has not yet returned; until the pipeline exists
// there are none, and the read is the device's own.
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"

namespace vexa {

int32_t PipeStatusForApi(uintptr_t handle, uint32_t* status_flag, uint32_t* error_flag) {
  return QV6GetStatus(handle, status_flag, error_flag);
}

}  // namespace vexa
