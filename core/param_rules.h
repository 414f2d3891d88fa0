// The per-model parameter rules behind VEXASetParam and VEXAGetParam
// (declared for callers in vexa/params.h), and the device operations the
// rules and the store call.
//
// VEXASetParam is a sequence of steps in which the first step that returns
// ends the call: log; 165 (the log level, at any time); the read-only
// capabilities (-102); 31 against the print cartridge; the ultraviolet
// colour modes of 119 and 126; 222 (HN3600 halt flag); 213 stored at once;
// the sheet families; 7 by model; without an open family only 201-203 and
// 250 (else -125); 178 (stop); 6 coded through {0, 2, 3, 3, 4, 5}; a value
// equal to what VEXAGetParam reports returns without storing; 244 on a
// QV910; 23 inverted; 7/50, 119/126, 45 by model; 11 and 12 stored as
// (~value) & 15; 160 and 32 by model; then the store.
#pragma once

#include <cstdint>

namespace vexa {

// The operations above core/ that the parameter store, the rules, the
// settings reader and the back ends reach: the back ends' device
// operations, and the API's scanner information query and print set-up.
// They default to the functions of the back ends and of the API (filled by
// api/param_device_calls.cc); tests put recorders in their place. A missing
// entry (null) is never called.
struct ParamDeviceCalls {
  int32_t (*funcQV610SetCONFIG)(const char* file);
  int32_t (*funcQV610SetDeviceParam)(const char* file, int32_t id, int32_t value);
  int32_t (*funcQV610Disable)();
  int32_t (*funcQV610GetOptionWord)();
  uint32_t (*funcQV610GetStatusFlag)();
  int32_t (*CheckPrintCarriage)();
  int32_t (*ClearHN3600HaltFlag)();
  int32_t (*funcQV610StatusCheck)();
  // The API's scanner information (VEXAGetScannerInfo: vendor, product and
  // release buffers of 256 bytes), for capability 210 and the PK15 scan-box
  // check.
  int32_t (*GetScannerInfo)(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release,
                            int32_t show);
  int32_t (*QV610GetScannerSerialNumber)(char* serial, int32_t* count1, int32_t* count2);
  int32_t (*QV910GetUVCapable)();
  int32_t (*funcQV910Disable)();
  int32_t (*QV910CheckPrintCarriage)();
  int32_t (*QV910GetStatusCode)();
  int32_t (*QV910StatusCheck)();
  int32_t (*SorvelSetApiParam)(int32_t id, int32_t value);
  int32_t (*SorvelGetApiParam)(int32_t id);
  void (*OVXScanReleaseMemory)();
  // The API's print set-up (funcQV810SetPrint: kind, position, text), to
  // which the settings reader hands the print string.
  int32_t (*funcQV810SetPrint)(int32_t kind, int32_t position, const char* text);
};
// The table in use; filled with DefaultParamDeviceCalls() on first use.
ParamDeviceCalls& GetParamDeviceCalls();
// The back ends' own functions. Defined with the API entry points (the layer
// above the back ends), so that the store includes no back end.
ParamDeviceCalls DefaultParamDeviceCalls();

// True for the read-only capability ids 204-211, 215, 224 and 230.
bool IsCapabilityParam(int32_t id);

// Forgets the identification block that capabilities 210 and 215 read (it
// is filled once, on the first such query). Tests only.
void ResetParamIdentification();

}  // namespace vexa
