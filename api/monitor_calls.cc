// The remote-monitoring layer's table of API queries, filled with the API's
// own entry points. The layer lives below the API and reaches it only
// through this table.
#include "services/monitor_calls.h"
#include "vexa/scanner.h"

namespace vexa {

MonitorCalls DefaultMonitorCalls() {
  return MonitorCalls{::VEXAGetScannerSerialNumber, ::VEXAGetScannerInfo, ::GetApiVersion};
}

}  // namespace vexa
