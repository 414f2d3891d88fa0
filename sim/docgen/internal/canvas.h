// A floating-point raster of a document, before it is captured.
//
// Values are reflectances from 0 (black) to 1 (white paper). The canvas
// keeps one channel per colour of the capture it is made for (one for gray
// and ultraviolet captures, three for colour), an alpha channel (1 where
// the document is present; a tear or fold removes paper) and, on the front,
// a layer with the code-line ink coverage for the ground truth. Drawing
// primitives are anti-aliased by exact area (rectangles) or by distance
// (strokes). Coordinates are in canvas pixels, y downwards.
#ifndef VEXA_SIM_DOCGEN_INTERNAL_CANVAS_H
#define VEXA_SIM_DOCGEN_INTERNAL_CANVAS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa::docgen::internal {

enum class Channels { kGray, kColor, kUltraviolet };

// A colour as each kind of capture sees it.
struct Ink {
  float r, g, b;  // visible light
  float uv;       // reflectance (or fluorescence) under ultraviolet light
  float Gray() const { return 0.299f * r + 0.587f * g + 0.114f * b; }
};

struct Point {
  double x, y;
};

class Canvas {
 public:
  Canvas(int width, int height, Channels channels, bool codeLineLayer);

  int width() const { return width_; }
  int height() const { return height_; }
  int channels() const { return nch_; }
  Channels kind() const { return kind_; }

  // Fills the whole canvas with paper of this colour.
  void Fill(const Ink& ink);
  // Blends `ink` over pixel (x, y) with coverage 0..1.
  void Blend(int x, int y, float coverage, const Ink& ink);
  // Rectangle [x0, x1) x [y0, y1), anti-aliased by exact area.
  void FillRect(double x0, double y0, double x1, double y1, const Ink& ink);
  // A polyline of the given width (pixels), anti-aliased.
  void Stroke(const std::vector<Point>& line, double width, const Ink& ink);
  // Outline of a rectangle.
  void StrokeRect(double x0, double y0, double x1, double y1, double width, const Ink& ink);

  float* px(int x, int y) { return &data_[(static_cast<std::size_t>(y) * width_ + x) * nch_]; }
  const float* px(int x, int y) const { return &data_[(static_cast<std::size_t>(y) * width_ + x) * nch_]; }
  float& alpha(int x, int y) { return alpha_[static_cast<std::size_t>(y) * width_ + x]; }
  float alpha(int x, int y) const { return alpha_[static_cast<std::size_t>(y) * width_ + x]; }
  bool hasCodeLineLayer() const { return !codeLine_.empty(); }
  float& codeLine(int x, int y) { return codeLine_[static_cast<std::size_t>(y) * width_ + x]; }
  float codeLine(int x, int y) const { return codeLine_[static_cast<std::size_t>(y) * width_ + x]; }

  // Bilinear sample at a continuous position (pixel centres at +0.5):
  // channel values into `out`, and the alpha and code-line coverage.
  void Sample(double x, double y, float* out, float* alphaOut, float* codeLineOut) const;

 private:
  float InkValue(const Ink& ink, int c) const;

  int width_, height_, nch_;
  Channels kind_;
  std::vector<float> data_;
  std::vector<float> alpha_;
  std::vector<float> codeLine_;
};

// Area of [a0, a1) overlapping [b0, b1).
inline double Overlap(double a0, double a1, double b0, double b1) {
  double lo = a0 > b0 ? a0 : b0;
  double hi = a1 < b1 ? a1 : b1;
  return hi > lo ? hi - lo : 0.0;
}

}  // namespace vexa::docgen::internal

#endif
