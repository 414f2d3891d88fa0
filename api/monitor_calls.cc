// The remote-monitoring layer's table of API queries, filled with the API's
// own entry points. The layer lives below the API and reaches it only
// through this table.
#include "core/scanner_state.h"
#include "services/monitor_calls.h"
#include "vexa/scanner.h"

namespace vexa {
namespace {

// The serial-number query answers by the current-model copy, which only
// ScannerType() refreshes from parameter 167 (every text parameter read does
// so). During VEXAInit the monitoring layer starts before any such read, so
// the copy is refreshed first; otherwise the start-up record would carry no
// serial number.
int32_t MonitorSerialNumber(char* serial, int32_t* document_count, int32_t* run_time) {
  ScannerType();
  return ::VEXAGetScannerSerialNumber(serial, document_count, run_time);
}

}  // namespace

MonitorCalls DefaultMonitorCalls() {
  return MonitorCalls{MonitorSerialNumber, ::VEXAGetScannerInfo, ::GetApiVersion};
}

}  // namespace vexa
