/*
 * Keeps a document as separate float planes for reflectance, presence and optional code-line ink,
 * and draws on it with anti-aliased shapes. Rectangles and strokes work out a coverage per pixel
 * and hand it to Blend, which clips to the canvas and mixes the ink into the reflectance plane.
 * The drawing calls leave alpha and the code-line plane alone; callers change those through the
 * accessors. Sample reads the planes back at a continuous position.
 */
#include "sim/docgen/internal/canvas.h"

#include <algorithm>
#include <cmath>

namespace vexa::docgen::internal {

Canvas::Canvas(int width, int height, Channels channels, bool codeLineLayer)
    : width_(width), height_(height), nch_(channels == Channels::kColor ? 3 : 1), kind_(channels) {
  // Widening before the multiplication keeps the pixel count from overflowing int. A new canvas is
  // white, fully present and without code-line ink; an empty codeLine_ is what hasCodeLineLayer()
  // takes as no layer.
  size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  data_.assign(n * static_cast<size_t>(nch_), 1.0f);
  alpha_.assign(n, 1.0f);
  if (codeLineLayer) codeLine_.assign(n, 0.0f);
}

float Canvas::InkValue(const Ink& ink, int c) const {
  switch (kind_) {
    case Channels::kColor: return c == 0 ? ink.r : (c == 1 ? ink.g : ink.b);
    case Channels::kUltraviolet: return ink.uv;
    case Channels::kGray: break;
  }
  return ink.Gray();
}

void Canvas::Fill(const Ink& ink) {
  for (int c = 0; c < nch_; ++c) {
    float v = InkValue(ink, c);
    for (size_t i = static_cast<size_t>(c); i < data_.size(); i += static_cast<size_t>(nch_)) data_[i] = v;
  }
}

void Canvas::Blend(int x, int y, float coverage, const Ink& ink) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage <= 0) return;
  if (coverage > 1) coverage = 1;
  float* p = px(x, y);
  // A linear mix: black ink (0) at coverage 0.25 on white paper (1) leaves 0.75.
  for (int c = 0; c < nch_; ++c) p[c] = p[c] * (1 - coverage) + InkValue(ink, c) * coverage;
}

void Canvas::FillRect(double x0, double y0, double x1, double y1, const Ink& ink) {
  if (x1 <= x0 || y1 <= y0) return;
  int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
  int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
  // The far edge is exclusive, hence ceil - 1: for x from 1.25 to 3 the loop covers pixels 1 and
  // 2, with horizontal overlaps of 0.75 and 1.
  int ix1 = std::min(width_ - 1, static_cast<int>(std::ceil(x1)) - 1);
  int iy1 = std::min(height_ - 1, static_cast<int>(std::ceil(y1)) - 1);
  for (int y = iy0; y <= iy1; ++y) {
    double oy = Overlap(y, y + 1, y0, y1);
    for (int x = ix0; x <= ix1; ++x) Blend(x, y, static_cast<float>(oy * Overlap(x, x + 1, x0, x1)), ink);
  }
}

void Canvas::Stroke(const std::vector<Point>& line, double width, const Ink& ink) {
  if (line.empty()) return;
  double hw = width / 2;
  double minx = line[0].x, maxx = line[0].x, miny = line[0].y, maxy = line[0].y;
  for (const Point& p : line) {
    minx = std::min(minx, p.x); maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y); maxy = std::max(maxy, p.y);
  }
  int ix0 = std::max(0, static_cast<int>(std::floor(minx - hw - 1)));
  int iy0 = std::max(0, static_cast<int>(std::floor(miny - hw - 1)));
  int ix1 = std::min(width_ - 1, static_cast<int>(std::ceil(maxx + hw + 1)));
  int iy1 = std::min(height_ - 1, static_cast<int>(std::ceil(maxy + hw + 1)));
  if (ix1 < ix0 || iy1 < iy0) return;
  int mw = ix1 - ix0 + 1;
  std::vector<float> mask(static_cast<size_t>(mw) * static_cast<size_t>(iy1 - iy0 + 1), 0.0f);
  // Coverage of a stroke is the largest coverage of any of its segments,
  // so that joints are not inked twice.
  for (size_t s = 0; s + 1 < line.size() || (line.size() == 1 && s == 0); ++s) {
    Point a = line[s];
    // A single point becomes a segment of no length; len2 is then 0, t stays 0 and the stroke is a
    // round dot.
    Point b = line.size() == 1 ? a : line[s + 1];
    int sx0 = std::max(ix0, static_cast<int>(std::floor(std::min(a.x, b.x) - hw - 1)));
    int sx1 = std::min(ix1, static_cast<int>(std::ceil(std::max(a.x, b.x) + hw + 1)));
    int sy0 = std::max(iy0, static_cast<int>(std::floor(std::min(a.y, b.y) - hw - 1)));
    int sy1 = std::min(iy1, static_cast<int>(std::ceil(std::max(a.y, b.y) + hw + 1)));
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    for (int y = sy0; y <= sy1; ++y) {
      for (int x = sx0; x <= sx1; ++x) {
        double px0 = x + 0.5 - a.x, py0 = y + 0.5 - a.y;
        double t = len2 > 0 ? std::clamp((px0 * dx + py0 * dy) / len2, 0.0, 1.0) : 0.0;
        double ex = px0 - t * dx, ey = py0 - t * dy;
        double d = std::sqrt(ex * ex + ey * ey);
        // Coverage falls linearly over one pixel around the stroke's edge: at width 2 a centre 1
        // pixel from the line gets 0.5, and one 1.5 or more away gets 0.
        float cov = static_cast<float>(std::clamp(hw + 0.5 - d, 0.0, 1.0));
        float& m = mask[static_cast<size_t>(y - iy0) * static_cast<size_t>(mw) + static_cast<size_t>(x - ix0)];
        if (cov > m) m = cov;
      }
    }
    if (line.size() == 1) break;
  }
  for (int y = iy0; y <= iy1; ++y)
    for (int x = ix0; x <= ix1; ++x)
      Blend(x, y, mask[static_cast<size_t>(y - iy0) * static_cast<size_t>(mw) + static_cast<size_t>(x - ix0)], ink);
}

void Canvas::StrokeRect(double x0, double y0, double x1, double y1, double w, const Ink& ink) {
  FillRect(x0, y0, x1, y0 + w, ink);
  FillRect(x0, y1 - w, x1, y1, ink);
  // The side bars start below the top bar and stop above the bottom one, so that the corners are
  // not blended twice.
  FillRect(x0, y0 + w, x0 + w, y1 - w, ink);
  FillRect(x1 - w, y0 + w, x1, y1 - w, ink);
}

void Canvas::Sample(double x, double y, float* out, float* alphaOut, float* codeLineOut) const {
  // Shifting by half a pixel puts integer positions on pixel centres: x = 2.0 gives x0 = 1 and tx
  // = 0.5, an even mix of columns 1 and 2.
  double fx = x - 0.5, fy = y - 0.5;
  int x0 = static_cast<int>(std::floor(fx));
  int y0 = static_cast<int>(std::floor(fy));
  float tx = static_cast<float>(fx - x0), ty = static_cast<float>(fy - y0);
  // Beyond the canvas the border pixels repeat, and the four weights still add up to 1.
  int xa = std::clamp(x0, 0, width_ - 1), xb = std::clamp(x0 + 1, 0, width_ - 1);
  int ya = std::clamp(y0, 0, height_ - 1), yb = std::clamp(y0 + 1, 0, height_ - 1);
  float w00 = (1 - tx) * (1 - ty), w10 = tx * (1 - ty), w01 = (1 - tx) * ty, w11 = tx * ty;
  const float* p00 = px(xa, ya);
  const float* p10 = px(xb, ya);
  const float* p01 = px(xa, yb);
  const float* p11 = px(xb, yb);
  for (int c = 0; c < nch_; ++c) out[c] = w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c];
  *alphaOut = w00 * alpha(xa, ya) + w10 * alpha(xb, ya) + w01 * alpha(xa, yb) + w11 * alpha(xb, yb);
  if (codeLineOut) {
    *codeLineOut = hasCodeLineLayer()
                       ? w00 * codeLine(xa, ya) + w10 * codeLine(xb, ya) + w01 * codeLine(xa, yb) +
                             w11 * codeLine(xb, yb)
                       : 0.0f;
  }
}

}  // namespace vexa::docgen::internal
