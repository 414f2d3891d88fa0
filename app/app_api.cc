/*
 * Fills the table of function pointers through which the application calls the scanner library,
 * and keeps the one live copy of it. RealApi() builds a fresh table by value, while Api() hands
 * out a reference to a single static copy. An entry replaced through that reference therefore
 * stays replaced for later callers until a whole RealApi() table is assigned back.
 */
#include "app/app_api.h"

#include <cstdlib>

#include "api/scanner_info.h"
#include "core/scanner_state.h"
#include "device/qv6/qv610_diag.h"
#include "device/qv6/qv610_fetch.h"
#include "device/qv6/qv610_init.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv9/qv910_calls.h"
#include "pipeline/endorse/endorse.h"
#include "platform/clock.h"

namespace vexa::app {
namespace {

int32_t BatchPrint(const char* text, int32_t position, int32_t flags, int32_t first, int32_t step) {
  return OVXBatchPrintString(text, position, flags, first, step);
}
// Memory from here must go back through Free, since the two are a malloc and free pair. The bytes
// are not cleared, and a failed request answers null.
void* Allocate(size_t bytes) { return std::malloc(bytes); }
void Free(void* p) { std::free(p); }

}  // namespace

AppApi RealApi() {
  // The empty braces set the pointers to null, so a struct member without an assignment below
  // stays null and must be tested before it is called.
  AppApi a{};
  a.Init = VEXAInit;
  a.Exit = VEXAExit;
  a.SetParam = VEXASetParam;
  a.GetParam = VEXAGetParam;
  a.SetParamString = VEXASetParamString;
  a.ScannerType = vexa::ScannerType;
  a.GetScannerInfo = VEXAGetScannerInfo;
  a.StartImageWindow = VEXAStartImageWindow;
  a.CloseImageWindow = VEXAlose;
  a.SizeImageWindow = VEXASizeImageWindow;
  a.SetImageMultPage = VEXASetImageMultPage;
  a.ForceImageDisplay = VEXAForceImageDisplay;
  a.SetCallBack = funcQV610SetCallBack;
  a.Scan = VEXAScan;
  a.ScanGray = VEXAScanGray;
  a.OVXScan = ::OVXScan;
  a.ScanUV = OVXScanUV;
  a.EjectDocument = VEXAEjectDocument;
  a.SetPocket = QV810SetPocket;
  a.SetPrint = vexa::funcQV810SetPrint;
  a.SetRunMode = vexa::funcQV610SetRunMode;
  a.GetMICR = vexa::funcQV610GetMICR;
  a.HN3600SetPocket = nullptr;
  a.BatchPrintString = BatchPrint;
  a.EndorsementStart = vexa::CheckEndorsementStart;
  a.EndorsementText = vexa::CheckEndorsementText;
  a.EndorsementEnd = vexa::CheckEndorsementEnd;
  a.ReadOCRMICRFile = ::ReadOCRMICRFile;
  a.AllocateBuffer = Allocate;
  a.FreeBuffer = Free;
  a.TickCount = platform::TickCount;
  a.GetScannerSerialNumber = VEXAGetScannerSerialNumber;
  a.GetApiVersion = GetApiVersion;
  a.GetScannerSupportedMask = GetScannerSupportedMask;
  a.GetScannerDiagnostics = vexa::funcGetScannerDiagnostics;
  a.HN3600GetSensors = vexa::HN3600GetSensors;
  a.QV910Sensors = vexa::OVX_QV910_Sensors;
  return a;
}

AppApi& Api() {
  static AppApi api = RealApi();
  return api;
}

}  // namespace vexa::app
