// The frame window of the demonstration application: its menu, the panel
// with the main dialog at its left edge and the two image panes; the API
// start in its creation and the API exit in its destruction.
#pragma once

#include <QFrame>
#include <QMainWindow>
#include <memory>
#include <string>

namespace vexa::app {

class MainDialog;

inline constexpr int kPanelWidth = 120;

// A pane: a bordered child of the frame holding the image window of its
// slot. Sizes the slot's window with itself, closes the slot with itself.
class Pane : public QFrame {
 public:
  Pane(QWidget* parent, int slot);
  ~Pane() override;
  int slot() const { return slot_; }
  // Closes the slot now (the frame's shutdown); the destructor then does not.
  void CloseSlot();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int slot_;
  bool open_ = false;
  friend class Frame;
};

class Frame : public QMainWindow {
 public:
  Frame();
  ~Frame() override;

  // The creation handler: allocates the image buffers and starts the API.
  // False when the frame closed during its creation (nothing is shown).
  bool Create();
  // Steps 4 to 9 of the start: shows the frame, the panel, the main dialog
  // and the panes. False (after the box) when a display window fails.
  bool ShowWindows();

  QWidget* client() const { return client_; }
  QWidget* panel() const { return panel_; }
  Pane* pane(int slot) const { return slot == 1 ? pane1_ : pane2_; }
  MainDialog* mainDialog() const { return dialog_.get(); }

  // Menu commands by id (600, 540, 601, 576, 542, 543, 607, 608).
  void MenuCommand(int id);
  // The frame's size handler: the panes and the panel fill the client.
  void Layout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenu();
  void Destroy();

  QWidget* client_;
  QWidget* panel_ = nullptr;
  Pane* pane1_ = nullptr;
  Pane* pane2_ = nullptr;
  std::unique_ptr<MainDialog> dialog_;
  bool destroyed_ = false;
};

// SetFrameTitle: the frame's title (UTF-8).
void SetFrameTitle(const std::string& text);

// ShowStatusError: a box for a negative status (nothing for 0 or more).
void ShowStatusError(int32_t status, const char* caption);

// SetupScannerDefaults: the model index and the model's defaults after the
// API start; returns iGuiModel.
int SetupScannerDefaults();

// The whole start-up up to the message loop: language, frame, API start,
// windows, hooks. nullptr when the program is to end with 0.
std::unique_ptr<Frame> StartKelvane();

// Installs the message pump, message box and beep hooks of the library.
void InstallPlatformHooks();
void RemovePlatformHooks();

// The device callbacks; each posts a command to the main dialog.
int32_t cbSmartButton2(uintptr_t value);
int32_t cbStartButton(uintptr_t value);
int32_t cbMicrReady(uintptr_t value);
int32_t cbSortPocket(uintptr_t value);

}  // namespace vexa::app
