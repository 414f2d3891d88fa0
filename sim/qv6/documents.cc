// Documents of the simulated feeder: images, waveforms, decks and the
// identification of the simulated models.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/usb_detect.h"
#include "platform/usb.h"
#include "sim/docgen/deck.h"
#include "sim/docgen/dib.h"
#include "sim/docgen/waveform.h"
#include "sim/qv6/internal.h"

namespace vexa::sim::qv6::internal {
namespace {

// The description of a document as far as its captures follow from it (the
// device faults do not change what is captured), with the kind of capture.
std::string RenderKey(const SimDocument& d, const char* kind, int32_t a, int32_t b) {
  // Two documents with equal keys share one rendering. A new document field that changes a capture
  // must therefore be added here, or the cache would hand out the wrong picture or waveform.
  std::string key;
  char num[64];
  auto add = [&](double v) {
    // Seventeen significant digits tell any two different doubles apart. The bar keeps neighbours
    // from running together: 1 and 23 would otherwise read like 12 and 3.
    std::snprintf(num, sizeof num, "%.17g|", v);
    key += num;
  };
  key += kind;
  key += '|';
  add(a);
  add(b);
  add(static_cast<int>(d.size));
  add(d.lengthInches);
  add(static_cast<int>(d.font));
  add(d.dpi);
  add(static_cast<int>(d.depth));
  add(d.hasRear);
  add(d.endorsement);
  add(d.marginInches);
  const docgen::Defects& f = d.defects;
  add(f.skewDegrees);
  add(static_cast<int>(f.foldedCorner));
  add(static_cast<int>(f.tornCorner));
  add(f.cornerInches);
  add(f.streakAt);
  add(f.tooDark);
  add(f.tooLight);
  add(f.noise);
  add(f.piggyback);
  add(f.missingRear);
  const docgen::WaveParams& w = d.wave;
  add(w.amplitude);
  add(w.noise);
  add(w.dcOffset);
  add(w.speedVariation);
  add(w.clip);
  for (const auto& [position, strength] : w.strength) {
    add(position);
    add(strength);
  }
  add(static_cast<double>(d.seed));
  key += d.codeLine;
  add(static_cast<int>(d.feed));
  // The printed endorsement: its place, size and dots.
  add(d.printLeftInches);
  add(d.printTopInches);
  add(d.printWidth);
  add(d.printHeight);
  key.append(d.printDots.begin(), d.printDots.end());
  return key;
}

// Each document is rendered once per capture kind and configuration and
// copied at every feed, so that a deck fed again and again costs the device
// copies, not renderings. Rendering is a pure function of the key. The
// cache is emptied when it would hold more than kRenderCacheBytes.
constexpr size_t kRenderCacheBytes = 96u << 20;

// Keeps finished renderings by key, as shared vectors that are not changed once stored. mu_ guards
// the map and the byte count, but is not held while a rendering is made.
template <typename T>
class RenderCache {
 public:
  // Copies the rendering of key into out (whose room is reused), rendering
  // it with make the first time.
  template <typename Make>
  void Get(const std::string& key, Make make, std::vector<T>* out) {
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = map_.find(key);
      if (it != map_.end()) {
        out->assign(it->second->begin(), it->second->end());
        return;
      }
    }
    // Made without the lock, so a slow rendering does not hold up other captures. Two threads that
    // miss the same key may both render it; the results are equal, so either may be kept.
    auto made = std::make_shared<const std::vector<T>>(make());
    // Must come before the emplace below, which moves made away.
    out->assign(made->begin(), made->end());
    std::lock_guard<std::mutex> g(mu_);
    const size_t bytes = made->size() * sizeof(T) + key.size();
    // The limit is 100663296 bytes. With 90 MiB held and 8 MiB to add, the sum of 98 MiB is over
    // it, so the map is emptied and the count restarts with the new 8 MiB.
    if (bytes_ + bytes > kRenderCacheBytes) {
      map_.clear();
      bytes_ = 0;
    }
    // If another thread stored the key meanwhile, nothing is inserted and the bytes must not be
    // counted twice.
    if (map_.emplace(key, std::move(made)).second) bytes_ += bytes;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<T>>> map_;
  size_t bytes_ = 0;
};

// Built on first use and shared by all threads. Pictures and waveforms have separate caches, each
// with its own byte limit.
RenderCache<uint8_t>& DibCache() {
  static RenderCache<uint8_t> cache;
  return cache;
}
RenderCache<uint16_t>& WaveCache() {
  static RenderCache<uint16_t> cache;
  return cache;
}

// Declared ahead because the functions below call them; the definitions follow in a second unnamed
// namespace, which is the same one within a source file.
std::vector<uint8_t> RenderDib(const SimDocument& doc, bool front, bool uv, int32_t dpi, int32_t bits);
std::vector<uint16_t> RenderWaveform(const SimDocument& doc, int32_t model, int32_t dpi);

}  // namespace

void MakeDibInto(const SimDocument& doc, bool front, bool uv, int32_t dpi, int32_t bits, std::vector<uint8_t>* out) {
  const char* kind = uv ? "uv" : front ? "front" : "rear";
  // Resolution and bit depth go into the key beside the document's own, because the capture's
  // values replace those when rendering.
  DibCache().Get(RenderKey(doc, kind, dpi, bits), [&] { return RenderDib(doc, front, uv, dpi, bits); }, out);
}

void MakeWaveformInto(const SimDocument& doc, int32_t model, int32_t dpi, std::vector<uint16_t>* out) {
  // The model is part of the key, as the same document gives a different waveform request on
  // another model.
  WaveCache().Get(RenderKey(doc, "wave", model, dpi), [&] { return RenderWaveform(doc, model, dpi); }, out);
}

std::vector<uint8_t> MakeDib(const SimDocument& doc, bool front, bool uv, int32_t dpi, int32_t bits) {
  // Goes through the same cache. MakeDibInto spares the allocation when a caller has a buffer to
  // reuse.
  std::vector<uint8_t> out;
  MakeDibInto(doc, front, uv, dpi, bits, &out);
  return out;
}

std::vector<uint16_t> MakeWaveform(const SimDocument& doc, int32_t model, int32_t dpi) {
  std::vector<uint16_t> out;
  MakeWaveformInto(doc, model, dpi, &out);
  return out;
}

namespace {

std::vector<uint8_t> RenderDib(const SimDocument& doc, bool front, bool uv, int32_t dpi, int32_t bits) {
  // A copy, since the resolution and depth of the capture replace the document's own.
  docgen::DocumentSpec docSpec = doc;
  docSpec.dpi = dpi;
  // Ultraviolet wins over the bit count. A count other than 24 or 4, such as 8, gives 8-bit gray.
  docSpec.depth = uv ? docgen::Depth::kUltraviolet
               : bits == 24 ? docgen::Depth::kColor24
               : bits == 4 ? docgen::Depth::kGray4
                           : docgen::Depth::kGray8;
  return docgen::EncodePackedDib(docgen::Render(docSpec, front ? docgen::Side::kFront : docgen::Side::kRear));
}

std::vector<uint16_t> RenderWaveform(const SimDocument& doc, int32_t model, int32_t dpi) {
  docgen::ScannerModel m;
  switch (model) {
    case 15: m = docgen::ScannerModel::kPK15; break;
    case 615: m = docgen::ScannerModel::kQV615; break;
    case 618: m = docgen::ScannerModel::kQV618; break;
    case 620: m = docgen::ScannerModel::kQV620; break;
    case 630: m = docgen::ScannerModel::kQV630; break;
    case 640: m = docgen::ScannerModel::kQV640; break;
    case 655: m = docgen::ScannerModel::kQV655; break;
    case 840: m = docgen::ScannerModel::kQV840; break;
    case 3600: m = docgen::ScannerModel::kHN3600; break;
    // A model not listed is treated as 610, the same last resort as in EffectiveModel.
    default: m = docgen::ScannerModel::kQV610; break;
  }
  docgen::DocumentSpec docSpec = doc;
  docSpec.dpi = dpi;
  return docgen::SynthesiseWaveform(docSpec, m).samples;
}

}  // namespace

std::vector<SimDocument> BuiltInDeck() { return docgen::DefaultDeck().documents; }

bool ReadDeckFile(const std::string& path, std::vector<SimDocument>* out) {
  docgen::Deck deck;
  docgen::DeckError error;
  // On failure out is left untouched and the reason is dropped; callers learn just that it failed.
  if (!docgen::LoadDeckFile(path, &deck, &error)) return false;
  *out = std::move(deck.documents);
  return true;
}

void IdentificationFor(int32_t model, std::string* vendor, std::string* product) {
  switch (model) {
    case 15: *vendor = "OVX Corp."; *product = "Stravo Scanner PK 15"; break;
    case 615: *vendor = "OVX"; *product = "Stravo Scanner Qv615"; break;
    case 620: *vendor = "OVX"; *product = "Stravo Scanner Qv620"; break;
    // 618 and 630 identify themselves alike. Bit 0 of the option word tells them apart.
    case 618:
    case 630: *vendor = "OVX Corporation"; *product = "Stravo Scanner Qv630"; break;
    case 640: *vendor = "OVX Corporation"; *product = "Stravo Scanner Qv640"; break;
    case 655: *vendor = "OVX Corporation"; *product = "Stravo Scanner Qv655"; break;
    case 840: *vendor = "OVX Corporation"; *product = "Stravo Scanner Qv840"; break;
    case 3600: *vendor = "OVX Corporation"; *product = "OVX HN3600"; break;
    // The blank at the end of the vendor is part of the text.
    default: *vendor = "PLM SpA "; *product = "Scanner QV610"; break;
  }
}

// Takes a name in either case or the bare number: "qv640" and "640" both give 640, while "QV 640"
// gives 0. No model has code 0, so callers use it for unknown.
int32_t ParseModel(const std::string& text) {
  static const struct { const char* name; int32_t code; } kNames[] = {
      {"PK15", 15},   {"QV610", 610}, {"QV615", 615}, {"QV618", 618},   {"QV620", 620},
      {"QV630", 630}, {"QV640", 640}, {"QV655", 655}, {"QV840", 840},   {"HN3600", 3600},
  };
  std::string up;
  // Changes ASCII letters alone, whatever the locale: 'q' is 113 and becomes 81, 'Q'.
  for (char c : text) up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const auto& n : kNames) {
    if (up == n.name || up == std::to_string(n.code)) return n.code;
  }
  return 0;
}

int32_t ModelFromUsbTree() {
  int32_t model = 0;
  for (const platform::UsbBus& bus : platform::UsbBuses()) {
    for (const platform::UsbDevice& d : bus.devices) {
      if (d.IsHub() || d.idVendor != kUsbMakerVendorId) continue;
      // The table ends at its -1 row or after kUsbTableRowsRead rows, whichever comes first.
      for (int i = 0; i < kUsbTableRowsRead && UsbMakerModelTable[i].iModel != -1; ++i) {
        if (UsbMakerModelTable[i].iProduct == d.idProduct) {
          int32_t m = UsbMakerModelTable[i].iModel;
          // A table model that the simulation does not know is passed over, and the search goes on
          // with the next device.
          if (ParseModel(std::to_string(m)) != 0) model = m;
          break;
        }
      }
    }
    // The first bus with a known model ends the search; among several on that bus the last one
    // counts. With none found the result is 0.
    if (model != 0) break;
  }
  return model;
}

}  // namespace vexa::sim::qv6::internal
