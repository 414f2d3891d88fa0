// vexa_view: shows one page of an image file (bitonal TIFF, BMP or JPEG) in
// image window slot 1, with the scroll bars, keys, zoom by a dragged
// rectangle and the right click back to the whole page.
//
//   vexa_view [--size WxH] [--grab FILE] [--shot FILE] IMAGE [PAGE]
//
// --size gives the window's client (default 800 x 600). After the first
// paint, --grab saves what the image window's widget draws
// (QWidget::grab), --shot the screen's pixels of it (QScreen::grabWindow),
// each in the format of FILE's suffix (PNG, PPM, ...), and the program ends
// with 0. A page that cannot be shown prints the status and ends with 1.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/qt/vexa_qt.h"
#include "vexa/vexa.h"

namespace {

// The window's client: the image window fills it and follows its size.
class Pane : public QWidget {
 public:
  bool started = false;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (started) VEXASizeImageWindow(1);
  }
};

int Usage() {
  std::fprintf(stderr, "usage: vexa_view [--size WxH] [--grab FILE] [--shot FILE] IMAGE [PAGE]\n");
  return 2;
}

// Lets the event loop run for a while: queued paints, and on a real screen
// the window's exposure and the flush of its pixels.
void Settle(int milliseconds) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  } while (t.elapsed() < milliseconds);
}

}  // namespace

int main(int argc, char** argv) {
  int width = 800, height = 600;
  const char* grab = nullptr;
  const char* shot = nullptr;
  const char* image = nullptr;
  int page = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1 || width > 16384 ||
          height > 16384)
        return Usage();
    } else if (std::strcmp(argv[i], "--grab") == 0 && i + 1 < argc) {
      grab = argv[++i];
    } else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) {
      shot = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else if (image == nullptr) {
      image = argv[i];
    } else {
      char* end = nullptr;
      const long p = std::strtol(argv[i], &end, 10);
      if (*end != '\0' || p < 1 || p > 32767) return Usage();
      page = static_cast<int>(p);
    }
  }
  if (image == nullptr) return Usage();

  QApplication app(argc, argv);
  vexa::qt::InstallImageWindowHost();
  Pane pane;
  pane.setWindowTitle(QStringLiteral("vexa_view - %1").arg(QString::fromLocal8Bit(image)));
  pane.resize(width, height);
  pane.show();
  Settle(50);

  const VEXAHWND parent = vexa::qt::WindowHandle(&pane);
  int status = VEXAStartImageWindow(parent, 1);
  if (status != 0) {
    std::fprintf(stderr, "vexa_view: VEXAStartImageWindow => %d\n", status);
    return 1;
  }
  pane.started = true;
  status = VEXASetImageMultPage(image, static_cast<int16_t>(page), 1);
  if (status != 0) {
    std::fprintf(stderr, "vexa_view: VEXASetImageMultPage(%s, %d) => %d\n", image, page, status);
    VEXAlose(1);
    return 1;
  }
  if (grab == nullptr && shot == nullptr) {
    const int result = app.exec();
    VEXAlose(1);
    return result;
  }

  // The first paint, then what it shows.
  VEXAForceImageDisplay(1);
  Settle(300);
  VEXAHWND window = nullptr;
  for (QObject* o : pane.children())
    if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible()) window = vexa::qt::WindowHandle(w);
  QWidget* client = vexa::qt::ImageWindowClient(window);
  int result = client ? 0 : 1;
  if (client && grab && !client->grab().save(QString::fromLocal8Bit(grab))) {
    std::fprintf(stderr, "vexa_view: cannot write %s\n", grab);
    result = 1;
  }
  if (client && shot) {
    const QPoint at = client->mapToGlobal(QPoint(0, 0));
    const QPixmap pixels = client->screen()->grabWindow(0, at.x(), at.y(), client->width(), client->height());
    if (!pixels.save(QString::fromLocal8Bit(shot))) {
      std::fprintf(stderr, "vexa_view: cannot write %s\n", shot);
      result = 1;
    }
  }
  VEXAlose(1);
  return result;
}
