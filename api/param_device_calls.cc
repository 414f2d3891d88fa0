// The device-call table of the parameter store and rules, filled with the
// back ends' own functions. The store and the rules live below the back ends
// and reach them only through this table.
#include "core/param_rules.h"
#include "device/qv6/qv610_calls.h"
#include "device/qv9/qv910_calls.h"
#include "device/sheet/sorvel_params.h"
#include "pipeline/memory/scan_memory.h"

namespace vexa {

ParamDeviceCalls DefaultParamDeviceCalls() {
  return ParamDeviceCalls{
      funcQV610SetCONFIG,      funcQV610SetDeviceParam, funcQV610Disable,     funcQV610GetOptionWord,
      funcQV610GetStatusFlag,  CheckPrintCarriage,      ClearHN3600HaltFlag,  funcQV610StatusCheck,
      QV610GetScannerInfo,     QV610GetScannerSerialNumber, QV910GetUVCapable, funcQV910Disable,
      QV910CheckPrintCarriage, QV910GetStatusCode,      QV910StatusCheck,     SorvelSetApiParam,
      SorvelGetApiParam,       OVXScanReleaseMemory,
  };
}

}  // namespace vexa
