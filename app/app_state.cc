/*
 * Holds the single state record, built on the first State() call, and a reset that writes start
 * values into it in place.
 */
#include "app/app_state.h"

namespace vexa::app {

AppState& State() {
  static AppState state;
  return state;
}

// The prompter, clipboard, frame and open dialog pointers keep their values here.
void ResetStateForTest() {
  AppState& s = State();
  s.iLanguage = 0;
  s.iGuiModel = 0;
  s.iImageType = 4;
  s.lScanNumber = 1;
  s.iFrontThreshold = 9;
  s.iDoubleFeedMode = 2;
  s.iScanBatch = 0;
  s.iEndorse = s.iSortOn = s.iFrankOn = s.iTrackOptions = s.iMicrLogMode = s.iCleanOn = 0;
  s.iMicrFont = 1;
  s.lDocsLeft = 0;
  s.bFirstDocument = 0;
  s.iRateCount = 0;
  s.dwRateStart = 0;
  s.iResolutionDpi = 200;
  s.bInScanOne = s.bDeferred536 = s.bScanPending = s.bClosePending = s.bApiExited = false;
  s.mainDialog = nullptr;
}

}  // namespace vexa::app
