/*
 * Three calls share one eject routine and differ only in the message they log; the current model
 * decides whether the paper moves through the ZQN or the SI library.
 */
#include "device/sheet/sorvel_eject.h"

#include "core/log.h"
#include "core/scanner_state.h"
#include "device/sheet/sheet_state.h"
#include "device/sheet/si_dll.h"
#include "device/sheet/sorvel_tables.h"
#include "device/sheet/zqn_dll.h"

namespace vexa {
namespace {

int32_t Eject(const char* trace) {
  if (LogLevel() >= 1) LogMessage(trace);
  if (CurrentScannerModel() == kLT165M) {
    int32_t r = ZQNMoveScannerLines(GetSheetState().hZQNDevice.load(), 0, 2200, 200);
    // Zero and positive results pass through unchanged here, whereas on the SI path below anything
    // but zero is converted as an error.
    return r >= 0 ? r : funcLT165MConvertStatus(r);
  }
  int32_t r = sidll::SI_FeedPaperOut();
  return r == 0 ? 0 : funcSorvelConvertStatus(r);
}

}  // namespace

int32_t SorvelEject() { return Eject("SorvelStatus Called"); }
int32_t SorvelEjectDocument() { return Eject("SorvelEjectDocument"); }
int32_t SorvelClearDocument() { return Eject("SorvelClearDocument"); }

}  // namespace vexa
