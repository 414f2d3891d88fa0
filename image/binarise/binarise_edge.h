// The edge-detect binariser: a 4-, 8- or 24-bit gray or colour page to the
// bitonal image the system stores as its main front image.
//
// Each pixel is classed from a black level and a white level taken from the
// page's histogram, the strength of the local edges around it (a gradient
// map and its 3 x 3 sums), and its relation to its left neighbour and to the
// run of pixels before it: faint strokes beside strong edges come out black,
// flat mid-gray areas white.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "vexa/types.h"

namespace vexa {

// Flag word bits of funcConvGrayImageEdgeDetectBWEX.
enum : int32_t {
  kEdgeLevelsFromHistogram = 0x2,  // always on: levels come from the histogram
  kEdgeAltBlackCorrection = 0x4,   // the alternative black-level correction
  kEdgeBlackBelowHalf = 0x8,       // black bin at least 2 below the half-point bin
  kEdgeLowerBlack = 0x10,          // black bin one lower
  kEdgeClearTips = 0x40,           // funcClearPixelTips on the result
  kEdgeInnerDensity = 0x80,        // measure the black share of the inner area
  kEdgeTrimMargins = 0x100,        // trim dark left and right margins
  kEdgeSmooth = 0x200,             // funcSmoothBitonal on the result
  kEdgeDensityRetry = 0x400,       // darken a page that came out almost empty
  // Bits 24-31: a white-share percentage P, used when 10 < P < 95.
};

// The settings the binarisers read, taken at the start of a call.
struct BinariserSettings {
  int32_t resolution = 0;      // parameter 6 "Resolution": the size limits
  int32_t crop_threshold = 0;  // parameter 108: the margin trim's threshold
  int32_t red_filter = 0;      // parameter 171 "Threshold Red Filter"
  int32_t scanner_type = 0;    // iScannerType: families 150, 160, 166, 910 have no size limit
  // The current values of the parameter store and scanner state.
  static BinariserSettings Current();
};

// funcConvGrayImageEdgeDetectBWEX(source, output name, contrast, flags,
// output record or none).
//
// Output: W' = w - L - R pixels wide (L, R the margins trimmed under 0x100,
// else 0), H = h - 4 rows; output row k comes from source row k + 2, the
// first four pixels of every row are white and pixel l >= 4 is the class of
// source column L + l - 2. With an output record (room for (W'+7)/8 x H
// bytes behind its head) the rows go there and the result is 0; without one
// a G4 TIFF is written to the output name, a file path or an "MD:" memory
// name (room for the 512- or 138-byte header and the strip), result 1.
// Failures: -552 a depth other than 4, 8, 24, a size of 0 or less, a size
// above the Resolution setting's limit, fewer than 108 rows; -106 no memory;
// -105 the output cannot be opened (no name, a bad memory name); -233 a short
// write. The source is never changed; the output record only on success.
int32_t funcConvGrayImageEdgeDetectBWEX(const ImageRecord* source, const char* output_name,
                                        int32_t contrast, int32_t flags, ImageRecord* output);

// The same with the settings given instead of read (tests, benchmarks).
int32_t EdgeDetectBinarise(const ImageRecord* source, const char* output_name, int32_t contrast,
                           int32_t flags, ImageRecord* output, const BinariserSettings& settings);

// The black level (iAutoThreshold) and white level (iWhiteThreshold) the
// binariser takes from a 16-bin histogram (funcGetHistogram mode 2) under
// its flags, on the source's scale (nibbles for 4 bits, else 0-255).
struct EdgeLevels {
  int32_t black;
  int32_t white;
};
EdgeLevels ChooseEdgeLevels(const int32_t hist[16], int32_t flags, bool four_bit);

// Edge detection of one source at a series of contrasts, as the front
// contrast search makes it: what does not depend on the contrast (the
// admission, the grey plane, the margins, the levels, and for every pixel
// its 3 x 3 gradient sum and the classes its value, its neighbours and the
// Laplacian decide) is taken at the first call and kept while the source
// record, the flags and the settings stay the same. Each call gives what
// EdgeDetectBinarise gives for the same arguments: result, output, logs and
// density counters. The caller must not change the source's pixels between
// calls without Reset() (the source is known by its address and head).
class EdgeDetectSeries {
 public:
  EdgeDetectSeries();
  ~EdgeDetectSeries();
  EdgeDetectSeries(const EdgeDetectSeries&) = delete;
  EdgeDetectSeries& operator=(const EdgeDetectSeries&) = delete;

  int32_t Run(const ImageRecord* source, const char* output_name, int32_t contrast, int32_t flags,
              ImageRecord* output, const BinariserSettings& settings);
  // With the current settings, as funcConvGrayImageEdgeDetectBWEX.
  int32_t Run(const ImageRecord* source, const char* output_name, int32_t contrast, int32_t flags,
              ImageRecord* output);
  // Forgets what was taken (the source is about to change or go).
  void Reset();

 private:
  struct Prepared;
  std::unique_ptr<Prepared> prepared_;
};

// funcConvGrayImageEdgeDetectBWEX without an output record.
int32_t EdgeDetectToFile(const ImageRecord* source, const char* output_name, int32_t contrast,
                         int32_t flags);

// The process-wide state of the folder's binarisers: the density counters
// (total pixels measured and the black ones among them), written by steps
// of the edge-detect binariser that can run on the main thread and a worker
// at once. Both counters live in one atomic word so that a reader always
// sees a pair that one call wrote; when calls overlap, the last writer wins.
struct BinariserState {
  std::atomic<uint64_t> density{0};  // black in the high half, total in the low half
};
BinariserState& Binarisers();
void StoreImageDensity(int32_t black, int32_t total);

}  // namespace vexa
