// iqa_confusion: what the image-quality tests catch. For each deck of
// generated documents (one staged defect per deck, or none), every document
// goes the back end's and the pipeline's way: an 8-bit device bitmap cut
// with DIBCrop8 (threshold 80); the front binarised by edge detection at
// (450, 83) and thresholded at 128, the rear at (600, 87); IQAStatusMem of
// both front tries with 0x22009C5 (Specs 1200, MMQ 0, Corner 60) and of the
// rear with 0xC00 and its endorsement band; IQAStatusCombTopEdge of the cut
// front bitmap without a code line; IQAStatusGray 0x400000 of the cut gray
// front. Each column counts the documents on which its test fired.
//
// A column counts only documents on which its run took place. The edge
// binariser admits at most 2048 x 940 pixels at 200 dpi on the
// first-generation scanners; a wider capture (a business-size piggyback
// is about 2390 pixels) stops the pipeline's front search with -552
// before any quality test, so the columns of the edge-detect run (crop to
// topedge, white) and of the rear run (darkrear, noendorse) leave it out,
// and the thresholded try (dense), the double-feed check (combtop) and
// the gray contrast, which take any width, keep it.
//
// Output: one line per deck, "ROW deck=NAME docs=N crop=.. skew=.. ...
// contrast=MEAN refused=N tested=T" (N: documents whose front or rear the
// binariser refused; T: documents the front's edge-detect run tested),
// then "targets met" (exit 0) or "targets missed: ..." (exit 1).
// Targets: the column a defect names fires on at least 95 % of the deck's
// documents it ran on, and it ran on at least one; on the clean deck every
// column but streaks fires on at most 1 % of them.
//
// Options: --docs N (200), --seed S (1), --write-deck FILE (the decks as
// one deck file, each deck's documents after a "# deck NAME" comment).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/params.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "image/bitmap/crop.h"
#include "image/bitmap/dib.h"
#include "platform/globalmem.h"
#include "sim/docgen/deck.h"
#include "sim/docgen/document.h"
#include "vexa/iqa.h"

namespace {

namespace docgen = vexa::docgen;

const char* const kColumns[] = {"crop",   "skew",  "corners",  "solid",     "streaks", "topedge",
                                "dense",  "white", "darkrear", "noendorse", "combtop"};
constexpr int kColumnCount = 11;

struct DeckKind {
  const char* name;
  // The words of the staged defect for one document.
  std::string (*defect)(std::mt19937_64& rng);
  std::vector<const char*> targets;  // columns that must fire on 95 %
};

double Uniform(std::mt19937_64& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}
const char* Corner(std::mt19937_64& rng) {
  static const char* const corners[] = {"tl", "tr", "bl", "br"};
  return corners[rng() % 4];
}
std::string Fixed(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}
std::string SignedSkew(std::mt19937_64& rng, double lo, double hi) {
  const double v = Uniform(rng, lo, hi);
  return "skew=" + Fixed(rng() % 2 ? v : -v);
}

const DeckKind kDecks[] = {
    {"clean", [](std::mt19937_64&) { return std::string(); }, {}},
    {"skew", [](std::mt19937_64& r) { return SignedSkew(r, 1.5, 4.0); }, {"skew"}},
    {"fold", [](std::mt19937_64& r) { return std::string("fold=") + Corner(r) + " corner=0.7"; }, {"corners"}},
    {"tear", [](std::mt19937_64& r) { return std::string("tear=") + Corner(r) + " corner=0.7"; }, {"corners"}},
    {"streak", [](std::mt19937_64& r) { return "streak=" + Fixed(Uniform(r, 0.2, 0.8)); }, {"solid"}},
    {"dark", [](std::mt19937_64&) { return std::string("dark=1.0"); }, {"dense"}},
    {"light", [](std::mt19937_64&) { return std::string("light=1.0"); }, {"white"}},
    {"piggyback", [](std::mt19937_64&) { return std::string("piggyback"); }, {"topedge", "combtop"}},
    {"norear", [](std::mt19937_64&) { return std::string("norear"); }, {"darkrear"}},
    {"noendorse", [](std::mt19937_64&) { return std::string("endorse=no"); }, {"noendorse"}},
    {"skew-small", [](std::mt19937_64& r) { return SignedSkew(r, 0.3, 1.0); }, {}},
    {"corner-small",
     [](std::mt19937_64& r) { return std::string(r() % 2 ? "fold=" : "tear=") + Corner(r) + " corner=0.45"; },
     {}},
    {"dark-half", [](std::mt19937_64&) { return std::string("dark=0.5"); }, {}},
    {"light-half", [](std::mt19937_64&) { return std::string("light=0.5"); }, {}},
};

// One document's deck line: a usual code line, a usual size, 200-dpi gray.
std::string DocumentLine(std::mt19937_64& rng, const DeckKind& kind) {
  static const char* const sizes[] = {"personal", "business", "deposit"};
  char line[400];
  std::snprintf(line, sizeof line, "routing=%09llu account=%llu serial=%llu amount=%llu size=%s dpi=200 colour=gray %s",
                static_cast<unsigned long long>(rng() % 1000000000ull),
                static_cast<unsigned long long>(100000 + rng() % 9000000000ull),
                static_cast<unsigned long long>(100 + rng() % 9900), static_cast<unsigned long long>(rng() % 100000000),
                sizes[rng() % 3], kind.defect(rng).c_str());
  return line;
}

// A capture as the device library hands it over, cut to the document.
struct CutBitmap {
  vexa::platform::HGLOBAL handle = nullptr;
  uint8_t* p = nullptr;
  std::vector<uint8_t> gray;  // the cut bitmap as a top-down 8-bit record
  CutBitmap(const docgen::Image& capture, bool front) {
    const int w = capture.width(), h = capture.height();
    handle = vexa::CreateDIB(w, h, 8);
    p = static_cast<uint8_t*>(vexa::platform::GlobalLock(handle));
    for (int y = 0; y < h; ++y) {
      std::memcpy(vexa::DibBits(p) + static_cast<uint64_t>(h - 1 - y) * vexa::DibStride(w, 8),
                  capture.rows() + y * capture.stride(), static_cast<size_t>(w));
    }
    vexa::DIBCrop8(1, 80, p, front ? 1 : 0, vexa::platform::GlobalSize(handle));
    const int cw = vexa::DibWidth(p), ch = vexa::DibHeight(p);
    gray.assign(8 + static_cast<size_t>(cw) * ch, 0);
    const int16_t head[4] = {static_cast<int16_t>(cw), static_cast<int16_t>(ch), 8,
                             static_cast<int16_t>(capture.dpi())};
    std::memcpy(gray.data(), head, 8);
    for (int y = 0; y < ch; ++y) {
      std::memcpy(gray.data() + 8 + static_cast<size_t>(y) * cw,
                  vexa::DibBits(p) + static_cast<uint64_t>(ch - 1 - y) * vexa::DibStride(cw, 8), static_cast<size_t>(cw));
    }
  }
  ~CutBitmap() {
    vexa::platform::GlobalUnlock(handle);
    vexa::platform::GlobalFree(handle);
  }
  CutBitmap(const CutBitmap&) = delete;
  CutBitmap& operator=(const CutBitmap&) = delete;
  ImageRecord* record() { return reinterpret_cast<ImageRecord*>(gray.data()); }
};

std::vector<uint8_t> Bitonal(ImageRecord* gray, int32_t contrast, int32_t flags, bool threshold) {
  std::vector<uint8_t> out(8 + (static_cast<size_t>(gray->width) + 7) / 8 * static_cast<size_t>(gray->height) + 64, 0);
  auto* rec = reinterpret_cast<ImageRecord*>(out.data());
  const int32_t rc = threshold ? vexa::ThresholdToBitonalPlain(gray, 128, rec)
                               : vexa::funcConvGrayImageEdgeDetectBWEX(gray, nullptr, contrast, flags, rec);
  if (rc != 0) out.clear();
  return out;
}

struct Outcome {
  bool fired[kColumnCount] = {};
  bool ran[kColumnCount] = {};  // the run behind the column took place
  bool refused = false;         // the binariser refused the front or the rear
  int32_t contrast = 0;
};

Outcome Process(const docgen::DocumentSpec& d) {
  Outcome o;
  const docgen::Image front_capture = docgen::Render(d, docgen::Side::kFront);
  const docgen::Image rear_capture = docgen::Render(d, docgen::Side::kRear);
  if (front_capture.empty() || rear_capture.empty()) return o;
  CutBitmap front(front_capture, true), rear(rear_capture, false);
  std::vector<uint8_t> edge = Bitonal(front.record(), 450, 83, false);
  std::vector<uint8_t> thr = Bitonal(front.record(), 0, 0, true);
  std::vector<uint8_t> back = Bitonal(rear.record(), 600, 87, false);
  o.refused = edge.empty() || back.empty();
  int32_t fs[32] = {}, ts[32] = {}, rs[32] = {}, gs[32] = {};
  int32_t ff = 0;
  if (!edge.empty()) {
    ff = IQAStatusMem(reinterpret_cast<ImageRecord*>(edge.data()), 0, 0x22009C5, 1200, 0, 60, nullptr, nullptr,
                      nullptr, 0, 0, 0, 0, fs);
  }
  if (!thr.empty()) {
    IQAStatusMem(reinterpret_cast<ImageRecord*>(thr.data()), 0, 0x22009C5, 1200, 0, 60, nullptr, nullptr, nullptr, 0,
                 0, 0, 0, ts);
  }
  if (!back.empty()) {
    const int32_t h = reinterpret_cast<ImageRecord*>(back.data())->height;
    IQAStatusMem(reinterpret_cast<ImageRecord*>(back.data()), 0, 0xC00, 2000, 0, 250, nullptr, nullptr, nullptr, 100,
                 h - 200, 21, 8, rs);
  }
  const int32_t comb = IQAStatusCombTopEdge(front.p, "");
  IQAStatusGray(nullptr, front.record(), 0x400000, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, gs);
  // Front edge-detect run: crop, skew, corners, solid, streaks, topedge,
  // white; threshold try: dense; rear run: darkrear, noendorse; the
  // double-feed check: combtop.
  const bool front_ran = !edge.empty() && ff >= 0;
  for (int c : {0, 1, 2, 3, 4, 5, 7}) o.ran[c] = front_ran;
  o.ran[6] = !thr.empty();
  o.ran[8] = o.ran[9] = !back.empty();
  o.ran[10] = comb >= 0;
  if (ff < 0) ff = 0;
  o.fired[0] = ff & 0x1;
  o.fired[1] = ff & 0x40;
  o.fired[2] = ff & 0x80;
  o.fired[3] = ff & 0x100;
  o.fired[4] = fs[20] != 0;
  o.fired[5] = fs[26] == 2;
  o.fired[6] = ts[10] > 26;
  o.fired[7] = fs[10] < 2;
  o.fired[8] = rs[10] >= 50;
  o.fired[9] = rs[27] == 0;
  o.fired[10] = comb == 1;
  for (int c = 0; c < kColumnCount; ++c) o.fired[c] = o.fired[c] && o.ran[c];
  o.contrast = gs[21];
  return o;
}

int ColumnIndex(const char* name) {
  for (int i = 0; i < kColumnCount; ++i)
    if (std::strcmp(kColumns[i], name) == 0) return i;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int docs = 200;
  uint64_t seed = 1;
  std::string write_deck;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--docs" && i + 1 < argc) docs = std::atoi(argv[++i]);
    else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--write-deck" && i + 1 < argc) write_deck = argv[++i];
    else {
      std::fprintf(stderr, "usage: iqa_confusion [--docs N] [--seed S] [--write-deck FILE]\n");
      return 2;
    }
  }
  if (docs < 1) docs = 1;
  vexa::funcQV810SetParam(118, 96);

  std::string deck_text = "deck seed=" + std::to_string(seed) + "\n";
  std::vector<std::string> missed;
  for (const DeckKind& kind : kDecks) {
    std::mt19937_64 rng(seed * 1000003ull + std::hash<std::string>{}(kind.name));
    std::string text = "deck seed=" + std::to_string(seed) + "\n";
    deck_text += std::string("# deck ") + kind.name + "\n";
    for (int n = 0; n < docs; ++n) {
      const std::string line = DocumentLine(rng, kind);
      text += line + "\n";
      deck_text += line + "\n";
    }
    docgen::Deck deck;
    docgen::DeckError error;
    if (!docgen::ParseDeck(text, &deck, &error)) {
      std::fprintf(stderr, "deck %s, line %d: %s\n", kind.name, error.line, error.message.c_str());
      return 2;
    }
    int counts[kColumnCount] = {}, ran[kColumnCount] = {};
    double contrast = 0;
    int refused = 0;
    for (const docgen::DocumentSpec& d : deck.documents) {
      const Outcome o = Process(d);
      for (int c = 0; c < kColumnCount; ++c) {
        counts[c] += o.fired[c];
        ran[c] += o.ran[c];
      }
      contrast += o.contrast;
      refused += o.refused;
    }
    const int n = static_cast<int>(deck.documents.size());
    std::printf("ROW deck=%s docs=%d", kind.name, n);
    for (int c = 0; c < kColumnCount; ++c) std::printf(" %s=%d", kColumns[c], counts[c]);
    std::printf(" contrast=%.1f refused=%d tested=%d\n", contrast / n, refused, ran[0]);
    std::fflush(stdout);
    for (const char* t : kind.targets) {
      const int c = ColumnIndex(t);
      if (ran[c] == 0 || counts[c] * 100 < 95 * ran[c]) missed.push_back(std::string(kind.name) + ":" + t);
    }
    if (std::strcmp(kind.name, "clean") == 0) {
      for (int c = 0; c < kColumnCount; ++c) {
        if (c != ColumnIndex("streaks") && counts[c] * 100 > ran[c])
          missed.push_back(std::string("clean:") + kColumns[c]);
      }
    }
  }
  if (!write_deck.empty()) {
    std::ofstream out(write_deck);
    out << deck_text;
  }
  if (missed.empty()) {
    std::printf("targets met\n");
    return 0;
  }
  std::printf("targets missed:");
  for (const std::string& m : missed) std::printf(" %s", m.c_str());
  std::printf("\n");
  return 1;
}
