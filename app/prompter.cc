/*
 * Turns the system's message box type word into a Qt message box and the pressed button back into
 * the system's id. Prompt() decides on each call between this implementation and one installed in
 * State(), so callers need not know which is in use.
 */
#include "app/prompter.h"

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <vector>

#include "app/app_state.h"
#include "platform/dialogs.h"

namespace vexa::app {
namespace {

class QtPrompter : public Prompter {
 public:
  int32_t MessageBox(QWidget* owner, const std::string& text, const std::string& caption, uint32_t kind) override {
    QMessageBox box(owner);
    box.setText(QString::fromUtf8(text.c_str()));
    box.setWindowTitle(QString::fromUtf8(caption.c_str()));
    // The second hex digit of kind selects the icon and the lowest one the buttons; an unknown
    // icon value leaves the box without one.
    switch (kind & 0xF0) {
      case platform::kMbIconError: box.setIcon(QMessageBox::Critical); break;
      case platform::kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
      case platform::kMbIconWarning: box.setIcon(QMessageBox::Warning); break;
      case platform::kMbIconInformation: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    struct Button {
      QMessageBox::StandardButton button;
      int32_t id;
    };
    std::vector<Button> buttons;
    switch (kind & 0xF) {
      case platform::kMbOkCancel: buttons = {{QMessageBox::Ok, platform::kIdOk}, {QMessageBox::Cancel, platform::kIdCancel}}; break;
      case platform::kMbYesNoCancel:
        buttons = {{QMessageBox::Yes, platform::kIdYes}, {QMessageBox::No, platform::kIdNo}, {QMessageBox::Cancel, platform::kIdCancel}};
        break;
      case platform::kMbYesNo: buttons = {{QMessageBox::Yes, platform::kIdYes}, {QMessageBox::No, platform::kIdNo}}; break;
      case platform::kMbRetryCancel: buttons = {{QMessageBox::Retry, platform::kIdRetry}, {QMessageBox::Cancel, platform::kIdCancel}}; break;
      case platform::kMbAbortRetryIgnore:
        buttons = {{QMessageBox::Abort, platform::kIdAbort}, {QMessageBox::Retry, platform::kIdRetry}, {QMessageBox::Ignore, platform::kIdIgnore}};
        break;
      default: buttons = {{QMessageBox::Ok, platform::kIdOk}}; break;
    }
    QMessageBox::StandardButtons set;
    for (const Button& b : buttons) set |= b.button;
    box.setStandardButtons(set);
    // The third hex digit is the default button counted from 0: 0x100 on a Yes/No box selects No.
    // Too high a value is cut to the last button. The subtraction cannot wrap, because the switch
    // fills the list in each case.
    const size_t def = std::min<size_t>((kind >> 8) & 0xF, buttons.size() - 1);
    box.setDefaultButton(buttons[def].button);
    const int answer = box.exec();
    for (const Button& b : buttons)
      if (answer == b.button) return b.id;
    return buttons.back().id;  // closed: the last button (Cancel, No or OK)
  }
  void Beep() override { QApplication::beep(); }
};

}  // namespace

// The Qt prompter is made on the first call and kept.
Prompter& Prompt() {
  static QtPrompter qt;
  return State().prompter != nullptr ? *State().prompter : qt;
}

// Only the pointer is stored, so the prompter must outlive its use or be replaced first.
void SetPrompter(Prompter* prompter) { State().prompter = prompter; }

}  // namespace vexa::app
