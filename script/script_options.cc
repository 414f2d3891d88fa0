// ScriptSetOptions: the keyword lines of the settings-string interface.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "script/script_state.h"
#include "services/pocket_sort.h"
#include "services/script_files.h"
#include "vexa/callbacks.h"
#include "vexa/params.h"
#include "vexa/pipeline.h"
#include "vexa/script.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// Each value is the index of its word in kKeywords, so the two lists must keep the same order.
// kKeywordCount stays last because it sizes the table.
enum Keyword : int {
  kScanFile, kEndorsement, kEndorsementEnabled, kSortReset, kSortPattern, kSortEnable, kSpecialDocuments,
  kSpecialReset, kDoubleFeed, kMicrFont, kResolution, kJpegResolution, kThresholdFront, kThresholdBack,
  kStartContrast, kEndContrast, kIncContrast, kDespeckle, kGroup4Filter, kUpsideDown, kTwoPassMicr,
  kMinimumWidth, kFilePath, kFrontTiff, kBackTiff, kFrontJpeg, kBackJpeg, kEndorseOffset, kMicrFile, kIndex,
  kIncrement, kXmlFileFormat, kPreFileName, kKeywordCount
};

// In table order; the first that the text begins with is taken, except that
// ENDORSEMENTENABLED wins over ENDORSEMENT. (DESPECKLEEANBLE and
// TWOPASSMICREANBLE are spelt as callers write them.)
constexpr std::string_view kKeywords[kKeywordCount] = {
    "SCANFILE",          "ENDORSEMENT",         "ENDORSEMENTENABLED",   "SORTRESET",
    "SORTPATTERN",       "SORTENABLE",          "SPECIALDOCUMENTS",     "SPECIALRESET",
    "DOUBLEFEED",        "MICRFONT",            "RESOLUTION",           "JPEGRESOLUTION",
    "SIMPLETHRESHOLDFRONT", "SIMPLETHRESHOLDBACK", "OVXSCANSTARTCONTRAST", "OVXSCANENDCONTRAST",
    "OVXSCANINCCONTRAST", "DESPECKLEEANBLE",    "GROUP4FILTERENABLE",   "UPSIDEDOWNENABLE",
    "TWOPASSMICREANBLE", "MINIMUMWIDTH",        "FILEPATH",             "FRONTTIFF",
    "BACKTIFF",          "FRONTJPEG",           "BACKJPEG",             "ENDORSEOFFSET",
    "MICRFILE",          "INDEX",               "INCREMENT",            "XMLFILEFORMAT",
    "PREFILENAME"};

constexpr int32_t kParamMicrFont = 2;
constexpr int32_t kParamResolution = 6;
constexpr int32_t kParamDoubleFeed = 7;
constexpr int32_t kParamThresholdFront = 11;
constexpr int32_t kParamThresholdBack = 12;
constexpr int32_t kParamSorter = 32;
constexpr int32_t kParamStartContrast = 147;
constexpr int32_t kParamEndContrast = 148;
constexpr int32_t kParamIncContrast = 149;
constexpr int32_t kParamJpegResolution = 150;
constexpr int32_t kParamOptions = 156;
constexpr int32_t kParamModel = 167;
constexpr int32_t kParamMinimumWidth = 192;
constexpr int32_t kParamCanResolution = 204;
// Bit of kParamOptions that tells 240 from 300, as both store 4 in kParamResolution.
constexpr int32_t kOption240 = 0x200;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Walks the text once with pos_ as the cursor into two copies of equal length: upper_ for
// keywords, numbers and sort patterns, text_ for names whose case must survive. Only the pointer
// to the caller's text is held, so that text must outlive the parser.
class Parser {
 public:
  explicit Parser(const char* text) : text_(text), n_(std::strlen(text)), upper_(text, n_) {
    for (char& c : upper_)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }

  // Applies each keyword as it is met and goes on after a refusal, so later lines still take
  // effect. The result is 0 or the status of the last refusal.
  int32_t Run() {
    while (pos_ < n_) {
      // The cast matters where char is signed: bytes above 0x7F would otherwise be negative and
      // pass for blanks.
      if (static_cast<unsigned char>(upper_[pos_]) < '!') {
        ++pos_;
        continue;
      }
      const int k = KeywordAt();
      if (k < 0) {
        // Moves by a single character, so a keyword is also found inside a longer word: XINDEX=5
        // acts as INDEX=5.
        ++pos_;
        continue;
      }
      pos_ += kKeywords[k].size();
      // One separator, and a second when it is '='. Never past the end.
      if (pos_ < n_) ++pos_;
      if (pos_ < n_ && upper_[pos_] == '=') ++pos_;
      // Apply reads the value at pos_ but leaves pos_ alone; the loops below step over the value
      // and its line end.
      Apply(k);
      while (pos_ < n_ && static_cast<unsigned char>(text_[pos_]) >= ' ') ++pos_;
      while (pos_ < n_ && (text_[pos_] == '\r' || text_[pos_] == '\n')) ++pos_;
    }
    return result_;
  }

 private:
  int KeywordAt() const {
    const std::string_view rest(upper_.data() + pos_, n_ - pos_);
    for (int k = 0; k < kKeywordCount; ++k) {
      // substr shortens itself at the end of the text, so a keyword that is cut off there simply
      // does not match.
      if (rest.substr(0, kKeywords[k].size()) == kKeywords[k]) {
        if (k == kEndorsement && rest.substr(0, kKeywords[kEndorsementEnabled].size()) ==
                                     kKeywords[kEndorsementEnabled])
          return kEndorsementEnabled;
        return k;
      }
    }
    return -1;
  }

  // Compares with the upper-case copy, so word must be given in capitals.
  bool StartsWith(std::string_view word) const {
    return std::string_view(upper_.data() + pos_, n_ - pos_).substr(0, word.size()) == word;
  }

  // The value as a number: digits (saturated), 0 for NO... or OFF..., 1 for
  // YES... or ON..., else -1.
  int32_t Number() const {
    if (pos_ < n_ && IsDigit(upper_[pos_])) {
      int64_t v = 0;
      for (size_t i = pos_; i < n_ && IsDigit(upper_[i]); ++i) {
        v = v * 10 + (upper_[i] - '0');
        // Capping at every digit keeps v small enough that the next multiplication cannot overflow
        // 64 bits.
        if (v > INT32_MAX) v = INT32_MAX;
      }
      return static_cast<int32_t>(v);
    }
    if (StartsWith("NO") || StartsWith("OFF")) return 0;
    if (StartsWith("YES") || StartsWith("ON")) return 1;
    return -1;
  }

  // The caller's own text from the value on, to the first control
  // character; nullopt-like false when it is longer than max.
  bool Written(size_t max, std::string* out) const {
    size_t end = pos_;
    while (end < n_ && !IsControl(text_[end])) ++end;
    out->assign(text_ + pos_, end - pos_);
    // Longer text is cut to its first max characters, and callers go on with what is left.
    if (out->size() > max) out->resize(max);
    return true;
  }

  void Refuse(int32_t status = VEXA_ERR_BAD_PARAMETER) { result_ = status; }

  // A name pattern: kept when valid, else refused and the old one kept.
  void Pattern(std::string* field) {
    std::string t;
    Written(kScriptNameMax, &t);
    if (ScriptPatternValid(t.c_str())) {
      *field = t;
    } else {
      Refuse();
    }
  }

  // The options share one parameter, so the current value is read first and only the given bit
  // changes.
  static void SetOption(int32_t bit, bool on) {
    const int32_t options = VEXAGetParam(kParamOptions);
    VEXASetParam(kParamOptions, on ? (options | bit) : (options & ~bit));
  }

  // A value outside lo to hi is refused, yet the parameter still changes, to fallback.
  // SIMPLETHRESHOLDFRONT=14 sets 10, and so does a value that is no number, since Number gives -1
  // for it.
  void Ranged(int32_t param, int32_t lo, int32_t hi, int32_t fallback) {
    const int32_t v = Number();
    if (v >= lo && v <= hi) {
      VEXASetParam(param, v);
    } else {
      VEXASetParam(param, fallback);
      Refuse();
    }
  }

  // Takes an optional pocket digit, bare or in brackets, then one or two patterns joined by '+' or
  // '&'. "[1]5007+021000021" gives pocket 1 with patterns "5007" and "021000021". A bare first
  // digit is always the pocket, so "15002" means pocket 1 and pattern "5002"; with no pocket given
  // it is 0.
  void SortPattern() {
    SortPatternEntry e{};
    size_t at = pos_;
    if (at < n_ && IsDigit(upper_[at])) {
      e.pocket = upper_[at++] - '0';
    } else if (at + 2 < n_ && upper_[at] == '[' && IsDigit(upper_[at + 1]) && upper_[at + 2] == ']') {
      e.pocket = upper_[at + 1] - '0';
      at += 3;
    }
    auto take = [&](char (&dest)[32], bool stop_at_join) {
      size_t kept = 0;
      while (at < n_ && !IsControl(upper_[at]) && !(stop_at_join && (upper_[at] == '+' || upper_[at] == '&'))) {
        // Keeps 31 characters and leaves room for the terminator. The rest is still stepped over,
        // so that at reaches the join character.
        if (kept < sizeof dest - 1) dest[kept++] = upper_[at];
        ++at;
      }
      dest[kept] = '\0';
    };
    take(e.pattern1, true);
    if (at < n_ && (upper_[at] == '+' || upper_[at] == '&')) {
      ++at;
      // Does not stop at a join character, so a further '+' becomes part of the second pattern.
      take(e.pattern2, false);
    }
    const int32_t r = ScriptSortAdd(e);
    if (r < 0) Refuse(r);
  }

  // Reads two text fields and four numbers separated by commas. Fields missing at the end of the
  // line come out empty or 0, because the helpers stop at a control character.
  void SpecialDocuments() {
    size_t at = pos_;
    auto field = [&](std::string* out) {
      while (at < n_ && upper_[at] != ',' && !IsControl(upper_[at])) {
        if (out->size() < 16) out->push_back(upper_[at]);
        ++at;
      }
      if (at < n_ && upper_[at] == ',') ++at;
    };
    auto number = [&] {
      int64_t v = 0;
      bool negative = false;
      if (at < n_ && upper_[at] == '-') {
        negative = true;
        ++at;
      }
      while (at < n_ && IsDigit(upper_[at])) {
        v = v * 10 + (upper_[at++] - '0');
        if (v > INT32_MAX) v = INT32_MAX;
      }
      if (at < n_ && upper_[at] == ',') ++at;
      return static_cast<int32_t>(negative ? -v : v);
    };
    std::string routing, account;
    field(&routing);
    field(&account);
    // The declarators are evaluated from left to right, which gives the numbers their order in the
    // line. As calls inside one argument list their order would be unspecified.
    const int32_t threshold = number(), min = number(), contrast = number(), options = number();
    ScriptState& s = GetScriptState();
    // The slot number lives in ScriptState, not in the parser. A refused document uses up its slot
    // too, and once slot 10 is used further lines are ignored without a refusal until
    // SPECIALRESET.
    if (s.next_special <= 10) {
      const int32_t r = SetSpecialDocument(10, s.next_special, routing.c_str(), account.c_str(), threshold, min,
                                           contrast, options);
      if (r < 0) Refuse(r);
      ++s.next_special;
    }
  }

  // The resolution RESOLUTION sets, or, before one in this text, the one
  // the parameters give.
  int32_t ResolutionLimit() const {
    if (resolution_ > 0) return resolution_;
    // Tested before the parameter, whose value 4 alone would read as 300.
    if (VEXAGetParam(kParamOptions) & kOption240) return 240;
    return VEXAGetParam(kParamResolution) == 4 ? 300 : 200;
  }

  void Apply(int k) {
    ScriptState& s = GetScriptState();
    // Read for every keyword, which is harmless because Number changes nothing; keywords that take
    // text ignore it.
    const int32_t v = Number();
    std::string t;
    switch (k) {
      case kScanFile:
        if (v >= 0) s.scan_file = v; else Refuse();
        break;
      case kEndorsement:
        Written(kScriptEndorsementMax, &t);
        if (ScriptPatternValid(t.c_str())) s.endorsement = t; else Refuse();
        break;
      case kEndorsementEnabled:
        if (v >= 0) s.endorsement_enabled = v; else Refuse();
        break;
      case kSortReset: ScriptSortReset(); break;
      case kSortPattern: SortPattern(); break;
      case kSortEnable:
        // A refused value leaves the sorter off.
        if (v < 0) Refuse();
        // On a model other than 840 a request to switch on ends in the off branch without a
        // refusal. The parameter and the callback change together in both branches.
        if (v > 0 && VEXAGetParam(kParamModel) == 840) {
          VEXASetParam(kParamSorter, 1);
          funcQV610SetCallBack(kPocketSelectEvent, ScriptSortCallback);
        } else {
          VEXASetParam(kParamSorter, 0);
          funcQV610SetCallBack(kPocketSelectEvent, nullptr);
        }
        break;
      case kSpecialDocuments: SpecialDocuments(); break;
      case kSpecialReset: s.next_special = 1; break;
      case kDoubleFeed: {
        int32_t mode = v;
        if (v < 0 || v > 2) {
          mode = 2;
          Refuse();
        }
        s.double_feed_mode = mode;
        VEXASetParam(kParamDoubleFeed, mode);
        break;
      }
      case kMicrFont: {
        // The first letter alone decides, and anything but C or E, even an empty value, gives 2
        // without a refusal.
        const char c = pos_ < n_ ? upper_[pos_] : '\0';
        VEXASetParam(kParamMicrFont, c == 'C' ? 0 : c == 'E' ? 1 : 2);
        break;
      }
      case kResolution: {
        int32_t r = v;
        if (r != 200 && r != 240 && r != 300) {
          r = 200;
          Refuse();
        }
        // Comes after the check, so a valid 240 or 300 falls back to 200 here without being
        // refused.
        if (VEXAGetParam(kParamCanResolution) == 0) r = 200;
        SetOption(kOption240, r == 240);
        VEXASetParam(kParamResolution, r == 200 ? 1 : 4);
        // Remembered so that a later JPEGRESOLUTION in the same text is measured against it; one
        // placed earlier is measured against the parameters.
        resolution_ = r;
        break;
      }
      case kJpegResolution: {
        const int32_t limit = ResolutionLimit();
        // A value above the limit is lowered quietly, while an odd one is refused and replaced.
        // After an accepted RESOLUTION=240, 300 becomes 240 with no refusal, and 150 becomes 240
        // with one.
        int32_t r = v < limit ? v : limit;
        if (r != 0 && r != 100 && r != 120 && r != 200 && r != 240 && r != 300) {
          r = limit;
          Refuse();
        }
        VEXASetParam(kParamJpegResolution, r);
        break;
      }
      case kThresholdFront: Ranged(kParamThresholdFront, 2, 13, 10); break;
      case kThresholdBack: Ranged(kParamThresholdBack, 2, 13, 8); break;
      case kStartContrast: Ranged(kParamStartContrast, 200, 900, 450); break;
      case kEndContrast: Ranged(kParamEndContrast, 200, 900, 750); break;
      case kIncContrast: Ranged(kParamIncContrast, 50, 500, 150); break;
      // Only 0, NO or OFF clears these bits; a value that is no number gives -1 and sets them.
      case kDespeckle: SetOption(0x4, v != 0); break;
      case kGroup4Filter: SetOption(0x10, v != 0); break;
      case kUpsideDown: SetOption(0x400, v != 0); break;
      case kTwoPassMicr: SetOption(0x800, v != 0); break;
      // Clamped to 40 to 90 without a refusal; no number at all gives 40.
      case kMinimumWidth: VEXASetParam(kParamMinimumWidth, v < 40 ? 40 : v > 90 ? 90 : v); break;
      case kFilePath:
        Written(kScriptNameMax, &t);
        if (t.empty() || t.back() != '/') t += '/';
        // The added '/' can push a name of full length over the limit; the old folder then stays.
        if (t.size() > kScriptNameMax) Refuse(); else s.folder = t;
        break;
      case kFrontTiff: Pattern(&s.front_tiff); break;
      case kBackTiff: Pattern(&s.rear_tiff); break;
      case kFrontJpeg: Pattern(&s.front_jpeg); break;
      case kBackJpeg: Pattern(&s.rear_jpeg); break;
      case kEndorseOffset: s.endorse_offset = v; break;
      case kMicrFile: Pattern(&s.data_file); break;
      case kIndex: s.index = v < 1 ? 1 : v; break;
      // Zero is kept as an increment, whereas an index below 1 becomes 1.
      case kIncrement: s.increment = v < 0 ? 1 : v; break;
      case kXmlFileFormat: s.xml = v == 0 || v == 1 ? v : 0; break;
      case kPreFileName:
        Written(kScriptPrefixMax, &t);
        // Unlike the file names, the prefix is stored without a pattern check, and an empty value
        // clears it.
        s.prefix = t;
        break;
      default: break;
    }
  }

  const char* text_;
  // Must stay declared before upper_, whose initializer uses it: members are initialized in order
  // of declaration.
  size_t n_;
  std::string upper_;
  size_t pos_ = 0;
  int32_t result_ = 0;
  int32_t resolution_ = 0;  // RESOLUTION of this text, 0 before one
};

}  // namespace
}  // namespace vexa

using namespace vexa;

// Lines applied before a refused one stay in force, so an error status does not mean that nothing
// changed. A null text changes nothing, and an empty one returns 0.
VEXA_API int32_t ScriptSetOptions(const char* text) {
  if (text == nullptr) return VEXA_ERR_BAD_PARAMETER;
  return Parser(text).Run();
}
