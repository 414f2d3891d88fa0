/*
 * Turns button ids into scanner settings and scan runs. Clicks and posted events both end in
 * Command, which changes the shared AppState, passes the choice to the API and redraws the option
 * buttons from that state. A start validates the number and threshold fields, sets lDocsLeft and
 * posts 523; ScanLoop then takes documents through RunScanOne and ScanOneDocument until the count
 * runs out or a scan fails. Messages are still handled while a document scans, so bInScanOne,
 * bScanPending and deferred_ keep a second scan from starting inside the first. lDocsLeft at zero
 * means idle, and many options change only then.
 */
#include "app/main_dialog.h"

#include <QCoreApplication>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_api.h"
#include "app/app_state.h"
#include "app/frame.h"
#include "app/prompter.h"
#include "app/texts.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/profile.h"

namespace vexa::app {
namespace {

constexpr const char* kProfileSection = "Orvanta KELVANE";

// The model code the options gate on (parameter 167).
int32_t ModelCode() { return Api().GetParam(167); }

const char* Lang(const Texts& t) { return InLanguage(t, State().iLanguage); }

// The format must hold exactly one long conversion, such as %ld. Text beyond 63 characters is cut
// off.
std::string Format(const char* format, long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The print-head types whose endorsement is the tall 600-dot bitmap.
bool TallEndorsement(int32_t t) {
  // Zero and negative types take the tall form too; only a positive type outside the list gets the
  // 300-dot one.
  if (t <= 0) return true;
  switch (t) {
    case 15: case 610: case 615: case 618: case 620: case 630: case 640:
    case 641: case 642: case 643: case 644: case 655: case 724:
      return true;
    default:
      return false;
  }
}

}  // namespace

MainDialog::MainDialog(const DialogTemplate& t, QWidget* panel, Frame* frame) : BuiltDialog(t, panel), frame_(frame) {
  onCommand = [this](int id) { Command(id); };
  State().mainDialog = this;
}

MainDialog::~MainDialog() {
  MainDialog* self = this;
  // Clears the shared pointer only if it still names this dialog, so one registered later is kept.
  // The exchange needs a variable for the expected value because it writes to it on a mismatch.
  State().mainDialog.compare_exchange_strong(self, nullptr);
}

bool MainDialog::event(QEvent* e) {
  if (e->type() == CommandEvent::kType) {
    Command(static_cast<CommandEvent*>(e)->id());
    return true;
  }
  return BuiltDialog::event(e);
}

// Returns at once; the command runs when the event loop delivers the event to event(). Qt takes
// ownership of the event and deletes it.
void MainDialog::Post(int id) { QCoreApplication::postEvent(this, new CommandEvent(id)); }

void MainDialog::Initialise() {
  AppState& s = State();
  SetItemText(503, Format("%ld", s.lScanNumber).c_str());
  SetItemText(527, Format("%ld", s.iFrontThreshold).c_str());
  s.lDocsLeft = 0;
  SetItemText(524, "");
  SetItemText(525, "");
  RefreshOptions();
}

void MainDialog::ApplyLanguage() {
  for (const ControlText& c : ControlTexts) SetItemText(c.id, Lang(c.text));
}

// Draws the options from the state, never the other way round. Command calls it even when a choice
// was refused, so that the buttons show what is really in force.
void MainDialog::RefreshOptions() {
  AppState& s = State();
  // Buttons 507 to 511 stand for image types 1 to 5: with iImageType 4, only 510 is checked. Type
  // 6 has its own button, 545, outside the run.
  for (int id = 507; id <= 511; ++id) CheckButton(id, s.iImageType == id - 506);
  CheckButton(545, s.iImageType == 6);
  CheckButton(547, Api().GetParam(315) != 0);
  // iTrackOptions is a bit set: bit 1 belongs to button 546 and bit 2 to button 548. The value 3
  // means both are on.
  CheckButton(546, (s.iTrackOptions & 1) != 0);
  CheckButton(548, s.iTrackOptions > 1);
  CheckButton(513, s.iEndorse >= 1);
  CheckButton(514, s.iSortOn == 1);
  for (int id = 533; id <= 535; ++id) CheckButton(id, s.iDoubleFeedMode == id - 533);
  CheckButton(539, s.iScanBatch == 1);
  CheckButton(530, s.iMicrLogMode == 2);
  CheckButton(531, s.iFrankOn == 1);
}

// The key is the caller's choice. A start and the single scan write under ItemNumber, while the
// end of a run writes under the key in the current language, so the profile can hold both with
// different numbers.
void MainDialog::WriteScanNumber(const char* key) {
  const std::string number = Format("%ld", State().lScanNumber);
  SetItemText(503, number.c_str());
  platform::WriteProfileString(kProfileSection, key, number.c_str());
}

void MainDialog::Command(int id) {
  AppState& s = State();
  AppApi& api = Api();
  // Taken once on entry. Commands can arrive in mid-batch through the message pump, and this keeps
  // them from changing settings under a running scan.
  const bool idle = s.lDocsLeft == 0;
  switch (id) {
    case 499:
      RefreshOptions();
      break;
    case 504:
      StartOrStop();
      break;
    case 505:
      if (idle) frame_->close();
      break;
    case 506:
      if (idle) {
        const int32_t r = api.EjectDocument();
        if (r == 0) SetFrameTitle(Lang(text::kEjected));
        else ShowStatusError(r, Lang(text::kEjectFailure));
      }
      break;
    case 507:
      if (idle) {
        s.iImageType = 1;
        api.SetParam(119, 0);
        api.SetParam(126, 0);
      }
      RefreshOptions();
      break;
    case 508:
    case 510:
      if (idle) {
        s.iImageType = id == 508 ? 2 : 4;
        api.SetParam(45, s.iGuiModel > 4 ? 1 : 0);
        api.SetParam(119, 0);
        api.SetParam(126, 0);
      }
      RefreshOptions();
      break;
    case 509:
    case 511:
      if (idle) {
        // Types 3 and 5 need an iGuiModel above 4. Otherwise it beeps, iImageType stays as it was
        // and the refresh below puts the old choice back.
        if (s.iGuiModel > 4) {
          s.iImageType = id == 509 ? 3 : 5;
          if (id == 511) api.SetParam(45, 1);
          api.SetParam(119, 1);
          api.SetParam(126, 1);
        } else {
          Prompt().Beep();
        }
      }
      RefreshOptions();
      break;
    case 545:
      if (idle) {
        if (api.GetParam(230) != 0) {
          s.iImageType = 6;
          api.SetParam(45, 1);
          api.SetParam(119, 5);
          api.SetParam(126, 0);
        } else {
          Prompt().Beep();
        }
      }
      RefreshOptions();
      break;
    case 513:
      if (idle) {
        s.iEndorse = s.iGuiModel == 10 ? 0 : !s.iEndorse;
        if (s.iEndorse) {
          // In batch mode the API gets one endorsement string with the current number as its start
          // value. Outside batch mode nothing is prepared here: ScanOneDocument builds a new
          // bitmap for each document.
          if (api.GetParam(160) == 1) {
            api.SetParam(31, 1);
            const int32_t model = ModelCode();
            const int32_t position = (model == 3600 || model == 910) ? 200 : 800;
            api.BatchPrintString(Lang(text::kBatchEndorsement), position, 0, static_cast<int32_t>(s.lScanNumber), 1);
            api.SetParam(106, 1);
          }
        } else {
          api.SetParam(31, 0);
          api.SetParam(160, s.iScanBatch);
        }
      }
      RefreshOptions();
      break;
    case 514:
      if (idle) {
        const int32_t model = ModelCode();
        if (s.iGuiModel == 7) {
          s.iSortOn = !s.iSortOn;
          if (s.iSortOn) {
            api.SetParam(32, 1);
            api.SetParam(49, 1);
          } else {
            api.SetParam(32, 0);
          }
        } else if (model == 3600) {
          // On this model the sort callback must be set and removed together with the option.
          // Models that match neither branch have iSortOn forced to 0.
          s.iSortOn = !s.iSortOn;
          if (s.iSortOn) {
            api.SetParam(32, 1);
            api.SetParam(49, 1);
            api.SetParam(218, 8);
            api.SetCallBack(0x100000, cbSortPocket);
          } else {
            api.SetParam(32, 0);
            api.SetParam(218, 6);
            api.SetCallBack(0x100000, nullptr);
          }
        } else {
          s.iSortOn = 0;
        }
      }
      RefreshOptions();
      break;
    case 523:
      ScanLoop();
      break;
    case 530:
      s.iMicrLogMode = s.iMicrLogMode == 2 ? 0 : 2;
      RefreshOptions();
      api.SetParam(117, s.iMicrLogMode);
      break;
    case 531: {
      const int32_t model = ModelCode();
      if (model == 15 || model == 640 || model == 641) {
        s.iFrankOn = !s.iFrankOn;
      } else {
        Prompt().MessageBox(nullptr, "Franker Option Not Available on this Model", "Warning", 0);
        s.iFrankOn = 0;
      }
      api.SetParam(196, s.iFrankOn);
      RefreshOptions();
      break;
    }
    case 533:
    case 534:
    case 535: {
      const int32_t model = ModelCode();
      if (model == 610 || model == 618 || model == 15 || model == 150 || model == 160) {
        // These models are held at mode 0, and parameter 7 is not written.
        s.iDoubleFeedMode = 0;
      } else if (idle) {
        s.iDoubleFeedMode = id - 533;
        api.SetParam(7, s.iDoubleFeedMode);
        // The HN3600 stops on a double feed either way: "No Stop" shows as
        // "Stop", parameter 7 keeps 2.
        if (model == 3600 && s.iDoubleFeedMode == 2) s.iDoubleFeedMode = 1;
      }
      RefreshOptions();
      break;
    }
    case 536:
      if (s.bInScanOne) {
        // The pipeline is not reentrant: a document already scans (this
        // arrived through the device wait's message pump). Run it after.
        deferred_.push_back(536);
        // RunScanOne posts the kept ids again once the current document is done, so the request is
        // delayed, not lost.
        break;
      }
      if (RunScanOne() != 0) WriteScanNumber("ItemNumber");
      break;
    case 539:
      if (idle) {
        s.iScanBatch = !s.iScanBatch;
        api.SetParam(160, s.iScanBatch);
        // Read back because the scanner may refuse batch mode; the button then shows the mode in
        // force, not the one asked for.
        s.iScanBatch = api.GetParam(160);
      }
      RefreshOptions();
      break;
    case 541:
      if (idle) {
        s.iCleanOn = !s.iCleanOn;
        api.SetRunMode(s.iCleanOn);
      }
      break;
    case 546:
    case 547:
    case 548:
      if (ModelCode() != 910) {
        Prompt().MessageBox(nullptr, "QV910 Option Only", "Warning", 0);
      } else if (id == 546) {
        s.iTrackOptions ^= 1;
        const int32_t on = s.iTrackOptions & 1;
        api.SetParam(314, on);
        // Turning the bit on also switches batch and parameter 7 to 0. Turning it off restores
        // parameter 7 from iDoubleFeedMode, which was left untouched, and sets batch to 1 whatever
        // it was before.
        if (on) {
          s.iScanBatch = 0;
          api.SetParam(160, 0);
          api.SetParam(7, 0);
          if (s.iResolutionDpi == 200) api.SetParam(6, 4);
        } else {
          s.iScanBatch = 1;
          api.SetParam(160, 1);
          api.SetParam(7, s.iDoubleFeedMode);
          if (s.iResolutionDpi == 200) api.SetParam(6, 1);
        }
      } else if (id == 547) {
        api.SetParam(315, api.GetParam(315) ^ 1);
      } else {
        s.iTrackOptions ^= 2;
      }
      RefreshOptions();
      break;
    case 712:
    case 713:
    case 714:
    case 715: {
      static constexpr int kLanguageOfButton[] = {kFrench, kEnglish, kSpanish, kPortuguese};
      // The table is in button order: 712 gives French, 715 Portuguese.
      s.iLanguage = kLanguageOfButton[id - 712];
      ApplyLanguage();
      break;
    }
    default:
      break;
  }
}

// The same button starts and stops. With lDocsLeft at 0 it prepares a run and posts 523; otherwise
// it asks the scanner to end the batch and lets ScanLoop finish.
void MainDialog::StartOrStop() {
  AppState& s = State();
  AppApi& api = Api();
  if (s.lDocsLeft == 0) {
    if (s.bScanPending) return;  // a start is already on its way to the loop
    api.SetParam(222, 0);
    s.bFirstDocument = 1;
    s.iRateCount = 0;
    shownSinceStart_ = 0;
    SetFrameTitle(Lang(text::kScanningStarted));
    // Text without leading digits reads as 0, and negative numbers become 0.
    long number = std::strtol(ItemTextUtf8(503, 33).c_str(), nullptr, 10);
    if (number < 0) number = 0;
    s.lScanNumber = number;
    SetItemText(503, Format("%ld", s.lScanNumber).c_str());
    const std::string thresholdText = ItemTextUtf8(527, 33);
    long threshold = std::strtol(thresholdText.c_str(), nullptr, 10);
    // Accepts 2 to 13; anything else, such as 1, 14 or an empty field, becomes 9. The value used
    // is written back to the field.
    if (Item(527) == nullptr || threshold < 2 || threshold > 13) threshold = 9;
    s.iFrontThreshold = static_cast<int32_t>(threshold);
    SetItemText(527, Format("%ld", s.iFrontThreshold).c_str());
    api.SetParam(11, s.iFrontThreshold);
    api.SetParam(12, 8);
    platform::WriteProfileString(kProfileSection, "ItemNumber", Format("%ld", s.lScanNumber).c_str());
    SetItemText(504, Lang(text::kQuit));
    api.SetParam(160, s.iScanBatch);
    // Decided by the mode the API reports, not by iScanBatch: a scanner that refuses batch gets a
    // single document. A batch ends after 1000 documents at the latest.
    s.lDocsLeft = api.GetParam(160) != 0 ? 1000 : 1;
    SetItemText(524, "");
    SetItemText(525, "");
    s.bScanPending = true;
    Post(523);
    return;
  }
  const int32_t model = ModelCode();
  if (model == 3600 || model == 910) api.SetParam(178, 1);
  else api.SetParam(160, 0);
  // The new count comes from the API, so documents it still reports are scanned before the loop
  // ends. iScanBatch keeps the user's choice for the next start.
  if (s.lDocsLeft != 0 && s.iScanBatch != 0) s.lDocsLeft = api.GetParam(211);
  SetItemText(504, Lang(ControlTexts[1].text));
}

int MainDialog::RunScanOne() {
  AppState& s = State();
  s.bInScanOne = true;
  const int r = ScanOneDocument();
  s.bInScanOne = false;
  lastResult_ = r;
  std::vector<int> later;
  // The list is emptied before posting, so an id is posted once. Posting instead of calling lets
  // the current scan return first.
  later.swap(deferred_);
  for (int id : later) Post(id);
  return r;
}

void MainDialog::ScanLoop() {
  AppState& s = State();
  if (s.bInScanOne) {
    deferred_.push_back(523);
    return;
  }
  while (s.lDocsLeft > 0 && !s.bApiExited) {
    const int r = RunScanOne();
    // The API can exit while the scan pumps messages. Nothing more may be scanned or written to
    // the profile after that.
    if (s.bApiExited) break;
    if (r < 0 || s.lDocsLeft <= 1) {
      s.lDocsLeft = 0;
      SetItemText(504, Lang(ControlTexts[1].text));
      WriteScanNumber(Lang(text::kProfileKey));
      break;
    }
    s.lDocsLeft = s.lDocsLeft - 1;
    s.iRateCount = s.iRateCount + 1;
    if (s.iRateCount == 1) {
      s.dwRateStart = Api().TickCount();
    } else if (s.iRateCount >= 6 && s.iRateCount % 5 == 0) {
      uint32_t elapsed = Api().TickCount() - s.dwRateStart;
      if (elapsed == 0) elapsed = 1;  // a fast scanner: no division by zero
      const uint32_t rate = static_cast<uint32_t>(s.iRateCount - 1) * 60000u / elapsed;
      SetItemText(524, Lang(text::kScanRate));
      SetItemText(525, Format(Lang(text::kRatePerMinute), static_cast<long>(rate)).c_str());
    }
    platform::PumpMessages();
    platform::Sleep(1);
  }
  if (s.bApiExited) s.lDocsLeft = 0;
  // Until this is cleared, StartOrStop ignores a new start, even though lDocsLeft is already 0.
  s.bScanPending = false;
  if (s.bClosePending && !s.bApiExited) {
    // A close put off during the scan is carried out now that the loop is over. The flag is
    // cleared first so that it is acted on once.
    s.bClosePending = false;
    frame_->close();
  }
}

int MainDialog::ScanOneDocument() {
  AppState& s = State();
  AppApi& api = Api();
  int result = 0;
  // Only for single scans; in batch mode the string set by command 513 is used. The bitmap must be
  // built before the scan call and carries the number this document is about to get.
  if (s.iEndorse && api.GetParam(160) == 0) {
    char endorsement[64];
    std::snprintf(endorsement, sizeof endorsement, " OVXAPI %ld", s.lScanNumber);
    const int32_t t = api.ScannerType();
    if (TallEndorsement(t)) {
      api.EndorsementStart(t, 600);
      api.EndorsementText(t, 15, 0, 1, 1, 0, "Arial", endorsement);
    } else {
      api.EndorsementStart(t, 300);
      api.EndorsementText(t, 27, 8, -3, 1, 0, "Arial", endorsement);
    }
    api.EndorsementEnd(t, "Kelvane.BMP");
    api.SetParam(31, 1);
    result = api.SetPrint(35, 800, "Kelvane.BMP");
  }
  // The memory names carry the buffers' full addresses.
  char name1[256], name2[256];
  std::snprintf(name1, sizeof name1, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(s.ImageBuffer1));
  std::snprintf(name2, sizeof name2, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(s.ImageBuffer2));
  char codeLine[512] = {};
  char frontSize[32] = {}, rearSize[32] = {}, lineLength[32] = {};
  int32_t quality = 0, contrast = 0;
  switch (s.iImageType) {
    case 2:
    case 3:
      result = api.ScanGray(7, name1, frontSize, name2, rearSize, codeLine, lineLength, 4);
      break;
    case 4:
    case 5:
      if (s.iTrackOptions == 3)
        result = api.OVXScan(nullptr, name1, nullptr, name2, codeLine, &quality, &contrast, nullptr);
      else
        result = api.OVXScan(name1, nullptr, name2, nullptr, codeLine, &quality, &contrast, nullptr);
      break;
    case 6:
      result = api.OVXScan(name1, nullptr, nullptr, nullptr, codeLine, &quality, &contrast, nullptr);
      // The second image is fetched only after the first scan succeeded, and its result then
      // decides whether the document counts.
      if (result >= 0) {
        int32_t size = 0;
        result = api.ScanUV(name2, nullptr, &size, 4);
      }
      break;
    default: {
      result = api.Scan(7, name1, frontSize, name2, rearSize, codeLine, lineLength);
      // The optical reading of the front feeds the verification log only;
      // its line is not shown.
      char optical[512] = {}, confidence[512] = {};
      api.ReadOCRMICRFile(name1, 1, 0, optical, confidence);
      break;
    }
  }
  // Guarantees an end to the string, since the title below prints it with a string format.
  codeLine[sizeof codeLine - 1] = '\0';
  if (result >= 0 && s.iSortOn == 1 && api.GetParam(167) == 840)
    result = api.SetPocket(static_cast<int32_t>((s.lScanNumber % 8) / 7));
  if (result < 0) {
    // An empty feeder after at least one document is the normal end of a batch, so the title keeps
    // the last code line. On the first document the message is shown.
    if (s.bFirstDocument == 0 && result == -212) return result;
    char title[600];
    if (const char* message = StatusMessageText(result, s.iLanguage))
      std::snprintf(title, sizeof title, "(%4d)  %s", result, message);
    else
      std::snprintf(title, sizeof title, Lang(text::kUnknownStatusTitle), result);
    SetFrameTitle(title);
    return result;
  }
  // With both track bits on the two buffers trade places, so the second buffer goes to window 1.
  const char* first = s.iTrackOptions == 3 ? name2 : name1;
  const char* second = s.iTrackOptions == 3 ? name1 : name2;
  api.SetImageMultPage(first, 1, 1);
  api.ForceImageDisplay(1);
  api.SetImageMultPage(second, 1, 2);
  api.ForceImageDisplay(2);
  s.bFirstDocument = 0;
  // Counted only after a successful scan, so a failed document leaves its number free for the next
  // try.
  s.lScanNumber = s.lScanNumber + 1;
  ++shownSinceStart_;
  SetItemText(503, Format("%ld", s.lScanNumber).c_str());
  char title[700];
  std::snprintf(title, sizeof title, Lang(text::kCodeLineTitle), codeLine);
  SetFrameTitle(title);
  return 0;
}

}  // namespace vexa::app
