/*
 * Collects the parts of a second-generation document as the library's events deliver them and
 * turns them into a code line and written images. Callbacks that need data ask the library first,
 * then take docs_mutex, find or claim the record with FindQV910DocLocked and set bits in iState; a
 * record whose iState is 0 counts as free. Magnetic samples are decoded and merged inside their
 * callback, before QV9MicrAck, while images are only noted there. QV910FrontCmp and QV910BackCmp
 * copy what they need under the lock, then crop and write without it. A missing image leaves a
 * negative iStatus.
 */
#include "device/qv9/qv910_document.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/params.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_events.h"
#include "device/qv9/qv910_status.h"
#include "device/qv9/qv9_binding.h"
#include "image/bitmap/crop.h"
#include "image/dib_convert/dib_convert.h"
#include "micr/micr_decode.h"
#include "pipeline/endorse/endorse.h"

namespace vexa {
namespace {

constexpr size_t kText = 128;
// The most samples one channel may claim; a larger count is device data
// gone wrong (the decoders read at most 32,758 samples).
constexpr uint32_t kMaxSamples = 1u << 20;

bool VerifyLogOn() { return (funcQV810GetParam(117) & 0x2) != 0; }

// Copies at most size - 1 characters of src (null reads as empty).
void CopyCut(char* dst, size_t size, const char* src) {
  const size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The samples of one channel as a private, conditioned-in-place copy: twice
// the bytes plus 1024, since both decoders overwrite their buffer.
struct SampleCopy {
  std::vector<uint16_t> words;
  uint32_t count = 0;  // samples
  uint32_t bytes = 0;  // twice the count
};

// Null input, no samples or more than kMaxSamples give an empty copy with count 0, which the
// callers test before decoding.
SampleCopy CopySamples(const QV9MicrSamples* m) {
  SampleCopy c;
  if (m == nullptr || m->pSamples == nullptr || m->size == 0 || m->size > kMaxSamples) return c;
  c.count = m->size;
  c.bytes = 2 * c.count;
  // For 1,000 samples bytes is 2,000, and (4,000 + 1,024) / 2 gives 2,512 words, or 5,024 bytes;
  // everything past the samples is zero.
  c.words.assign((2 * static_cast<size_t>(c.bytes) + 1024) / 2, 0);
  std::memcpy(c.words.data(), m->pSamples, c.bytes);
  return c;
}

// KRM decoding of one channel into out (size bytes, cut to fit).
void DecodeKRM(const QV9MicrSamples* m, int32_t font, char* out, size_t size) {
  out[0] = '\0';
  SampleCopy c = CopySamples(m);
  const int32_t kind = font == 2 ? 0 : font + 1;
  KRMDecoderSetup(11, 0, 0, 255, 50000, 1, 0, 0);
  if (c.count > 0) KRMDecode(c.words.data(), static_cast<int32_t>(c.count), kind, 0, 0);
  char line[kKrmLineSize] = {};
  if (c.count > 0) KRMGetCodeLine(1, '@', line);
  CopyCut(out, size, line);
}

// Spaces count as neither, and symbols such as ';' count as good: "12@ 4;" gives 4 good and 1
// reject.
void Counts(const char* s, int* good, int* rejects) {
  *good = *rejects = 0;
  for (; *s; ++s) {
    if (*s == '@') ++*rejects;
    else if (*s != ' ') ++*good;
  }
}

// A line read by position: the end reads as 0, a position before the start
// as a value that equals nothing of the other line.
struct Line {
  const char* s;
  int n;
  int before;
  // The cast keeps characters above 127 positive, so they cannot pass for the end (0) or for
  // before, which is -1 for W and -2 for K so that two positions ahead of the start never match.
  int operator[](int i) const { return i < 0 ? before : (i < n ? static_cast<unsigned char>(s[i]) : 0); }
};

// strchr also finds the closing zero of set, so a used-up line, read as 0, has to be excluded.
bool OneOf(int c, const char* set) { return c != 0 && c > 0 && std::strchr(set, c) != nullptr; }

// The merged line under construction: at most 127 cells; taking the end of
// a used-up line ends it.
struct Merged {
  std::string text;
  bool ended = false;
  void Take(int c) {
    if (ended) return;
    if (c <= 0) {
      ended = true;
      return;
    }
    if (text.size() < kText - 1) text.push_back(static_cast<char>(c));
  }
};

int32_t DibWidth32(const void* dib) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(dib) + 4, 4);
  return v;
}
// The height is at offset 8 of the header. It is signed: a top-down bitmap has a negative height
// and so fails the h < 132 test in QV910FrontCmp.
int32_t DibHeight32(const void* dib) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(dib) + 8, 4);
  return v;
}

// The marks the library's convention asks for in its bitmap header (bytes
// 16 and 18: written, 8 or 16 gray levels). They fall in the compression
// field of the bitmap's header, which the image writers refuse when it is
// not 0, so they are set once the bitmap has been written.
void MarkWritten(void* dib) {
  uint8_t* p = static_cast<uint8_t*>(dib);
  p[16] = 1;
  p[18] = funcQV810GetParam(45) == 1 ? 8 : 4;
}

int32_t Dpi() {
  switch (funcQV810GetParam(6)) {
    case 0: return 100;
    case 4: return 300;
    case 5: return 600;
    default: return 200;
  }
}

// Writes one cropped bitmap to a file name or a memory target: the size, 0
// or below stored as 0, or -105 with neither.
int32_t WriteSide(void* dib, const char* name, void* target, int32_t compression, int32_t crop, int32_t threshold,
                  int32_t bw, char* code_line, bool* no_output) {
  *no_output = false;
  int32_t size = 0;
  if (name[0] != '\0') {
    size = VW_CompressDIB(dib, name, compression, crop, threshold, bw, Dpi(), code_line);
  } else if (target != nullptr) {
    size = DIBToImageRecord(dib, static_cast<ImageRecord*>(target), compression, crop, threshold, bw, Dpi(),
                            code_line);
  } else {
    *no_output = true;
    return -105;
  }
  // A failed write thus comes back as size 0 with no_output false, while -105 is kept for a side
  // without any output.
  return size > 0 ? size : 0;
}

}  // namespace

// The caller must hold docs_mutex. Searches the ring from the QV910FIFO position and takes
// whichever comes first, the record with this id or a free one. Claiming stores only the id, so
// the record still counts as free until a bit is set in iState. Null means that all records belong
// to other documents.
QV910Doc* FindQV910DocLocked(int32_t doc_id) {
  Qv9State& st = GetQv9State();
  const int32_t first = ((st.QV910FIFO.load() % kQV910Docs) + kQV910Docs) % kQV910Docs;
  for (int i = 0; i < kQV910Docs; ++i) {
    QV910Doc& d = st.stQV910Docs[(first + i) % kQV910Docs];
    // Stopping at the first free record relies on the records in use lying without gaps from first
    // onward; one behind a gap would not be found.
    if (d.iState.load() == 0) {
      d.tQV9DocID.store(doc_id);
      return &d;
    }
    if (d.tQV9DocID.load() == doc_id) return &d;
  }
  return nullptr;
}

// B wins with at least 10 good characters, at least 3 more than A and at most 5 rejects; a lead of
// 8 waives the reject limit. Against 20 good in A, 23 good with 5 rejects wins, 22 does not, and
// 28 wins even with 9 rejects.
bool QV910ChooseChannelB(const char* a, const char* b) {
  int gA, rA, gB, rB;
  Counts(a, &gA, &rA);
  Counts(b, &gB, &rB);
  if (gB >= gA + 8) rB = 4;
  return gB > gA + 2 && gB > 9 && rB < 6;
}

// Walks both lines with one index each and applies the first rule that fits, so the order of the
// branches matters. changes counts repairs and rejects both lines share, left counts differences
// no rule settles; QV910MICRCmp adopts the result only with fewer than 3 changes and none left.
QV910MergeResult QV910MergeE13B(const char* w_text, const char* k_text) {
  const Line W{w_text, static_cast<int>(std::strlen(w_text)), -1};
  const Line K{k_text, static_cast<int>(std::strlen(k_text)), -2};
  QV910MergeResult r;
  Merged out;
  int i = 0, j = 0;
  while ((i < W.n || j < K.n) && !out.ended) {
    const int w = W[i], k = K[j];
    if (w != 0 && w == k) {
      out.Take(w);
      if (w == '@') ++r.changes;
      ++i, ++j;
    } else if (i >= W.n && k != '@') {
      // W is used up: the rest of K is appended, each character as a change, so more than two
      // extra make the caller fall back to W.
      out.Take(k);
      ++j, ++r.changes;
    } else if (W[i + 1] == 0 && K[j + 1] == 0 && (w == ';' || k == ';')) {
      out.Take(';');
      ++i, ++j, ++r.changes;
    } else if (i >= 2 && w == ' ' && W[i - 1] == K[j - 1] && W[i + 1] == K[j + 1] && W[i - 1] != ' ' &&
               W[i - 1] != '@' && W[i + 1] != ' ' && W[i + 1] != '@') {
      // A gap in W between agreeing neighbours is filled from K: "12 45" and "12345" give "12345"
      // with 1 change.
      out.Take(k);
      ++i, ++j, ++r.changes;
    } else if (w == ' ') {
      out.Take(' ');
      ++i;
    } else if (k == ' ') {
      ++j;
    } else if (w == '@') {
      out.Take(k);
      ++i, ++j, ++r.changes;
    } else if (k == '@') {
      // A '@' in K after the end of W also lands here; w is then 0, so Take ends the line.
      out.Take(w);
      ++i, ++j, ++r.changes;
    } else if (OneOf(w, "25") && OneOf(k, "25")) {
      // A 2 read against a 5 goes to W and is not counted, so it does not stand in the way of
      // adoption.
      out.Take(w);
      ++i, ++j;
    } else if ((w == ':' && k == '4') || (w == '4' && k == ':')) {
      out.Take(k);
      ++i, ++j, ++r.changes;
    } else if (OneOf(w, "0569") && OneOf(k, "0569")) {
      out.Take(k);
      ++i, ++j, ++r.changes;
    } else {
      // One unsettled difference is enough for the caller to discard the merge. K may be used up
      // here, in which case j stays at its end.
      out.Take(w);
      ++i;
      if (j < K.n) ++j;
      ++r.left;
    }
  }
  r.merged = out.text;
  return r;
}

// Works like the E13B merge but counts nothing, and W prevails wherever no rule favours K. When W
// ends, the rest of K is dropped, since w reads as 0 and Take ends the line.
std::string QV910MergeCMC7(const char* w_text, const char* k_text) {
  const Line W{w_text, static_cast<int>(std::strlen(w_text)), -1};
  const Line K{k_text, static_cast<int>(std::strlen(k_text)), -2};
  Merged out;
  int i = 0, j = 0;
  while ((i < W.n || j < K.n) && !out.ended) {
    const int w = W[i], k = K[j];
    if (k != 0 && k == w) {
      out.Take(k);
      ++i, ++j;
    } else if (w == ' ') {
      out.Take(' ');
      ++i;
    } else if (k == ' ') {
      ++j;
    } else if (i == 0 && W.n > 8 && K.n > 8 && w == '@' && W[1] == K[0] && W[2] == K[1] && W[3] == K[2]) {
      // A stray reject ahead of the line is dropped: W "@123456789" against K "123456789" gives
      // "123456789".
      ++i;
    } else if (i == W.n - 1 && j >= K.n && W.n > 8 && K.n > 8 && W[i - 1] == K[j - 1] && W[i - 2] == K[j - 2]) {
      ++i;
    } else {
      const bool between = i >= 1 && i < W.n - 1 && j >= 1 && j < K.n - 1 && w == '@' && W[i - 1] == K[j - 1] &&
                           W[i + 1] == K[j + 1];
      out.Take(between ? k : w);
      ++i, ++j;
    }
  }
  return out.text;
}

// Decodes the record's samples with both decoders and merges their lines into szFinalMICR. It
// takes no lock; cbQV910MICRData calls it with docs_mutex held. Returns 1, or 0 without setting
// kDocMicrDone when the record or a needed channel is null.
int32_t QV910MICRCmp(QV910Doc* doc) {
  char kw[kText] = {}, kw_conf[kText] = {};
  char krm_a[80] = {};
  char krm_b[kText] = {};
  if (doc == nullptr) {
    LogMessage("BAD_VALUE in QV910MICRCmp, pstQV910Docs");
    return 0;
  }
  if (doc->pstMICR0 == nullptr) {
    LogMessage("BAD_VALUE in cbMICRRaw, pstMICR");
    return 0;
  }
  const int32_t font = funcQV810GetParam(2);
  DecodeKRM(doc->pstMICR0, font, krm_a, sizeof krm_a);
  bool channel_b = false;
  if (font != 0) {
    if (doc->pstMICR1 == nullptr) {
      LogMessage("BAD_VALUE in cbMICRRaw, pstMICR");
      return 0;
    }
    DecodeKRM(doc->pstMICR1, font, krm_b, sizeof krm_b);
    if (QV910ChooseChannelB(krm_a, krm_b)) {
      channel_b = true;
      if (VerifyLogOn()) {
        char line[400];
        std::snprintf(line, sizeof line, "Channel 0 MICR (%s), Channel 1 MICR (%s)", krm_a, krm_b);
        MicrVerifyLog(line);
      }
      // Has to follow the log line, which prints both channels; the line is cut to 79 characters.
      CopyCut(krm_a, sizeof krm_a, krm_b);
    }
  }
  CopyCut(doc->szCodeLine1, kText, krm_a);

  // Taken afresh from the chosen channel, because each decoder overwrites the buffer it is given.
  SampleCopy c = CopySamples(channel_b ? doc->pstMICR1 : doc->pstMICR0);
  if (c.bytes > 0) {
    DecodeMICRWaveform(c.words.data(), c.bytes, kw, kw_conf);
    GetMICRWaveformResults(doc->szKW1, doc->szKW1Conf, doc->aiKWPos, doc->szKW2, doc->szKW2Conf);
  }

  std::string final_line;
  if (font == 1) {
    const QV910MergeResult m = QV910MergeE13B(kw, krm_a);
    // Two repairs with nothing left are accepted; a third, or one open difference, keeps the kw
    // line unchanged.
    const bool adopt = m.changes < 3 && m.left == 0;
    if (VerifyLogOn()) {
      char line[400];
      if (m.changes == 0 && m.left == 0) {
        MicrVerifyLog("Magnetic MICR Review");
      } else {
        std::snprintf(line, sizeof line, "Magnetic MICR Event, Repaired %d, Left %d", m.changes, m.left);
        MicrVerifyLog(line);
      }
      std::snprintf(line, sizeof line, "KW Combined => %s", kw);
      MicrVerifyLog(line);
      std::snprintf(line, sizeof line, "Internal KRM=> %s", krm_a);
      MicrVerifyLog(line);
      std::snprintf(line, sizeof line, adopt ? "Updated     => %s" : "Ignored     => %s",
                    adopt ? m.merged.c_str() : kw);
      MicrVerifyLog(line);
    }
    final_line = adopt ? m.merged : std::string(kw);
  } else {
    if (VerifyLogOn()) {
      char line[400];
      std::snprintf(line, sizeof line, "Conf=> %s", kw_conf);
      MicrVerifyLog(line);
      int g, rw, rk;
      Counts(kw, &g, &rw);
      Counts(krm_a, &g, &rk);
      if (rw) std::snprintf(line, sizeof line, "KW  => %sKW Errors %d", kw, rw);
      else std::snprintf(line, sizeof line, "KW  => %s", kw);
      MicrVerifyLog(line);
      bool differ = false;
      for (size_t p = 0; kw[p] && krm_a[p]; ++p) differ = differ || kw[p] != krm_a[p];
      std::string text = std::string("KRM => ") + krm_a;
      if (rk) text += "KRM Errors " + std::to_string(rk);
      if (differ) text += "KRM Diff";
      MicrVerifyLog(text.c_str());
    }
    final_line = QV910MergeCMC7(kw, krm_a);
  }

  doc->iState.fetch_or(kDocMicrDone);
  if (LogLevel() > 1) {
    LogPrintf("QV910MICRCmp: QV9DocID = %d, iState = %4x, iStatus = %5d", doc->tQV9DocID.load(),
              doc->iState.load(), doc->iStatus.load());
    LogPrintf("KW Combined => %s", kw);
    LogPrintf("Internal KRM=> %s", krm_a);
  }
  CopyCut(doc->szFinalMICR, kText, final_line.c_str());
  FormatFinalMICR(doc->szFinalMICR, kText);
  return 1;
}

namespace {

// What a completion reads of its record, taken under the lock; the
// bitmaps themselves are private to the completion until acknowledged, so
// the crop and the write run without the lock and the device's events go
// on meanwhile.
struct SideJob {
  void* dib = nullptr;
  char name[256] = {};
  void* target = nullptr;
  int32_t compression = 0;
  char code_line[kText] = {};
  int32_t id = 0;
};

SideJob TakeJob(QV910Doc* doc, void* dib, const char* name, void* target, bool with_line) {
  SideJob j;
  j.dib = dib;
  CopyCut(j.name, sizeof j.name, name);
  j.target = target;
  j.compression = doc->iCompressionType;
  if (with_line) CopyCut(j.code_line, sizeof j.code_line, doc->szCodeLine0);
  j.id = doc->tQV9DocID.load();
  return j;
}

}  // namespace

// Takes docs_mutex itself, so a caller must not hold it. Returns 0, -626 for a null record, -607
// for a bitmap below 600 by 132, or -105 with neither file name nor target; a failed write shows
// only as file size 0.
int32_t QV910FrontCmp(QV910Doc* doc) {
  if (doc == nullptr) return -626;
  Qv9State& st = GetQv9State();
  SideJob front, uv;
  {
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    doc->lFrontFileSize = 0;
    front = TakeJob(doc, doc->DIBFrontPtr, doc->sFrontFileName, doc->pFrontImagePtr, true);
    uv = TakeJob(doc, doc->DIBUVPtr, doc->sUVFileName, doc->pUVImagePtr, true);
  }
  int32_t result = 0;
  const int32_t colour = funcQV810GetParam(119);
  const int32_t crop = funcQV810GetParam(36);
  // Parameter values from 0 to 16 map to 256 down to 0: 8 gives 128.
  const int32_t bw = (16 - funcQV810GetParam(11)) * 16;
  if (front.dib != nullptr) {
    int32_t threshold = funcQV810GetParam(108);
    if (colour == 4) threshold /= 2;
    const int32_t w = DibWidth32(front.dib), h = DibHeight32(front.dib);
    // Returns before kDocFrontDone is set and before the ultraviolet image is looked at;
    // lFrontFileSize stays at the 0 set above.
    if (w < 600 || h < 132) {
      LogPrintf("QV910FrontCmp: QV9DocId = %d, BAD DIB %d %d", front.id, w, h);
      return -607;
    }
    DIBCrop8(crop, threshold, front.dib, 1);
    bool none = false;
    const int32_t size = WriteSide(front.dib, front.name, front.target, front.compression, crop, threshold, bw,
                                   front.code_line, &none);
    if (!none) MarkWritten(front.dib);
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    if (none) {
      doc->iStatus.store(-105);
      result = -105;
    } else {
      doc->lFrontFileSize = size;
    }
    // Set with or without an output, so the bit means finished, not written; the outcome is in
    // iStatus and the size.
    doc->iState.fetch_or(kDocFrontDone);
  }
  if (colour == 5) {
    {
      std::lock_guard<std::mutex> lock(st.docs_mutex);
      doc->lUVFileSize = 0;
    }
    if (uv.dib != nullptr) {
      // A quarter of the normal threshold but at least 8: 100 gives 25, 20 gives 8.
      const int32_t threshold = std::max(funcQV810GetParam(108) / 4, 8);
      const int32_t w = DibWidth32(uv.dib), h = DibHeight32(uv.dib);
      if (w < 600 || h < 132) {
        LogPrintf("QV910FrontCmp-UV: QV9DocID = %d, BAD DIB %d %d", uv.id, w, h);
        return -607;
      }
      DIBCrop8(crop, threshold, uv.dib, 1);
      bool none = false;
      const int32_t size =
          WriteSide(uv.dib, uv.name, uv.target, uv.compression, crop, threshold, bw, uv.code_line, &none);
      if (!none) MarkWritten(uv.dib);
      std::lock_guard<std::mutex> lock(st.docs_mutex);
      if (none) {
        doc->iStatus.store(-105);
        result = -105;
      } else {
        doc->lUVFileSize = size;
      }
      doc->iState.fetch_or(kDocFrontDone);
    } else {
      funcDebugMessage("UV IMAGE Missing - 2409");
    }
  }
  if (LogLevel() > 1) {
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    LogPrintf("QV910FrontCmp: QV9DocId = %d, iState = %4x, iStatus = %d, *plFileSize = %ld", front.id,
              doc->iState.load(), doc->iStatus.load(), static_cast<long>(doc->lFrontFileSize));
  }
  return result;
}

// Unlike QV910FrontCmp this returns the size written. A missing bitmap, a failed write and a
// missing output all give 0; the last also leaves -105 in iStatus. It takes docs_mutex itself too.
int32_t QV910BackCmp(QV910Doc* doc) {
  if (doc == nullptr) return -626;
  Qv9State& st = GetQv9State();
  SideJob rear;
  {
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    doc->lBackFileSize = 0;
    rear = TakeJob(doc, doc->DIBRearPtr, doc->sBackFileName, doc->pBackImagePtr, false);
  }
  int32_t written = 0;
  if (rear.dib != nullptr) {
    const int32_t crop = funcQV810GetParam(36);
    const int32_t threshold = funcQV810GetParam(108);
    const int32_t bw = (16 - funcQV810GetParam(12)) * 16;
    DIBCrop8(crop, threshold, rear.dib, 0);
    bool none = false;
    const int32_t size =
        WriteSide(rear.dib, rear.name, rear.target, rear.compression, crop, threshold, bw, nullptr, &none);
    if (!none) MarkWritten(rear.dib);
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    if (none) {
      doc->iStatus.store(-105);
    } else {
      doc->lBackFileSize = size;
      written = size;
    }
    doc->iState.fetch_or(kDocRearDone);
  }
  if (LogLevel() > 1)
    LogPrintf("QV910BackCmp: QV9DocId = %d, iState = %4x, iStatus = %d, *plFileSize = %ld", rear.id,
              doc->iState.load(), doc->iStatus.load(), static_cast<long>(written));
  return written;
}

// doc is only tested for null; the number printed is iNextPrintId. At most three prints run ahead
// of iPrintBase: with base 5, numbers 5, 6 and 7 go out and 8 returns 0 until the base moves.
int32_t QV910PrintCmp(QV910Doc* doc) {
  if (doc == nullptr) return -626;
  Qv9State& st = GetQv9State();
  const uint32_t next = static_cast<uint32_t>(st.iNextPrintId.load());
  const uint32_t base = static_cast<uint32_t>(st.iPrintBase.load());
  if (next >= base + 3) return 0;
  const int32_t r = BatchPrintStringEx(1, static_cast<int32_t>(next));
  // Advances even when the print call failed, so a number is not tried again here.
  st.iNextPrintId.fetch_add(1);
  if (LogLevel() > 1) LogPrintf("QV910PrintCmp: QV9DocID = %2d, iStatus = %d", static_cast<int32_t>(next), r);
  return r;
}

int32_t QV910MarkFrontTaken(QV910Doc* doc) {
  if (doc) doc->iState.fetch_or(kDocFrontTaken);
  return 1;
}
int32_t QV910MarkRearTaken(QV910Doc* doc) {
  if (doc) doc->iState.fetch_or(kDocRearTaken);
  return 1;
}
int32_t QV910MarkMICRAcked(QV910Doc* doc) {
  if (doc) doc->iState.fetch_or(kDocMicrAcked);
  return 1;
}

namespace {

void CheckEvent(int32_t own, int32_t event, int32_t doc_id, const char* name) {
  if (event != own && LogLevel() > 1)
    LogPrintf("%s: event code %d does not equal %d, QV9DocID = %d", name, event, own, doc_id);
}

// The status a missing part leaves: -626, or the scanner's negative status.
int32_t MissingPartStatus() {
  // A -220 from the scanner is passed on, while 0 or a positive code becomes -626. The callbacks
  // ask for it before they take docs_mutex.
  const int32_t s = QV910GetStatusCode();
  return s < 0 ? s : -626;
}

void DroppedEvent(const char* name, int32_t doc_id) {
  LogPrintf("%s: no free record for QV9DocID = %d", name, doc_id);
}

}  // namespace

void cbQV910MICR(int32_t event, int32_t doc_id, uintptr_t, uintptr_t) {
  CheckEvent(EV_MICR_CODELINE, event, doc_id, "cbQV910MICR");
  // Font 0 reads channel 1 for both answers; other fonts read channel 0 and then 1.
  const int32_t font = funcQV810GetParam(2);
  // The library's answers first, outside the lock.
  const char* first = QV9GetMicrCodelinePtr(doc_id, font == 0 ? 1 : 0);
  char line0[kText] = {}, line1[kText] = {};
  CopyCut(line0, sizeof line0, first);
  const char* second = first ? QV9GetMicrCodelinePtr(doc_id, 1) : nullptr;
  CopyCut(line1, sizeof line1, second);
  const bool complete = first != nullptr && second != nullptr;
  const int32_t missing = complete ? 0 : MissingPartStatus();
  {
    std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
    QV910Doc* doc = FindQV910DocLocked(doc_id);
    if (doc == nullptr) {
      DroppedEvent("cbQV910MICR", doc_id);
      return;
    }
    doc->iState.fetch_or(kDocMicrArrived);
    if (first == nullptr) {
      doc->szCodeLine0[0] = '\0';
      doc->szFinalMICR[0] = '\0';
      doc->iStatus.store(missing);
      return;
    }
    CopyCut(doc->szCodeLine0, kText, line0);
    CopyCut(doc->szFinalMICR, kText, line0);
    FormatFinalMICR(doc->szCodeLine0, kText);
    FormatFinalMICR(doc->szFinalMICR, kText);
    if (second == nullptr) {
      doc->szCodeLine1[0] = '\0';
      doc->iStatus.store(missing);
      return;
    }
    CopyCut(doc->szCodeLine1, kText, line1);
    FormatFinalMICR(doc->szCodeLine1, kText);
    // These lines arrive decoded, so no QV910MICRCmp run is needed and the done and acknowledged
    // bits go in together.
    doc->iState.fetch_or(kDocChannel1Arrived | kDocMicrDone | kDocMicrAcked);
  }
  QV9MicrAck(doc_id);
}

void cbQV910MICRData(int32_t event, int32_t doc_id, uintptr_t, uintptr_t) {
  CheckEvent(EV_MICRSAMPLES_READY, event, doc_id, "cbQV910MICRData");
  const int32_t font = funcQV810GetParam(2);
  QV9MicrSamples* m0 = QV9GetMicrPtr(doc_id, font == 0 ? 1 : 0);
  // For font 0 the channels trade places, so pstMICR0, the one QV910MICRCmp starts with, holds
  // channel 1.
  QV9MicrSamples* m1 = QV9GetMicrPtr(doc_id, font == 0 ? 0 : 1);
  {
    std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
    QV910Doc* doc = FindQV910DocLocked(doc_id);
    if (doc == nullptr) {
      DroppedEvent("cbQV910MICRData", doc_id);
      return;
    }
    doc->pstMICR0 = m0;
    doc->pstMICR1 = m1;
    doc->iState.fetch_or(kDocMicrArrived);
    // Runs before QV9MicrAck because the record keeps the library's pointers, not copies. Its
    // result is not looked at: samples that could not be decoded are acknowledged too.
    QV910MICRCmp(doc);
    doc->iState.fetch_or(kDocMicrAcked);
  }
  QV9MicrAck(doc_id);
}

void cbQV910FrontImage(int32_t event, int32_t doc_id, uintptr_t, uintptr_t) {
  CheckEvent(EV_FRONT_IMAGE, event, doc_id, "cbQV910FrontImage");
  void* front = QV9GetImagePtr(doc_id, 0);
  const bool uv = funcQV810GetParam(119) == 5;
  void* uv_dib = uv ? QV9GetImagePtr(doc_id, 2) : nullptr;
  int32_t missing = 0;
  if (front == nullptr) {
    if (LogLevel() >= 1) LogPrintf("cbQV910FrontImage: DIBPtr Front is NULL, QV9DocID = %d", doc_id);
    missing = MissingPartStatus();
  }
  if (uv && uv_dib == nullptr) {
    if (LogLevel() > 1) LogPrintf("cbQV910FrontImage: DIBPtr UV is NULL, QV9DocID = %d", doc_id);
    if (missing == 0) missing = MissingPartStatus();
  }
  std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
  QV910Doc* doc = FindQV910DocLocked(doc_id);
  if (doc == nullptr) {
    DroppedEvent("cbQV910FrontImage", doc_id);
    return;
  }
  doc->DIBFrontPtr = front;
  if (uv) doc->DIBUVPtr = uv_dib;
  if (missing != 0) doc->iStatus.store(missing);
  // Marks the event as seen even with a null pointer; QV910FrontCmp tests the pointers itself.
  doc->iState.fetch_or(kDocFrontArrived);
}

void cbQV910RearImage(int32_t event, int32_t doc_id, uintptr_t, uintptr_t) {
  CheckEvent(EV_REAR_IMAGE, event, doc_id, "cbQV910RearImage");
  if (funcQV810GetParam(312) == 2) return;  // long-document mode: front only
  void* rear = QV9GetImagePtr(doc_id, 1);
  int32_t missing = 0;
  if (rear == nullptr) {
    if (LogLevel() > 1) LogPrintf("cbQV910RearImage: DIBPtr Rear is NULL, QV9DocID = %d", doc_id);
    missing = MissingPartStatus();
  }
  std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
  QV910Doc* doc = FindQV910DocLocked(doc_id);
  if (doc == nullptr) {
    DroppedEvent("cbQV910RearImage", doc_id);
    return;
  }
  doc->DIBRearPtr = rear;
  if (missing != 0) doc->iStatus.store(missing);
  doc->iState.fetch_or(kDocRearArrived);
}

void cbQV910DocCompleted(int32_t event, int32_t doc_id, uintptr_t, uintptr_t) {
  CheckEvent(EV_DOC_COMPLETED, event, doc_id, "cbQV910DocCompleted");
  std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
  QV910Doc* doc = FindQV910DocLocked(doc_id);
  if (doc == nullptr) {
    DroppedEvent("cbQV910DocCompleted", doc_id);
    return;
  }
  doc->iState.fetch_or(kDocCompleted);
}

void cbQV910Print(int32_t event, int32_t doc_id, uintptr_t, uintptr_t) {
  CheckEvent(EV_PRINT_FREE, event, doc_id, "cbQV910Print");
  QV910Doc* doc = nullptr;
  {
    std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
    doc = FindQV910DocLocked(doc_id);
  }
  // Runs without the lock, which covers the lookup only. A null doc returns -626 and prints
  // nothing.
  QV910PrintCmp(doc);
  if (doc) doc->iState.fetch_or(kDocPrinted);
}

}  // namespace vexa
