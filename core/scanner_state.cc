/*
 * Keeps the scanner state shared by the whole process: atomics for family, model and
 * initialisation, and a serial-number text under a mutex. Both are created on first use, and
 * callers reach them through the small functions here.
 */
#include "core/scanner_state.h"

#include <cstring>
#include <mutex>

#include "core/log.h"
#include "vexa/params.h"

namespace vexa {
namespace {

struct SerialNumberText {
  std::mutex mutex;
  std::string serial;  // at most kApiSerialMax characters
};

SerialNumberText& Serial() {
  static SerialNumberText text;
  return text;
}

}  // namespace

ScannerState& GetScannerState() {
  static ScannerState state;
  return state;
}

int32_t CurrentScannerType() { return GetScannerState().iScannerType.load(); }
int32_t CurrentScannerModel() { return GetScannerState().iScannerModel.load(); }
void SetCurrentScannerType(int32_t type) { GetScannerState().iScannerType.store(type); }
void SetCurrentScannerModel(int32_t model) { GetScannerState().iScannerModel.store(model); }

bool IsSheetFamily(int32_t family) { return family == kLT150 || family == kLT160 || family == kLT165M; }
bool IsFirstGenerationFamily(int32_t family) { return family == kQV610 || family == kPK15; }

int32_t ScannerType() {
  ScannerState& ss = GetScannerState();
  // Logged before the refresh, so the line shows the model of the previous look-up.
  if (LogLevel() >= 3) LogPrintf("ScannerType = %d", ss.iCurrentScannerModel.load());
  ss.iCurrentScannerModel.store(VEXAGetParam(167));
  return ss.iCurrentScannerModel.load();
}

std::string ApiSerialNumberText() {
  // The text is returned as a copy made under the lock, so a later change cannot disturb the
  // caller.
  std::lock_guard<std::mutex> g(Serial().mutex);
  return Serial().serial;
}

void SetApiSerialNumberText(const char* serial) {
  std::lock_guard<std::mutex> g(Serial().mutex);
  // strnlen looks at no more than kApiSerialMax characters; a null pointer clears the text.
  Serial().serial.assign(serial ? serial : "", serial ? strnlen(serial, kApiSerialMax) : 0);
}

}  // namespace vexa
