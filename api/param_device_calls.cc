// The device-call table of the parameter store and rules, filled with the
// back ends' own functions and the API's scanner information and print
// set-up. The store, the rules and the settings reader live below the back
// ends and the API and reach them only through this table.
#include "api/scanner_info.h"
#include "core/param_rules.h"
#include "device/qv6/qv610_calls.h"
#include "device/qv9/qv910_calls.h"
#include "device/sheet/sorvel_params.h"
#include "pipeline/memory/scan_memory.h"
#include "vexa/scanner.h"

namespace vexa {

ParamDeviceCalls DefaultParamDeviceCalls() {
  return ParamDeviceCalls{
      funcQV610SetCONFIG,      funcQV610SetDeviceParam, funcQV610Disable,     funcQV610GetOptionWord,
      funcQV610GetStatusFlag,  CheckPrintCarriage,      ClearHN3600HaltFlag,  funcQV610StatusCheck,
      ::VEXAGetScannerInfo,    QV610GetScannerSerialNumber, QV910GetUVCapable, funcQV910Disable,
      QV910CheckPrintCarriage, QV910GetStatusCode,      QV910StatusCheck,     SorvelSetApiParam,
      SorvelGetApiParam,       OVXScanReleaseMemory,    funcQV810SetPrint,
  };
}

}  // namespace vexa
