/*
 * Turns deck text into document specifications. ParseDeck walks the lines, SplitWords cuts each
 * into keys and values, and ParseDocument checks them and fills one DocumentSpec through the small
 * value parsers. Rules that depend on several words, such as font against characters or code line
 * against length, are tested after the whole line is read, so word order does not matter. Parsing
 * is all or nothing: the first error empties the caller's deck. Deck files and the built-in deck
 * go through the same parser.
 */
#include "sim/docgen/deck.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>

#include "sim/docgen/rng.h"

namespace vexa::docgen {
namespace {

constexpr size_t kMaxDeckBytes = 4u << 20;
// The position ranges of weak= and missing= have this 79 written out, so a change here has to be
// made there too.
constexpr size_t kMaxCodeLine = 79;

// Parsed at run time like a deck file, so a mistake in this text still compiles and shows up as an
// empty DefaultDeck.
const char kDefaultDeck[] =
    "# The built-in deck: varied fault-free checks.\n"
    "deck seed=20260101\n"
    "routing=021000021 account=123456789 serial=1001 size=personal\n"
    "routing=011000015 account=00123456789 serial=4521 aux=000987 amount=125000 size=business\n"
    "routing=267084131 account=5512340 serial=0213 amount=4750 size=personal colour=color\n"
    "routing=071000013 account=1234=5678 serial=88 size=deposit endorse=no\n"
    "routing=122000661 account=0034417789 serial=1002 size=personal\n"
    "codeline=\"<0012345< 00012345678> 123456789012:\" font=cmc7 size=business dpi=300\n"
    "routing=031100209 account=77001234 serial=3310 aux=0045 size=business\n"
    "routing=021000089 account=998877665 serial=1003 amount=99 size=personal sides=front\n"
    "routing=111000025 account=4401=22 serial=5 size=long length=12\n"
    "routing=053000196 account=123123123 serial=7744 size=personal colour=color\n"
    "routing=081000210 account=6060606 serial=1004 amount=1000000 size=business\n"
    "routing=021200025 account=31415926 serial=2718 size=personal endorse=no\n";

std::string Lower(std::string_view s) {
  std::string t(s);
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // for bytes above 127.
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

struct Word {
  std::string key;    // lower case
  std::string value;  // as written
  // Tells "skew=" with an empty value from the bare word "skew".
  bool hasValue = false;
};

// Appends the words of one line to `words`. A line with a non-blank character gives at least one
// word or an error, and ParseDeck relies on that when it reads words[0].
bool SplitWords(std::string_view line, std::vector<Word>* words, std::string* err) {
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= n) break;
    size_t k = i;
    while (i < n && line[i] != '=' && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    Word w;
    w.key = Lower(line.substr(k, i - k));
    if (i < n && line[i] == '=') {
      ++i;
      w.hasValue = true;
      if (i < n && line[i] == '"') {
        // Blanks and '=' lose their meaning up to the next quote, and "" gives an empty value.
        size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) {
          *err = "unterminated quote after " + w.key + "=";
          return false;
        }
        w.value = std::string(line.substr(i + 1, close - i - 1));
        i = close + 1;
        // Refuses font="cmc7"dpi=300, which would otherwise split into two words without a blank
        // between them.
        if (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
          *err = "text after the closing quote of " + w.key;
          return false;
        }
      } else {
        // Only the first '=' separates key and value, so account=1234=5678 gives the value
        // 1234=5678, with '=' as the dash symbol.
        size_t v = i;
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        w.value = std::string(line.substr(v, i - v));
      }
    }
    // Happens when a word starts with '=', as in "=5".
    if (w.key.empty()) {
      *err = "a word without a key";
      return false;
    }
    words->push_back(std::move(w));
  }
  return true;
}

bool ParseDouble(const std::string& s, double lo, double hi, double* out) {
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string must be used up, so "2.5x" fails. The range test is written in the negative
  // because from_chars accepts "nan": each comparison with it is false, and the negation turns
  // that into a refusal.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

bool ParseInt(const std::string& s, long long lo, long long hi, long long* out) {
  long long v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for long long comes back as an error code, so it is refused and not
  // wrapped; "2.5" fails because parsing stops at the point.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Takes the full 64-bit range, 0 included. A minus sign is no part of an unsigned number for
// from_chars, so "-1" is refused.
bool ParseU64(const std::string& s, uint64_t* out) {
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return false;
  *out = v;
  return true;
}

bool ParseCorner(const std::string& s, Corner* c) {
  std::string t = Lower(s);
  if (t == "tl") *c = Corner::kTopLeft;
  else if (t == "tr") *c = Corner::kTopRight;
  else if (t == "bl") *c = Corner::kBottomLeft;
  else if (t == "br") *c = Corner::kBottomRight;
  else return false;
  return true;
}

bool ParseParts(const std::string& s, unsigned* parts) {
  unsigned p = 0;
  size_t i = 0;
  std::string t = Lower(s);
  // The <= gives an empty item its own pass: after "front," i equals the size, the item is "" and
  // the list is refused, as is an empty value. A part named twice sets the same bit again.
  while (i <= t.size()) {
    size_t j = t.find(',', i);
    if (j == std::string::npos) j = t.size();
    std::string one = t.substr(i, j - i);
    if (one == "front") p |= kPartFront;
    else if (one == "rear") p |= kPartRear;
    else if (one == "codeline") p |= kPartCodeLine;
    else return false;
    i = j + 1;
  }
  *parts = p;
  return true;
}

// True for an empty string as well, so the caller tests for that first.
bool Digits(const std::string& s, const char* extra) {
  for (char c : s) {
    if (c >= '0' && c <= '9') continue;
    bool ok = false;
    for (const char* e = extra; *e; ++e) ok = ok || c == *e;
    if (!ok) return false;
  }
  return true;
}

// Parses one document line into `docSpec`; false with `err` set on failure.
bool ParseDocument(const std::vector<Word>& words, DocumentSpec* docSpec, bool* seeded, std::string* err) {
  std::string routing, account, serial, amount, aux;
  bool haveFields = false, haveLine = false;
  auto bad = [&](const Word& w) {
    *err = "bad value for " + w.key + ": \"" + w.value + "\"";
    return false;
  };
  // A key given twice keeps its last value, except weak= and missing=, which add to a list.
  for (const Word& w : words) {
    const std::string& k = w.key;
    const std::string& v = w.value;
    double d = 0;
    long long n = 0;
    // Flags and keys are looked up separately: "jam=yes" ends as an unknown key and a bare "skew"
    // as an unknown flag.
    if (!w.hasValue) {
      if (k == "piggyback") docSpec->defects.piggyback = true;
      else if (k == "norear") docSpec->defects.missingRear = true;
      else if (k == "doublefeed") docSpec->faults.doubleFeed = true;
      else if (k == "jam") docSpec->faults.jam = true;
      else if (k == "coveropen") docSpec->faults.coverOpen = true;
      else if (k == "emptyafter") docSpec->faults.feederEmptyAfter = true;
      else {
        *err = "unknown flag " + k;
        return false;
      }
      continue;
    }
    if (k == "codeline") {
      if (v.size() > kMaxCodeLine) {
        *err = "code line longer than " + std::to_string(kMaxCodeLine) + " positions";
        return false;
      }
      docSpec->codeLine = v;
      haveLine = true;
    } else if (k == "routing" || k == "account" || k == "serial" || k == "amount" || k == "aux") {
      // Up to 20 digits; account and serial may also contain '=', the dash.
      if (v.empty() || v.size() > 20 || !Digits(v, k == "account" || k == "serial" ? "=" : ""))
        return bad(w);
      (k == "routing" ? routing : k == "account" ? account : k == "serial" ? serial : k == "amount" ? amount : aux) = v;
      // The amount field has 10 digits, so the general limit of 20 is too wide for it.
      if (k == "amount" && v.size() > 10) return bad(w);
      haveFields = true;
    } else if (k == "font") {
      std::string t = Lower(v);
      if (t == "e13b") docSpec->font = Font::kE13b;
      else if (t == "cmc7") docSpec->font = Font::kCmc7;
      else if (t == "cmc7sliced") docSpec->font = Font::kCmc7Sliced;
      else return bad(w);
    } else if (k == "size") {
      std::string t = Lower(v);
      if (t == "personal") docSpec->size = DocSize::kPersonal;
      else if (t == "business") docSpec->size = DocSize::kBusiness;
      else if (t == "deposit") docSpec->size = DocSize::kDepositSlip;
      else if (t == "long") docSpec->size = DocSize::kLong;
      else if (t == "card") docSpec->size = DocSize::kIdCard;
      else return bad(w);
    } else if (k == "length") {
      if (!ParseDouble(v, 6, 30, &d)) return bad(w);
      docSpec->lengthInches = d;
    } else if (k == "sides") {
      std::string t = Lower(v);
      if (t == "front") docSpec->hasRear = false;
      else if (t == "both") docSpec->hasRear = true;
      else return bad(w);
    } else if (k == "colour" || k == "color") {
      std::string t = Lower(v);
      if (t == "gray" || t == "grey") docSpec->depth = Depth::kGray8;
      else if (t == "gray4" || t == "grey4") docSpec->depth = Depth::kGray4;
      else if (t == "color" || t == "colour") docSpec->depth = Depth::kColor24;
      else if (t == "uv") docSpec->depth = Depth::kUltraviolet;
      else return bad(w);
    } else if (k == "dpi") {
      // ParseInt has bounded n to 600 by the time it is narrowed to int.
      if (!ParseInt(v, 100, 600, &n) || (n != 100 && n != 200 && n != 240 && n != 300 && n != 600))
        return bad(w);
      docSpec->dpi = static_cast<int>(n);
    } else if (k == "feed") {
      std::string t = Lower(v);
      if (t == "upright") docSpec->feed = Feed::kUpright;
      else if (t == "flipped") docSpec->feed = Feed::kFlipped;
      else if (t == "swapped") docSpec->feed = Feed::kSwapped;
      else if (t == "swappedflipped") docSpec->feed = Feed::kSwappedFlipped;
      else return bad(w);
    } else if (k == "endorse") {
      std::string t = Lower(v);
      if (t == "yes") docSpec->endorsement = true;
      else if (t == "no") docSpec->endorsement = false;
      else return bad(w);
    } else if (k == "seed") {
      // The flag is needed beside the value because any 64-bit number, 0 included, is a valid seed
      // and none can stand for "not given".
      if (!ParseU64(v, &docSpec->seed)) return bad(w);
      *seeded = true;
    } else if (k == "skew") {
      if (!ParseDouble(v, -45, 45, &docSpec->defects.skewDegrees)) return bad(w);
    } else if (k == "fold") {
      if (!ParseCorner(v, &docSpec->defects.foldedCorner)) return bad(w);
    } else if (k == "tear") {
      if (!ParseCorner(v, &docSpec->defects.tornCorner)) return bad(w);
    } else if (k == "corner") {
      if (!ParseDouble(v, 0.1, 1.5, &docSpec->defects.cornerInches)) return bad(w);
    } else if (k == "streak") {
      if (!ParseDouble(v, 0, 1, &docSpec->defects.streakAt)) return bad(w);
    } else if (k == "band") {
      const size_t c1 = v.find(',');
      if (c1 == std::string::npos) return bad(w);
      const size_t c2 = v.find(',', c1 + 1);
      // Without a second comma the drop is 0. For "1.2,0.5,0.1" the commas are at 3 and 7, so the
      // height is the three characters from 4, "0.5". A third comma stays in the drop, which then
      // fails to parse.
      const std::string drop = c2 == std::string::npos ? "0" : v.substr(c2 + 1);
      const std::string height = v.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
      // bandTop may already be written when a later part fails; that does no harm, as ParseDeck
      // discards the DocumentSpec on failure.
      if (!ParseDouble(v.substr(0, c1), 0, 10, &docSpec->defects.bandTop) ||
          !ParseDouble(height, 0.01, 2, &docSpec->defects.bandHeight) ||
          !ParseDouble(drop, -2, 2, &docSpec->defects.bandDrop))
        return bad(w);
    } else if (k == "dark") {
      if (!ParseDouble(v, 0, 1, &docSpec->defects.tooDark)) return bad(w);
    } else if (k == "light") {
      if (!ParseDouble(v, 0, 1, &docSpec->defects.tooLight)) return bad(w);
    } else if (k == "noise") {
      if (!ParseDouble(v, 0, 64, &docSpec->defects.noise)) return bad(w);
    } else if (k == "amp") {
      if (!ParseDouble(v, 0.5, 2, &docSpec->wave.amplitude)) return bad(w);
    } else if (k == "wnoise") {
      if (!ParseDouble(v, 0, 0.05, &docSpec->wave.noise)) return bad(w);
    } else if (k == "dc") {
      if (!ParseDouble(v, -0.25, 0.25, &docSpec->wave.dcOffset)) return bad(w);
    } else if (k == "speed") {
      if (!ParseDouble(v, 0, 0.1, &docSpec->wave.speedVariation)) return bad(w);
    } else if (k == "speedoffset") {
      if (!ParseDouble(v, -0.1, 0.1, &docSpec->wave.speedOffset)) return bad(w);
    } else if (k == "clip") {
      if (!ParseDouble(v, 0, 1, &docSpec->wave.clip)) return bad(w);
    } else if (k == "weak") {
      // weak=5:0.3 gives position 5 a strength of 0.3.
      size_t colon = v.find(':');
      if (colon == std::string::npos || !ParseInt(v.substr(0, colon), 1, 79, &n) ||
          !ParseDouble(v.substr(colon + 1), 0, 1, &d))
        return bad(w);
      docSpec->wave.strength.push_back({static_cast<int>(n), d});
    } else if (k == "missing") {
      // Goes into the same list as weak=, with strength 0.
      if (!ParseInt(v, 1, 79, &n)) return bad(w);
      docSpec->wave.strength.push_back({static_cast<int>(n), 0.0});
    } else if (k == "missingpart") {
      // Replaces the whole mask: missingpart=front followed by missingpart=rear leaves the rear
      // alone. Several parts need one list with commas.
      if (!ParseParts(v, &docSpec->faults.missingParts)) return bad(w);
    } else if (k == "latepart") {
      if (!ParseParts(v, &docSpec->faults.lateParts)) return bad(w);
    } else {
      *err = "unknown key " + k;
      return false;
    }
  }
  if (haveLine && haveFields) {
    *err = "both codeline and code-line fields given";
    return false;
  }
  // Fields that were not given are passed as empty strings. The composed line then goes through
  // the same character and length tests as a written one.
  if (haveFields) docSpec->codeLine = ComposeCodeLine(routing, account, serial, amount, aux);
  // The two sets differ in '>', which only the CMC7 fonts have. The blank belongs to both, as it
  // leaves a position empty.
  const char* alphabet = docSpec->font == Font::kE13b ? "0123456789:;<= " : "0123456789<=;>: ";
  for (char c : docSpec->codeLine) {
    bool ok = false;
    for (const char* a = alphabet; *a; ++a) ok = ok || c == *a;
    if (!ok) {
      *err = std::string("code-line character '") + c + "' is not in the font";
      return false;
    }
  }
  if (!docSpec->codeLine.empty()) {
    // Each character takes 1/8 inch, blanks included, beyond kPosition1Inches: 40 characters need
    // 39 x 0.125 + 0.125 = 5 inches. The fuzz target in deck_fuzz.cc traps when a laid-out
    // character passes the document's width, so this test must not become looser than
    // LayoutCodeLine.
    double need = kPosition1Inches + (static_cast<double>(docSpec->codeLine.size()) - 1) * 0.125 + 0.125;
    if (need > DocumentInches(*docSpec).first) {
      *err = "code line longer than the document";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseDeck(std::string_view text, Deck* deck, DeckError* error) {
  Deck out;
  // Runs parallel to out.documents: one entry for each document, true when it has its own seed.
  std::vector<bool> seeded;
  int lineNo = 0;
  size_t i = 0;
  // With <=, empty text still gets one pass; it holds no documents and parses successfully.
  while (i <= text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = text.substr(i, j - i);
    // Counted before blank lines and comments are skipped, so that errors name the line as an
    // editor shows it.
    ++lineNo;
    i = j + 1;
    size_t first = line.find_first_not_of(" \t\r");
    // '#' starts a comment only as the first non-blank character; after other words it is read as
    // a word and refused.
    if (first == std::string_view::npos || line[first] == '#') {
      if (j == text.size()) break;
      continue;
    }
    std::vector<Word> words;
    std::string err;
    // `error` may be null, `deck` may not.
    auto fail = [&](const std::string& m) {
      if (error) *error = {lineNo, m};
      *deck = Deck{};
      return false;
    };
    if (!SplitWords(line, &words, &err)) return fail(err);
    // The key is already in lower case, so "DECK" works too. "deck=1" has a value, goes to
    // ParseDocument and fails as an unknown key.
    if (words[0].key == "deck" && !words[0].hasValue) {
      for (size_t k = 1; k < words.size(); ++k) {
        if (words[k].key == "seed" && words[k].hasValue && ParseU64(words[k].value, &out.seed)) continue;
        return fail("bad deck option " + words[k].key);
      }
    } else {
      // A fresh specification for each line, so no setting carries over to the next document.
      DocumentSpec docSpec;
      bool own = false;
      if (!ParseDocument(words, &docSpec, &own, &err)) return fail(err);
      out.documents.push_back(std::move(docSpec));
      seeded.push_back(own);
    }
    if (j == text.size()) break;
  }
  // Done after the last line because a deck line may follow the documents it applies to. The index
  // counts all documents from 1, so inserting one changes the mixed seeds of those after it.
  for (size_t k = 0; k < out.documents.size(); ++k)
    if (!seeded[k]) out.documents[k].seed = MixSeed(out.seed, k + 1);
  *deck = std::move(out);
  return true;
}

bool LoadDeckFile(const std::string& path, Deck* deck, DeckError* error) {
  // Closes the file on every return path; the deleter is not run for a null pointer. In binary
  // mode a '\r' before the newline can reach the parser, which treats it as a blank.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    if (error) *error = {0, "cannot open deck file " + path};
    *deck = Deck{};
    return false;
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    text.append(buf, n);
    // Tested after each block, so an oversized file is given up at most 64 KB past the limit and
    // not read to its end.
    if (text.size() > kMaxDeckBytes) {
      if (error) *error = {0, "deck file larger than 4 MB: " + path};
      *deck = Deck{};
      return false;
    }
  }
  return ParseDeck(text, deck, error);
}

std::string_view DefaultDeckText() { return kDefaultDeck; }

// Parsed on the first call; later calls return the same object, and C++ makes this initialisation
// safe across threads.
const Deck& DefaultDeck() {
  static const Deck kDeck = [] {
    Deck d;
    DeckError e;
    if (!ParseDeck(kDefaultDeck, &d, &e)) d = Deck{};
    return d;
  }();
  return kDeck;
}

}  // namespace vexa::docgen
