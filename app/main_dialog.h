// The main dialog in the frame's panel: scan number, Scan/Quit, the
// options, the languages, and the scan loop that runs inside its command
// handler on the window thread.
#pragma once

#include <QEvent>

#include "app/dialog_builder.h"

namespace vexa::app {

class Frame;

// A command posted to the dialog (PostMessage of a command).
class CommandEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 23);
  explicit CommandEvent(int id) : QEvent(kType), id_(id) {}
  int id() const { return id_; }

 private:
  int id_;
};

class MainDialog : public BuiltDialog {
 public:
  MainDialog(const DialogTemplate& dialogTemplate, QWidget* panel, Frame* frame);
  ~MainDialog() override;

  // The initialisation message.
  void Initialise();
  // A command (MainDlgProc's command message), 499..715.
  void Command(int id);
  // Posts a command; safe from any thread.
  void Post(int id);
  void RefreshOptions();
  int ScanOneDocument();
  // Puts the current language's texts on the controls.
  void ApplyLanguage();

  // The result of the last ScanOneDocument and the documents shown since
  // the last Scan start (for the review driver).
  int lastResult() const { return lastResult_; }
  int shownSinceStart() const { return shownSinceStart_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void StartOrStop();
  void ScanLoop();
  int RunScanOne();
  void WriteScanNumber(const char* key);

  Frame* frame_;
  std::vector<int> deferred_;  // 523 and 536 held while a document scans
  int lastResult_ = 0;
  int shownSinceStart_ = 0;
};

}  // namespace vexa::app
