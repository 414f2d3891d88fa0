// OVXScan and its frame: the per-scan set-up with the missing-endorsement
// gate, the capture and its error policy, the UV image, and the stages of
// the front processing up to the results the caller receives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv6_document.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"
#include "pipeline/front_orient.h"
#include "pipeline/front_search.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_workers.h"
#include "pipeline/pipeline_state.h"
#include "pipeline/special_scan.h"
#include "vexa/params.h"
#include "vexa/pipeline.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }
bool Log2() { return LogLevel() >= 2; }

// The room OVXScan gives the UV buffer when it allocates it: the size of
// the design, raised to what the first-generation UV fetch can deliver.
constexpr size_t kOVXScanUVRoom = std::max<size_t>(3600000, 8 + kUVImageSize);

// Copies a text into a buffer of kPipelineLineSize bytes, cut and always
// terminated.
void CopyLine(char* out, const char* in) {
  // A null output is skipped and a null input gives an empty line, so callers can pass optional
  // pointers straight through. Anything else must have room for kPipelineLineSize bytes. memmove
  // allows both to be the same buffer.
  if (!out) return;
  const size_t n = in ? strnlen(in, kPipelineLineSize - 1) : 0;
  std::memmove(out, in ? in : "", n);
  out[n] = '\0';
}

bool Empty(const char* name) { return !name || !name[0]; }

// Sets a parameter through the store, as the pipeline's own writes go.
void SetParam(int32_t id, int32_t value) { (void)funcQV810SetParam(id, value); }

// The code of a missing-endorsement refusal.
int32_t GateCode(int32_t options) { return (options & 0x200000) ? -241 : -553; }

// Puts parameter 191 back to 1 as OVXScan returns, on every path after a
// set-up that chose the two-pass mode.
class TwoPassRestore {
 public:
  ~TwoPassRestore() {
    // The flag is read at destruction, so one guard serves scans with and without the two-pass
    // mode.
    if (GetPipelineState().bTwoPassMICR) SetParam(191, 1);
  }
};

void DocumentReport(PipelineState& s, int32_t quality_value) {
  // Ten points for each character found, capped at 99: 7 characters give 70, 10 or more give 99.
  const int32_t endorsement = s.iRearEndorseChars >= 10 ? 99 : s.iRearEndorseChars * 10;
  // Counts documents in a row with fewer than 8 characters; one good document starts again from 0.
  // ScanSetup reads the count and raises the low-ink event at 5.
  s.iMissingEndorsements = s.iRearEndorseChars < 8 ? s.iMissingEndorsements + 1 : 0;
  s.calls.ReportDocument(&s.docStatus, quality_value, s.iBestContrast, s.szOcrLine, s.szOcrConf, s.szDeviceLine,
                         s.szFinalLine, endorsement, s.DocCorrectionFlags);
}

bool EjectingModel(int32_t model) {
  return model == kQV640 || model == kQV630 || model == kQV618 || model == kQV910 || model == kQV840;
}

}  // namespace

// Clears the per-document state, applies the endorsement gate, loads the options and allocates the
// buffers, in that order. Returns 0, the gate's code or -106. The contrast and status outputs are
// not touched here.
int32_t ScanSetup(char* code_line, int32_t* quality, int32_t* /*contrast*/, DocStatus* /*doc_status*/) {
  PipelineState& s = GetPipelineState();
  const int32_t colour = VEXAGetParam(119);
  s.bGrayOnly = (colour == 1 || colour == 2) ? 1 : 0;
  s.bAtSubstitute = s.bCarriedDoubleFeed = s.bThresholdRaised = 0;
  s.DocCorrectionFlags = s.bTurnedOrSwapped = s.bTwoPassMICR = s.iCmc7Penalty = 0;
  s.docStatus = DocStatus{};
  // The rear slots belong to the document whose rear test fills them; a
  // document whose rear is not tested must not inherit the last one's.
  s.rearDocStatus = DocStatus{};
  s.szOcrLine[0] = s.szOcrConf[0] = '\0';
  s.iScanOptions = VEXAGetParam(156);
  s.szLastOcrLine[0] = s.szLastOcrConf[0] = '\0';
  if (code_line) code_line[0] = '\0';
  s.szFinalLine[0] = '\0';
  // OVXScanFront sets 228 to 1 for a turned or swapped document, so the mark of the last one has
  // to go first.
  SetParam(228, 0);
  s.iRearEndorseChars = s.iRearBlack = 0;
  s.iBestImageScore = s.iBestMicrScore = s.iBestContrast = 0;
  s.iImageQuality = s.iMicrPenalty = 0;
  s.bMicrOverride = 0;

  const int32_t printer = VEXAGetParam(31);
  // Either of the bits 0x200000 and 0x400000 turns on the endorsement check, provided there is a
  // printer. Without both conditions the count returns to 0, but an event already raised stays.
  if (printer > 0 && (s.iScanOptions & 0x600000)) {
    if (s.iMissingEndorsements >= 5) s.iLowInkEvent = 1;
    s.iScanOptions |= 0x100;
  } else {
    s.iMissingEndorsements = 0;
  }
  if (Log2())
    LogPrintf("Printer %d, iScanOptions %x, iMissingEndorsements %d, iLowInkEvent %d", printer,
              static_cast<unsigned>(s.iScanOptions), s.iMissingEndorsements, s.iLowInkEvent);
  // Refuses one scan and clears event and count, so the next call can go through. With parameter
  // 160 other than 0 the event stays pending, and DecideCapture uses it if the capture then fails
  // with -212.
  if (VEXAGetParam(160) == 0 && s.iLowInkEvent > 0) {
    s.iLowInkEvent = 0;
    s.iMissingEndorsements = 0;
    const int32_t code = GateCode(s.iScanOptions);
    s.calls.ReportError(code, nullptr);
    return code;
  }

  s.bIQAUpdate = (s.iScanOptions & 0x4) ? 1 : 0;
  s.iEdgeOption512 = (s.iScanOptions & 0x10) ? 512 : 0;
  if (s.iEdgeOption512) s.DocCorrectionFlags |= kCorrectEdge512;
  s.iEdgeOption1024 = (s.iScanOptions & 0x40) ? 1024 : 0;
  s.IQATests = VEXAGetParam(146);
  const int32_t start = VEXAGetParam(147), end = VEXAGetParam(148), step = VEXAGetParam(149);
  // Values out of range are replaced, not clamped: a start of 150 becomes 450, an end of 1200
  // becomes 1000 and a step of 30 becomes 150. A step of exactly 50 is kept.
  s.iStartContrast = (start < 200 || start > 1000) ? 450 : start;
  s.iEndContrast = (end < 200 || end > 1000) ? 1000 : end;
  s.iIncContrast = step < 50 ? 150 : step;
  s.iMICRVerify = 3;

  if ((s.iScanOptions & 0x8) && VEXAGetParam(45) == 0) SetParam(45, 1);
  // Marks the score as not yet known, so a later error return leaves -1. A refusal by the gate
  // above returns before this and leaves the caller's value alone.
  if (quality) *quality = -1;

  const int32_t model = VEXAGetParam(167);
  const size_t room = ScanImageRoom(model, VEXAGetParam(244));
  if (ScanAllocateImageBuffers(room, ScanWorkRoom(model, room)) < 0) return -106;

  // Comes after the allocation on purpose of order: on -106 OVXScan has not yet built its
  // TwoPassRestore, so parameter 191 must still be unchanged at that point.
  if ((s.iScanOptions & 0x800) && model == kPK15 && VEXAGetParam(191) < 2 && !s.bGrayOnly) {
    s.DocCorrectionFlags |= kCorrectTwoPass;
    s.bTwoPassMICR = 1;
    SetParam(191, 2);
    SetParam(193, 100);
    SetParam(194, 0);
  }
  return 0;
}

// Turns a failed capture's code into a list of actions and performs none itself; OVXScan carries
// them out. Either report is set and the scan ends with result, or carry is set and processing
// goes on. Eject can accompany both. The code is expected to be negative.
CaptureDecision DecideCapture(int32_t model, int32_t code, int32_t doc_thickness, int32_t hn_df_no_images,
                              int32_t auto_jam_eject, int32_t options, int32_t low_ink, int32_t front_width,
                              int32_t rear_width) {
  CaptureDecision d;
  d.result = code;
  // With a low-ink event pending, -212 is reported as the missing-endorsement code, and the gate
  // is cleared so the refusal is not repeated at the next set-up.
  if (code == -212 && low_ink > 0) {
    d.clear_gate = true;
    d.report = true;
    d.result = GateCode(options);
    return d;
  }
  // Bit 1 of auto_jam_eject covers -220, bit 2 covers -217 with doc_thickness 1. This does not end
  // the decision: the same -217 goes on to be reported below.
  if (EjectingModel(model) && ((code == -220 && (auto_jam_eject & 0x1)) ||
                               (code == -217 && doc_thickness == 1 && (auto_jam_eject & 0x2))))
    d.eject = true;
  // The narrower side decides: widths of 1200 and 380 make this an error, whatever the thickness
  // setting says.
  if (model == kQV910 && code == -217 && std::min(front_width, rear_width) < 400) {
    d.report = true;
    return d;
  }
  if (code != -217) {
    d.report = true;
    return d;
  }
  // kHN3600 has its own setting for refusing a -217; the other models use doc_thickness.
  if (model == kHN3600 ? hn_df_no_images == 1 : doc_thickness == 1) {
    d.report = true;
    return d;
  }
  // Only -217 gets this far. The images are kept and processed, and OVXScanFront still returns
  // -217 at the end.
  d.carry = true;
  d.counter_back = model == kHN3600;
  return d;
}

// Takes the statistics from the untouched pixels, then blackens, then applies the gain, all in
// place. The returned values therefore describe the image before the adjustment.
UVStatistics AdjustQV910UV(uint8_t* pixels, size_t count, const UVAdjustParams& p) {
  UVStatistics st;
  if (!pixels || count == 0) return st;
  const uint64_t n = count;
  uint64_t hist[256] = {};
  for (size_t i = 0; i < count; ++i) ++hist[pixels[i]];
  uint64_t bright = 0;
  for (int v = 128; v < 256; ++v) bright += hist[v];
  st.bright_percent = static_cast<int32_t>(bright * 100 / n);
  // The 1 % bright level: the loop stops one level below the one that
  // completed 1 %. 64-bit sums: s x 100 passes 32 bits on large images.
  int32_t level = 255;
  // With 1000 pixels, 10 of them at 255, one pass reaches 1 % and leaves the level at 254.
  uint64_t sum = 0;
  while (level > 0 && sum * 100 < n) sum += hist[level--];
  st.top_level = level;

  // A black level outside 1 to 249 switches this step off.
  if (p.black > 0 && p.black < 250)
    for (size_t i = 0; i < count; ++i)
      if (pixels[i] <= p.black) pixels[i] = 0;

  // The clamp keeps offset + 10 between 1 and 19, so the factor runs from 0.1 to 1.9 and cannot
  // reach zero or turn negative.
  int32_t offset = std::clamp(p.offset, -9, 9);
  int32_t gain = p.gain;
  // This test must come before 10 is rewritten to 2 below, or the offset would be lost for setting
  // 10. Setting 10 with offset 5 turns a pixel of 60 into 60 x 2 x 15 / 10 = 180.
  if (gain != 10 && gain != 20) offset = 0;
  if (gain <= 0) gain = 1;
  if (gain == 10) gain = 2;
  // Gain 1 changes nothing, and settings such as 9 or 15 match neither branch, so those images are
  // only blackened.
  if (gain > 1 && gain <= 8) {
    for (size_t i = 0; i < count; ++i)
      pixels[i] = static_cast<uint8_t>(std::min(255, pixels[i] * gain * (offset + 10) / 10));
  } else if (gain == 20) {
    // Gain 2, raised for dark images by the histogram taken before the
    // blackening: x 2 gives 4, x 3 / 2 gives 3.
    int32_t g = 2;
    // The same 1 % walk as above, but it stops at 30 for very dark images.
    int32_t t = 255;
    uint64_t s = 0;
    while (t > 30 && s * 100 < n) s += hist[t--];
    uint64_t very_bright = 0;
    for (int v = 231; v < 256; ++v) very_bright += hist[v];
    // With t at 120 and fewer than 64 pixels above 230 the gain is 4; at 140 it is 3. With 64 or
    // more such pixels, it is raised to 3 only when t is below 96.
    if (t < 128 && very_bright < 64) g = g * 2;
    else if ((t < 144 && very_bright < 64) || t < 96) g = g * 3 / 2;
    uint8_t table[256];
    // Five levels are taken off before the gain, and the first five become 0. With g at 3 and no
    // offset, 45 becomes 120 and 105 reaches 300, cut to 255.
    for (int v = 0; v < 256; ++v)
      table[v] = static_cast<uint8_t>(v < 5 ? 0 : std::min(255, (v - 5) * g * (offset + 10) / 10));
    for (size_t i = 0; i < count; ++i) pixels[i] = table[pixels[i]];
  }
  return st;
}

bool AdjustQV910UVRecord(ImageRecord* record, size_t room, const UVAdjustParams& p, UVStatistics* st) {
  // Every header field is checked before a pixel is touched. The sign tests must precede the casts
  // to size_t, which would turn a negative size into a huge one; the room test keeps the
  // subtraction below from wrapping. On false, record and st are unchanged.
  if (!record || room < sizeof(ImageRecord) || record->bits != 8 || record->width <= 0 || record->height <= 0)
    return false;
  const size_t count = size_t(record->width) * size_t(record->height);
  if (count > room - sizeof(ImageRecord)) return false;
  const UVStatistics s = AdjustQV910UV(ImageRecordRows(record), count, p);
  if (st) *st = s;
  return true;
}

}  // namespace vexa

using namespace vexa;

// Runs set-up, capture, capture policy and the UV step, then hands the state to OVXScanFront and
// returns its result. An error before that point ends the scan without front processing.
VEXA_API int32_t OVXScan(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                         const char* rear_jpeg, char* code_line, int32_t* quality, int32_t* contrast,
                         DocStatus* doc_status) {
  int32_t r = ScanSetup(code_line, quality, contrast, doc_status);
  if (r < 0) return r;
  TwoPassRestore restore;
  PipelineState& s = GetPipelineState();
  if (LogOn())
    LogPrintf("OVXScan(%s) Opt %d, MICRVerify %d\n", Empty(front_tiff) ? "NO FRONT TIFF IMAGE" : front_tiff,
              s.iScanOptions, s.iMICRVerify);

  const ScanBuffers b = ScanGetBuffers();
  int32_t front_size = 0, rear_size = 0, length = 0;
  char line[kPipelineLineSize] = {};
  r = s.calls.ScanMemoryGray(7, b.front.image, b.front.room, &front_size, b.rear.image, b.rear.room, &rear_size,
                             line, &length, 3);
  // Copied before the result is examined, because a carried -217 still needs its line. The
  // reporting path empties it again.
  CopyLine(s.szDeviceLine, line);
  const int32_t model = VEXAGetParam(167);
  if (r >= 0) {
    s.bCarriedDoubleFeed = 0;
  } else {
    const CaptureDecision d =
        DecideCapture(model, r, VEXAGetParam(7), VEXAGetParam(223), VEXAGetParam(232), s.iScanOptions,
                      s.iLowInkEvent, b.front.image->width, b.rear.image->width);
    if (d.clear_gate) s.iLowInkEvent = s.iMissingEndorsements = 0;
    if (d.eject) (void)s.calls.EjectDocument();
    if (d.report) {
      s.szDeviceLine[0] = '\0';
      s.calls.ReportError(d.result, nullptr);
      return d.result;
    }
    // OVXScanFront reads this flag to add 256 to the score and to return -217 in place of 0.
    s.bCarriedDoubleFeed = 1;
    if (d.counter_back) (void)s.calls.BatchCounterAdjust(5, 0);
  }

  if (model == kLT165M && (s.iScanOptions & 0x80000)) {
    (void)s.calls.AlignVertical(b.front.image);
    (void)s.calls.AlignVertical(b.rear.image);
  }

  if (VEXAGetParam(119) == 5) {
    // Other models fetch the UV image now, into a buffer allocated for it, and a failed fetch ends
    // the scan. For kQV910 an existing buffer is adjusted; if there is none, or its record is
    // refused, the scan goes on and parameters 236 and 237 keep their values.
    if (model != kQV910) {
      const ScanBuffer uv = ScanAllocateUVBuffer(kOVXScanUVRoom);
      if (!uv.image) return -106;
      int32_t uv_size = 0;
      r = s.calls.GetImageUV(uv.image, uv.room, &uv_size);
      if (r < 0) {
        if (LogOn()) LogPrintf("OVXScan UV error %d", r);
        return r;
      }
    } else if (const ScanBuffer uv = ScanGetBuffers().uv; uv.image) {
      UVStatistics st;
      if (AdjustQV910UVRecord(uv.image, uv.room,
                              UVAdjustParams{VEXAGetParam(235), VEXAGetParam(242), VEXAGetParam(234)}, &st)) {
        SetParam(236, st.bright_percent);
        SetParam(237, st.top_level);
      }
    }
  }
  return OVXScanFront(front_tiff, rear_tiff, front_jpeg, rear_jpeg, code_line, quality, contrast, doc_status);
}

// Works on the images and the device line already held in the shared state: corrections first,
// then the workers, the front search, and the results. Any stage may end it with a negative code.
VEXA_API int32_t OVXScanFront(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                              const char* rear_jpeg, char* code_line, int32_t* quality, int32_t* contrast,
                              DocStatus* doc_status) {
  PipelineState& s = GetPipelineState();
  // Called on its own before any scan there are no images to process.
  const ScanBuffers buffers = ScanGetBuffers();
  if (!buffers.front.image || !buffers.rear.image || !buffers.work.image) return -106;
  // Taken before the steps below, which work on the same state. CodeLineCompare later receives
  // this copy beside the final line.
  CopyLine(s.szSavedDeviceLine, s.szDeviceLine);
  UseOpticalLineAt600(s);
  OverrideKW(s);
  // A rejection returns before any worker is started here, so there is nothing to wait for.
  if (const int32_t reject = RejectEntries(s); reject < 0) return reject;
  CheckUpsideDown(s);
  CheckSwappedSides(s);
  FirstFinalLine(s);
  ReduceResolutions(s);
  DrawVirtualEndorsements(s);
  // The wait follows even a failed start, so that a worker that did begin is not left running
  // after the return.
  if (const int32_t r = StartJpegAndTiffWorkers(s, rear_tiff, front_jpeg, rear_jpeg); r < 0) {
    WaitForWorkersQuietly(s);
    return r;
  }
  if (!Empty(front_tiff)) {
    StartMicrPart(s);
    // A special document matched by the captured line is processed by its
    // entry in place of the contrast search.
    if (const SpecialMatch m = FindSpecialDocument(s, s.szDeviceLine); m.found)
      return SpecialDocumentScan(s, &m.entry, s.bMicrOverride, &s.iMicrPenalty, front_tiff, code_line, quality,
                                 contrast, doc_status);
    if (const int32_t r = SearchFront(s, front_tiff); r < 0) return r;
  } else {
    CopyLine(s.szFinalLine, s.szDeviceLine);
  }
  // Added to the stored score before the total is formed, so a carried document shows it in the
  // quality: 3 for the image and 5 for the line give 264.
  if (s.bCarriedDoubleFeed) s.iBestMicrScore += 256;
  if (!Empty(front_tiff)) FixDirtyImage(s, front_tiff);
  if (const int32_t r = RetryOptical(s); r < 0) return r;

  // Results.
  int32_t q = s.iBestImageScore + s.iBestMicrScore;
  if (LogOn()) LogMessage("Setting Final Image Quality");
  if (quality) *quality = q;
  if (LogOn()) LogMessage("Setting Final MICR");
  CopyLine(code_line, s.szFinalLine);
  (void)s.calls.CodeLineCompare(s.szFinalLine, s.szSavedDeviceLine);
  if (LogOn()) LogMessage("Setting Final Contrast");
  if (contrast) *contrast = s.iBestContrast;
  // The caller gets the optical line for such a document, while szFinalLine stays as it is for the
  // reports. The quality rises by 256, on top of the 256 of a carried document.
  if (s.bTurnedOrSwapped) {
    SetParam(228, 1);
    CopyLine(code_line, s.szOcrLine);
    q += 256;
  }
  q += s.iCmc7Penalty;
  if (quality) *quality = q;
  if (LogOn()) LogMessage("Setting DocStatus");
  s.docStatus.slot[30] = s.bTurnedOrSwapped;
  if (doc_status) *doc_status = s.docStatus;
  // Kept for ScanGetLastOCR until the next ScanSetup empties them.
  CopyLine(s.szLastOcrLine, s.szOcrLine);
  CopyLine(s.szLastOcrConf, s.szOcrConf);

  // The outputs are filled although the return is negative. This path skips DocumentReport, so the
  // missing-endorsement count does not change.
  if (s.bCarriedDoubleFeed) {
    s.calls.ReportError(-217, s.szFinalLine);
    // OVXScanFront can be called on its own, without the TwoPassRestore that OVXScan holds, so the
    // parameter is put back here too.
    if (s.bTwoPassMICR) SetParam(191, 1);
    if (const int32_t w = WaitForWorkers(s, "JPEGs/Back Tiff Done 4"); w < 0) return w;
    RearResults(s, &q, doc_status);
    if (quality) *quality = q;
    return -217;
  }

  // A special document matched by the final line is processed again by
  // its entry.
  if (!Empty(front_tiff))
    if (const SpecialMatch m = FindSpecialDocument(s, code_line ? code_line : s.szFinalLine); m.found)
      return SpecialDocumentScan(s, &m.entry, s.bMicrOverride, &s.iMicrPenalty, front_tiff, code_line, quality,
                                 contrast, doc_status);
  if (LogOn()) LogPrintf("OVXScan MICR %s, IQA %d, Contrast %d", code_line ? code_line : s.szFinalLine, q,
                         s.iBestContrast);
  if (s.bTwoPassMICR) {
    // If the step fails, the workers are still waited for, and the caller receives the step's
    // code.
    if (const int32_t w = TwoPassMICRStep(s, code_line, &q, doc_status); w < 0) {
      WaitForWorkersQuietly(s);
      return w;
    }
  } else if (const int32_t w = WaitForWorkers(s, "JPEGs/Back Tiff Done 5"); w < 0) {
    return w;
  }
  // RearResults can change q, so the quality is written once more and DocumentReport gets the
  // final value.
  RearResults(s, &q, doc_status);
  if (quality) *quality = q;
  DocumentReport(s, q);
  return 0;
}

// Returns the length of the stored line even when text is null. A buffer that is given needs
// kPipelineLineSize bytes.
VEXA_API int32_t ScanGetLastOCR(char* text, char* confidence) {
  const PipelineState& s = GetPipelineState();
  CopyLine(text, s.szLastOcrLine);
  CopyLine(confidence, s.szLastOcrConf);
  return static_cast<int32_t>(strnlen(s.szLastOcrLine, kPipelineLineSize - 1));
}

// The file system is asked first, and a memory image only when the name cannot be opened; a file
// of the same name therefore wins. A directory or a file above INT32_MAX bytes gives -1 without
// trying the memory name.
VEXA_API int32_t ImageFileSize(const char* name) {
  if (!name) return -1;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (ok && st.st_size <= INT32_MAX) return static_cast<int32_t>(st.st_size);
    return -1;
  }
  if (IsMemoryName(name)) return MemImageSize(name);
  return -1;
}

// Gives the header's 8 bytes plus the rows, each rounded up to a whole byte: 9 pixels take 2 bytes
// at 1 bit, 11 take 6 at 4 bits. An empty size or an unlisted depth gives 8, so a result of 8
// means there are no rows to read.
VEXA_API int32_t ImageRecordBytes(const ImageRecord* record) {
  if (!record) return -102;
  const int64_t width = record->width, height = record->height;
  if (width <= 0 || height <= 0) return 8;
  int64_t row = 0;
  switch (record->bits) {
    case 1: row = (width + 7) / 8; break;
    case 4: row = (width + 1) / 2; break;
    case 8: row = width; break;
    case 24: row = width * 3; break;
    default: return 8;
  }
  // Computed in 64 bits, so the range test sees the true size. At 32767 x 32767, 8 bits give
  // 1073676297 and pass, while 24 bits give 3221028875 and return -607.
  const int64_t bytes = 8 + height * row;
  return bytes > INT32_MAX ? -607 : static_cast<int32_t>(bytes);
}
