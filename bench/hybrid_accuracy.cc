// hybrid_accuracy: the verified code line beside each of its sources, over
// seeded decks of generated E13B checks (personal and business, 200 dpi,
// random usual fields). Per document and model:
//
//   optical  ReadOCRMICRImage of the front cut to the document's box and
//            binarised as the pipeline's first try does (edge detection,
//            contrast 600, flag word 83), as ocr_accuracy reads it;
//   own      DecodeMICRWaveform of the model's raw waveform (its text, with
//            the decoder's blanks);
//   krm      the KRM-method decode of the same samples, set up as the
//            first-generation raw-samples callback does (kind 3 at the
//            model's rate, E13B mode 2, KRMGetCodeLine mode 1 with '@'); the
//            QV610's callback sets it up for 16-bit samples and its are
//            10-bit, so no krm line is reported for it;
//   merged   VerifyMICRWithOCR(own line, optical pair, result, 3) with the
//            magnetic source set filled as the back end fills it (the own
//            decoder's two methods, digits and positions, and the KRM line);
//            the own line when the optical read failed.
//
// Each read is scored against the truth line with blanks and a leading 'E'
// removed (sim/docgen/read_score.h), per 100,000 truth characters.
//
// Decks: nominal (generator defaults); magnetic (per document one character
// without magnetic ink, one at 30 %, amplitude 0.6 to 1); optical (pixel
// noise 16, skew 0.5 to 1 degree either way, and on half the documents a
// dark streak through the characters, placed from the generator's glyph
// boxes); both (one magnetic and one optical fault per document).
//
//   hybrid_accuracy [--deck NAME|all] [--model QV630,QV610] [--docs N] [--seed N]
//                   [--write-deck FILE] [--jobs N]
//   (--docs by default: as many documents as make 100,000 truth characters)
//
// Prints one RESULT line per model, deck and source, then "verify targets
// met" (exit 0) or "verify targets missed: K" (exit 1). Targets: on every
// deck the merged line reads at least as many characters right as the
// optical and the own line (strictly more on "both") with no more
// substitutions than the worse of the two; on "nominal" the merged line
// reads at least 99.99 % right with at most 1 substitution per 100,000, for
// both models. --jobs runs the documents in that many worker processes (the
// readers keep process-wide state).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/scanner_state.h"
#include "micr/micr_decode.h"
#include "micr/micr_state.h"
#include "micr/ocr_docgen_test_util.h"
#include "sim/docgen/read_score.h"
#include "sim/docgen/rng.h"
#include "sim/docgen/waveform.h"
#include "vexa/micr.h"

namespace {

using vexa::docgen::Rng;
using vexa::docgen::ScannerModel;

const char* const kDecks[] = {"nominal", "magnetic", "optical", "both"};
const char* const kSources[] = {"optical", "own", "krm", "merged"};
constexpr int kSourceCount = 4;

void SetParam(int32_t id, int32_t value) {
  if (vexa::ParamEntry* e = vexa::FindParamEntry(id)) e->iValue.store(value);
}

std::string Digits(Rng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng.Int(0, 9));
  return s;
}

struct Doc {
  std::string routing, account, serial, amount;
  vexa::docgen::DocumentSpec docSpec;  // code line, size, defects and waveform faults set
  bool streak = false;              // a streak through the characters, placed at render time
};

// One document of the deck. The fault choices are drawn whatever the deck,
// so that the documents of the four decks share their fields.
Doc MakeDoc(Rng& rng, const std::string& deck) {
  Doc d;
  d.routing = Digits(rng, 9);
  d.account = Digits(rng, rng.Int(5, 10));
  if (rng.Int(0, 2) == 0) d.account[static_cast<size_t>(rng.Int(1, static_cast<int>(d.account.size()) - 2))] = '=';
  d.serial = Digits(rng, rng.Int(3, 5));
  if (rng.Int(0, 1) == 0) d.amount = "00000" + Digits(rng, 5);
  vexa::docgen::DocumentSpec& s = d.docSpec;
  s.size = rng.Int(0, 1) == 0 ? vexa::docgen::DocSize::kPersonal : vexa::docgen::DocSize::kBusiness;
  s.codeLine = vexa::docgen::ComposeCodeLine(d.routing, d.account, d.serial, d.amount);
  s.dpi = 200;
  s.depth = vexa::docgen::Depth::kGray8;
  s.hasRear = false;
  s.seed = rng.Next() >> 16;
  std::vector<int> positions;
  for (const vexa::docgen::CodeLineChar& c : vexa::docgen::LayoutCodeLine(s)) positions.push_back(c.position);
  const int n = static_cast<int>(positions.size());
  const int missing = positions[static_cast<size_t>(rng.Int(0, n - 1))];
  int weak = positions[static_cast<size_t>(rng.Int(0, n - 1))];
  if (weak == missing) weak = positions[static_cast<size_t>((rng.Int(0, n - 1) + 1) % n)];
  const double amp = rng.Uniform(0.6, 1.0);
  const double skew = rng.Uniform(0.5, 1.0) * (rng.Int(0, 1) == 0 ? -1 : 1);
  const bool streak = rng.Int(0, 1) == 0;
  // On "both" a document gets one magnetic fault (missing, weak or the
  // amplitude) and one optical (noise, skew or streak).
  const int magnetic_kind = rng.Int(0, 2), optical_kind = rng.Int(0, 2);
  if (deck == "magnetic") {
    s.wave.strength.push_back({missing, 0.0});
    if (weak != missing) s.wave.strength.push_back({weak, 0.3});
    s.wave.amplitude = amp;
  } else if (deck == "optical") {
    s.defects.noise = 16;
    s.defects.skewDegrees = skew;
    d.streak = streak;
  } else if (deck == "both") {
    if (magnetic_kind == 0) s.wave.strength.push_back({missing, 0.0});
    else if (magnetic_kind == 1) s.wave.strength.push_back({weak, 0.3});
    else s.wave.amplitude = amp;
    if (optical_kind == 0) s.defects.noise = 16;
    else if (optical_kind == 1) s.defects.skewDegrees = skew;
    else d.streak = true;
  }
  return d;
}

// The deck line of a document (sim/docgen/deck.h), the streak as placed.
std::string DeckLine(const Doc& d) {
  const vexa::docgen::DocumentSpec& s = d.docSpec;
  std::ostringstream o;
  o << "routing=" << d.routing << " account=" << d.account << " serial=" << d.serial;
  if (!d.amount.empty()) o << " amount=" << d.amount;
  o << " size=" << (s.size == vexa::docgen::DocSize::kPersonal ? "personal" : "business")
    << " sides=front dpi=200 seed=" << s.seed;
  if (s.defects.noise > 0) o << " noise=" << s.defects.noise;
  if (s.defects.skewDegrees != 0) o << " skew=" << s.defects.skewDegrees;
  if (s.defects.streakAt >= 0) o << " streak=" << s.defects.streakAt;
  if (s.wave.amplitude != 1.0) o << " amp=" << s.wave.amplitude;
  for (const auto& [pos, k] : s.wave.strength) {
    if (k == 0) o << " missing=" << pos;
    else o << " weak=" << pos << ":" << k;
  }
  return o.str();
}

// Renders the front; a streak goes through the middle of the characters'
// height, from the glyph boxes of the render without it.
std::vector<uint8_t> Front(Doc& d) {
  vexa::docgen::Truth truth;
  vexa::docgen::Image img = vexa::docgen::Render(d.docSpec, vexa::docgen::Side::kFront, &truth);
  if (d.streak && !truth.glyphs.empty() && img.height() > 0) {
    double mid = 0;
    for (const vexa::docgen::GlyphBox& g : truth.glyphs) mid += 0.5 * (g.top + g.bottom);
    mid /= static_cast<double>(truth.glyphs.size());
    d.docSpec.defects.streakAt = mid / img.height();
    img = vexa::docgen::Render(d.docSpec, vexa::docgen::Side::kFront, &truth);
  }
  return vexa::ocrtest::BinariseFront(vexa::ocrtest::CutToDocument(img, truth), vexa::ocrtest::Binarise::kEdgeDetect);
}

void SetUpModel(ScannerModel model) {
  const int code = vexa::docgen::GetModelParams(model, 200).code;
  vexa::SetCurrentScannerModel(code);
  SetParam(167, code);
  SetParam(2, 1);    // "MICR: font" E13B
  SetParam(6, 1);    // 200 dpi
  SetParam(107, 0);  // "MICR: Format" at its default: 'E' and no blanks
  SetParam(117, 0);
  SetParam(119, 0);
  SetParam(126, 0);
  SetParam(142, 0);
  SetParam(157, 0);
  SetParam(187, 0);
  vexa::ResetMicrWaveformDecoderForTest("");
}

// The own decoder's line of the raw samples, decoded as the
// first-generation back end decodes them (a copy with 4096 bytes to spare).
std::string DecodeOwn(const std::vector<uint16_t>& samples) {
  const size_t bytes = samples.size() * 2;
  std::vector<uint16_t> copy((bytes + 4096) / 2, 0);
  std::memcpy(copy.data(), samples.data(), bytes);
  char text[256] = {}, digits[256] = {};
  vexa::DecodeMICRWaveform(copy.data(), static_cast<uint32_t>(bytes), text, digits);
  return text;
}

std::string DecodeKrm(ScannerModel model, std::vector<uint16_t> samples) {
  if (model == ScannerModel::kQV840) std::reverse(samples.begin(), samples.end());
  vexa::KRMDecoderSetup(3, 0, 0, 255, vexa::docgen::GetModelParams(model, 200).krmRate, 1, 0, 0);
  vexa::KRMDecode(samples.data(), static_cast<int32_t>(samples.size()), 2, 0, 0);
  char line[vexa::kKrmLineSize] = {};
  vexa::KRMGetCodeLine(1, '@', line);
  return line;
}

// The source set as the back end fills it after the document's decode.
void FillSources(const std::string& krm) {
  char m1[vexa::kMicrTextSize] = {}, c1[vexa::kMicrTextSize] = {}, m2[vexa::kMicrTextSize] = {},
       c2[vexa::kMicrTextSize] = {};
  int32_t pos[100] = {};
  vexa::GetMICRWaveformResults(m1, c1, pos, m2, c2);
  vexa::MicrState& st = vexa::GetMicrState();
  std::lock_guard<std::mutex> hold(st.sources_lock);
  vexa::MicrSourceSet& s = st.sources;
  auto copy = [](char* dst, size_t room, const char* src) {
    const size_t n = strnlen(src, room - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  };
  copy(s.szKW1, sizeof s.szKW1, m1);
  copy(s.szKW1Conf, sizeof s.szKW1Conf, c1);
  copy(s.szKW2, sizeof s.szKW2, m2);
  copy(s.szKW2Conf, sizeof s.szKW2Conf, c2);
  std::memcpy(s.aiKWPos, pos, sizeof pos);
  copy(s.szKRM, sizeof s.szKRM, krm.c_str());
}

std::string Scored(const std::string& read) {
  std::string t;
  for (char c : read)
    if (c != ' ') t += c;
  if (!t.empty() && t[0] == 'E') t.erase(0, 1);
  return t;
}

// The counts of one (model, deck, source) cell, as workers hand them back.
struct Counts {
  int64_t docs = 0, chars = 0, right = 0, substitutions = 0, rejects = 0, extra = 0;
  void Add(const vexa::docgen::ReadScore& s) {
    ++docs;
    chars += s.chars;
    right += s.right;
    substitutions += s.substitutions;
    rejects += s.rejects;
    extra += s.extraRejects;
  }
  void Add(const Counts& c) {
    docs += c.docs;
    chars += c.chars;
    right += c.right;
    substitutions += c.substitutions;
    rejects += c.rejects;
    extra += c.extra;
  }
  double Per(int64_t n) const { return chars ? 100000.0 * static_cast<double>(n) / static_cast<double>(chars) : 0; }
  double RightPercent() const { return chars ? 100.0 * static_cast<double>(right) / static_cast<double>(chars) : 0; }
};

// Reads the documents of one deck whose index is `worker` modulo `jobs`,
// for every model; counts[model][source].
std::vector<std::vector<Counts>> RunDeck(const std::string& deck, const std::vector<ScannerModel>& models, long docs,
                                         uint64_t seed, int worker, int jobs, std::ofstream* deck_file) {
  std::vector<std::vector<Counts>> counts(models.size(), std::vector<Counts>(kSourceCount));
  // The same seed for every deck: the decks share their documents' fields.
  Rng rng(seed * 1000003u + 26u);
  for (long k = 0; k < docs; ++k) {
    Doc d = MakeDoc(rng, deck);
    if (k % jobs != worker) continue;
    const std::string truth = Scored(d.docSpec.codeLine);
    const std::vector<uint8_t> front = Front(d);
    if (deck_file && *deck_file) *deck_file << DeckLine(d) << "\n";
    char ocr[256] = "", conf[256] = "";
    const int32_t read = front.empty() ? 5 : ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(front.data()), ocr, conf);
    for (size_t m = 0; m < models.size(); ++m) {
      SetUpModel(models[m]);
      const vexa::docgen::Waveform wf = vexa::docgen::SynthesiseWaveform(d.docSpec, models[m]);
      const std::string own = DecodeOwn(wf.samples);
      const bool has_krm = models[m] != ScannerModel::kQV610;
      const std::string krm = has_krm ? DecodeKrm(models[m], wf.samples) : std::string();
      // The KRM decode does not touch the own decoder's results.
      FillSources(krm);
      std::string merged = own;
      if (read == 0) {
        char work[256] = {}, text[256] = {}, digits[256] = {}, result[256] = {};
        std::strncpy(work, own.c_str(), 127);
        std::memcpy(text, ocr, sizeof text);
        std::memcpy(digits, conf, sizeof digits);
        if (VerifyMICRWithOCR(work, text, digits, result, 3) == 0) merged = result;
      }
      counts[m][0].Add(vexa::docgen::ScoreRead(read == 0 ? Scored(ocr) : std::string(), truth));
      counts[m][1].Add(vexa::docgen::ScoreRead(Scored(own), truth));
      if (has_krm) counts[m][2].Add(vexa::docgen::ScoreRead(Scored(krm), truth));
      const vexa::docgen::ReadScore merged_score = vexa::docgen::ScoreRead(Scored(merged), truth);
      counts[m][3].Add(merged_score);
      // HYBRID_SHOW=1 prints each document whose merged line is not right.
      if (std::getenv("HYBRID_SHOW") && merged_score.right != merged_score.chars) {
        vexa::MicrState& st = vexa::GetMicrState();
        std::lock_guard<std::mutex> hold(st.sources_lock);
        std::printf("  %s doc %ld truth [%s]\n    optical [%s] %d [%s]\n    own     [%s]\n    kw1     [%s] [%s]\n"
                    "    kw2     [%s] [%s]\n    krm     [%s]\n    merged  [%s] flags 0x%x\n",
                    vexa::docgen::GetModelParams(models[m], 200).name, k, d.docSpec.codeLine.c_str(), ocr, read, conf,
                    own.c_str(), st.sources.szKW1, st.sources.szKW1Conf, st.sources.szKW2, st.sources.szKW2Conf,
                    krm.c_str(), merged.c_str(), st.verify_flags.load());
      }
    }
  }
  return counts;
}

bool WriteAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = ::write(fd, c, n);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
bool ReadAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t r = ::read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Runs the deck in `jobs` worker processes and sums their counts.
bool RunDeckInWorkers(const std::string& deck, const std::vector<ScannerModel>& models, long docs, uint64_t seed,
                      int jobs, std::vector<std::vector<Counts>>* total) {
  total->assign(models.size(), std::vector<Counts>(kSourceCount));
  std::vector<std::pair<pid_t, int>> workers;
  for (int j = 0; j < jobs; ++j) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::close(fds[0]);
      const auto counts = RunDeck(deck, models, docs, seed, j, jobs, nullptr);
      bool ok = true;
      for (const auto& per_model : counts) ok = ok && WriteAll(fds[1], per_model.data(), per_model.size() * sizeof(Counts));
      ::close(fds[1]);
      ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    workers.push_back({pid, fds[0]});
  }
  bool ok = true;
  for (const auto& [pid, fd] : workers) {
    std::vector<Counts> part(kSourceCount);
    for (size_t m = 0; m < models.size(); ++m) {
      if (!ReadAll(fd, part.data(), part.size() * sizeof(Counts))) {
        ok = false;
        break;
      }
      for (int s = 0; s < kSourceCount; ++s) (*total)[m][static_cast<size_t>(s)].Add(part[static_cast<size_t>(s)]);
    }
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

int Usage() {
  std::fprintf(stderr,
               "usage: hybrid_accuracy [--deck nominal|magnetic|optical|both|all] [--model QV630,QV610] [--docs N]\n"
               "                       [--seed N] [--write-deck FILE] [--jobs N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string deck_sel = "all", model_sel = "QV630,QV610", write_deck;
  long docs = 0;  // 0: as many as make 100,000 truth characters (about 3,400)
  uint64_t seed = 1;
  int jobs = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "--deck") deck_sel = v;
    else if (a == "--model") model_sel = v;
    else if (a == "--docs") docs = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--seed") seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--write-deck") write_deck = v;
    else if (a == "--jobs") jobs = std::atoi(v.c_str());
    else return Usage();
  }
  if (docs < 0 || jobs < 1 || jobs > 64) return Usage();
  if (docs == 0) {
    // The decks share their documents' fields, so one count serves all.
    Rng rng(seed * 1000003u + 26u);
    int64_t chars = 0;
    while (chars < 100000) {
      chars += static_cast<int64_t>(Scored(MakeDoc(rng, "nominal").docSpec.codeLine).size());
      ++docs;
    }
  }
  std::vector<ScannerModel> models;
  std::vector<std::string> model_names;
  {
    std::stringstream s(model_sel);
    std::string part;
    while (std::getline(s, part, ',')) {
      ScannerModel m;
      if (!vexa::docgen::ParseScannerModel(part, &m) || (m != ScannerModel::kQV630 && m != ScannerModel::kQV610)) {
        std::fprintf(stderr, "hybrid_accuracy: model %s is not QV630 or QV610\n", part.c_str());
        return 2;
      }
      models.push_back(m);
      model_names.push_back(vexa::docgen::GetModelParams(m, 200).name);
    }
  }
  if (models.empty()) return Usage();
  std::vector<std::string> decks;
  for (const char* d : kDecks)
    if (deck_sel == "all" || deck_sel == d) decks.push_back(d);
  if (decks.empty()) return Usage();
  std::ofstream deck_file;
  if (!write_deck.empty()) {
    deck_file.open(write_deck);
    if (!deck_file) {
      std::fprintf(stderr, "hybrid_accuracy: cannot write %s\n", write_deck.c_str());
      return 1;
    }
    deck_file << "# hybrid_accuracy decks, seed " << seed << "\n";
  }
  int missed = 0;
  for (const std::string& deck : decks) {
    std::vector<std::vector<Counts>> counts;
    if (jobs == 1 || deck_file.is_open()) {
      if (deck_file) deck_file << "# deck " << deck << "\n";
      counts = RunDeck(deck, models, docs, seed, 0, 1, &deck_file);
    } else if (!RunDeckInWorkers(deck, models, docs, seed, jobs, &counts)) {
      std::fprintf(stderr, "hybrid_accuracy: a worker failed\n");
      return 1;
    }
    for (size_t m = 0; m < models.size(); ++m) {
      for (int s = 0; s < kSourceCount; ++s) {
        const Counts& c = counts[m][static_cast<size_t>(s)];
        if (c.docs == 0) continue;
        std::printf("RESULT verify model=%s deck=%s source=%s docs=%lld chars=%lld right=%.3f%% subst=%.1f "
                    "reject=%.1f extra=%.1f\n",
                    model_names[m].c_str(), deck.c_str(), kSources[s], static_cast<long long>(c.docs),
                    static_cast<long long>(c.chars), c.RightPercent(), c.Per(c.substitutions), c.Per(c.rejects),
                    c.Per(c.extra));
      }
      const Counts& optical = counts[m][0];
      const Counts& own = counts[m][1];
      const Counts& merged = counts[m][3];
      auto rate = [](const Counts& c, int64_t n) { return static_cast<double>(n) / static_cast<double>(c.chars); };
      const bool strictly = deck == "both";
      bool met = true;
      for (const Counts* source : {&optical, &own}) {
        const double mr = rate(merged, merged.right), sr = rate(*source, source->right);
        if (strictly ? !(mr > sr) : mr < sr) met = false;
      }
      if (rate(merged, merged.substitutions) >
          std::max(rate(optical, optical.substitutions), rate(own, own.substitutions)))
        met = false;
      if (deck == "nominal" && (merged.RightPercent() < 99.99 || merged.Per(merged.substitutions) > 1.0)) met = false;
      if (!met) {
        std::printf("  missed: model=%s deck=%s\n", model_names[m].c_str(), deck.c_str());
        ++missed;
      }
    }
    std::fflush(stdout);
  }
  if (missed == 0) {
    std::printf("verify targets met\n");
    return 0;
  }
  std::printf("verify targets missed: %d\n", missed);
  return 1;
}
