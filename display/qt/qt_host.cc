// The host table of the image windows over Qt Widgets, and the registry of
// window handles.
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <map>

#include "display/qt/image_window_widget.h"
#include "display/qt/vexa_qt.h"

namespace vexa::qt {
namespace {

// Handles are numbers from 1 up, never used twice; each holds its widget as
// a QPointer, so a handle whose widget is gone resolves to nothing. Only
// the GUI thread touches the registry.
struct Registry {
  uintptr_t next = 1;
  std::map<uintptr_t, QPointer<QWidget>> widgets;
  QHash<const QWidget*, uintptr_t> numbers;  // the live widget's number
};
Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

ImageWindowWidget* ImageWindowOf(VEXAHWND h) { return dynamic_cast<ImageWindowWidget*>(WindowWidget(h)); }

VEXAHWND CreateImageWindow(void*, VEXAHWND parent) {
  QWidget* p = WindowWidget(parent);
  if (p == nullptr) return nullptr;
  auto* w = new ImageWindowWidget(p);
  w->hide();
  w->setGeometry(p->contentsRect());
  const VEXAHWND h = WindowHandle(w);
  w->setHandle(h);
  w->Send(VEXA_WM_CREATE, 0, 0);
  return h;
}

void ShowWindow(void*, VEXAHWND h) {
  ImageWindowWidget* w = ImageWindowOf(h);
  if (w == nullptr) return;
  w->show();
  // The size reaches the library before the call returns, then the window
  // is updated: the paint asked for so far is done now.
  w->Relayout(true);
  w->PaintNow();
}

void DestroyWindow(void*, VEXAHWND h) {
  ImageWindowWidget* w = ImageWindowOf(h);
  if (w == nullptr) return;
  Registry& r = GetRegistry();
  r.widgets.erase(reinterpret_cast<uintptr_t>(h));
  r.numbers.remove(w);
  w->setHandle(nullptr);
  // The handle names nothing from now on; the widget itself goes when
  // control is back in the event loop (or with its parent), since this may
  // run inside one of its own events.
  w->hide();
  w->deleteLater();
}

int32_t GetClientSize(void*, VEXAHWND h, int32_t* width, int32_t* height) {
  QWidget* w = WindowWidget(h);
  if (w == nullptr) return 0;
  if (auto* iw = dynamic_cast<ImageWindowWidget*>(w)) {
    *width = iw->client()->width();
    *height = iw->client()->height();
  } else {
    *width = w->contentsRect().width();
    *height = w->contentsRect().height();
  }
  return 1;
}

void SizeWindow(void*, VEXAHWND h, int32_t width, int32_t height) {
  ImageWindowWidget* w = ImageWindowOf(h);
  if (w == nullptr) return;
  w->resize(std::max(0, width), std::max(0, height));
  w->Relayout(false);  // at once, also while the widget is hidden
}

intptr_t SendMessage(void*, VEXAHWND h, uint32_t message, uintptr_t wp, intptr_t lp) {
  ImageWindowWidget* w = ImageWindowOf(h);
  if (w == nullptr) return 0;
  return w->Send(message, wp, lp);
}

void PostMessage(void*, VEXAHWND h, uint32_t message, uintptr_t wp, intptr_t lp) {
  if (ImageWindowWidget* w = ImageWindowOf(h)) w->Post(message, wp, lp);
}

void GetLogicalDpi(void*, VEXAHWND h, int32_t* x, int32_t* y) {
  if (QWidget* w = WindowWidget(h)) {
    *x = w->logicalDpiX();
    *y = w->logicalDpiY();
  }
}

void SetScrollRange(void*, VEXAHWND h, int32_t bar, int32_t minimum, int32_t maximum) {
  if (ImageWindowWidget* w = ImageWindowOf(h)) w->SetRange(bar, minimum, maximum);
}

void GetScrollRange(void*, VEXAHWND h, int32_t bar, int32_t* minimum, int32_t* maximum) {
  if (ImageWindowWidget* w = ImageWindowOf(h)) {
    *minimum = w->bar(bar)->minimum();
    *maximum = w->bar(bar)->maximum();
  }
}

void SetScrollPos(void*, VEXAHWND h, int32_t bar, int32_t position) {
  if (ImageWindowWidget* w = ImageWindowOf(h)) {
    QSignalBlocker block(w->bar(bar));
    w->bar(bar)->setValue(position);
  }
}

void Invalidate(void*, VEXAHWND h, int32_t erase) {
  if (ImageWindowWidget* w = ImageWindowOf(h)) w->RequestPaint(erase != 0);
}

int32_t GetSurface(void*, VEXAHWND h, VEXAImageSurface* s) {
  ImageWindowWidget* w = ImageWindowOf(h);
  if (w == nullptr || w->surface().isNull()) return 0;
  QImage& img = w->surface();
  s->pixels = reinterpret_cast<uint32_t*>(img.bits());
  s->width = img.width();
  s->height = img.height();
  s->stride = static_cast<int32_t>(img.bytesPerLine() / 4);
  return 1;
}

void ShowSurface(void*, VEXAHWND h, int32_t x, int32_t y, int32_t width, int32_t height) {
  // Shown at once, as drawing on the window would be.
  if (ImageWindowWidget* w = ImageWindowOf(h)) w->client()->repaint(QRect(x, y, width, height));
}

void DrawText(void*, VEXAHWND h, const char* text) {
  ImageWindowWidget* w = ImageWindowOf(h);
  if (w == nullptr || w->surface().isNull() || text == nullptr) return;
  QPainter p(&w->surface());
  const QString s = QString::fromUtf8(text);
  const QFontMetrics m(p.font());
  const QRect box(0, 0, m.horizontalAdvance(s), m.height());
  p.fillRect(box, Qt::white);
  p.setPen(Qt::black);
  p.drawText(box, Qt::AlignLeft | Qt::AlignTop, s);
}

void SetCapture(void*, VEXAHWND h, int32_t on) {
  if (ImageWindowWidget* w = ImageWindowOf(h)) w->setCaptured(on != 0);
}

void SetWaitCursor(void*, VEXAHWND h, int32_t on) {
  if (ImageWindowWidget* w = ImageWindowOf(h)) {
    if (on)
      w->client()->setCursor(Qt::WaitCursor);
    else
      w->client()->setCursor(Qt::ArrowCursor);
  }
}

}  // namespace

void InstallImageWindowHost() {
  VEXAImageWindowHost host{};
  host.context = nullptr;
  host.CreateImageWindow = CreateImageWindow;
  host.ShowWindow = ShowWindow;
  host.DestroyWindow = DestroyWindow;
  host.GetClientSize = GetClientSize;
  host.SizeWindow = SizeWindow;
  host.SendMessage = SendMessage;
  host.PostMessage = PostMessage;
  host.GetLogicalDpi = GetLogicalDpi;
  host.SetScrollRange = SetScrollRange;
  host.GetScrollRange = GetScrollRange;
  host.SetScrollPos = SetScrollPos;
  host.Invalidate = Invalidate;
  host.GetSurface = GetSurface;
  host.ShowSurface = ShowSurface;
  host.DrawText = DrawText;
  host.SetCapture = SetCapture;
  host.SetWaitCursor = SetWaitCursor;
  VEXASetImageWindowHost(&host);
}

VEXAHWND WindowHandle(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  Registry& r = GetRegistry();
  auto it = r.numbers.find(widget);
  if (it != r.numbers.end()) {
    auto w = r.widgets.find(it.value());
    if (w != r.widgets.end() && w->second == widget) return reinterpret_cast<VEXAHWND>(it.value());
  }
  // A new widget, or a new one at the address of one gone: a new number.
  const uintptr_t n = r.next++;
  r.widgets[n] = widget;
  r.numbers[widget] = n;
  QObject::connect(widget, &QObject::destroyed, [n](QObject* gone) {
    Registry& reg = GetRegistry();
    reg.widgets.erase(n);
    auto at = reg.numbers.find(static_cast<const QWidget*>(gone));
    if (at != reg.numbers.end() && at.value() == n) reg.numbers.erase(at);
  });
  return reinterpret_cast<VEXAHWND>(n);
}

QWidget* WindowWidget(VEXAHWND handle) {
  Registry& r = GetRegistry();
  auto it = r.widgets.find(reinterpret_cast<uintptr_t>(handle));
  if (it == r.widgets.end()) return nullptr;
  if (it->second.isNull()) {
    r.widgets.erase(it);
    return nullptr;
  }
  return it->second.data();
}

QWidget* ImageWindowClient(VEXAHWND handle) {
  ImageWindowWidget* w = ImageWindowOf(handle);
  return w ? w->client() : nullptr;
}

QImage ImageWindowSurface(VEXAHWND handle) {
  ImageWindowWidget* w = ImageWindowOf(handle);
  return w ? w->surface().copy() : QImage();
}

}  // namespace vexa::qt
