// The widget of one image window: a client area that shows the pixels the
// library draws (a QImage of Format_RGB32) and hands its input on as the
// window procedure's messages, and two scroll bars beside it that are shown
// while their range is not 0..0.
//
// Drawing the page and showing it are kept apart: the library draws into the
// surface when a paint message runs (asked for by an invalidation, queued to
// the event loop), while the client's paintEvent only copies the surface to
// the screen. So what the library draws between paints (the inverted rubber
// band) stays on the screen until the library itself draws over it.
#pragma once

#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include "vexa/display.h"

namespace vexa::qt {

class ImageWindowWidget;

class ClientArea final : public QWidget {
 public:
  explicit ClientArea(ImageWindowWidget* owner);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  intptr_t Position(const QMouseEvent* event) const;
  ImageWindowWidget* owner_;
};

class ImageWindowWidget final : public QWidget {
 public:
  explicit ImageWindowWidget(QWidget* parent);
  ~ImageWindowWidget() override;

  VEXAHWND handle() const { return handle_; }
  void setHandle(VEXAHWND handle) { handle_ = handle; }
  QImage& surface() { return surface_; }
  ClientArea* client() { return client_; }
  QScrollBar* bar(int which) { return bars_[which & 1]; }
  bool captured() const { return captured_; }
  void setCaptured(bool on) { captured_ = on; }

  // Sends a message to the window procedure now.
  intptr_t Send(uint32_t message, uintptr_t w, intptr_t l);
  // Queues a message to run from the event loop.
  void Post(uint32_t message, uintptr_t w, intptr_t l);

  // Places the client and the bars in the widget; a new client size gets a
  // white surface, VEXA_WM_SIZE and a paint (the whole window is drawn
  // again on every resize). With force the size message is sent even when
  // the size stayed.
  void Relayout(bool force);
  void SetRange(int which, int minimum, int maximum);
  // Asks for a paint from the event loop (erase: fill white first).
  void RequestPaint(bool erase);
  // Runs the paint asked for, if any.
  void PaintNow();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnAction(int which, int action);
  void OnReleased(int which);

  VEXAHWND handle_ = nullptr;
  ClientArea* client_;
  QScrollBar* bars_[2];
  bool shown_[2] = {false, false};
  QImage surface_;
  bool paintPending_ = false;
  bool erasePending_ = false;
  bool paintQueued_ = false;
  bool captured_ = false;
};


}  // namespace vexa::qt
