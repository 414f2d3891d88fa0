// Fuzz target: deck files from outside, read from a file (LoadDeckFile) and
// rendered. The file must parse as its text does; the first documents of a
// deck that parses are rendered front and rear at 100 dpi (long documents
// cut to 12 inches, so that one input stays well under a second) and their
// waveform synthesised for a model, and what comes out must be well formed:
// the record's size, the document box, the code-line glyphs inside the
// capture, the samples within the model's levels.
//
// Input: the deck text (the file is written in the current folder).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sim/docgen/deck.h"
#include "sim/docgen/document.h"
#include "sim/docgen/waveform.h"

namespace {

using namespace vexa::docgen;

constexpr const char* kDeckFile = "deck_render_fuzz.deck";
constexpr size_t kDocumentsRendered = 2;

void CheckImage(const Image& img, const Truth& truth, bool front, bool missing_rear) {
  if (img.empty()) std::abort();
  const int w = img.width(), h = img.height();
  if (w <= 0 || h <= 0 || img.dpi() != 100) std::abort();
  if (img.bytes.size() != sizeof(ImageRecord) + img.stride() * static_cast<size_t>(h)) std::abort();
  if (!missing_rear && (truth.docLeft > truth.docRight || truth.docTop > truth.docBottom)) std::abort();
  if (front) {
    for (const GlyphBox& g : truth.glyphs)
      if (g.left > g.right || g.top > g.bottom || g.right < 0 || g.bottom < 0 || g.left >= w || g.top >= h)
        std::abort();
    if (!truth.inkMask.empty() &&
        truth.inkMask.size() != static_cast<size_t>(truth.maskWidth) * static_cast<size_t>(truth.maskHeight))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  FILE* f = std::fopen(kDeckFile, "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  Deck from_file, from_text;
  DeckError file_error, text_error;
  const bool loaded = LoadDeckFile(kDeckFile, &from_file, &file_error);
  const bool parsed = ParseDeck(std::string_view(reinterpret_cast<const char*>(data), size), &from_text, &text_error);
  if (loaded != parsed || from_file.documents.size() != from_text.documents.size() ||
      from_file.seed != from_text.seed)
    std::abort();
  if (!loaded) {
    if (file_error.line != text_error.line || file_error.message != text_error.message) std::abort();
    if (!from_file.documents.empty()) std::abort();
    return 0;
  }

  const std::vector<ScannerModel>& models = AllScannerModels();
  for (size_t i = 0; i < from_file.documents.size() && i < kDocumentsRendered; ++i) {
    DocumentSpec d = from_file.documents[i];
    d.dpi = 100;
    if (d.lengthInches > 12) d.lengthInches = 12;
    Truth truth;
    Image front = Render(d, Side::kFront, &truth);
    CheckImage(front, truth, true, false);
    Truth rear_truth;
    Image rear = Render(d, Side::kRear, &rear_truth);
    if (d.hasRear) CheckImage(rear, rear_truth, false, d.defects.missingRear);
    else if (!rear.empty()) std::abort();

    const ScannerModel model = models[(d.seed + i) % models.size()];
    Waveform wf = SynthesiseWaveform(d, model);
    if (wf.samples.size() > kMaxWaveformSamples) std::abort();
    for (uint16_t s : wf.samples)
      if (s > wf.model.maxLevel) std::abort();
    for (const WaveformChar& c : wf.chars)
      if (c.firstSample > c.lastSample) std::abort();
  }
  return 0;
}
