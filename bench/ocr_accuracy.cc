// ocr_accuracy: the optical readers' accuracy over seeded decks of
// generated checks, one deck per condition and resolution. E13B: each front
// is cut to the document's box, binarised as the pipeline's first try does
// (edge detection, contrast 600, flag word 83) and read with
// ReadOCRMICRImage. CMC7 (plain or sliced strokes): each front is cut to
// the document's box in 8-bit gray and read with Cmc7OcrRead; its lines are
// shaped like "<0012345< 00012345678> 123456789012:" with random digits
// and, in some, ';' or '=' inside a field. Reads are scored against the
// truth line (see sim/docgen/read_score.h; blanks do not count). Prints one
// RESULT line per deck and resolution (rates per 100,000 characters) and
// the ten most frequent confusions.
//
//   ocr_accuracy [--font e13b|cmc7|cmc7sliced]
//                [--deck clean|noise|skew|dark|light|streak|all]
//                [--dpi 200,240,300 | 300,600] [--docs N] [--seed N] [--write-deck FILE]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "micr/cmc7_docgen_test_util.h"
#include "micr/cmc7_ocr.h"
#include "micr/ocr_docgen_test_util.h"
#include "sim/docgen/read_score.h"
#include "sim/docgen/rng.h"
#include "vexa/micr.h"

namespace {

using vexa::docgen::Rng;

const char* const kDecks[] = {"clean", "noise", "skew", "dark", "light", "streak"};

std::string Digits(Rng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng.Int(0, 9));
  return s;
}

struct Doc {
  std::string routing, account, serial, amount;
  std::string cmc7;  // the whole CMC7 line
  vexa::docgen::DocSize size;
  vexa::docgen::Defects defects;
  uint64_t seed;
};

// A CMC7 line "<7 digits< 11 digits> 12 digits:"; in about one line of
// three, one character inside one field is ';' or '='.
std::string Cmc7Line(Rng& rng) {
  std::string a = Digits(rng, 7), b = Digits(rng, 11), c = Digits(rng, 12);
  if (rng.Int(0, 2) == 0) {
    std::string* f = rng.Int(0, 2) == 0 ? &a : rng.Int(0, 1) == 0 ? &b : &c;
    (*f)[static_cast<size_t>(rng.Int(1, static_cast<int>(f->size()) - 2))] = rng.Int(0, 1) == 0 ? ';' : '=';
  }
  return "<" + a + "< " + b + "> " + c + ":";
}

Doc MakeDoc(Rng& rng, const std::string& deck, uint64_t seed, bool cmc7) {
  Doc d;
  if (cmc7) d.cmc7 = Cmc7Line(rng);
  d.routing = Digits(rng, 9);
  d.account = Digits(rng, rng.Int(5, 10));
  if (rng.Int(0, 2) == 0) d.account[static_cast<size_t>(rng.Int(1, static_cast<int>(d.account.size()) - 2))] = '=';
  d.serial = Digits(rng, rng.Int(3, 5));
  if (rng.Int(0, 1) == 0) d.amount = "00000" + Digits(rng, 5);
  d.size = rng.Int(0, 1) == 0 ? vexa::docgen::DocSize::kPersonal : vexa::docgen::DocSize::kBusiness;
  if (deck == "noise") d.defects.noise = 8;
  if (deck == "skew") d.defects.skewDegrees = rng.Uniform(-1.0, 1.0);
  if (deck == "dark") d.defects.tooDark = 0.3;
  if (deck == "light") d.defects.tooLight = 0.3;
  if (deck == "streak") d.defects.streakAt = rng.Uniform(0.0, 1.0);
  d.seed = seed;
  return d;
}

std::string DeckLine(const Doc& d, int dpi, const std::string& font) {
  std::ostringstream o;
  if (!d.cmc7.empty()) {
    o << "codeline=\"" << d.cmc7 << "\" font=" << font;
  } else {
    o << "routing=" << d.routing << " account=" << d.account << " serial=" << d.serial;
    if (!d.amount.empty()) o << " amount=" << d.amount;
  }
  o << " size=" << (d.size == vexa::docgen::DocSize::kPersonal ? "personal" : "business") << " sides=front dpi=" << dpi
    << " seed=" << d.seed;
  if (d.defects.noise > 0) o << " noise=" << d.defects.noise;
  if (d.defects.skewDegrees != 0) o << " skew=" << d.defects.skewDegrees;
  if (d.defects.tooDark > 0) o << " dark=" << d.defects.tooDark;
  if (d.defects.tooLight > 0) o << " light=" << d.defects.tooLight;
  if (d.defects.streakAt >= 0) o << " streak=" << d.defects.streakAt;
  return o.str();
}

int Usage() {
  std::fprintf(stderr,
               "usage: ocr_accuracy [--font e13b|cmc7|cmc7sliced] [--deck NAME|all] [--dpi 200,240,300] [--docs N] "
               "[--seed N] "
               "[--write-deck FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string font = "e13b", deck = "all", write_deck;
  std::vector<int> dpis;
  long docs_wanted = 0;  // 0: at least 10,000 characters per deck and resolution
  uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "--font") font = v;
    else if (a == "--deck") deck = v;
    else if (a == "--docs") docs_wanted = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--seed") seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--write-deck") write_deck = v;
    else if (a == "--dpi") {
      dpis.clear();
      std::stringstream s(v);
      std::string part;
      while (std::getline(s, part, ',')) dpis.push_back(std::atoi(part.c_str()));
    } else {
      return Usage();
    }
  }
  if (font != "e13b" && font != "cmc7" && font != "cmc7sliced") return Usage();
  const bool cmc7 = font != "e13b";
  if (dpis.empty()) dpis = cmc7 ? std::vector<int>{300, 600} : std::vector<int>{200, 240, 300};
  std::vector<std::string> decks;
  for (const char* d : kDecks)
    if (deck == "all" || deck == d) decks.push_back(d);
  if (decks.empty()) return Usage();
  std::ofstream deck_file;
  if (!write_deck.empty()) {
    deck_file.open(write_deck);
    if (!deck_file) {
      std::fprintf(stderr, "ocr_accuracy: cannot write %s\n", write_deck.c_str());
      return 1;
    }
    deck_file << "# ocr_accuracy decks, seed " << seed << "\n";
  }
  int status = 0;
  for (const std::string& name : decks) {
    for (int dpi : dpis) {
      Rng rng(seed * 1000003u + static_cast<uint64_t>(dpi) * 131u + std::hash<std::string>{}(name));
      vexa::docgen::ReadScore total;
      long docs = 0;
      while (docs_wanted > 0 ? docs < docs_wanted : total.chars < 10000) {
        const Doc d = MakeDoc(rng, name, rng.Next() >> 16, cmc7);
        const std::string truth =
            cmc7 ? d.cmc7 : vexa::docgen::ComposeCodeLine(d.routing, d.account, d.serial, d.amount);
        if (deck_file) deck_file << DeckLine(d, dpi, font) << "\n";
        char text[256] = "", conf[256] = "";
        if (cmc7) {
          const std::vector<uint8_t> rec =
              vexa::ocrtest::MakeCmc7Front(truth, dpi, font == "cmc7sliced", d.size, d.seed, d.defects);
          if (!rec.empty()) vexa::Cmc7OcrRead(reinterpret_cast<const ImageRecord*>(rec.data()), text, conf);
        } else {
          const std::vector<uint8_t> rec =
              vexa::ocrtest::MakeFront(truth, dpi, d.size, d.seed, vexa::ocrtest::Binarise::kEdgeDetect, d.defects);
          if (!rec.empty()) ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(rec.data()), text, conf);
        }
        total.Add(vexa::docgen::ScoreRead(text, truth));
        ++docs;
      }
      const double per = total.chars ? 100000.0 / static_cast<double>(total.chars) : 0;
      std::printf("RESULT font=%s deck=%s dpi=%d docs=%ld chars=%lld right=%.3f%% subst=%.1f reject=%.1f extra=%.1f\n",
                  font.c_str(), name.c_str(), dpi, docs, static_cast<long long>(total.chars),
                  total.chars ? 100.0 * static_cast<double>(total.right) / static_cast<double>(total.chars) : 0.0,
                  static_cast<double>(total.substitutions) * per, static_cast<double>(total.rejects) * per,
                  static_cast<double>(total.extraRejects) * per);
      std::vector<std::pair<int64_t, std::pair<char, char>>> conf;
      for (const auto& [k, v] : total.confusions) conf.push_back({v, k});
      std::sort(conf.begin(), conf.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      for (size_t i = 0; i < conf.size() && i < 10; ++i)
        std::printf("  %c read as %c: %lld\n", conf[i].second.first, conf[i].second.second,
                    static_cast<long long>(conf[i].first));
      std::fflush(stdout);
    }
  }
  return status;
}
