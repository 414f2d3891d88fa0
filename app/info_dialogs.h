// The modal dialogs of the Help menu: about, scanner information, the
// three sensor views, the diagnostics text and the installed-file list.
// Each ends only by its OK button, with code 1; Escape and the close box do
// nothing.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>

#include "app/dialog_builder.h"

namespace vexa::app {

// The clipboard as the dialogs use it; tests install one that refuses.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts the text (bytes; shown as UTF-8) on the clipboard. False when the
  // clipboard cannot be had.
  virtual bool SetText(const std::string& text) = 0;
};
Clipboard& TheClipboard();
void SetClipboard(Clipboard* clipboard);  // null: Qt's clipboard

class ModalDialog : public QDialog {
 public:
  ModalDialog(const DialogTemplate& dialogTemplate, int okId, QWidget* owner);
  ~ModalDialog() override;
  BuiltDialog* body() const { return body_; }
  int okId() const { return okId_; }
  // Commands other than OK.
  std::function<void(int id)> onCommand;
  // Called when OK ends the dialog, before it closes.
  std::function<void()> onOk;

 public:
  void reject() override {}  // Escape and the close box end nothing

 private:
  BuiltDialog* body_;
  int okId_;
};

// The dialogs, shown modally over owner; each returns the end code (1).
int ShowAboutDialog(QWidget* owner);
int ShowScannerInfoDialog(QWidget* owner);
// kind 0 the first-generation sensors, 1 the HN3600's, 2 the QV910's.
int ShowSensorsDialog(QWidget* owner, int kind);
int ShowDiagnosticsDialog(QWidget* owner);
int ShowFileListDialog(QWidget* owner);

// The supported-scanner list of the about box for a mask.
std::string SupportedScannerList(int32_t mask);

// The sensor boxes of a dialog kind: id and bit value (0 for "Connected",
// the sign bit).
struct SensorBox {
  int id;
  uint32_t bit;
};
const std::vector<SensorBox>& SensorBoxes(int kind);

}  // namespace vexa::app
