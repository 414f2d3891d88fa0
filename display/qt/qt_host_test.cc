// The Qt host of the image windows on the offscreen platform: what the
// widgets show, their bars, and the input they hand on.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "display/qt/vexa_qt.h"
#include "vexa/vexa.h"

namespace {

using vexa::qt::ImageWindowClient;
using vexa::qt::ImageWindowSurface;
using vexa::qt::WindowHandle;
using vexa::qt::WindowWidget;

// A noisy 1-bit page with a frame as a one-strip G4 TIFF written by libtiff.
std::string WritePage(const std::string& path, uint32_t width, uint32_t height) {
  // Rows are padded to whole bytes, so a width of 1600 takes 200 bytes and 1601 would take 201.
  const uint32_t stride = (width + 7) / 8;
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * height, 0);
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  // About one pixel in five is set, plus a border four pixels wide. Bits fill each byte from the
  // top: x = 10 lands in byte 1 with mask 0x80 >> 2 = 0x20.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (rng() % 5 == 0 || x < 4 || y < 4 || x + 4 >= width || y + 4 >= height)
        rows[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  // The empty string is the failure signal that SetUp checks for.
  if (t == nullptr) return "";
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  // With this photometric a 0 bit is white, so the bits set above come out black.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  // One strip holds every row, which is why the single write of strip 0 below covers the whole
  // page.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0f);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
  TIFFClose(t);
  return path;
}

// Handling one event can queue another, such as a paint after a posted message, so a single pass
// might stop too early.
void Settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// sendEvent delivers directly, so the widget's handler has run when this returns; paints it asked
// for still need Settle. The button is the one that changed, while held is the state after the
// change.
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint at) {
  QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// A move names no changing button but keeps the left one held, and the release reports none held.
// From (100, 80) to (220, 170) the first move goes to (160, 125).
void Drag(QWidget* w, QPoint from, QPoint to) {
  SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
  SendMouse(w, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, (from + to) / 2);
  SendMouse(w, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, to);
  SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
}

// Gives each test a fresh directory with one page and a shown 640 by 480 parent. A failed
// assertion in SetUp skips the test body, but TearDown still runs.
class QtHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa::qt::InstallImageWindowHost();
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vexa-qt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The page has the 4:3 shape of the parent, so fitted to it at a scale of 0.4 it fills the
    // window without bars.
    page = WritePage(dir + "/page.tif", 1600, 1200);
    ASSERT_FALSE(page.empty());
    parent = std::make_unique<QWidget>();
    parent->resize(640, 480);
    parent->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
    handle = WindowHandle(parent.get());
  }
  void TearDown() override {
    // The slots belong to the library and outlast the fixture: one left in use would make the next
    // test's start fail with -109. Closing an unused slot only returns an error, which is ignored
    // here.
    for (int n = 1; n <= 8; ++n) VEXAlose(static_cast<int16_t>(n));
    parent.reset();
    Settle();
    // rmdir removes only an empty directory, so the page has to go first.
    std::remove(page.c_str());
    rmdir(dir.c_str());
  }

  // Slot 1 over the parent, showing the page.
  VEXAHWND Start() {
    // These are EXPECTs because gtest's ASSERT macros return without a value and so can't be used
    // in a function that returns one.
    EXPECT_EQ(VEXAStartImageWindow(handle, 1), 0);
    EXPECT_EQ(VEXASetImageMultPage(page.c_str(), 1, 1), 0);
    Settle();
    return ImageWindow();
  }
  // The image window is the parent's one child widget of its own kind.
  VEXAHWND ImageWindow() {
    // A closed window is hidden at once but stays a child until its deferred deletion, so the
    // visibility test keeps it from being found.
    for (QObject* o : parent->children())
      if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible()) return WindowHandle(w);
    return nullptr;
  }
  QScrollBar* Bar(VEXAHWND h, Qt::Orientation o) {
    for (QScrollBar* b : WindowWidget(h)->findChildren<QScrollBar*>())
      if (b->orientation() == o) return b;
    return nullptr;
  }
  // QImage comparison also takes in the format, so the grab is converted to the surface's format
  // before tests compare the two.
  QImage Grab(VEXAHWND h) { return ImageWindowClient(h)->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  std::string dir, page;
  std::unique_ptr<QWidget> parent;
  VEXAHWND handle = nullptr;
};

TEST_F(QtHostTest, GrabShowsTheSurface) {
  VEXAHWND w = Start();
  ASSERT_NE(w, nullptr);
  const QImage surface = ImageWindowSurface(w);
  ASSERT_FALSE(surface.isNull());
  EXPECT_EQ(surface.size(), parent->contentsRect().size());
  EXPECT_NE(surface.pixel(2, 2), 0xFFFFFFFFu);  // the page's frame, fitted
  EXPECT_EQ(Grab(w), surface);
}

TEST_F(QtHostTest, BarsFollowTheZoomAndResizeTheClient) {
  VEXAHWND w = Start();
  QWidget* client = ImageWindowClient(w);
  QScrollBar* h = Bar(w, Qt::Horizontal);
  QScrollBar* v = Bar(w, Qt::Vertical);
  ASSERT_TRUE(h && v);
  EXPECT_FALSE(h->isVisible());
  EXPECT_FALSE(v->isVisible());
  EXPECT_EQ(client->size(), QSize(640, 480));

  Drag(client, QPoint(100, 80), QPoint(220, 170));
  Settle();
  EXPECT_TRUE(h->isVisible());
  EXPECT_TRUE(v->isVisible());
  EXPECT_GT(h->maximum(), 0);
  EXPECT_GT(v->maximum(), 0);
  // The bar thickness depends on the style, so it is asked for. Each bar narrows the client in one
  // direction: an extent of 16 would leave 624 by 464.
  const int extent = WindowWidget(w)->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, WindowWidget(w));
  EXPECT_EQ(client->size(), QSize(640 - extent, 480 - extent));
  EXPECT_EQ(Grab(w), ImageWindowSurface(w));

  // A right click undoes the zoom: the page is fitted again, the bars go and the client gets the
  // full area back.
  SendMouse(client, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, QPoint(10, 10));
  SendMouse(client, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, QPoint(10, 10));
  Settle();
  EXPECT_FALSE(h->isVisible());
  EXPECT_FALSE(v->isVisible());
  EXPECT_EQ(client->size(), QSize(640, 480));
  EXPECT_EQ(Grab(w), ImageWindowSurface(w));
}

TEST_F(QtHostTest, KeysScroll) {
  VEXAHWND w = Start();
  QWidget* client = ImageWindowClient(w);
  Drag(client, QPoint(200, 150), QPoint(320, 240));
  Settle();
  QScrollBar* h = Bar(w, Qt::Horizontal);
  QScrollBar* v = Bar(w, Qt::Vertical);
  // Both positions must start above 0, or the jumps to 0 below would prove nothing.
  ASSERT_GT(h->value(), 0);
  ASSERT_GT(v->value(), 0);
  const int x = h->value();
  QTest::keyClick(client, Qt::Key_Home);
  Settle();
  EXPECT_EQ(v->value(), 0);
  EXPECT_EQ(h->value(), x);
  // Control turns the same key to the horizontal direction; without it only the vertical position
  // changed.
  QTest::keyClick(client, Qt::Key_Home, Qt::ControlModifier);
  Settle();
  EXPECT_EQ(h->value(), 0);
  QTest::keyClick(client, Qt::Key_PageDown, Qt::ControlModifier);
  Settle();
  EXPECT_GT(h->value(), 0);
  EXPECT_EQ(v->value(), 0);
  EXPECT_EQ(Grab(w), ImageWindowSurface(w));
}

TEST_F(QtHostTest, ThumbReleaseScrolls) {
  VEXAHWND w = Start();
  QWidget* client = ImageWindowClient(w);
  Drag(client, QPoint(200, 150), QPoint(320, 240));
  Settle();
  QScrollBar* v = Bar(w, Qt::Vertical);
  const QImage before = ImageWindowSurface(w);
  // Tracking moves nothing; the release shows the page from there.
  v->setSliderDown(true);
  v->setSliderPosition(v->maximum());
  Settle();
  EXPECT_EQ(ImageWindowSurface(w), before);
  // Letting the slider go in code emits sliderReleased just as a mouse release would.
  v->setSliderDown(false);
  Settle();
  EXPECT_EQ(v->value(), v->maximum());
  EXPECT_NE(ImageWindowSurface(w), before);
}

TEST_F(QtHostTest, BarActionsScroll) {
  VEXAHWND w = Start();
  Drag(ImageWindowClient(w), QPoint(200, 150), QPoint(320, 240));
  Settle();
  QScrollBar* v = Bar(w, Qt::Vertical);
  ASSERT_TRUE(v->isVisible());
  v->triggerAction(QAbstractSlider::SliderToMaximum);
  Settle();
  EXPECT_EQ(v->value(), v->maximum());
  v->triggerAction(QAbstractSlider::SliderToMinimum);
  Settle();
  EXPECT_EQ(v->value(), 0);
  // A line down moves the view a tenth of the window's height.
  v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  Settle();
  EXPECT_GT(v->value(), 0);
  EXPECT_LT(v->value(), v->maximum());
  EXPECT_EQ(Grab(w), ImageWindowSurface(w));
}

TEST_F(QtHostTest, DoubleClickStartsNoDrag) {
  VEXAHWND w = Start();
  QWidget* client = ImageWindowClient(w);
  SendMouse(client, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(100, 80));
  SendMouse(client, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(100, 80));
  // Qt reports the second press of a double click as this event in place of a press, so the move
  // and release that follow must not zoom as a drag would.
  SendMouse(client, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, QPoint(100, 80));
  SendMouse(client, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(300, 250));
  SendMouse(client, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(300, 250));
  Settle();
  EXPECT_FALSE(Bar(w, Qt::Horizontal)->isVisible());
  EXPECT_EQ(Grab(w), ImageWindowSurface(w));
}

// Returning false lets the event go on to its receiver, so counting changes nothing.
class WheelCounter : public QObject {
 public:
  int wheels = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Wheel) ++wheels;
    return false;
  }
};

TEST_F(QtHostTest, WheelDoesNothing) {
  VEXAHWND w = Start();
  QWidget* client = ImageWindowClient(w);
  WheelCounter counter;
  parent->installEventFilter(&counter);
  const QImage before = ImageWindowSurface(w);
  // An angle delta of -120 is one usual wheel notch, 15 degrees in eighths of a degree.
  QWheelEvent e(QPointF(50, 50), client->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(client, &e);
  Settle();
  EXPECT_EQ(ImageWindowSurface(w), before);
  EXPECT_FALSE(Bar(w, Qt::Vertical)->isVisible());
  EXPECT_EQ(counter.wheels, 0);
  parent->removeEventFilter(&counter);
}

TEST_F(QtHostTest, SizeFollowsTheParentsContents) {
  VEXAHWND w = Start();
  parent->setContentsMargins(10, 20, 30, 40);
  parent->resize(700, 520);
  Settle();
  // Resizing the parent doesn't resize the image window by itself; this call does. The contents
  // are now 700 - 10 - 30 = 660 wide and 520 - 20 - 40 = 460 high.
  EXPECT_EQ(VEXASizeImageWindow(1), 0);
  Settle();
  EXPECT_EQ(WindowWidget(w)->size(), parent->contentsRect().size());
  EXPECT_EQ(WindowWidget(w)->pos(), QPoint(0, 0));  // sized, not moved
  // The view was fitted to the old size: it is now taller than the client,
  // so the vertical bar shows and the surface is the client it leaves.
  EXPECT_TRUE(Bar(w, Qt::Vertical)->isVisible());
  EXPECT_EQ(ImageWindowSurface(w).size(), ImageWindowClient(w)->size());
  // The full 460 remains because the vertical bar takes width only and no horizontal bar is shown.
  EXPECT_EQ(ImageWindowClient(w)->height(), 460);
  EXPECT_EQ(Grab(w), ImageWindowSurface(w));
}

TEST_F(QtHostTest, WindowDeletedFromOutside) {
  VEXAHWND w = Start();
  delete WindowWidget(w);
  EXPECT_EQ(WindowWidget(w), nullptr);
  // The slot stays taken although its widget is gone, until VEXAlose frees it.
  EXPECT_EQ(VEXAStartImageWindow(handle, 1), -109);
  EXPECT_EQ(VEXAForceImageDisplay(1), 0);
  EXPECT_EQ(VEXAlose(1), 0);
  EXPECT_EQ(VEXAStartImageWindow(handle, 1), 0);
  EXPECT_NE(ImageWindow(), w);  // a new number
}

TEST_F(QtHostTest, StaleParentHandle) {
  auto* gone = new QWidget;
  const VEXAHWND stale = WindowHandle(gone);
  EXPECT_EQ(WindowHandle(gone), stale);
  delete gone;
  EXPECT_EQ(WindowWidget(stale), nullptr);
  EXPECT_EQ(VEXAStartImageWindow(stale, 2), -110);
  // Even if a new widget had the old one's address, it would get a new number.
  QWidget fresh;
  EXPECT_NE(WindowHandle(&fresh), stale);
}

TEST_F(QtHostTest, ClosingFromInsideAnEventOfTheWindow) {
  VEXAHWND w = Start();
  QWidget* client = ImageWindowClient(w);
  // A program that closes the window from a key handler of its own.
  class Closer : public QObject {
   public:
    // The filter runs before the client's own key handler, which still gets the event afterwards.
    // The widget must therefore outlive the close, which is why the host hides it and defers its
    // deletion.
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) {
        EXPECT_EQ(VEXAlose(1), 0);
      }
      return false;
    }
  } closer;
  client->installEventFilter(&closer);
  QTest::keyClick(client, Qt::Key_Home);
  Settle();
  EXPECT_EQ(WindowWidget(w), nullptr);
  // The slot was already freed inside the filter, so a second close reports -111.
  EXPECT_EQ(VEXAlose(1), -111);
}

}  // namespace

int main(int argc, char** argv) {
  // gtest_discover_tests runs this binary at build time, with no display.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The platform variable must be set before this, since the application picks its platform on
  // construction, and widgets can only be made after it.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
