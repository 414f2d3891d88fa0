/*
 * Translates Qt key, mouse, scroll-bar and resize events into window messages for ImageWindowProc,
 * and puts the resulting image on screen. ClientArea takes the input and copies the owner's
 * surface_ in its paint event, while ImageWindowWidget lays out the client and bars, owns that
 * image and sends the messages. Painting has two stages: RequestPaint queues PaintNow, which sends
 * VEXA_WM_PAINT, and Qt's own paint event only copies pixels. Input sent while handle_ is null is
 * dropped.
 */
#include "display/qt/image_window_widget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>

namespace vexa::qt {

ClientArea::ClientArea(ImageWindowWidget* owner) : QWidget(owner), owner_(owner) {
  // Qt no longer clears the background, so paintEvent has to cover the exposed rectangle itself,
  // even without an image.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::ArrowCursor);
}

void ClientArea::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QImage& s = owner_->surface();
  // Relayout leaves a null image when the client has no width or no height.
  if (s.isNull()) {
    p.fillRect(event->rect(), Qt::white);
    return;
  }
  // Source and target are the same rectangle, so only the exposed part is copied, unscaled.
  p.drawImage(event->rect().topLeft(), s, event->rect());
}

void ClientArea::keyPressEvent(QKeyEvent* event) {
  uintptr_t key = 0;
  switch (event->key()) {
    case Qt::Key_PageUp: key = VEXA_VK_PRIOR; break;
    case Qt::Key_PageDown: key = VEXA_VK_NEXT; break;
    case Qt::Key_End: key = VEXA_VK_END; break;
    case Qt::Key_Home: key = VEXA_VK_HOME; break;
    case Qt::Key_Left: key = VEXA_VK_LEFT; break;
    case Qt::Key_Up: key = VEXA_VK_UP; break;
    case Qt::Key_Right: key = VEXA_VK_RIGHT; break;
    case Qt::Key_Down: key = VEXA_VK_DOWN; break;
    // QWidget ignores keys it has no use for, which lets Qt offer them to the parent.
    default: QWidget::keyPressEvent(event); return;
  }
  const intptr_t control = (event->modifiers() & Qt::ControlModifier) ? VEXA_KEY_CONTROL : 0;
  owner_->Send(VEXA_WM_KEYDOWN, key, control);
  event->accept();
}

// The client position of a mouse event as the messages carry it; while the
// mouse is captured the cursor is kept inside the client, so the position is
// too.
intptr_t ClientArea::Position(const QMouseEvent* event) const {
  QPoint p = event->position().toPoint();
  if (owner_->captured()) {
    // The inner max keeps the upper bound at 0 for an empty client; std::clamp needs bounds in
    // order.
    p.setX(std::clamp(p.x(), 0, std::max(0, width() - 1)));
    p.setY(std::clamp(p.y(), 0, std::max(0, height() - 1)));
  }
  // x goes in the low 16 bits, y in the next 16: (10, 3) gives 3 * 65536 + 10 = 196618. An
  // uncaptured x of -1 is carried as 0xFFFF, and the mask keeps its sign bits out of y.
  return static_cast<intptr_t>((static_cast<uint32_t>(p.x()) & 0xFFFF) | ((static_cast<uint32_t>(p.y()) & 0xFFFF) << 16));
}

void ClientArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    owner_->Send(VEXA_WM_LBUTTONDOWN, 0, Position(event));
  else if (event->button() == Qt::RightButton)
    owner_->Send(VEXA_WM_RBUTTONDOWN, 0, Position(event));
  event->accept();
}

void ClientArea::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is its own message, which starts no
  // drag.
  if (event->button() == Qt::LeftButton) owner_->Send(VEXA_WM_LBUTTONDBLCLK, 0, Position(event));
  event->accept();
}

void ClientArea::mouseMoveEvent(QMouseEvent* event) {
  owner_->Send(VEXA_WM_MOUSEMOVE, 0, Position(event));
  event->accept();
}

void ClientArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) owner_->Send(VEXA_WM_LBUTTONUP, 0, Position(event));
  event->accept();
}

// The window class takes no wheel: it does nothing, and is not passed on.
void ClientArea::wheelEvent(QWheelEvent* event) { event->accept(); }

ImageWindowWidget::ImageWindowWidget(QWidget* parent) : QWidget(parent), client_(new ClientArea(this)) {
  for (int which : {VEXA_SB_HORZ, VEXA_SB_VERT}) {
    QScrollBar* b = new QScrollBar(which == VEXA_SB_HORZ ? Qt::Horizontal : Qt::Vertical, this);
    b->setRange(0, 0);
    b->hide();
    // Clicking a bar must not take the keyboard from the client, which is also the focus proxy.
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QScrollBar::actionTriggered, this, [this, which](int action) { OnAction(which, action); });
    connect(b, &QScrollBar::sliderReleased, this, [this, which] { OnReleased(which); });
    bars_[which] = b;
  }
  setFocusProxy(client_);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

ImageWindowWidget::~ImageWindowWidget() = default;

intptr_t ImageWindowWidget::Send(uint32_t message, uintptr_t w, intptr_t l) {
  if (handle_ == nullptr) return 0;
  return ImageWindowProc(handle_, message, w, l);
}

// Delivers the message from the event loop, after the current handler has returned, unlike Send,
// which calls straight through. The QPointer turns null if the widget is deleted first.
void ImageWindowWidget::Post(uint32_t message, uintptr_t w, intptr_t l) {
  QPointer<ImageWindowWidget> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, message, w, l] {
        if (!self) return;
        self->Send(message, w, l);
      },
      Qt::QueuedConnection);
}

void ImageWindowWidget::Relayout(bool force) {
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Each bar takes its room from the other direction: with an extent of 16, a 200 x 100 widget
  // showing only the vertical bar has a 184 x 100 client and the bar at x = 184.
  const int cw = std::max(0, width() - (shown_[VEXA_SB_VERT] ? extent : 0));
  const int ch = std::max(0, height() - (shown_[VEXA_SB_HORZ] ? extent : 0));
  client_->setGeometry(0, 0, cw, ch);
  bars_[VEXA_SB_VERT]->setGeometry(cw, 0, extent, ch);
  bars_[VEXA_SB_HORZ]->setGeometry(0, ch, cw, extent);
  bars_[VEXA_SB_VERT]->setVisible(shown_[VEXA_SB_VERT]);
  bars_[VEXA_SB_HORZ]->setVisible(shown_[VEXA_SB_HORZ]);
  const bool changed = surface_.width() != cw || surface_.height() != ch;
  if (changed) {
    surface_ = cw > 0 && ch > 0 ? QImage(cw, ch, QImage::Format_RGB32) : QImage();
    // A new QImage holds uninitialized pixels; on a null one fill does nothing.
    surface_.fill(Qt::white);
    RequestPaint(true);
  }
  // Sent last, when geometry and surface_ already match the size in the message. With force it
  // goes out even if the size is unchanged.
  if (changed || force) {
    Send(VEXA_WM_SIZE, 0, static_cast<intptr_t>((static_cast<uint32_t>(cw) & 0xFFFF) | ((static_cast<uint32_t>(ch) & 0xFFFF) << 16)));
  }
}

void ImageWindowWidget::SetRange(int which, int minimum, int maximum) {
  QScrollBar* b = bars_[which & 1];
  b->setRange(minimum, std::max(minimum, maximum));
  // A range of 0..400 gives a page of 50 and a line of 6; short ranges still step by at least 1.
  b->setPageStep(std::max(1, (maximum - minimum) / 8));
  b->setSingleStep(std::max(1, (maximum - minimum) / 64));
  const bool show = minimum != 0 || maximum != 0;
  // A new layout is needed only when the bar appears or disappears, and shown_ must be updated
  // first because Relayout reads it.
  if (show != shown_[which & 1]) {
    shown_[which & 1] = show;
    Relayout(false);
  }
}

void ImageWindowWidget::RequestPaint(bool erase) {
  paintPending_ = true;
  // Several requests before the next paint share one queued call, and a single erase among them is
  // enough to erase.
  erasePending_ = erasePending_ || erase;
  if (paintQueued_) return;
  paintQueued_ = true;
  QPointer<ImageWindowWidget> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        // Cleared before painting, so that a request made during the paint message queues another
        // call.
        self->paintQueued_ = false;
        self->PaintNow();
      },
      Qt::QueuedConnection);
}

void ImageWindowWidget::PaintNow() {
  if (!paintPending_) return;
  // Both flags are reset before the message is sent, so a request made while it is handled stays
  // pending.
  paintPending_ = false;
  if (erasePending_) surface_.fill(Qt::white);
  erasePending_ = false;
  Send(VEXA_WM_PAINT, 0, 0);
}

void ImageWindowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout(false);
}

// Arrow, trough and end requests of a bar become its scroll message; the
// thumb's tracking does nothing, its release sets the origin.
void ImageWindowWidget::OnAction(int which, int action) {
  uintptr_t request;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: request = VEXA_SB_LINEUP; break;
    case QAbstractSlider::SliderSingleStepAdd: request = VEXA_SB_LINEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: request = VEXA_SB_PAGEUP; break;
    case QAbstractSlider::SliderPageStepAdd: request = VEXA_SB_PAGEDOWN; break;
    case QAbstractSlider::SliderToMinimum: request = VEXA_SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: request = VEXA_SB_BOTTOM; break;
    // Includes SliderMove, the tracking of the thumb.
    default: return;
  }
  Send(which == VEXA_SB_VERT ? VEXA_WM_VSCROLL : VEXA_WM_HSCROLL, request, 0);
}

void ImageWindowWidget::OnReleased(int which) {
  // The position travels above the request code in 16 bits: releasing at 300 sends
  // VEXA_SB_THUMBPOSITION | (300 << 16). Negative positions become 0.
  const uintptr_t position = static_cast<uintptr_t>(std::max(0, bars_[which]->sliderPosition())) & 0xFFFF;
  Send(which == VEXA_SB_VERT ? VEXA_WM_VSCROLL : VEXA_WM_HSCROLL, VEXA_SB_THUMBPOSITION | (position << 16), 0);
}

}  // namespace vexa::qt
