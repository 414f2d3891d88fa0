// OVX_QV910_Sensors until the QV910 scanning back end reads the status
// record: no connection to read it from.
#include "device/qv9/qv910_sensors.h"

namespace vexa {

int32_t OVX_QV910_Sensors(uint32_t*) { return -619; }

}  // namespace vexa
