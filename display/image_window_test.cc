/*
 * Drives the image windows through their entry points and the window procedure, with an in-memory
 * host in place of a real window system, and checks the view, bars, pixels and queued messages
 * that result. A test usually opens slot 1, loads a page from a temporary file, sets the view by
 * hand where exact numbers are needed, then pumps the host so that pending paints and posted
 * messages run. Loading and scrolling only invalidate, so pixels are compared after a pump or a
 * forced paint. The display state is shared by the whole process, so the fixture closes the
 * windows and resets it around each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/testing/test_support.h"
#include "display/display_state.h"
#include "display/display_test_pages.h"
#include "display/image_window_test_host.h"
#include "image/bitmap/bmp.h"
#include "image/codec/bilevel_view.h"
#include "vexa/display.h"
#include "vexa/status.h"

namespace vexa {
namespace {

using displaytest::FakeBar;
using displaytest::FakeHost;
using displaytest::FileBytes;
using displaytest::ResetDisplayState;
using displaytest::WriteG4Tiff;
using testing_support::Page;

// Packs two values as the window procedure unpacks them, x or width in the low 16 bits and y or
// height in the high 16. Point(1000, 605) is 605 * 65536 + 1000. The mask on x keeps a negative x
// from spilling into y.
intptr_t Point(int32_t x, int32_t y) { return static_cast<intptr_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)); }

class ImageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDisplayState(); }
  // Windows are closed before the reset, while the slots still hold their handles and pages. A
  // slot that is not open just answers -111, which is ignored. The entry point table also calls
  // this between its cases.
  void TearDown() override {
    for (int n = 1; n <= kImageWindowSlots; ++n) VEXAlose(static_cast<int16_t>(n));
    ResetDisplayState();
  }

  // Slot numbers count from 1 as in the entry points, the array from 0. The number is not checked.
  ImageWindowSlot& Slot(int n) { return GetDisplayState().windowSlots[n - 1]; }
  VEXAHWND Open(int n = 1) {
    // A failed start is reported but does not stop the test, because a function that returns a
    // value cannot use ASSERT.
    EXPECT_EQ(VEXAStartImageWindow(parent, static_cast<int16_t>(n)), 0);
    return Slot(n).window;
  }
  // A G4 page of the given size written to a file of the test's own.
  std::string PageFile(const Page& p, uint16_t orientation = 1, float xdpi = 200, float ydpi = 200) {
    // The counter gives each page its own path, so a second page in one test does not overwrite
    // the first.
    const std::string path = dir.File("page" + std::to_string(files++) + ".tif");
    WriteG4Tiff(path, p, orientation, xdpi, ydpi);
    return path;
  }
  // Loads a page into slot 1 at 1:1 from the origin and paints.
  VEXAHWND OpenAtOneToOne(const Page& p, uint32_t rotation = 0) {
    VEXAHWND w = Open();
    EXPECT_EQ(VEXASetImageMultPage(PageFile(p).c_str(), 1, 1), 0);
    BilevelDecoder& v = Slot(1).view;
    // Loading fits the page to the window, so the scale has to be set after it. An image distance
    // is the view distance * 2048 / scale: 2048 is 1:1, and 8192 shows each image pixel four wide.
    v.xScale = v.yScale = 2048;
    v.originX = v.originY = 0;
    v.rotation = rotation;
    Show();
    return w;
  }
  // Paints slot 1 after a test changed its view directly.
  void Show() {
    // The flag is set directly and not through an invalidation, so this adds no entry of its own
    // to the list of invalidations that tests count or read the end of.
    host.At(Slot(1).window).paintPending = true;
    host.Pump();
  }

  FakeHost host;
  // Must stay below host, which its initializer uses. 800 and 600 are already multiples of 16 and
  // 8, so a window filling this parent loses nothing to rounding.
  VEXAHWND parent = host.AddParent(800, 600);
  dibtest::TempDir dir;
  int files = 0;
};

// ---- Entry points ----------------------------------------------------------

TEST_F(ImageWindowTest, EntryPointResultsByTable) {
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
  };
  // The expected codes are written as numbers, so a changed constant in the status header fails
  // here. An empty slot answers -111 to a close but -108 to size, load and force.
  const Case cases[] = {
      {"start slot 0", [&] { return VEXAStartImageWindow(parent, 0); }, -108},
      {"start slot 9", [&] { return VEXAStartImageWindow(parent, 9); }, -108},
      {"start slot 1 twice",
       [&] {
         // The first start is meant to succeed; only the answer of the second is checked.
         VEXAStartImageWindow(parent, 1);
         return VEXAStartImageWindow(parent, 1);
       },
       -109},
      {"host cannot create",
       [&] {
         host.failCreate = true;
         return VEXAStartImageWindow(parent, 2);
       },
       -110},
      {"parent gone",
       [&] {
         host.At(parent).alive = false;
         return VEXAStartImageWindow(parent, 2);
       },
       -110},
      {"no host",
       [&] {
         VEXASetImageWindowHost(nullptr);
         const int32_t r = VEXAStartImageWindow(parent, 2);
         // The host is put back inside the case, because the next cases create windows through it.
         host.Install();
         return r;
       },
       -110},
      {"close a slot never opened", [&] { return VEXAlose(3); }, -111},
      {"close slot 0", [&] { return VEXAlose(0); }, -108},
      {"close slot 9", [&] { return VEXAlose(9); }, -108},
      {"size without window", [&] { return VEXASizeImageWindow(4); }, -108},
      {"size slot 9", [&] { return VEXASizeImageWindow(9); }, -108},
      {"load without window", [&] { return VEXASetImageMultPage("x.tif", 1, 4); }, -108},
      {"load slot 0", [&] { return VEXASetImageMultPage("x.tif", 1, 0); }, -108},
      {"force without window", [&] { return VEXAForceImageDisplay(4); }, -108},
      {"force 65537 (not slot 1)",
       [&] {
         // 65537 is 0x10001, whose low 16 bits are 1. Slot 1 is open here, so a number cut to 16
         // bits would give 0 instead of -108.
         VEXAStartImageWindow(parent, 1);
         return VEXAForceImageDisplay(65537);
       },
       -108},
      {"force slot 1", [&] {
         VEXAStartImageWindow(parent, 1);
         return VEXAForceImageDisplay(1);
       },
       0},
      {"instance", [&] { return SetApiInstance(&host, 7, 8, 9); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with all slots closed, and the two host settings that earlier cases may
    // have spoiled are restored below.
    TearDown();
    host.failCreate = false;
    host.At(parent).alive = true;
    EXPECT_EQ(c.call(), c.expected);
  }
  // Holds because the instance case is the last in the table and no reset has run since.
  EXPECT_EQ(GetDisplayState().instance, &host);
}

TEST_F(ImageWindowTest, ClosingFreesTheSlotForANewWindow) {
  VEXAHWND first = Open(2);
  EXPECT_EQ(VEXAlose(2), 0);
  EXPECT_EQ(host.destroyed, 1);
  EXPECT_EQ(host.Live(first), nullptr);
  // The first close cleared the slot's handle, so the second finds no window.
  EXPECT_EQ(VEXAlose(2), -111);
  VEXAHWND second = Open(2);
  EXPECT_NE(second, first);
}

TEST_F(ImageWindowTest, SelectionWithNonePendingLeavesTheOutputs) {
  int32_t x1 = 11, y1 = 12, x2 = 13, y2 = 14;
  EXPECT_EQ(ImageWindowGetSelection(&x1, &y1, &x2, &y2), 0);
  EXPECT_EQ(x1, 11);
  EXPECT_EQ(y1, 12);
  EXPECT_EQ(x2, 13);
  EXPECT_EQ(y2, 14);
  // The setter returns the mode it was given, not the one before. Any value but 0 selects instead
  // of zooming.
  EXPECT_EQ(ImageWindowSetSelectMode(5), 5);
  EXPECT_EQ(ImageWindowSetSelectMode(0), 0);
}

TEST_F(ImageWindowTest, LogLinesByLevel) {
  testing_support::SinkCapture sink;
  // The log level outlives the test, so the old one is put back at the end. The checks in between
  // are EXPECTs, which do not leave early.
  const uint32_t old = LogLevel();
  struct Case {
    uint32_t level;
    std::vector<std::string> present, absent;
  };
  // Level 1 logs start, size and close; level 2 adds load and force. The empty page name prints as
  // nothing, hence "(,3,1)".
  const Case cases[] = {
      {0, {}, {"VEXAStartImageWindow(", "VEXAlose(", "VEXASizeImageWindow(", "VEXASetImageMultPage(", "VEXAForceImageDisplay("}},
      {1, {"VEXAStartImageWindow(1)", "VEXASizeImageWindow(1)", "VEXAlose(1)"}, {"VEXASetImageMultPage(", "VEXAForceImageDisplay("}},
      {2,
       {"VEXAStartImageWindow(1)", "VEXASizeImageWindow(1)", "VEXAlose(1)", "VEXASetImageMultPage(,3,1)",
        "VEXAForceImageDisplay(1)"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    sink.Clear();
    SetLogLevel(c.level);
    VEXAStartImageWindow(parent, 1);
    VEXASizeImageWindow(1);
    VEXASetImageMultPage("", 3, 1);
    VEXAForceImageDisplay(1);
    VEXAlose(1);
    for (const std::string& s : c.present) EXPECT_TRUE(sink.Contains(s)) << s;
    for (const std::string& s : c.absent) EXPECT_FALSE(sink.Contains(s)) << s;
  }
  SetLogLevel(old);
}

// ---- Size ------------------------------------------------------------------

TEST_F(ImageWindowTest, StartSizesTheOutputBeforeItReturns) {
  // The parent is resized before the window is opened, so these sizes can only come from messages
  // handled during the start. 1000 rounds down to 62 * 16 = 992 and 605 to 75 * 8 = 600.
  host.At(parent).clientWidth = 1000;
  host.At(parent).clientHeight = 605;
  Open();
  EXPECT_EQ(Slot(1).view.outputWidth, 992u);
  EXPECT_EQ(Slot(1).view.outputHeight, 600u);
  // The resolution is filled in by the create message. It can arrive before the slot knows its
  // handle; FindSlot then falls back on the slot being made.
  EXPECT_EQ(Slot(1).view.viewXResolution, 96u);
  // 3 is kBilevelOptionOrRows together with kBilevelOptionKeepThin.
  EXPECT_EQ(Slot(1).view.options, 3u);
}

TEST_F(ImageWindowTest, SizeRoundsDownAndInvalidatesOnlyWhenASideGrew) {
  VEXAHWND w = Open();
  struct Case {
    int32_t width, height;
    uint32_t output_width, output_height;
    bool invalidated;
  };
  // The order matters, since each row is compared with the size the row before it left. 800 x 700
  // after 1008 x 600 is narrower, but 700 rounds to 696, above 600, so it still invalidates.
  const Case cases[] = {
      {1000, 605, 992, 600, true},   // from 800 x 600: wider
      {1000, 605, 992, 600, false},  // the same
      {999, 607, 992, 600, false},   // rounds to the same
      {1008, 600, 1008, 600, true},  // wider
      {800, 700, 800, 696, true},    // narrower, taller
      {700, 600, 688, 600, false},   // both smaller
      {15, 7, 0, 0, false},          // below one step
      {16, 8, 16, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const size_t before = host.At(w).invalidations.size();
    // The message goes straight to the window procedure, so the fake window keeps its real size
    // and only the handler can add an invalidation.
    ImageWindowProc(w, VEXA_WM_SIZE, 0, Point(c.width, c.height));
    EXPECT_EQ(Slot(1).view.outputWidth, c.output_width);
    EXPECT_EQ(Slot(1).view.outputHeight, c.output_height);
    EXPECT_EQ(host.At(w).invalidations.size() - before, c.invalidated ? 1u : 0u);
  }
}

TEST_F(ImageWindowTest, SizeImageWindowFollowsTheParent) {
  VEXAHWND w = Open();
  host.At(parent).clientWidth = 640;
  host.At(parent).clientHeight = 480;
  // The output size changes only if the host answers the resize with a size message, so this
  // covers the way from the parent's client to the view and back.
  EXPECT_EQ(VEXASizeImageWindow(1), 0);
  EXPECT_EQ(host.At(w).clientWidth, 640);
  EXPECT_EQ(Slot(1).view.outputWidth, 640u);
  EXPECT_EQ(Slot(1).view.outputHeight, 480u);
}

// ---- Loading ---------------------------------------------------------------

bool AllWhite(FakeHost& host, VEXAHWND w) {
  // The whole 32-bit value is compared, top byte included, as the paint fills it. A window with no
  // pixels counts as white.
  for (uint32_t p : host.At(w).pixels)
    if (p != 0xFFFFFFFFu) return false;
  return true;
}

TEST_F(ImageWindowTest, EmptyNameShowsWhite) {
  VEXAHWND w = OpenAtOneToOne(testing_support::Noise(300, 200, 1));
  // Without this check the white result below could also come from a page that was never drawn.
  ASSERT_FALSE(AllWhite(host, w));
  EXPECT_EQ(VEXASetImageMultPage("", 1, 1), 0);
  EXPECT_EQ(host.At(w).invalidations.back(), 1);
  host.Pump();
  EXPECT_TRUE(AllWhite(host, w));
  EXPECT_EQ(VEXASetImageMultPage(nullptr, 1, 1), 0);
}

TEST_F(ImageWindowTest, MissingFileEmptiesTheName) {
  VEXAHWND w = OpenAtOneToOne(testing_support::Noise(300, 200, 1));
  const size_t before = host.At(w).invalidations.size();
  EXPECT_EQ(VEXASetImageMultPage(dir.File("none.tif").c_str(), 1, 1), -112);
  EXPECT_STREQ(Slot(1).fileName, "");
  // A failed load returns before it invalidates, so the old pixels stay up until the next paint.
  // The forced paint below then finds the name empty and fills the window white.
  EXPECT_EQ(host.At(w).invalidations.size(), before);
  EXPECT_EQ(VEXAForceImageDisplay(1), 0);
  EXPECT_TRUE(AllWhite(host, w));
}

TEST_F(ImageWindowTest, ImageOfNoDrawableKindIsRefused) {
  Open();
  // A BMP of 32 bits: neither a TIFF page nor a BMP the windows draw.
  std::vector<uint8_t> bmp(54 + 4 * 4 * 4, 0);
  // Only the low byte of each little-endian field is set: pixels at offset 54, a header of 40
  // bytes, 4 x 4 pixels, 1 plane, 32 bits. With 4 * 4 * 4 bytes of pixels the file is 118 bytes.
  bmp[0] = 'B', bmp[1] = 'M';
  bmp[10] = 54, bmp[14] = 40, bmp[18] = 4, bmp[22] = 4, bmp[26] = 1, bmp[28] = 32;
  const std::string path = dir.File("deep.bmp");
  dibtest::WriteFile(path, bmp);
  EXPECT_EQ(VEXASetImageMultPage(path.c_str(), 1, 1), -112);
  EXPECT_EQ(VEXASetImageMultPage(dibtest::FormatMemory(bmp.data()).c_str(), 1, 1), -112);
  EXPECT_STREQ(Slot(1).fileName, "");
}

TEST_F(ImageWindowTest, G4PageFromFileAndMemoryIsFittedWithoutBars) {
  const Page page = testing_support::CheckLike(200, 3);
  const std::string path = PageFile(page);
  const std::vector<uint8_t> bytes = FileBytes(path);
  // The name only refers to the bytes and does not hold them, so the vector has to live until the
  // last paint from it.
  const std::string memory = dibtest::FormatMemory(bytes.data());
  std::vector<uint32_t> shown[2];
  BilevelDecoder views[2];
  int i = 0;
  for (const std::string& name : {path, memory}) {
    SCOPED_TRACE(name);
    VEXAHWND w = Open();
    EXPECT_EQ(VEXASetImageMultPage(name.c_str(), 1, 1), 0);
    host.Pump();
    const BilevelDecoder& v = Slot(1).view;
    EXPECT_EQ(v.width, static_cast<uint32_t>(page.width));
    // Visible equals total on both axes: the whole page is in view, so neither bar has a range.
    // The scale below 2048 shows that the page had to be reduced to fit.
    EXPECT_EQ(v.visibleWidth, v.width);
    EXPECT_EQ(v.visibleHeight, v.height);
    EXPECT_LT(v.xScale, 2048u);
    for (int bar : {VEXA_SB_HORZ, VEXA_SB_VERT}) {
      EXPECT_EQ(host.At(w).bars[bar].minimum, 0);
      EXPECT_EQ(host.At(w).bars[bar].maximum, 0);
    }
    EXPECT_FALSE(AllWhite(host, w));
    shown[i] = host.At(w).pixels;
    views[i++] = v;
    VEXAlose(1);
  }
  // Scales are compared before pixels, so a failure tells a different fit from a different
  // drawing.
  EXPECT_EQ(views[0].xScale, views[1].xScale);
  EXPECT_EQ(views[0].yScale, views[1].yScale);
  EXPECT_EQ(shown[0], shown[1]);
}

TEST_F(ImageWindowTest, BmpAfterAFaxPageKeepsSquarePixels) {
  // A fax page of 204 x 98 dpi, then a BMP that states no resolution of its
  // own in the view: the BMP is fitted as a fresh slot fits it.
  const std::string fax = PageFile(testing_support::Noise(1728, 400, 2), 1, 204, 98);
  dibtest::Record colour = dibtest::MakeColour(400, 300, 200);
  const std::string bmp = dir.File("after.bmp");
  ASSERT_EQ(funcCompressImageBMP(bmp.c_str(), colour.get(), 0), 1);

  Open(1);
  ASSERT_EQ(VEXASetImageMultPage(bmp.c_str(), 1, 1), 0);
  // These scales from a fresh slot are the reference. Starting the window again clears the slot,
  // so the second run differs only in the fax page loaded first.
  const uint32_t fresh_x = Slot(1).view.xScale, fresh_y = Slot(1).view.yScale;
  VEXAlose(1);
  Open(1);
  ASSERT_EQ(VEXASetImageMultPage(fax.c_str(), 1, 1), 0);
  ASSERT_EQ(VEXASetImageMultPage(bmp.c_str(), 1, 1), 0);
  EXPECT_EQ(Slot(1).view.xScale, fresh_x);
  EXPECT_EQ(Slot(1).view.yScale, fresh_y);
  EXPECT_EQ(Slot(1).view.xScale, Slot(1).view.yScale);
}

// ---- Scrolling -------------------------------------------------------------

// A transcription of the pan: the image points under view (0, 0) and (x, y)
// at rotation 0, their difference added to the origin, then the view kept on
// the page.
void PanReference(BilevelDecoder* v, int32_t x, int32_t y) {
  // Points are held to the page before the difference is taken. From origin 400, a pan of -16000
  // maps to 0, which gives a difference of -400 and an origin of exactly 0.
  auto map = [&](int32_t px, int32_t py, int32_t* ix, int32_t* iy) {
    int64_t a = int64_t{px} * 2048 / v->xScale + v->originX;
    int64_t b = int64_t{py} * 2048 / v->yScale + v->originY;
    *ix = static_cast<int32_t>(std::clamp<int64_t>(a, 0, v->width - 1));
    *iy = static_cast<int32_t>(std::clamp<int64_t>(b, 0, v->height - 1));
  };
  int32_t x0, y0, x1, y1;
  map(0, 0, &x0, &y0);
  map(x, y, &x1, &y1);
  const int32_t dx = x1 - x0, dy = y1 - y0;
  // The origin is unsigned, so adding a negative difference wraps round to a subtraction. Should
  // it fall below 0, it becomes a huge number, which the checks further down turn into 0.
  v->originX += static_cast<uint32_t>(dx);
  v->originY += static_cast<uint32_t>(dy);
  if (dx > 0 && v->originX >= v->width) v->originX = v->width - 1;
  if (dy > 0 && v->originY >= v->height) v->originY = v->height - 1;
  if (v->originX >= v->width) v->originX = 0;
  if (v->originY >= v->height) v->originY = 0;
  const uint32_t vw = std::min(v->outputWidth * 2048 / v->xScale, v->width);
  const uint32_t vh = std::min(v->outputHeight * 2048 / v->yScale, v->height);
  // Moves the origin back until the view ends at the page edge. With a width of 1600 and 640
  // visible, a jump to the end first gives 1599, then 1600 - 640 = 960. vw is at most the width,
  // so this cannot go below 0.
  if (v->originX + vw > v->width) v->originX = v->width - vw;
  if (v->originY + vh > v->height) v->originY = v->height - vh;
}

TEST_F(ImageWindowTest, ScrollRequestsOnBothBarsAtOneToOne) {
  VEXAHWND w = OpenAtOneToOne(testing_support::Noise(1600, 1200, 4));
  for (uint32_t message : {VEXA_WM_VSCROLL, VEXA_WM_HSCROLL}) {
    // Request 4, the thumb position, is left out because it has its own test. 5 and 8 must be
    // ignored.
    for (uint32_t request : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u}) {
      SCOPED_TRACE(std::to_string(message) + " request " + std::to_string(request));
      BilevelDecoder& v = Slot(1).view;
      v.originX = 400;
      v.originY = 300;
      Show();
      // Copied after the paint, so that it holds the output size left once the bars are up.
      BilevelDecoder expected = v;
      const int32_t W = static_cast<int32_t>(v.outputWidth), H = static_cast<int32_t>(v.outputHeight);
      const bool vertical = message == VEXA_WM_VSCROLL;
      // Indexed by request number. Entries 4 and 5 are fillers, and request 8 lies beyond the end,
      // so the table may be read only when moves is true.
      const int32_t step[8] = {-(vertical ? H : W) / 10, (vertical ? H : W) / 10, -(vertical ? H : W) / 2,
                               (vertical ? H : W) / 2, 0, 0, -16000, 16000};
      const bool moves = request <= 7 && request != 5;
      if (moves) PanReference(&expected, vertical ? 0 : step[request], vertical ? step[request] : 0);
      ImageWindowProc(w, message, request, 0);
      host.Pump();
      EXPECT_EQ(v.originX, expected.originX);
      EXPECT_EQ(v.originY, expected.originY);
      if (request == VEXA_SB_TOP) {
        EXPECT_EQ(vertical ? v.originY : v.originX, 0u);
      }
      if (request == VEXA_SB_BOTTOM) {
        EXPECT_EQ(vertical ? v.originY : v.originX, vertical ? v.height - v.visibleHeight : v.width - v.visibleWidth);
      }
      if (!moves) {
        EXPECT_EQ(v.originX, 400u);
        EXPECT_EQ(v.originY, 300u);
      }
    }
  }
}

TEST_F(ImageWindowTest, ThumbReleaseSetsTheOriginByRotation) {
  VEXAHWND w = OpenAtOneToOne(testing_support::Noise(1600, 1200, 4));
  BilevelDecoder& v = Slot(1).view;
  struct Case {
    uint32_t rotation;
    bool vertical;
    uint32_t origin_x, origin_y;  // from 500, 400 after the thumb at 120
  };
  // The paint after each turn renews the visible size, from which the far-end positions are
  // computed. A quarter turn swaps the axes the bars drive, and some bars then count from the far
  // end: with 600 of 1200 rows visible, a thumb at 120 means row 1200 - 600 - 120 = 480.
  for (uint32_t rotation = 0; rotation < 4; ++rotation) {
    v.rotation = rotation;
    Show();
    const uint32_t fx = v.width - v.visibleWidth - 120, fy = v.height - v.visibleHeight - 120;
    const Case cases[] = {
        {0, true, 500, 120}, {0, false, 120, 400}, {1, true, 120, 400}, {1, false, 500, fy},
        {2, true, 500, fy},  {2, false, fx, 400},  {3, true, fx, 400},  {3, false, 500, 120},
    };
    for (const Case& c : cases) {
      // The table is built anew for each rotation, and fx and fy fit only the current one, so the
      // other rows are skipped.
      if (c.rotation != rotation) continue;
      SCOPED_TRACE("rotation " + std::to_string(rotation) + (c.vertical ? " vertical" : " horizontal"));
      v.originX = 500;
      v.originY = 400;
      // The low word holds the request and the high word the thumb position. Nothing is pumped
      // before the checks, so they see the origin as the handler left it.
      ImageWindowProc(w, c.vertical ? VEXA_WM_VSCROLL : VEXA_WM_HSCROLL, VEXA_SB_THUMBPOSITION | (120u << 16), 0);
      EXPECT_EQ(v.originX, c.origin_x);
      EXPECT_EQ(v.originY, c.origin_y);
      EXPECT_EQ(host.At(w).invalidations.back(), 0);
    }
  }
}

TEST_F(ImageWindowTest, ScrollBarsShowTheViewByRotation) {
  VEXAHWND w = OpenAtOneToOne(testing_support::Noise(1600, 1200, 4));
  BilevelDecoder& v = Slot(1).view;
  for (uint32_t rotation = 0; rotation < 4; ++rotation) {
    SCOPED_TRACE(rotation);
    v.rotation = rotation;
    v.originX = 300;
    v.originY = 200;
    Show();
    const FakeBar& hb = host.At(w).bars[VEXA_SB_HORZ];
    const FakeBar& vb = host.At(w).bars[VEXA_SB_VERT];
    const uint32_t rw = v.width - v.visibleWidth, rh = v.height - v.visibleHeight;
    // The horizontal bar runs along the page's width unturned and turned
    // twice, along its height turned once or three times.
    const bool across = rotation % 2 == 1;
    EXPECT_EQ(static_cast<uint32_t>(hb.maximum), across ? rh : rw);
    EXPECT_EQ(static_cast<uint32_t>(vb.maximum), across ? rw : rh);
    // These positions are the reverse of what a thumb release does. Turned twice, an origin of 300
    // stands at rw - 300, and releasing the thumb there gives rw - (rw - 300) = 300 again.
    const uint32_t hpos[4] = {300, rh - 200, rw - 300, 200};
    const uint32_t vpos[4] = {200, 300, rh - 200, rw - 300};
    EXPECT_EQ(static_cast<uint32_t>(hb.position), hpos[rotation]);
    EXPECT_EQ(static_cast<uint32_t>(vb.position), vpos[rotation]);
    // The view is as large as the client the bars leave.
    EXPECT_EQ(v.outputWidth, static_cast<uint32_t>(800 - FakeHost::kBar) & ~15u);
    EXPECT_EQ(v.outputHeight, static_cast<uint32_t>(600 - FakeHost::kBar) & ~7u);
  }
}

TEST_F(ImageWindowTest, ReleasingTheThumbWhereItIsLeavesTheOrigin) {
  VEXAHWND w = OpenAtOneToOne(testing_support::Noise(1600, 1200, 4));
  BilevelDecoder& v = Slot(1).view;
  for (uint32_t rotation = 0; rotation < 4; ++rotation) {
    for (int bar : {VEXA_SB_HORZ, VEXA_SB_VERT}) {
      SCOPED_TRACE("rotation " + std::to_string(rotation) + " bar " + std::to_string(bar));
      v.rotation = rotation;
      v.originX = 321;
      v.originY = 123;
      Show();
      // Read after the paint and not taken as 321 and 123, so that any change the paint makes to
      // the origin is not blamed on the thumb.
      const uint32_t ox = v.originX, oy = v.originY;
      const uint32_t p = static_cast<uint32_t>(host.At(w).bars[bar].position);
      ImageWindowProc(w, bar == VEXA_SB_VERT ? VEXA_WM_VSCROLL : VEXA_WM_HSCROLL, VEXA_SB_THUMBPOSITION | (p << 16), 0);
      // The pump adds a paint after the release, so a drift caused by drawing would show as well.
      host.Pump();
      EXPECT_EQ(v.originX, ox);
      EXPECT_EQ(v.originY, oy);
    }
  }
}

TEST_F(ImageWindowTest, KeysPostScrollRequests) {
  VEXAHWND w = OpenAtOneToOne(testing_support::Noise(1600, 1200, 4));
  BilevelDecoder& v = Slot(1).view;
  struct Case {
    const char* what;
    uintptr_t key;
    bool control;
    uint32_t message, request;
    uint32_t origin_x, origin_y;  // from 400, 300
  };
  Show();
  const uint32_t half = v.outputWidth / 2;
  // Control sends Home and the page keys to the horizontal bar. Arrow keys keep their own
  // direction, which is why Down with control still scrolls vertically.
  const Case cases[] = {
      {"Home", VEXA_VK_HOME, false, VEXA_WM_VSCROLL, VEXA_SB_TOP, 400, 0},
      {"Ctrl+Home", VEXA_VK_HOME, true, VEXA_WM_HSCROLL, VEXA_SB_TOP, 0, 300},
      {"Ctrl+Page Down", VEXA_VK_NEXT, true, VEXA_WM_HSCROLL, VEXA_SB_PAGEDOWN, 400 + half, 300},
      {"Page Up", VEXA_VK_PRIOR, false, VEXA_WM_VSCROLL, VEXA_SB_PAGEUP, 400, 300 - v.outputHeight / 2},
      {"Left", VEXA_VK_LEFT, false, VEXA_WM_HSCROLL, VEXA_SB_LINEUP, 400 - v.outputWidth / 10, 300},
      {"Down", VEXA_VK_DOWN, true, VEXA_WM_VSCROLL, VEXA_SB_LINEDOWN, 400, 300 + v.outputHeight / 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    v.originX = 400;
    v.originY = 300;
    Show();
    ImageWindowProc(w, VEXA_WM_KEYDOWN, c.key, c.control ? VEXA_KEY_CONTROL : 0);
    // Posted, not run inside the key handler.
    ASSERT_EQ(host.posted.size(), 1u);
    EXPECT_EQ(host.posted.front().message, c.message);
    EXPECT_EQ(host.posted.front().w, c.request);
    EXPECT_EQ(v.originX, 400u);
    EXPECT_EQ(v.originY, 300u);
    host.Pump();
    EXPECT_EQ(v.originX, c.origin_x);
    EXPECT_EQ(v.originY, c.origin_y);
  }
  // A key with no scroll meaning must post nothing at all.
  ImageWindowProc(w, VEXA_WM_KEYDOWN, 'A', 0);
  EXPECT_TRUE(host.posted.empty());
}

// ---- Rubber band -----------------------------------------------------------

void Drag(VEXAHWND w, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  ImageWindowProc(w, VEXA_WM_LBUTTONDOWN, 0, Point(x0, y0));
  ImageWindowProc(w, VEXA_WM_MOUSEMOVE, 0, Point((x0 + x1) / 2, (y0 + y1) / 2));
  // Releasing the button takes the end corner from the last move and not from its own point, so
  // the drag has to move to its end first. The halfway move makes the band be erased and drawn
  // again on the way.
  ImageWindowProc(w, VEXA_WM_MOUSEMOVE, 0, Point(x1, y1));
  ImageWindowProc(w, VEXA_WM_LBUTTONUP, 0, Point(x1, y1));
}

TEST_F(ImageWindowTest, RubberBandZoomsOrSelects) {
  VEXAHWND w = Open();
  ASSERT_EQ(VEXASetImageMultPage(PageFile(testing_support::CheckLike(200, 5)).c_str(), 1, 1), 0);
  host.Pump();
  BilevelDecoder& v = Slot(1).view;
  // A copy, because v follows the slot and changes with each drag.
  const BilevelDecoder fitted = v;

  // 7 x 7: nothing.
  Drag(w, 100, 100, 107, 107);
  EXPECT_EQ(v.xScale, fitted.xScale);
  EXPECT_EQ(v.originX, fitted.originX);
  // A drag that is too short must not even ask for a repaint.
  EXPECT_FALSE(host.At(w).paintPending);

  // 200 x 120: zooms to the rectangle under it.
  BilevelDecoder expected = fitted;
  int32_t x1, y1, x2, y2;
  // Both corners are mapped through the fitted view before the fit changes the scale and origin,
  // in the same order as the release handler does it.
  BilevelViewToImage(&expected, 50, 40, &x1, &y1);
  BilevelViewToImage(&expected, 250, 160, &x2, &y2);
  BilevelFitRect(&expected, x1, y1, x2, y2);
  Drag(w, 50, 40, 250, 160);
  EXPECT_EQ(v.xScale, expected.xScale);
  EXPECT_EQ(v.yScale, expected.yScale);
  EXPECT_EQ(v.originX, expected.originX);
  EXPECT_EQ(v.originY, expected.originY);
  // Makes sure the zoom did something; the comparisons above would also pass if neither view had
  // changed.
  EXPECT_GT(v.xScale, fitted.xScale);
  EXPECT_EQ(host.At(w).invalidations.back(), 0);
  host.Pump();

  // Right click: the whole page again.
  ImageWindowProc(w, VEXA_WM_RBUTTONDOWN, 0, Point(10, 10));
  EXPECT_EQ(v.xScale, fitted.xScale);
  EXPECT_EQ(v.originX, 0u);
  EXPECT_EQ(host.At(w).invalidations.back(), 1);
  host.Pump();

  // At 4x a drag of 20 x 20 window pixels covers 5 x 5 image pixels: nothing.
  v.xScale = v.yScale = 8192;
  Show();
  const BilevelDecoder zoomed = v;
  // 20 window pixels pass the first limit of 8, but they map to 20 * 2048 / 8192 = 5 image pixels,
  // which fail the second. The zoom stays as it was.
  Drag(w, 100, 100, 120, 120);
  EXPECT_EQ(v.xScale, zoomed.xScale);
  EXPECT_EQ(v.originX, zoomed.originX);
  // Back to the fitted view, so that the corners computed earlier are valid again for the
  // selection below.
  ImageWindowProc(w, VEXA_WM_RBUTTONDOWN, 0, Point(10, 10));
  host.Pump();

  // Selection mode: the view stays, the rectangle is handed over once.
  ImageWindowSetSelectMode(1);
  // Dragged from bottom right to top left, so x2 and y2 are expected first.
  Drag(w, 250, 160, 50, 40);
  EXPECT_EQ(v.xScale, fitted.xScale);
  int32_t s[4] = {0, 0, 0, 0};
  EXPECT_EQ(ImageWindowGetSelection(&s[0], &s[1], &s[2], &s[3]), 1);
  // Corners as dragged, not sorted.
  EXPECT_EQ(s[0], x2);
  EXPECT_EQ(s[1], y2);
  EXPECT_EQ(s[2], x1);
  EXPECT_EQ(s[3], y1);
  // Reading the selection cleared it, so the second call has nothing to hand over.
  EXPECT_EQ(ImageWindowGetSelection(&s[0], &s[1], &s[2], &s[3]), 0);
  ImageWindowSetSelectMode(0);
}

TEST_F(ImageWindowTest, DragLeavesTheSurfaceAsItWas) {
  VEXAHWND w = OpenAtOneToOne(testing_support::CheckLike(200, 6));
  const std::vector<uint32_t> before = host.At(w).pixels;
  ImageWindowProc(w, VEXA_WM_LBUTTONDOWN, 0, Point(300, 200));
  bool banded = false;
  // The points go to different sides of the start. At 300, 50 the band has no width: its line is
  // drawn down and back, and only the two ends stay inverted. At 300, 200 it has no size and draws
  // nothing.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{310, 250}, {100, 100}, {300, 50}, {300, 200}, {500, 400}}) {
    ImageWindowProc(w, VEXA_WM_MOUSEMOVE, 0, Point(x, y));
    banded = banded || host.At(w).pixels != before;
  }
  // Shows that a band was really drawn; otherwise equal pixels at the end would prove nothing.
  EXPECT_TRUE(banded);
  EXPECT_TRUE(host.At(w).captured);
  ImageWindowProc(w, VEXA_WM_LBUTTONUP, 0, Point(500, 400));
  EXPECT_FALSE(host.At(w).captured);
  // Checked before any pump. The release also zooms and invalidates, and the next paint would
  // replace these pixels.
  EXPECT_EQ(host.At(w).pixels, before);
}

TEST_F(ImageWindowTest, DoubleClickStartsNoDrag) {
  VEXAHWND w = OpenAtOneToOne(testing_support::CheckLike(200, 6));
  // The window procedure has no case for a double click, so no drag begins, and the move and
  // release that follow find none to work on.
  ImageWindowProc(w, VEXA_WM_LBUTTONDBLCLK, 0, Point(100, 100));
  EXPECT_FALSE(GetDisplayState().dragging);
  ImageWindowProc(w, VEXA_WM_MOUSEMOVE, 0, Point(300, 300));
  ImageWindowProc(w, VEXA_WM_LBUTTONUP, 0, Point(300, 300));
  EXPECT_EQ(Slot(1).view.xScale, 2048u);
}

TEST_F(ImageWindowTest, EmptyWindowTakesNoDragAndNoRefit) {
  VEXAHWND w = Open();
  // With no page name in the slot, a press starts no drag and a right click returns before
  // touching the bars or the view.
  ImageWindowProc(w, VEXA_WM_LBUTTONDOWN, 0, Point(10, 10));
  EXPECT_FALSE(GetDisplayState().dragging);
  const size_t before = host.At(w).invalidations.size();
  ImageWindowProc(w, VEXA_WM_RBUTTONDOWN, 0, Point(10, 10));
  EXPECT_EQ(host.At(w).invalidations.size(), before);
}

TEST_F(ImageWindowTest, WindowGoneFromOutside) {
  VEXAHWND w = OpenAtOneToOne(testing_support::CheckLike(200, 6));
  host.At(w).alive = false;
  // The slot still holds the dead handle, so it counts as in use until it is closed.
  EXPECT_EQ(VEXAStartImageWindow(parent, 1), -109);
  EXPECT_EQ(VEXASetImageMultPage("", 1, 1), 0);
  EXPECT_EQ(VEXAForceImageDisplay(1), 0);
  // The close message cannot reach a dead window, so the close itself frees the page and clears
  // the handle. Only then can the slot be started again.
  EXPECT_EQ(VEXAlose(1), 0);
  EXPECT_EQ(VEXAStartImageWindow(parent, 1), 0);
}

TEST_F(ImageWindowTest, MessagesForOtherWindowsAreLeftAlone) {
  Open();
  // Once the start is over no slot is being made, so an unknown handle finds no slot. A null
  // handle skips the search and does not match the empty slots, whose handles are null too.
  EXPECT_EQ(ImageWindowProc(displaytest::Handle(9999), VEXA_WM_RBUTTONDOWN, 0, 0), 0);
  EXPECT_EQ(ImageWindowProc(nullptr, VEXA_WM_PAINT, 0, 0), 0);
}

}  // namespace
}  // namespace vexa
