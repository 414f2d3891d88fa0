/*
 * Answers queries and settings for the open scanner by picking a branch from its family or model
 * and handing the work to that device's module, or by answering from constants and stored
 * parameters. Most calls go by CurrentScannerType(); the serial-number and run-time calls go
 * chiefly by iCurrentScannerModel in the shared ScannerState, which the run-time call first
 * refreshes from parameter 167. Parameter 33 carries the choice between logo bitmap (1) and text
 * (0) from one print call to the next. The two print calls insist on an initialised API.
 */
#include "api/scanner_info.h"

#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv9/qv910_calls.h"
#include "device/sheet/sorvel_params.h"
#include "vexa/params.h"
#include "vexa/scanner.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }

bool IsOneOf(int32_t v, std::initializer_list<int32_t> list) {
  for (int32_t x : list)
    if (x == v) return true;
  return false;
}

// The buffer must hold VEXA_SCANNER_TEXT_SIZE bytes even for a short text, because strncpy fills
// the rest with zeros. It adds no terminator when the text is too long, so the last byte is set by
// hand.
void CopyText(char* out, const char* text) {
  if (!out) return;
  std::strncpy(out, text, VEXA_SCANNER_TEXT_SIZE - 1);
  out[VEXA_SCANNER_TEXT_SIZE - 1] = '\0';
}

bool Initialised() { return GetScannerState().iApiInitialized.load() == 1; }

}  // namespace

int32_t funcGetSCSIInfo(int32_t, int32_t) {
  if (LogOn()) LogMessage("funcGetSCSIInfo");
  return VEXAGetParam(167);
}

int32_t funcQV810GetScannerRunInfo(int32_t* run_time, int32_t* document_count) {
  if (LogOn()) LogMessage("funcQV810GetScannerRunInfo");
  ScannerState& ss = GetScannerState();
  // Stored in the shared state, so a later VEXAGetScannerSerialNumber chooses by this model too.
  ss.iCurrentScannerModel.store(VEXAGetParam(167));
  int32_t count = 0, time = 0;
  if (IsOneOf(ss.iCurrentScannerModel.load(),
              {kPK15, kQV610, kQV615, kQV618, kQV620, kQV630, kQV640, kQV710, kQV840, kQV710R, kHN3600, kQV655})) {
    char scratch[VEXA_SERIAL_SIZE] = {};
    // The serial goes to a scratch buffer and is dropped, as is the status; count and time are
    // what is wanted.
    QV610GetScannerSerialNumberSized(scratch, sizeof scratch, &count, &time);
  }
  if (run_time) *run_time = time;
  if (document_count) *document_count = count;
  return 0;
}

int32_t funcQV810SetPrint(int32_t kind, int32_t position, const char* text) {
  if (!Initialised()) return -124;
  if (LogOn()) LogPrintf("funcQV810SetPrint(%d,%d,%s)", kind, position, text ? text : "(null)");
  const int32_t family = CurrentScannerType();
  if (IsSheetFamily(family)) return 0;
  // Comes before the kind is examined, so on this family the string is passed on for every kind, a
  // null one included.
  if (family == kQV910) OVXBatchPrintString(text, position, 0, 0, 0);
  const bool print_file = VEXAGetParam(33) != 0;
  const bool short_text = !text || std::strlen(text) <= 1;
  // A text of at most one character cannot switch modes. With parameter 33 at 1, kind 34 and "E"
  // return 0 and leave it at 1, while "ENDORSE" goes on and sets it to 0.
  if (((kind == 34 && print_file) || (kind == 35 && !print_file)) && short_text) return 0;
  const bool first = IsFirstGenerationFamily(family);
  switch (kind) {
    case 34:
      if (print_file) VEXASetParam(33, 0);
      if (first) return funcQV610SetPrintText(text, position, 0);
      return text ? 1 : -102;
    case 35: {
      if (VEXAGetParam(33) != 1) VEXASetParam(33, 1);
      if (first) return funcQV610SetPrintBitmap(text, position, 0);
      if (!text) return -102;
      VEXASetParam(114, position);
      ParamStoreFlags& flags = GetParamStoreFlags();
      // The flag is saved here and put back after both strings are stored, so that storing them
      // leaves it as it was. Both are stored before either result is looked at, and the first
      // non-zero one is returned.
      const int32_t update = flags.iUpdateCfg.load();
      int32_t r1 = funcQV810SetString(35, text);
      int32_t r2 = funcQV810SetString(112, text);
      flags.iUpdateCfg.store(update);
      if (r1 != 0) return r1;
      if (r2 != 0) return r2;
      return 0;
    }
    case 60:
      if (first || family == kQV710R || family == kQV710) return 1;
      return text ? 1 : -102;
    default:
      return -102;
  }
}

int32_t funcQV810ClearPrint(int32_t position, int32_t flag) {
  if (!Initialised()) return -124;
  const int32_t family = CurrentScannerType();
  if (IsSheetFamily(family) || family == kQV910) return 0;
  if (LogOn()) LogPrintf("funcQV810ClearPrint(%d,%d)", position, flag);
  if (IsFirstGenerationFamily(family)) return funcQV610SetPrintText(nullptr, position, 0);
  return 0;
}

int32_t funcDownLoadFirmWare(const char* file) {
  if (LogOn()) LogPrintf("funcDownLoadFirmWare(%s)", file ? file : "(null)");
  if (!IsFirstGenerationFamily(CurrentScannerType())) return 0;
  int32_t r = funcQV610DownloadFirmware(file);
  return r < 0 ? r : 1;
}

}  // namespace vexa

using namespace vexa;

int32_t VEXAGetScannerInfo(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release,
                           int32_t flag) {
  if (LogOn()) LogMessage("VEXAGetScannerInfo");
  const int32_t family = CurrentScannerType();
  // Fills the outputs from constants with adapter and target 0, skipping null pointers, and passes
  // the given result through.
  auto fixed = [&](const char* v, const char* p, int32_t result) {
    if (adapter) *adapter = 0;
    if (target) *target = 0;
    CopyText(vendor, v);
    CopyText(product, p);
    CopyText(release, "");
    return result;
  };
  switch (family) {
    case kLT150: return fixed("Orvanta", "LT150", kLT150);
    case kLT160: return fixed("Orvanta", "LT160", kLT160);
    case kLT165M: return fixed("OVX Corporation", "LT165M", kLT165M);
    case kQV910:
      // Defaults go in first, so the outputs hold defined values before the device query gets
      // them; the returned status is the query's.
      fixed("OVX Corporation", "OVX QV910", 0);
      return QV910GetScannerInfo(adapter, target, vendor, product, release, 0);
    default:
      break;
  }
  if (IsFirstGenerationFamily(family)) {
    int32_t r = QV610GetScannerInfoSized(adapter, target, vendor, VEXA_SCANNER_TEXT_SIZE, product,
                                         VEXA_SCANNER_TEXT_SIZE, release, VEXA_SCANNER_TEXT_SIZE, flag);
    return r < 0 ? r : family;
  }
  if (family > 0) {
    // The cast keeps the low byte, so a stored 0x107 comes out as 7.
    if (adapter) *adapter = static_cast<uint8_t>(VEXAGetParam(103));
    if (target) *target = static_cast<uint8_t>(VEXAGetParam(102));
    CopyText(vendor, "");
    CopyText(product, "");
    CopyText(release, "");
    return -1;
  }
  // Reached for a family of 0 or below, with the outputs untouched.
  return -125;
}

int32_t VEXAGetScannerSerialNumber(char* serial, int32_t* document_count, int32_t* run_time) {
  if (LogOn()) LogMessage("VEXAGetScannerSerialNumber");
  // Cleared before the model is looked at, so the -605 path also leaves an empty serial and zero
  // counts.
  if (serial) serial[0] = '\0';
  if (document_count) *document_count = 0;
  if (run_time) *run_time = 0;
  const int32_t model = GetScannerState().iCurrentScannerModel.load();
  // Shorter than the list in funcQV810GetScannerRunInfo: kQV615, kQV655, kQV710, kQV710R and
  // kHN3600 are not here and fall through to -605.
  if (IsOneOf(model, {kQV610, kPK15, kQV630, kQV618, kQV620, kQV640, kQV840}))
    return QV610GetScannerSerialNumberSized(serial, VEXA_SERIAL_SIZE, document_count, run_time);
  if (model == kLT150 || model == kLT160 || CurrentScannerType() == kLT165M)
    return LTGetScannerSerialNumber(serial, document_count, run_time);
  if (model == kQV910) return QV910GetScannerSerialNumber(serial, document_count, run_time);
  // No serial-number service for this model.
  return -605;
}
