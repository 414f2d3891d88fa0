// Synthetic check documents: what a document is, and its rendered captures.
//
// A DocumentSpec describes one document: its size, the code line and its
// font, the resolution and depth of the capture, staged defects, the
// magnetic waveform's parameters, the device faults a simulated scanner is
// to stage for it, and a seed. Rendering is deterministic: the same docSpec
// (seed included) gives the same bytes.
//
// Geometry of the code line: the text is right-justified by position. Its
// last character stands in position 1, whose right edge is 5/16 inch from
// the document's right edge; each further position is 1/8 inch to the left;
// a blank leaves its position empty. The characters sit on a baseline 3/16
// inch above the bottom edge, inside the 5/8-inch clear band.
//
// A capture is what a scanner's camera delivers: the document on the dark
// scanner background (levels of 8 or less), with margins on every side,
// front as a viewer sees it, rear mirrored left to right (the rear camera
// faces the other side). Images use the ImageRecord layout of
// include/vexa/types.h: an 8-byte header, then the rows.
#ifndef VEXA_SIM_DOCGEN_DOCUMENT_H
#define VEXA_SIM_DOCGEN_DOCUMENT_H

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vexa/types.h"

namespace vexa::docgen {

enum class Font { kE13b, kCmc7, kCmc7Sliced };

enum class DocSize {
  kPersonal,     // 6 x 2.75 in
  kBusiness,     // 8.5 x 3.5 in
  kDepositSlip,  // 6.25 x 3 in
  kLong,         // `lengthInches` x 3.5 in, up to 30 in
  kIdCard,       // 85.6 x 54 mm
};

enum class Depth {
  kGray8,        // 8 bits, 0 black
  kGray4,        // 4 bits, left pixel in the high nibble
  kColor24,      // red, green, blue
  kUltraviolet,  // 8-bit gray under ultraviolet light: dull paper, bright fluorescent marks
};

enum class Side { kFront, kRear };

// How the document went into the feeder: upright, turned by 180 degrees
// (flipped), with its sides exchanged (swapped: the front camera sees the
// rear side, the rear camera the front side as the front camera would see
// it), or both. A document fed any way but upright passes the magnetic
// head with its code line away from it.
enum class Feed { kUpright, kFlipped, kSwapped, kSwappedFlipped };

enum class Corner { kNone, kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// Parts a scanner delivers for a document (bit set).
enum PartBits : unsigned {
  kPartFront = 1,
  kPartRear = 2,
  kPartCodeLine = 4,  // the code line text and the magnetic waveform
};

// Defects of the capture, each off by default.
struct Defects {
  double skewDegrees = 0;         // rotation of the document, counter-clockwise
  Corner foldedCorner = Corner::kNone;
  Corner tornCorner = Corner::kNone;
  double cornerInches = 0.45;     // leg of the folded or torn triangle
  double streakAt = -1;           // a dark streak along the travel at this fraction of the height; < 0 none
  // A dark printed band (about level 40) across the whole front, its top
  // edge bandTop inches from the document's top at the left end and
  // bandDrop inches lower at the right end; bandHeight inches high. Off
  // while bandHeight is 0.
  double bandTop = 0;
  double bandHeight = 0;
  double bandDrop = 0;
  double tooDark = 0;             // 0..1, darkens the document
  double tooLight = 0;            // 0..1, washes it out
  double noise = 0;               // standard deviation of pixel noise, in 8-bit levels
  bool piggyback = false;         // a second document overlaps this one
  bool missingRear = false;       // the rear capture shows no document
};

// Parameters of the magnetic waveform.
struct WaveParams {
  double amplitude = 1.0;         // 0.5 to 2.0 of nominal
  double noise = 0.004;           // white noise, standard deviation as a fraction of full scale
  double dcOffset = 0;            // fraction of full scale added to every sample
  double speedVariation = 0;      // relative change of speed along the line (0.03 = 3 %)
  double speedOffset = 0;         // constant change of travel speed, -0.1 to 0.1 (0.05 = 5 % faster:
                                  // 5 % fewer samples per inch)
  double clip = 0;                // > 0: signal limited to this fraction of half scale
  std::vector<std::pair<int, double>> strength;  // (position, relative strength); 0 = missing
};

// Device faults a simulated scanner stages for the document.
struct DeviceFaults {
  bool doubleFeed = false;
  bool jam = false;
  bool coverOpen = false;
  unsigned missingParts = 0;      // PartBits never delivered
  unsigned lateParts = 0;         // PartBits delivered late
  bool feederEmptyAfter = false;  // the feeder runs empty after this document
};

struct DocumentSpec {
  DocSize size = DocSize::kPersonal;
  double lengthInches = 12.0;     // only for kLong
  std::string codeLine;           // see the geometry above
  Font font = Font::kE13b;
  int dpi = 200;                  // 100, 200, 240, 300 or 600
  Depth depth = Depth::kGray8;
  bool hasRear = true;            // sides: front only, or front and rear
  bool endorsement = true;        // the rear carries an endorsement stamp
  double marginInches = 0.15;     // background around the document in the capture
  Defects defects;
  WaveParams wave;
  DeviceFaults faults;
  uint64_t seed = 1;
  Feed feed = Feed::kUpright;

  // Ink the scanner's endorsement printer put on the rear: printHeight
  // rows of printWidth dots at 200 dots per inch, one byte per dot (1 =
  // ink), top row first; the print's top left corner lies printLeftInches
  // right of and printTopInches below the rear's top left corner as the
  // rear capture shows it. Dots off the document are lost. Nothing is
  // printed while printDots is empty.
  std::vector<uint8_t> printDots;
  int printWidth = 0, printHeight = 0;
  double printLeftInches = 0, printTopInches = 0;
};

// The printer's dot pitch: 200 dots per inch.
inline constexpr double kPrintDotsPerInch = 200.0;

// Width and height of the document in inches.
std::pair<double, double> DocumentInches(const DocumentSpec& docSpec);

// A rendered capture in ImageRecord layout.
struct Image {
  std::vector<uint8_t> bytes;     // 8-byte header, then the rows

  bool empty() const { return bytes.size() < sizeof(ImageRecord); }
  const ImageRecord* record() const { return reinterpret_cast<const ImageRecord*>(bytes.data()); }
  ImageRecord* record() { return reinterpret_cast<ImageRecord*>(bytes.data()); }
  int width() const { return empty() ? 0 : record()->width; }
  int height() const { return empty() ? 0 : record()->height; }
  int bits() const { return empty() ? 0 : record()->bits; }
  int dpi() const { return empty() ? 0 : record()->resolution; }
  size_t stride() const;          // bytes per row
  const uint8_t* rows() const { return bytes.data() + sizeof(ImageRecord); }
  uint8_t* rows() { return bytes.data() + sizeof(ImageRecord); }
  // Gray level 0..255 of a pixel (gray depths; for colour the luminance).
  int Gray(int x, int y) const;
};

// One code-line character in the capture, pixel box inclusive.
struct GlyphBox {
  char ch;
  int position;                   // 1 = rightmost
  int left, top, right, bottom;
};

// What a test needs to know about a capture.
struct Truth {
  std::array<std::array<double, 2>, 4> corners{};  // document corners (x, y) in capture
                                                   // pixels: top left, top right,
                                                   // bottom right, bottom left as seen
  int docLeft = 0, docTop = 0, docRight = 0, docBottom = 0;  // bounding box, inclusive
  std::vector<GlyphBox> glyphs;   // front only, right to left (position 1 first)
  int maskWidth = 0, maskHeight = 0;
  std::vector<uint8_t> inkMask;   // 1 where code-line ink covers half a pixel or more
};

// The code-line character cells: for each non-blank character, its
// position and the right edge of its cell in inches from the document's
// right edge. Characters the font cannot print are skipped.
struct CodeLineChar {
  char ch;
  int position;
  double rightInches;             // right edge of the ink from the document's right edge
  double widthInches;             // ink width
  double heightInches;            // ink height above the baseline
};
std::vector<CodeLineChar> LayoutCodeLine(const DocumentSpec& docSpec);

// Inches from the document's bottom edge to the code line's baseline.
inline constexpr double kBaselineInches = 3.0 / 16.0;
// Right edge of position 1, in inches from the document's right edge.
inline constexpr double kPosition1Inches = 5.0 / 16.0;

// Renders one side of the document. `truth`, when given, receives the
// ground truth of the capture (glyphs and ink mask on the front only).
// Returns an empty Image for a bad docSpec (resolution not in 100..600, a
// capture larger than an ImageRecord's 16-bit sizes hold) and for the rear
// of a front-only document. With `defects.missingRear` the rear capture is
// background only and its truth has an empty document box (right < left).
// A feed other than upright is applied to the captures last: both turned by
// 180 degrees (flipped), the sides exchanged (swapped); the truth follows
// the pixels.
Image Render(const DocumentSpec& docSpec, Side side, Truth* truth = nullptr);

// The code line the magnetic head reads: the document's code line when it
// is fed upright, else empty.
std::string MagneticCodeLine(const DocumentSpec& docSpec);

// The usual fields of a check code line composed into positions:
// amount (10 digits) between amount symbols in positions 1 to 12, the
// on-us field (account, on-us symbol, serial) ending in position 14, the
// routing number between transit symbols in positions 33 to 43, and an
// auxiliary on-us serial from position 45 when `auxSerial` is given.
// Empty fields are left out.
std::string ComposeCodeLine(const std::string& routing, const std::string& account,
                            const std::string& serial, const std::string& amount,
                            const std::string& auxSerial = "");

}  // namespace vexa::docgen

#endif
