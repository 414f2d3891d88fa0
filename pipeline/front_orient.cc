/*
 * Judges a captured document by its code line and, where that line is doubtful, reads a side again
 * optically, then replaces szDeviceLine or turns or exchanges the images in place. The typical
 * attempt renders a gray side into the shared work image, reads it into szOcrLine and szOcrConf
 * and counts the weak cells, overwriting what the attempt before left there. CheckUpsideDown has
 * to run before CheckSwappedSides, which does nothing once bTurnedOrSwapped is set, and OverrideKW
 * before FirstFinalLine, which takes up the replaced line.
 */
#include "pipeline/front_orient.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/special_docs.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "image/binarise/reduce.h"
#include "pipeline/front_search.h"
#include "pipeline/memory/scan_memory.h"
#include "vexa/params.h"
#include "vexa/pipeline.h"
#include "vexa/status.h"

namespace vexa {
namespace {

bool Log1() { return LogLevel() >= 1; }
bool Log2() { return LogLevel() >= 2; }

// Cuts the text at kPipelineLineSize - 1 characters to leave room for the terminator. memmove
// allows both pointers to name the same or overlapping buffers.
void CopyLine(char* out, const char* in) {
  const size_t n = strnlen(in, kPipelineLineSize - 1);
  std::memmove(out, in, n);
  out[n] = '\0';
}

void ClearOcr(PipelineState& s) { s.szOcrLine[0] = s.szOcrConf[0] = '\0'; }

bool Blank(char c) { return c == ' '; }
bool Valid(char c) { return c != '@' && !Blank(c); }

int32_t CountValid(const char* line) {
  int32_t n = 0;
  for (const char* p = line; *p; ++p) n += Valid(*p);
  return n;
}
int32_t CountRejects(const char* line) {
  int32_t n = 0;
  for (const char* p = line; *p; ++p) n += *p == '@';
  return n;
}

// The confidence of cell i, '0' past the end of the confidence text.
char ConfAt(const char* conf, size_t i, size_t conf_len) { return i < conf_len ? conf[i] : '0'; }

// A reject is weak whatever its confidence. With text "123" and confidence "52" the third cell is
// weak too, because ConfAt gives '0' past the end.
bool Weak(const char* text, const char* conf, size_t i, size_t conf_len) {
  return text[i] == '@' || ConfAt(conf, i, conf_len) <= '1';
}

// Weak and other non-blank cells of an optical reading.
struct OpticalCount {
  int32_t weak = 0, good = 0;
};
OpticalCount CountOptical(const char* text, const char* conf) {
  OpticalCount c;
  const size_t conf_len = strnlen(conf, kPipelineLineSize);
  for (size_t i = 0; text[i]; ++i) {
    if (Blank(text[i])) continue;
    if (Weak(text, conf, i, conf_len)) ++c.weak;
    else ++c.good;
  }
  return c;
}

bool EntryHas(const std::vector<SpecialDocumentEntry>& table, int32_t index, int32_t bit) {
  return index >= 0 && static_cast<size_t>(index) < table.size() && (table[index].Options & bit) != 0;
}

void TakeOverride(PipelineState& s, const char* log_text) {
  s.bMicrOverride = 1;
  (void)s.calls.ClearMicrVerifyFlags();
  CopyLine(s.szDeviceLine, s.szOcrLine);
  if (Log1()) LogMessage(log_text);
}

// One retry of the KW override on the work image: the weak cells become
// '@'; r is their count (65 while the read fails). True when it overrode.
bool OverrideTry(PipelineState& s, ImageRecord* work, int32_t* r, const char* log_text) {
  *r = 65;
  ClearOcr(s);
  if (s.calls.ReadOCRMICRImage(work, s.szOcrLine, s.szOcrConf) != 0) return false;
  const size_t conf_len = strnlen(s.szOcrConf, kPipelineLineSize);
  int32_t weak = 0, good = 0;
  // Blanks are not skipped as in CountOptical: a blank of low confidence becomes '@' and blocks
  // the override.
  for (size_t i = 0; s.szOcrLine[i]; ++i) {
    if (Weak(s.szOcrLine, s.szOcrConf, i, conf_len)) {
      s.szOcrLine[i] = '@';
      ++weak;
    } else {
      ++good;
    }
  }
  *r = weak;
  // Five strong cells fail here with r at 0, which ends the caller's retries, while a weak cell
  // leaves r above 0 and allows another try.
  if (weak == 0 && good >= 10) {
    TakeOverride(s, log_text);
    return true;
  }
  return false;
}

// The score of an upside-down try: a weak cell counts 2 errors, a cell of
// confidence '2' one error, a better one a valid cell.
struct TurnScore {
  int32_t valid = 0, errors = 0;
};
// Twelve cells with the confidence "555555555511" score 10 valid and 4 errors. The weak test comes
// first, so a '@' of confidence '2' costs 2 errors and not 1.
TurnScore ScoreReading(const char* text, const char* conf) {
  TurnScore t;
  const size_t conf_len = strnlen(conf, kPipelineLineSize);
  for (size_t i = 0; text[i]; ++i) {
    if (Blank(text[i])) continue;
    if (Weak(text, conf, i, conf_len)) t.errors += 2;
    else if (ConfAt(conf, i, conf_len) == '2') t.errors += 1;
    else t.valid += 1;
  }
  return t;
}

bool IsSeparator(char c) { return c == ':' || c == ';' || c == '<' || c == '='; }

// Swapped-sides try: valid when at least 10 cells are not weak and fewer
// than 3 are.
bool SwappedReadingGood(int32_t read_result, const char* text, const char* conf) {
  if (read_result != 0) return false;
  const OpticalCount c = CountOptical(text, conf);
  return c.good >= 10 && c.weak < 3;
}

}  // namespace

// The thousands and above give valid, the hundreds error, the tens sep and the units vocr, each
// checked by itself. 12301 gives 12, 3, 0, 1; 25000 gives 9 for the 25 and 5 for the zero
// hundreds.
UpsideDownLimits ParseUpsideDownOverride(int32_t value) {
  UpsideDownLimits l;
  const int32_t v = value / 1000;
  l.valid = (v >= 3 && v <= 20) ? v : 9;
  l.error = (value / 100) % 10;
  if (l.error < 1) l.error = 5;
  l.sep = (value / 10) % 10;
  if (l.sep > 2) l.sep = 0;
  l.vocr = value % 10;
  return l;
}

void UseOpticalLineAt600(PipelineState& s) {
  if (!(s.iScanOptions & 0x8000) || VEXAGetParam(6) != 5) return;
  const ScanBuffers b = ScanGetBuffers();
  // The front itself shrinks to a third of its width (600 pixels become 200) and stays so when a
  // step below fails, so later steps work on the reduced image.
  ReduceInPlace(b.front.image, &funcImage300To100);
  if (ThresholdToBitonalPlain(b.front.image, 128, b.work.image) < 0) return;
  // The read result is ignored and szDeviceLine replaced regardless; clearing first makes a reader
  // that writes nothing yield an empty line instead of an old one.
  ClearOcr(s);
  (void)s.calls.ReadOCRMICRImage(b.work.image, s.szOcrLine, s.szOcrConf);
  CopyLine(s.szDeviceLine, s.szOcrLine);
}

void OverrideKW(PipelineState& s) {
  if (s.bGrayOnly || VEXAGetParam(2) == 0) return;
  const char* method = funcQV810GetString(159);
  if (!method || std::strncmp(method, "KW", 2) != 0) return;
  const std::vector<SpecialDocumentEntry> table = s.calls.SpecialDocuments();
  // Both override branches below require an entry with 0x100, so without one the optical read
  // would be wasted.
  if (std::none_of(table.begin(), table.end(), [](const SpecialDocumentEntry& e) { return e.Options & 0x100; }))
    return;

  char krm[kPipelineLineSize] = {};
  s.calls.KRMLine(krm, sizeof krm);
  const int32_t rejects = CountRejects(s.szDeviceLine) + CountRejects(krm);
  const int32_t valid = CountValid(s.szDeviceLine);
  const int32_t e = s.calls.ExpectFind(s.szDeviceLine);
  // One reason is enough to read again. The last one applies even to a full line without rejects,
  // when it belongs to a 0x100 entry.
  if (!(valid < 20 || rejects > 0 || strnlen(krm, sizeof krm) < 20 || EntryHas(table, e, 0x100))) return;

  const ScanBuffers b = ScanGetBuffers();
  ImageRecord* work = b.work.image;
  if (ThresholdToBitonalPlain(b.front.image, 128, work) < 0) return;
  ClearOcr(s);
  (void)s.calls.ReadOCRMICRImage(work, s.szOcrLine, s.szOcrConf);
  int32_t good = 0, weak = 0;
  // Quality is judged from the confidence text alone: at least 11 marks of '2' or higher and not
  // one lower. Otherwise f is -1 and the device line decides about retries.
  for (const char* p = s.szOcrConf; *p; ++p) (*p >= '2' ? good : weak) += 1;
  const int32_t f = (good > 10 && weak == 0) ? s.calls.ExpectFind(s.szOcrLine) : -1;
  // A confident reading that matches some entry ends the check either way; if that entry lacks
  // 0x100 the device line stays and no retry follows.
  if (f >= 0) {
    if (EntryHas(table, f, 0x100)) {
      s.DocCorrectionFlags |= kCorrectOcrOverride;
      TakeOverride(s, "OCR MICR OVERRIDE");
    }
    return;
  }
  const int32_t g = s.calls.ExpectFind(s.szDeviceLine);
  if (!EntryHas(table, g, 0x100) || !EntryHas(table, g, 0x20)) return;
  // Set before the retries, so it stays set when none of them overrides.
  s.DocCorrectionFlags |= kCorrectOcrOverride;
  // Starts above 0 to enter the loop. A failed threshold leaves the last count standing; a count
  // of 0 after a try means a short read without weak cells, and the remaining thresholds and the
  // edge try are dropped.
  int32_t r = 1;
  for (const int32_t threshold : {144, 128, 112}) {
    if (r <= 0) break;
    if (ThresholdToBitonalPlain(b.front.image, threshold, work) < 0) continue;
    if (OverrideTry(s, work, &r, "OCR MICR OVERRIDE2")) return;
  }
  if (r > 0 && funcConvGrayImageEdgeDetectBWEX(b.front.image, "", 600, 83, work) >= 0)
    (void)OverrideTry(s, work, &r, "OCR MICR OVERRIDE3");
}

int32_t RejectEntries(PipelineState& s) {
  const int32_t e = s.calls.ExpectFind(s.szDeviceLine);
  if (e < 0) return 0;
  const std::vector<SpecialDocumentEntry> table = s.calls.SpecialDocuments();
  int32_t code = 0;
  static constexpr struct {
    int32_t bit, code;
  } kRejects[] = {{0x400, VEXA_ERR_SPECIAL_FRAUD},
                  {0x800, VEXA_ERR_SPECIAL_USER1},
                  {0x1000, VEXA_ERR_SPECIAL_USER2},
                  {0x2000, VEXA_ERR_SPECIAL_USER3},
                  {0x4000, VEXA_ERR_SPECIAL_USER4}};
  // Later rows overwrite earlier ones: Options 0x400 | 0x2000 gives VEXA_ERR_SPECIAL_USER3.
  for (const auto& r : kRejects)
    if (EntryHas(table, e, r.bit)) code = r.code;
  if (code < 0) {
    s.calls.ReportError(code, nullptr);
    if (s.bTwoPassMICR) (void)funcQV810SetParam(191, 1);
  }
  return code;
}

void CheckUpsideDown(PipelineState& s) {
  if (!(s.iScanOptions & 0x400) || VEXAGetParam(2) != 1) return;
  const UpsideDownLimits l = ParseUpsideDownOverride(VEXAGetParam(243));
  int32_t valid = 0, error = 0, sep = 0;
  for (const char* p = s.szDeviceLine; *p; ++p) {
    valid += Valid(*p);
    error += *p == '@';
    sep += IsSeparator(*p);
  }
  if (Log2()) {
    LogMessage(s.szDeviceLine);
    LogPrintf("iValid %d, iError %d, iSepChar %d, USDValid %d, USDError %d, USDSep %d, USDVOCR %d", valid, error,
              sep, l.valid, l.error, l.sep, l.vocr);
  }
  // Any one limit makes the line suspicious. With 9500 these are fewer than 9 valid cells or at
  // least 5 rejects; a separator limit of 0 cannot be undercut.
  if (!(valid < l.valid || error >= l.error || sep < l.sep)) return;
  const ScanBuffers b = ScanGetBuffers();
  ImageRecord* work = b.work.image;
  int32_t used = 0;
  if (ThresholdToBitonal(b.front.image, 112, work, 0, &used) < 0) return;

  // Used when the upright read is skipped: the comparison with it below would then need 90 valid
  // cells in the turned read.
  int32_t upright = 80;
  if (l.vocr != 0) {
    ClearOcr(s);
    (void)s.calls.ReadOCRMICRImage(work, s.szOcrLine, s.szOcrConf);
    const TurnScore t = ScoreReading(s.szOcrLine, s.szOcrConf);
    if (Log2()) {
      LogMessage(s.szOcrLine);
      LogMessage(s.szOcrConf);
      LogPrintf("Rotate 0   iValid %d, iError %d", t.valid, t.errors);
    }
    upright = t.valid;
    if (upright >= 10) return;
  }
  ClearOcr(s);
  const int32_t r = s.calls.ReadOCRMICRImageTurned(work, s.szOcrLine, s.szOcrConf);
  const TurnScore t = ScoreReading(s.szOcrLine, s.szOcrConf);
  if (Log2()) {
    LogMessage(s.szOcrLine);
    LogMessage(s.szOcrConf);
    LogPrintf("Rotate 180   iValid %d, iError %d", t.valid, t.errors);
  }
  if (r != 0) return;
  // Three ways to accept the turned read: 10 valid with 4 errors passes the first, 20 valid with 9
  // errors the second, and 10 valid with 12 errors just the third, if the upright read had no
  // valid cell.
  if (!((t.valid > 9 && t.errors < 8) || t.valid - t.errors > 9 || t.valid - upright > 9)) return;
  if (Log2()) LogMessage("Actually Flipped");
  s.DocCorrectionFlags |= kCorrectTurned;
  s.bTurnedOrSwapped = 1;
  (void)ImageRotate180(b.front.image);
  (void)ImageRotate180(b.rear.image);
  if (VEXAGetParam(119) == 5 && b.uv.image) (void)ImageRotate180(b.uv.image);
}

void CheckSwappedSides(PipelineState& s) {
  if (!(s.iScanOptions & 0x4000) || s.bTurnedOrSwapped || VEXAGetParam(2) == 0) return;
  const int32_t valid = CountValid(s.szDeviceLine), rejects = CountRejects(s.szDeviceLine);
  // With 12 valid cells and 6 rejects the rear is searched; 20 valid cells rule it out however
  // many rejects there are.
  if (!((valid < 9 || rejects > 5) && valid < 20)) return;
  const ScanBuffers b = ScanGetBuffers();
  ImageRecord* work = b.work.image;
  if (funcConvGrayImageEdgeDetectBWEX(b.rear.image, "", 600, 83, work) < 0) return;
  ClearOcr(s);
  int32_t r = s.calls.ReadOCRMICRImage(work, s.szOcrLine, s.szOcrConf);
  // A rear that reads upright needs an exchange and no turn, and leaves DocCorrectionFlags
  // unchanged; kCorrectSwapped marks the turned case below.
  if (SwappedReadingGood(r, s.szOcrLine, s.szOcrConf)) {
    if (ExchangeImages(b.front.image, b.rear.image, std::min(b.front.room, b.rear.room))) s.bTurnedOrSwapped = 1;
    return;
  }
  ClearOcr(s);
  r = s.calls.ReadOCRMICRImageTurned(work, s.szOcrLine, s.szOcrConf);
  if (!SwappedReadingGood(r, s.szOcrLine, s.szOcrConf)) return;
  // The exchange comes before the flags and turns, so a failure leaves both images and the
  // correction flags as they were.
  if (!ExchangeImages(b.front.image, b.rear.image, std::min(b.front.room, b.rear.room))) return;
  s.DocCorrectionFlags |= kCorrectSwapped;
  s.bTurnedOrSwapped = 1;
  (void)ImageRotate180(b.front.image);
  (void)ImageRotate180(b.rear.image);
}

void FirstFinalLine(PipelineState& s) {
  ClearOcr(s);
  const int32_t font = VEXAGetParam(2);
  const int32_t model = VEXAGetParam(167);
  const int32_t dpi = VEXAGetParam(6);
  if (font == 0 && model != kHN3600 && !s.bGrayOnly && (dpi == 4 || dpi == 5) && !s.bMicrOverride) {
    // The CMC7 reader clears 80 bytes of both outputs.
    static_assert(kPipelineLineSize >= 80);
    (void)s.calls.Cmc7OcrRead(ScanGetBuffers().front.image, s.szOcrLine, s.szOcrConf);
    if (Log2()) {
      LogPrintf("CMC7 Scanner Type %d", model);
      LogMessage(s.szOcrLine);
      LogMessage(s.szDeviceLine);
    }
    // Without any magnetic line (a supplied image without one) the merge
    // would give an empty line: the optical line is taken, on every model
    // as on the LT150.
    const bool optical_only = model == kLT160 || model == kLT165M ||
                              (strnlen(s.szOcrLine, kPipelineLineSize) >= 10 && s.szDeviceLine[0] == '\0');
    if (optical_only) {
      // Zeroing 80 bytes and filling at most 79 keeps a terminator. Text "9876543210" with
      // confidence "2212222222" becomes "98@6543210".
      std::memset(s.szFinalLine, 0, 80);
      const size_t conf_len = strnlen(s.szOcrConf, kPipelineLineSize);
      for (size_t i = 0; i < 79 && s.szOcrLine[i]; ++i)
        s.szFinalLine[i] = ConfAt(s.szOcrConf, i, conf_len) > '1' ? s.szOcrLine[i] : '@';
    } else if (s.calls.MergeMagneticWithOptical(s.szDeviceLine, s.szOcrLine, s.szOcrConf, s.szFinalLine) == 0) {
      s.iCmc7Penalty = 512;
    }
    return;
  }
  // Other values of the font parameter leave szFinalLine untouched.
  if (font == 0 || font == 2) CopyLine(s.szFinalLine, s.szDeviceLine);
}

void DrawVirtualEndorsements(PipelineState& s) {
  if (VEXAGetParam(170) == 0) return;
  const ScanBuffers b = ScanGetBuffers();
  (void)s.calls.VirtualEndorsement(0, b.front.image);
  (void)s.calls.VirtualEndorsement(1, b.rear.image);
}

bool ImageRotate180(ImageRecord* image) {
  if (!image || image->width <= 0 || image->height <= 0) return false;
  const size_t w = static_cast<size_t>(image->width), h = static_cast<size_t>(image->height);
  const size_t n = w * h;
  uint8_t* p = ImageRecordRows(image);
  switch (image->bits) {
    case 8:
      std::reverse(p, p + n);
      return true;
    case 24:
      // The reversal also flips the bytes inside each pixel, and the swap restores them: 1 2 3 4 5
      // 6 becomes 6 5 4 3 2 1, then 4 5 6 1 2 3.
      std::reverse(p, p + 3 * n);
      for (size_t i = 0; i < n; ++i) std::swap(p[3 * i], p[3 * i + 2]);
      return true;
    case 4: {
      // Pixel by pixel, so that the pad nibble of an odd width stays at the
      // end of its row.
      const size_t row = (w + 1) / 2;
      auto get = [&](size_t i) {
        const uint8_t byte = p[(i / w) * row + (i % w) / 2];
        return (i % w) % 2 == 0 ? byte >> 4 : byte & 0x0F;
      };
      auto set = [&](size_t i, int v) {
        uint8_t& byte = p[(i / w) * row + (i % w) / 2];
        byte = (i % w) % 2 == 0 ? static_cast<uint8_t>((byte & 0x0F) | (v << 4))
                                : static_cast<uint8_t>((byte & 0xF0) | v);
      };
      // The size guard makes n at least 1, so n - 1 cannot wrap. Rows AB C0 and DE F0 of width 3
      // become FE D0 and CB A0.
      for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        const int a = get(i), c = get(j);
        set(i, c);
        set(j, a);
      }
      return true;
    }
    default:
      return false;
  }
}

bool ExchangeImages(ImageRecord* a, ImageRecord* b, size_t room) {
  if (!a || !b) return false;
  const int32_t bytes_a = ImageRecordBytes(a), bytes_b = ImageRecordBytes(b);
  if (bytes_a < 0 || bytes_b < 0) return false;
  // The larger record sets the length, so both arrive whole; the shorter side also trades bytes
  // beyond its own end, which is why both buffers must really hold room bytes.
  const size_t n = std::max<size_t>(static_cast<size_t>(bytes_a), static_cast<size_t>(bytes_b));
  if (n > room) return false;
  std::swap_ranges(reinterpret_cast<uint8_t*>(a), reinterpret_cast<uint8_t*>(a) + n, reinterpret_cast<uint8_t*>(b));
  return true;
}

int32_t ScanCodeLineCompare(const char* final_line, const char* device_line) {
  if (VEXAGetParam(167) != kHN3600 || VEXAGetParam(218) <= 6) return 0;
  const char* a = final_line ? final_line : "";
  const char* b = device_line ? device_line : "";
  const size_t la = strnlen(a, kPipelineLineSize), lb = strnlen(b, kPipelineLineSize);
  size_t i = 0, j = 0;
  while (i < la || j < lb) {
    // The end of a line counts as a non-blank cell.
    const char ca = i < la ? a[i] : '\0', cb = j < lb ? b[j] : '\0';
    // Blanks are skipped on one side until the lines meet again: ":123: 45<" equals ":123:45<",
    // while a surplus '1' at the end meets the other line's end and differs.
    if (i < la && j < lb && ca == cb) {
      ++i;
      ++j;
    } else if (i < la && ca == ' ' && cb != ' ') {
      ++i;
    } else if (j < lb && cb == ' ' && ca != ' ') {
      ++j;
    } else {
      (void)funcQV810SetParam(228, 1);
      return 1;
    }
  }
  // A match leaves parameter 228 as it was, so an earlier 1 survives unless the caller clears it.
  return 0;
}

}  // namespace vexa
