// The raw magnetic waveform of a code line, as a scanner's read head and
// its device library deliver it.
//
// The document travels right end first past the head, so the head meets
// position 1 first. The head's signal follows the change of magnetic ink
// area under it: with u the distance travelled along the code line (from
// right to left), the signal is d(ink)/du smoothed by the head's response
// (a Gaussian of 0.003 inch standard deviation, about 5 samples at 1,600
// samples per inch). Ink beginning under the head gives a positive peak,
// ink ending a negative one; the ink is the glyph's ink per column as a
// fraction of the glyph's full height, so a full-height stroke edge is a
// step of 1 and gives the nominal peak of 0.4 of half scale.
//
// Samples are unsigned 16-bit (10-bit values on the QV610 and QV615),
// resting near mid-scale, with a quiet lead-in and lead-out of 0.25 inch
// (400 conditioned samples) around the code line.
//
// Sample density. The system's own decoder resamples every model's raw
// samples from a per-model source rate to 50,000 a second and expects about
// 1,600 conditioned samples per inch; the document therefore moves 50,000 /
// 1,600 = 31.25 inches a second in the decoder's terms, and a model's raw
// samples per inch are its source rate / 31.25 (PK15 55,800: 1,786; QV640
// 56,065: 1,794; QV910 40,300: 1,290; HN3600 62,500 at 200 dpi: 2,000 and
// 84,520 otherwise: 2,705; the others 50,000: 1,600, except the 10-bit
// QV610 and QV615, whose decoder inserts a fifth sample after every four,
// so 1,600 x 4 / 5 = 1,280 raw). The KRM decoder resamples the same raw
// samples from the rate the back end sets up to 50,000 a second and then
// reads E13B in segments of 14 to 17 samples per 0.013-inch square:
// raw samples per inch x 0.013 x 50,000 / KRM rate lies in that range for
// every model (PK15 15.7, QV6xx 16.5, QV640 16.5, QV655 14.7, HN3600 16.9,
// QV910 16.8), so one waveform suits both decoders.
//
// Raw order and polarity. The own decoder reverses the raw order (and the
// KRM decoder too) for every model but the QV840 (taken as it comes) and
// the QV910 (levels inverted, order kept). So the first-generation models
// deliver the line left to right (the last sample is position 1's right
// edge), the QV840 right to left, and the QV910 right to left with
// inverted levels.
#ifndef VEXA_SIM_DOCGEN_WAVEFORM_H
#define VEXA_SIM_DOCGEN_WAVEFORM_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/docgen/document.h"

namespace vexa::docgen {

enum class ScannerModel {
  kPK15, kQV610, kQV615, kQV618, kQV620, kQV630, kQV640, kQV655, kQV840, kHN3600, kQV910,
};

struct ModelParams {
  ScannerModel model;
  int code;                 // the system's model code (15, 610, ..., 3600, 910)
  const char* name;         // "QV630"
  int sampleBits;           // 10 or 16
  uint16_t restLevel;       // level of the quiet signal in raw samples
  uint16_t maxLevel;        // 1023 or 65535
  bool rightToLeft;         // raw order: position 1 first
  bool inverted;            // levels inverted
  int ownSourceRate;        // samples a second the own decoder assumes
  int krmRate;              // rate the back end sets up for the KRM decoder
  double samplesPerInch;    // raw samples per inch of travel
  bool wholeDocument;       // the waveform spans the whole document (HN3600)
};

// Parameters of a model; `dpi` matters only for the HN3600.
ModelParams GetModelParams(ScannerModel model, int dpi = 200);

// All models, for tables and tests.
const std::vector<ScannerModel>& AllScannerModels();

// "QV630" (any case) or the model code ("630"); false when unknown.
bool ParseScannerModel(std::string_view text, ScannerModel* out);

// Most samples the decoders read.
inline constexpr size_t kMaxWaveformSamples = 32758;

struct WaveformEdge {
  int sample;               // raw sample index nearest the edge
  double step;              // change of ink in travel order (+ ink begins)
  int rawSign;              // sign of the raw peak relative to the rest level
  int position;             // code-line position of the character
};

struct WaveformChar {
  char ch;
  int position;
  int firstSample, lastSample;  // raw indexes of the character's two ends, first < last
};

struct Waveform {
  ModelParams model;
  std::vector<uint16_t> samples;
  std::vector<WaveformEdge> edges;  // in raw order
  std::vector<WaveformChar> chars;  // in raw order

  // The samples as the MicrSamples layout holds them: 16-bit little-endian.
  std::vector<uint8_t> LittleEndianBytes() const;
};

// Synthesises the waveform of the docSpec's code line for a model (the docSpec's
// dpi chooses the HN3600 rate). The docSpec's WaveParams and seed shape it.
Waveform SynthesiseWaveform(const DocumentSpec& docSpec, ScannerModel model);

}  // namespace vexa::docgen

#endif
