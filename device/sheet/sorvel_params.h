// Parameter translation of the sheet and card scanners, which the API
// frame's parameter rules call. Until the sheet back end is built,
// sorvel_params_stubs.cc translates no parameter into a device property.
#pragma once

#include <cstdint>

namespace vexa {

// The answer for a parameter without a device property.
inline constexpr int32_t kSorvelNoProperty = -552;

// Sets the device properties of an API parameter: 0 or more, -552 when the
// parameter has no device property (the table value is stored all the same),
// or another negative status.
int32_t SorvelSetApiParam(int32_t id, int32_t value);
// The parameter as the device reports it, -552 when it has no device
// property, or another negative status.
int32_t SorvelGetApiParam(int32_t id);

}  // namespace vexa
