// The API's scanner queries that the remote-monitoring layer makes: the
// serial number, the scanner information and the API version. The layer
// lives below the API and reaches it only through this table, filled by
// default with the API's own entry points (api/monitor_calls.cc); tests put
// fakes in their place. A missing entry (null) is never called: the query
// then answers as a failed one (empty texts, zero counts).
#pragma once

#include <cstdint>

namespace vexa {

struct MonitorCalls {
  // VEXAGetScannerSerialNumber: serial buffer of 51 bytes.
  int32_t (*GetScannerSerialNumber)(char* serial, int32_t* document_count, int32_t* run_time);
  // VEXAGetScannerInfo: vendor, product and release buffers of 256 bytes.
  int32_t (*GetScannerInfo)(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release,
                            int32_t flag);
  // GetApiVersion.
  int32_t (*GetApiVersion)();
};

// The table in use; filled with DefaultMonitorCalls() on first use.
MonitorCalls& GetMonitorCalls();
// The API's own entry points. Defined with them, in the layer above.
MonitorCalls DefaultMonitorCalls();

}  // namespace vexa
