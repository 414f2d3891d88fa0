// docgen: writes the captures and the magnetic waveform of a document.
//
//   docgen [--deck FILE] [--index N] [--dpi D] [--model NAME] [--colour KIND] OUT
//
// Takes document N (from 0) of the deck (the built-in deck without --deck),
// renders its front (OUT_front.pgm, or .ppm for colour) and rear
// (OUT_rear.pgm) and writes the raw waveform of the model (QV630 unless
// named) as 16-bit little-endian samples to OUT.mic. --list prints the
// deck's documents.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "sim/docgen/deck.h"
#include "sim/docgen/pnm.h"
#include "sim/docgen/waveform.h"

namespace {

// Returns 2, the exit status for a wrong command line; failures while loading, rendering or
// writing exit with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: docgen [--deck FILE] [--index N] [--dpi D] [--model NAME] "
               "[--colour gray|gray4|color|uv] OUT\n"
               "       docgen [--deck FILE] --list\n");
  return 2;
}

// The pointer closes the file on every return and does nothing when the open failed. The null test
// comes first, so fwrite never gets a null file, and a short write counts as failure.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  return f && std::fwrite(b.data(), 1, b.size(), f.get()) == b.size();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vexa::docgen;
  std::string deckPath, out, modelName = "QV630", colour;
  long index = 0;
  int dpi = 0;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the option's value. Without a value it returns null, the option's test fails,
    // and since the argument begins with a dash it falls through to Usage.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--deck" && (v = next())) deckPath = v;
    else if (a == "--index" && (v = next())) index = std::strtol(v, nullptr, 10);
    else if (a == "--dpi" && (v = next())) dpi = static_cast<int>(std::strtol(v, nullptr, 10));
    else if (a == "--model" && (v = next())) modelName = v;
    else if (a == "--colour" && (v = next())) colour = v;
    else if (a == "--list") list = true;
    else if (!a.empty() && a[0] != '-' && out.empty()) out = a;
    else return Usage();
  }
  Deck deck;
  if (!deckPath.empty()) {
    DeckError e;
    if (!LoadDeckFile(deckPath, &deck, &e)) {
      std::fprintf(stderr, "docgen: %s line %d: %s\n", deckPath.c_str(), e.line, e.message.c_str());
      return 1;
    }
  } else {
    deck = DefaultDeck();
  }
  // Listing comes before the test for OUT, because --list needs no output name.
  if (list) {
    for (size_t i = 0; i < deck.documents.size(); ++i) {
      auto [w, h] = DocumentInches(deck.documents[i]);
      std::printf("%zu: %.2f x %.2f in, %d dpi, [%s]\n", i, w, h, deck.documents[i].dpi,
                  deck.documents[i].codeLine.c_str());
    }
    return 0;
  }
  if (out.empty()) return Usage();
  // The sign is tested before the cast, which would turn a negative index into a huge one. An
  // empty deck refuses every index.
  if (index < 0 || static_cast<size_t>(index) >= deck.documents.size()) {
    std::fprintf(stderr, "docgen: the deck has %zu documents\n", deck.documents.size());
    return 1;
  }
  ScannerModel model;
  if (!ParseScannerModel(modelName, &model)) {
    std::fprintf(stderr, "docgen: unknown model %s\n", modelName.c_str());
    return 1;
  }
  // A copy, so that the overrides below leave the deck as loaded.
  DocumentSpec docSpec = deck.documents[static_cast<size_t>(index)];
  // 0 means that --dpi was not given and the deck's value stays. A value outside 100 to 600 makes
  // Render return an empty image, which is reported below as a front that cannot be rendered.
  if (dpi) docSpec.dpi = dpi;
  // An empty colour keeps the depth from the deck; an unknown name ends in Usage before any file
  // is written.
  if (colour == "gray") docSpec.depth = Depth::kGray8;
  else if (colour == "gray4") docSpec.depth = Depth::kGray4;
  else if (colour == "color") docSpec.depth = Depth::kColor24;
  else if (colour == "uv") docSpec.depth = Depth::kUltraviolet;
  else if (!colour.empty()) return Usage();
  // Ultraviolet captures have a single channel like the gray ones, so only 24-bit colour takes the
  // other extension.
  const char* ext = docSpec.depth == Depth::kColor24 ? ".ppm" : ".pgm";
  Image front = Render(docSpec, Side::kFront);
  if (front.empty() || !WritePnm(front, out + "_front" + ext)) {
    std::fprintf(stderr, "docgen: cannot render or write the front\n");
    return 1;
  }
  std::printf("%s_front%s: %d x %d, %d bits, %d dpi\n", out.c_str(), ext, front.width(), front.height(),
              front.bits(), front.dpi());
  // A document without a rear capture is no error: the file is left out and the waveform is still
  // written.
  if (docSpec.hasRear) {
    Image rear = Render(docSpec, Side::kRear);
    if (rear.empty() || !WritePnm(rear, out + "_rear" + ext)) {
      std::fprintf(stderr, "docgen: cannot render or write the rear\n");
      return 1;
    }
    std::printf("%s_rear%s: %d x %d\n", out.c_str(), ext, rear.width(), rear.height());
  }
  Waveform wf = SynthesiseWaveform(docSpec, model);
  if (!WriteBytes(out + ".mic", wf.LittleEndianBytes())) {
    std::fprintf(stderr, "docgen: cannot write the waveform\n");
    return 1;
  }
  std::printf("%s.mic: %zu samples, %s, %.1f samples per inch\n", out.c_str(), wf.samples.size(),
              wf.model.name, wf.model.samplesPerInch);
  return 0;
}
