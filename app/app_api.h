// The calls the application makes into the scanner API, as one table. The
// application reaches the API only through Api(), so that tests can record
// the calls and script their answers; RealApi() is the library itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/vexa.h"

namespace vexa::app {

struct AppApi {
  int32_t (*Init)();
  int32_t (*Exit)();
  int32_t (*SetParam)(int32_t id, int32_t value);
  int32_t (*GetParam)(int32_t id);
  int32_t (*SetParamString)(int32_t id, const char* text);
  int32_t (*ScannerType)();
  int32_t (*GetScannerInfo)(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release,
                            int32_t flag);
  int16_t (*StartImageWindow)(VEXAHWND parent, int16_t slot);
  int16_t (*CloseImageWindow)(int16_t slot);  // VEXAlose
  int16_t (*SizeImageWindow)(int16_t slot);
  int16_t (*SetImageMultPage)(const char* name, int16_t page, int16_t slot);
  int32_t (*ForceImageDisplay)(int32_t slot);
  int32_t (*SetCallBack)(int32_t event, ImageCallBackFn callback);
  int32_t (*Scan)(int32_t type, const char* front, char* frontSize, const char* rear, char* rearSize,
                  char* codeLine, char* codeLineLength);
  int32_t (*ScanGray)(int32_t type, const char* front, char* frontSize, const char* rear, char* rearSize,
                      char* codeLine, char* codeLineLength, int32_t mode);
  int32_t (*OVXScan)(const char* frontTiff, const char* rearTiff, const char* frontJpeg, const char* rearJpeg,
                     char* codeLine, int32_t* quality, int32_t* contrast, DocStatus* docStatus);
  int32_t (*ScanUV)(const char* file, ImageRecord* image, int32_t* size, int32_t mode);
  int32_t (*EjectDocument)();
  int32_t (*SetPocket)(int32_t pocket);  // QV810SetPocket
  int32_t (*SetPrint)(int32_t kind, int32_t position, const char* text);  // funcQV810SetPrint
  int32_t (*SetRunMode)(int32_t on);
  int32_t (*GetMICR)(char* buffer, int32_t size);  // funcQV610GetMICR
  // HN3600SetPocket(document id, pocket); null until the HN3600 pipeline
  // offers it, and then the call is left out.
  int32_t (*HN3600SetPocket)(int32_t docId, int32_t pocket);
  int32_t (*BatchPrintString)(const char* text, int32_t position, int32_t flags, int32_t first, int32_t step);
  int32_t (*EndorsementStart)(int32_t type, int32_t width);
  int32_t (*EndorsementText)(int32_t type, int32_t height, int32_t x, int32_t y, int32_t bold, int32_t italic,
                             const char* face, const char* text);
  int32_t (*EndorsementEnd)(int32_t type, const char* file);
  int32_t (*ReadOCRMICRFile)(const char* name, int32_t page, int32_t rotation, char* text, char* confidence);
  // The image buffers' allocation (the run-time heap); tests inject a
  // failure here.
  void* (*AllocateBuffer)(size_t bytes);
  void (*FreeBuffer)(void* buffer);
  // The information, sensor and diagnostic dialogs.
  int32_t (*GetScannerSerialNumber)(char* serial, int32_t* documentCount, int32_t* runTime);
  int32_t (*GetApiVersion)();
  int32_t (*GetScannerSupportedMask)();
  int32_t (*GetScannerDiagnostics)(char* buffer, int32_t size);  // funcGetScannerDiagnostics
  int32_t (*HN3600GetSensors)(uint32_t* word);
  int32_t (*QV910Sensors)(uint32_t* word);  // OVX_QV910_Sensors
  // The tick count of the rate display (platform::TickCount).
  uint32_t (*TickCount)();
};

// The table in use; tests replace entries and put RealApi() back.
AppApi& Api();
AppApi RealApi();

}  // namespace vexa::app
