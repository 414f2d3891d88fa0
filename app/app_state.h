// The application's process-wide state: one record, used on the window
// thread only, except the fields the device callbacks read (atomic).
#pragma once

#include <atomic>
#include <cstdint>

namespace vexa::app {

class Prompter;
class MainDialog;
class Clipboard;
}  // namespace vexa::app
class QWidget;
namespace vexa::app {

inline constexpr size_t kImageBufferBytes = 11500000;

struct AppState {
  std::atomic<int32_t> iLanguage{0};  // 0 English, 1 French, 2 Spanish, 3 Portuguese
  int32_t iGuiModel = 0;              // model index 0..12 from the product text
  int32_t iImageType = 4;             // 1 B/W, 2 Grayscale, 3 Color, 4 Gray-B/W, 5 Color-B/W, 6 UV-B/W
  long lScanNumber = 1;
  int32_t iFrontThreshold = 9;
  int32_t iDoubleFeedMode = 2;        // 0 off, 1 stop, 2 no stop
  int32_t iScanBatch = 0;
  int32_t iEndorse = 0;
  int32_t iSortOn = 0;
  int32_t iFrankOn = 0;
  int32_t iTrackOptions = 0;          // bit 1 ID Track, bit 2 Rev
  int32_t iMicrLogMode = 0;           // 0 or 2
  int32_t iCleanOn = 0;
  int32_t iMicrFont = 1;              // the MICR font choice (1 E13B)
  std::atomic<long> lDocsLeft{0};     // documents still to scan; 0 idle
  int32_t bFirstDocument = 0;
  int32_t iRateCount = 0;
  uint32_t dwRateStart = 0;
  int32_t iResolutionDpi = 200;
  uint8_t* ImageBuffer1 = nullptr;
  uint8_t* ImageBuffer2 = nullptr;

  // Beyond the system's own fields: the loop's guards.
  bool bInScanOne = false;        // ScanOneDocument is running
  bool bDeferred536 = false;      // a 536 arrived while it ran
  bool bScanPending = false;      // 523 posted and not yet finished
  bool bClosePending = false;     // the frame was closed during a scan
  bool bApiExited = false;        // VEXAExit has run
  Prompter* prompter = nullptr;   // installed by tests; null: Qt boxes
  QWidget* frameWindow = nullptr; // the frame, whose title SetFrameTitle sets
  Clipboard* clipboard = nullptr; // installed by tests; null: Qt's clipboard
  QWidget* openDialog = nullptr;  // the modal dialog being shown, if any
  std::atomic<MainDialog*> mainDialog{nullptr};  // target of the callbacks' posts
};

AppState& State();

// Back to the start values (for tests); the buffers are not freed.
void ResetStateForTest();

}  // namespace vexa::app
