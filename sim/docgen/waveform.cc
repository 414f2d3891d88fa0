/*
 * Builds the raw samples a scanner model would deliver for a document's code line, with the sample
 * indexes of the ink edges and characters as ground truth. EdgesOf turns the laid-out glyphs into
 * ink steps sorted by travel. SynthesiseWaveform chooses the sample positions, sums a smoothed
 * pulse for each nearby step, and adds noise, clipping and offset. This work runs in travel order,
 * and the model's raw order is applied only at the end. The model table supplies the rates, levels
 * and direction.
 */
#include "sim/docgen/waveform.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "sim/docgen/cmc7.h"
#include "sim/docgen/e13b.h"
#include "sim/docgen/rng.h"

namespace vexa::docgen {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Inches of travel a second in the own decoder's terms: 50,000 conditioned
// samples a second at 1,600 conditioned samples per inch.
constexpr double kInchesPerSecond = 50000.0 / 1600.0;
constexpr double kHeadSigmaInches = 0.003;
constexpr double kNominalPeak = 0.4;      // of half scale, for an ink step of 1
constexpr double kLeadInches = 0.25;
constexpr double kSpeedPeriodInches = 1.5;
// Changing this number changes the speed phase and the noise of every seeded waveform.
constexpr uint64_t kStreamWave = 5;

struct Edge {
  double u;      // inches of travel from the document's right edge
  double step;   // change of ink, travel order
  int position;
};

// A position with no entry keeps full strength, the last of several entries wins, and a negative
// one counts as 0.
double StrengthOf(const WaveParams& w, int position) {
  double s = 1.0;
  for (const auto& [pos, k] : w.strength)
    if (pos == position) s = k;
  return std::max(0.0, s);
}

std::vector<Edge> EdgesOf(const DocumentSpec& docSpec) {
  std::vector<Edge> edges;
  for (const CodeLineChar& c : LayoutCodeLine(docSpec)) {
    double k = StrengthOf(docSpec.wave, c.position);
    double r = c.rightInches;
    if (docSpec.font == Font::kE13b) {
      const E13bGlyph* g = FindE13bGlyph(c.ch);
      std::vector<double> ink = E13bColumnInk(*g);  // left to right
      int n = static_cast<int>(ink.size());
      double half = kE13bSquare / kE13bCellsPerSquare;
      double prev = 0;
      // The extra pass at j = n closes the glyph with ink 0, so its steps sum to zero. At k = 1,
      // columns 1, 1, 0.5 from the right give +1 at r, -0.5 at r + 2 * half and -0.5 at r + 3 *
      // half.
      for (int j = 0; j <= n; ++j) {  // j-th sub-column from the right
        double cur = j < n ? ink[static_cast<size_t>(n - 1 - j)] * k : 0.0;
        if (cur != prev) edges.push_back({r + j * half, cur - prev, c.position});
        prev = cur;
      }
    } else {
      const Cmc7Glyph* g = FindCmc7Glyph(c.ch);
      bool sliced = docSpec.font == Font::kCmc7Sliced;
      std::array<double, 7> lefts = Cmc7StrokeLefts(*g);
      double scale = Cmc7HeightMm(*g) / kCmc7DigitHeightMm;
      for (int i = 6; i >= 0; --i) {
        double f = scale * Cmc7StrokeInk(*g, i, sliced) * k;
        double x = lefts[static_cast<size_t>(i)];
        // x is measured in millimetres from the glyph's left, but the head arrives from the right,
        // so the stroke's right side is where the ink begins.
        double uBegin = r + (kCmc7WidthMm - x - kCmc7StrokeMm) / 25.4;
        double uEnd = r + (kCmc7WidthMm - x) / 25.4;
        if (f > 0) {
          edges.push_back({uBegin, f, c.position});
          edges.push_back({uEnd, -f, c.position});
        }
      }
    }
  }
  // The forward-only window in SynthesiseWaveform needs ascending u.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.u < b.u; });
  return edges;
}

// The samples per inch stay 0 here; GetModelParams works them out. The first row is also its
// fallback for a model not listed.
const ModelParams kModels[] = {
    // model, code, name, bits, rest, max, right to left, inverted, own rate, KRM rate, spi, whole
    {ScannerModel::kPK15, 15, "PK15", 16, 0x8000, 65535, false, false, 55800, 74000, 0, false},
    {ScannerModel::kQV610, 610, "QV610", 10, 512, 1023, false, false, 50000, 63200, 0, false},
    {ScannerModel::kQV615, 615, "QV615", 10, 512, 1023, false, false, 50000, 63200, 0, false},
    {ScannerModel::kQV618, 618, "QV618", 16, 0x8000, 65535, false, false, 50000, 63200, 0, false},
    {ScannerModel::kQV620, 620, "QV620", 16, 0x8000, 65535, false, false, 50000, 63200, 0, false},
    {ScannerModel::kQV630, 630, "QV630", 16, 0x8000, 65535, false, false, 50000, 63200, 0, false},
    {ScannerModel::kQV640, 640, "QV640", 16, 0x8000, 65535, false, false, 56065, 70866, 0, false},
    {ScannerModel::kQV655, 655, "QV655", 16, 0x8000, 65535, false, false, 50000, 70866, 0, false},
    {ScannerModel::kQV840, 840, "QV840", 16, 0x8000, 65535, true, false, 50000, 63200, 0, false},
    {ScannerModel::kHN3600, 3600, "HN3600", 16, 0x8000, 65535, false, false, 62500, 76898, 0, true},
    {ScannerModel::kQV910, 910, "QV910", 16, 0x7FFF, 65535, true, true, 40300, 50000, 0, false},
};

}  // namespace

ModelParams GetModelParams(ScannerModel model, int dpi) {
  ModelParams p = kModels[0];
  for (const ModelParams& m : kModels)
    if (m.model == model) p = m;
  if (model == ScannerModel::kHN3600 && dpi != 200) {
    p.ownSourceRate = 84520;
    p.krmRate = 104120;
  }
  // Must follow the HN3600 override, which changes the rate: 84520 / 31.25 gives about 2,705.
  p.samplesPerInch = p.ownSourceRate / kInchesPerSecond;
  // The 10-bit models' decoder makes five conditioned samples of four raw.
  if (p.sampleBits == 10) p.samplesPerInch *= 4.0 / 5.0;
  return p;
}

const std::vector<ScannerModel>& AllScannerModels() {
  static const std::vector<ScannerModel> kAll = [] {
    std::vector<ScannerModel> v;
    for (const ModelParams& m : kModels) v.push_back(m.model);
    return v;
  }();
  return kAll;
}

bool ParseScannerModel(std::string_view text, ScannerModel* out) {
  std::string t;
  // toupper is undefined for negative char values other than EOF, hence the cast.
  for (char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const ModelParams& m : kModels) {
    if (t == m.name || t == std::to_string(m.code)) {
      *out = m.model;
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> Waveform::LittleEndianBytes() const {
  std::vector<uint8_t> b;
  b.reserve(samples.size() * 2);
  for (uint16_t s : samples) {
    b.push_back(static_cast<uint8_t>(s & 0xFF));
    b.push_back(static_cast<uint8_t>(s >> 8));
  }
  return b;
}

Waveform SynthesiseWaveform(const DocumentSpec& docSpec, ScannerModel model) {
  if (docSpec.feed != Feed::kUpright) {
    // The code line passes away from the head: no ink under it.
    DocumentSpec away = docSpec;
    away.codeLine.clear();
    // Without this the call below would recurse without end.
    away.feed = Feed::kUpright;
    return SynthesiseWaveform(away, model);
  }
  Waveform wf;
  wf.model = GetModelParams(model, docSpec.dpi);
  const ModelParams& m = wf.model;
  const WaveParams& wp = docSpec.wave;
  std::vector<Edge> edges = EdgesOf(docSpec);
  std::vector<CodeLineChar> chars = LayoutCodeLine(docSpec);

  double uStart, uEnd;
  if (m.wholeDocument) {
    uStart = -0.1;
    uEnd = DocumentInches(docSpec).first + 0.1;
  } else if (!chars.empty()) {
    // Relies on the layout listing the characters in travel order, the first to meet the head in
    // front.
    uStart = chars.front().rightInches - kLeadInches;
    uEnd = chars.back().rightInches + chars.back().widthInches + kLeadInches;
  } else {
    uStart = 0;
    uEnd = 2 * kLeadInches;
  }

  Rng rng(MixSeed(docSpec.seed, kStreamWave));
  double phase = rng.Uniform(0, 2 * kPi);
  // With this clamp and the next, a step is at least 0.9 x 0.8 = 0.72 of nominal, so x advances
  // every time and u is strictly ascending, as nearest() requires.
  double sv = std::clamp(wp.speedVariation, 0.0, 0.2);
  double speed = 1.0 + std::clamp(wp.speedOffset, -0.1, 0.1);
  // Positions of the samples in travel order.
  std::vector<double> u;
  for (double x = uStart; x < uEnd && u.size() < kMaxWaveformSamples;) {
    u.push_back(x);
    x += speed * (1.0 + sv * std::sin(2 * kPi * (x - uStart) / kSpeedPeriodInches + phase)) / m.samplesPerInch;
  }
  size_t n = u.size();

  double half = (m.maxLevel + 1) / 2.0;
  double full = m.maxLevel + 1.0;
  double amp = kNominalPeak * half * std::clamp(wp.amplitude, 0.0, 4.0);
  double sigma = kHeadSigmaInches;
  // At 5 sigma a pulse is down to exp(-12.5), about 4 millionths of its peak, so edges further
  // away can be skipped.
  double reach = 5 * sigma;
  double lo = m.sampleBits == 16 ? 256.0 : 0.0;  // a 16-bit sample's high byte is never 0
  // The 16-bit range is symmetric: 65535 - 256 = 65279, so an inverted level stays within it.
  double hi = m.sampleBits == 16 ? 65279.0 : m.maxLevel;
  // Levels are built upright and flipped per sample below: the QV910's rest of 32767 becomes 32768
  // here and 32767 again after the flip.
  double rest = m.inverted ? m.maxLevel - m.restLevel : m.restLevel;
  std::vector<uint16_t> travel(n);
  size_t e0 = 0;
  for (size_t j = 0; j < n; ++j) {
    while (e0 < edges.size() && edges[e0].u < u[j] - reach) ++e0;
    double s = 0;
    for (size_t e = e0; e < edges.size() && edges[e].u <= u[j] + reach; ++e) {
      double d = (u[j] - edges[e].u) / sigma;
      s += edges[e].step * std::exp(-0.5 * d * d);
    }
    double dev = amp * s;
    // Noise comes before the clip, so it is limited too; the offset added afterwards shifts the
    // clipped levels.
    if (wp.noise > 0) dev += wp.noise * full * rng.Normal();
    if (wp.clip > 0) dev = std::clamp(dev, -wp.clip * half, wp.clip * half);
    double v = std::clamp(std::round(rest + dev + wp.dcOffset * full), lo, hi);
    if (m.inverted) v = m.maxLevel - v;
    travel[j] = static_cast<uint16_t>(v);
  }

  auto rawIndex = [&](size_t t) { return static_cast<int>(m.rightToLeft ? t : n - 1 - t); };
  auto nearest = [&](double x) -> size_t {
    auto it = std::lower_bound(u.begin(), u.end(), x);
    if (it == u.end()) return n - 1;
    size_t i = static_cast<size_t>(it - u.begin());
    if (i > 0 && x - u[i - 1] < u[i] - x) --i;
    return i;
  };
  wf.samples.resize(n);
  for (size_t j = 0; j < n; ++j) wf.samples[static_cast<size_t>(rawIndex(j))] = travel[j];
  // The calls to front(), back() and nearest() below need at least one sample.
  if (n == 0) return wf;
  for (const Edge& e : edges) {
    // Where the sample cap cut the line short, edges past the end are dropped instead of piling up
    // on the last sample.
    if (e.u < u.front() || e.u > u.back()) continue;
    int sign = (e.step > 0 ? 1 : -1) * (m.inverted ? -1 : 1);
    wf.edges.push_back({rawIndex(nearest(e.u)), e.step, sign, e.position});
  }
  for (const CodeLineChar& c : chars) {
    if (c.rightInches + c.widthInches > u.back()) continue;
    int a = rawIndex(nearest(c.rightInches));
    int b = rawIndex(nearest(c.rightInches + c.widthInches));
    // In reversed raw order the character's right end has the larger index, hence min and max.
    wf.chars.push_back({c.ch, c.position, std::min(a, b), std::max(a, b)});
  }
  // Both lists were built in travel order, which is the raw order only for right-to-left models.
  if (!m.rightToLeft) {
    std::reverse(wf.edges.begin(), wf.edges.end());
    std::reverse(wf.chars.begin(), wf.chars.end());
  }
  return wf;
}

}  // namespace vexa::docgen
