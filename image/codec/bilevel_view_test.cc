#include "image/codec/bilevel_view.h"

#include <gtest/gtest.h>

#include "image/codec/bilevel_decoder.h"

namespace vexa {
namespace {

BilevelDecoder Page(uint32_t w, uint32_t h, uint32_t outW, uint32_t outH) {
  BilevelDecoder d{};
  d.width = w;
  d.height = h;
  d.outputWidth = outW;
  d.outputHeight = outH;
  d.xScale = d.yScale = 2048;
  d.sourceXResolution = d.sourceYResolution = 200;
  d.viewXResolution = d.viewYResolution = 100;
  return d;
}

TEST(BilevelFitRect, KeepsThePhysicalAspect) {
  struct Case {
    uint32_t srcX, srcY, rotation;
    uint32_t xs, ys;
  } cases[] = {
      {200, 100, 0, 744, 1489},  // an inch of paper as long across as down
      {200, 200, 0, 948, 948},   // equal resolutions: the smaller scale for both
      {0, 300, 0, 948, 948},     // a resolution outside 5..8192: both 100
  };
  for (const Case& c : cases) {
    BilevelDecoder d = Page(1728, 1100, 800, 800);
    d.sourceXResolution = c.srcX;
    d.sourceYResolution = c.srcY;
    d.rotation = c.rotation;
    BilevelFitImage(&d);
    EXPECT_EQ(d.xScale, c.xs) << c.srcX << " " << c.rotation;
    EXPECT_EQ(d.yScale, c.ys) << c.srcX << " " << c.rotation;
    EXPECT_EQ(d.originX, 0u);
  }
}

TEST(BilevelFitRect, TurnedViewsFitTheSwappedOutput) {
  // 800 x 400 output: unturned the page fills 800 across; turned a quarter
  // it fills 400 across and 800 down.
  BilevelDecoder d = Page(1728, 1100, 800, 400);
  d.sourceYResolution = 100;
  BilevelFitImage(&d);
  EXPECT_EQ(d.xScale, 372u);
  EXPECT_EQ(d.yScale, 744u);
  d = Page(1728, 1100, 800, 400);
  d.sourceYResolution = 100;
  d.rotation = 1;
  BilevelFitImage(&d);
  EXPECT_EQ(d.xScale, 474u);
  EXPECT_EQ(d.yScale, 948u);
}

TEST(BilevelFitRect, SmallRectanglesAndClamps) {
  BilevelDecoder d = Page(1728, 1100, 800, 800);
  d.xScale = d.yScale = 777;
  d.originX = 5;
  BilevelFitRect(&d, 100, 100, 116, 400);  // 16 wide
  EXPECT_EQ(d.xScale, 2048u);
  EXPECT_EQ(d.yScale, 2048u);
  EXPECT_EQ(d.originX, 5u);
  BilevelFitRect(&d, 400, 300, 100, 100);  // corners in any order: origin is the smaller
  EXPECT_EQ(d.originX, 100u);
  EXPECT_EQ(d.originY, 100u);
  BilevelDecoder huge = Page(30000, 30000, 8, 8);
  BilevelFitImage(&huge);
  EXPECT_EQ(huge.xScale, 32u);  // clamped up from 0
  BilevelDecoder tiny = Page(20, 20, 8000, 8000);
  BilevelStretchImage(&tiny);
  EXPECT_EQ(tiny.xScale, 128000u);
}

TEST(BilevelStretchRect, EachAxisFillsTheOutput) {
  BilevelDecoder d = Page(1728, 1100, 800, 800);
  d.sourceXResolution = 200;
  d.sourceYResolution = 100;
  BilevelStretchImage(&d);
  EXPECT_EQ(d.xScale, 948u);
  EXPECT_EQ(d.yScale, 1489u);
}

TEST(BilevelUpdateView, KeepsTheVisibleAreaInsideThePage) {
  BilevelDecoder d = Page(1000, 500, 400, 200);
  d.originX = 900;
  d.originY = 600;  // beyond the height: 0
  BilevelUpdateView(&d);
  EXPECT_EQ(d.visibleWidth, 400u);
  EXPECT_EQ(d.originX, 600u);
  EXPECT_EQ(d.originY, 0u);
  d.xScale = 512;  // a quarter: 1600 columns, at most the width
  BilevelUpdateView(&d);
  EXPECT_EQ(d.visibleWidth, 1000u);
  EXPECT_EQ(d.originX, 0u);
}

TEST(BilevelViewToImage, MapsByRotationAndClamps) {
  BilevelDecoder d = Page(1000, 800, 400, 300);
  d.xScale = 1024;  // half size: a view pixel is two source pixels
  d.yScale = 1024;
  d.originX = 10;
  d.originY = 20;
  struct Case {
    uint32_t rotation;
    int32_t x, y, ix, iy;
  } cases[] = {
      {0, 5, 7, 20, 34},   {1, 5, 7, 24, 799},  // (400 - 5) x 2 + 20 = 810: clamped
      {2, 5, 7, 800, 606}, {3, 5, 7, 596, 30},
      {0, 5000, 5000, 999, 799},  // outside the view: the last column and row
      {0, -50, 0, 0, 20},
  };
  for (const Case& c : cases) {
    d.rotation = c.rotation;
    int32_t ix, iy;
    BilevelViewToImage(&d, c.x, c.y, &ix, &iy);
    EXPECT_EQ(ix, c.ix) << c.rotation << " " << c.x;
    EXPECT_EQ(iy, c.iy) << c.rotation << " " << c.x;
  }
}

TEST(BilevelImageToView, InvertsViewToImage) {
  BilevelDecoder d = Page(1000, 1000, 400, 300);
  d.xScale = d.yScale = 1024;
  d.originX = 10;
  d.originY = 20;
  for (uint32_t rotation = 0; rotation < 4; ++rotation) {
    d.rotation = rotation;
    for (auto [x, y] : {std::pair{40, 60}, {100, 10}, {1, 1}}) {
      int32_t ix, iy, vx, vy;
      BilevelViewToImage(&d, x, y, &ix, &iy);
      BilevelImageToView(&d, ix, iy, &vx, &vy);
      EXPECT_EQ(vx, x) << rotation;
      EXPECT_EQ(vy, y) << rotation;
    }
  }
}

TEST(BilevelPanToPoint, MovesTheOriginAndStopsAtTheEdges) {
  BilevelDecoder d = Page(1000, 800, 400, 300);
  d.xScale = d.yScale = 2048;
  BilevelUpdateView(&d);
  BilevelPanToPoint(&d, 100, 50);
  EXPECT_EQ(d.originX, 100u);
  EXPECT_EQ(d.originY, 50u);
  BilevelPanToPoint(&d, 5000, 5000);  // clamped to the page's last origin
  EXPECT_EQ(d.originX, 600u);
  EXPECT_EQ(d.originY, 500u);
  BilevelPanToPoint(&d, -5000, -50);  // driven below 0 ... at the row -> 0 / moves up
  EXPECT_EQ(d.originX, 0u);
  EXPECT_EQ(d.originY, 450u);
  BilevelScrollBy(&d, 10, -460);
  EXPECT_EQ(d.originX, 10u);
  EXPECT_EQ(d.originY, 0u);
}

TEST(BilevelZoomBy, KeepsTheCentre) {
  BilevelDecoder d = Page(2000, 2000, 400, 400);
  d.originX = d.originY = 800;
  BilevelUpdateView(&d);
  BilevelZoomBy(&d, 1024);  // half size: 800 visible instead of 400
  EXPECT_EQ(d.xScale, 1024u);
  EXPECT_EQ(d.visibleWidth, 800u);
  EXPECT_EQ(d.originX, 600u);  // the centre 1000 stays
  BilevelZoomBy(&d, 1);
  EXPECT_EQ(d.xScale, 16u);
  EXPECT_EQ(d.originX, 0u);
}

}  // namespace
}  // namespace vexa
