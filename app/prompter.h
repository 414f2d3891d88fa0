// Message boxes and the beep of the application. The application shows
// every box through Prompt(); tests install a Prompter of their own that
// records the boxes and answers them.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace vexa::app {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows text under caption with the buttons and icon of kind (the system's
  // type word, platform/dialogs.h) and returns the id of the button pressed.
  // owner may be null (a box without owner).
  virtual int32_t MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                             uint32_t kind) = 0;
  // The default beep.
  virtual void Beep() = 0;
};

// The prompter in use (Qt message boxes until one is installed). Installing
// null puts the Qt one back. The caller keeps ownership.
Prompter& Prompt();
void SetPrompter(Prompter* prompter);

}  // namespace vexa::app
