/*
 * Makes the bitonal front image by trying contrasts and scoring each try, then repairs the code
 * line read from it. SearchFront binarises the front into the shared work buffer and
 * FrontQualityCheck scores it; the lowest image score wins, and 0 ends the tries. An optional
 * threshold pass follows, then a redo when the work buffer no longer holds the best try, then the
 * TIFF. Scores, status slots and code-line texts live in PipelineState. FixDirtyImage,
 * RetryOptical and TwoPassMICRStep build on what the search leaves there, the last two reusing the
 * scan buffers. MicrUpdate merges two readings of one line.
 */
#include "pipeline/front_search.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "image/binarise/reduce.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_workers.h"
#include "vexa/params.h"
#include "vexa/pipeline.h"
#include "vexa/scan.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }
bool Log2() { return LogLevel() >= 2; }

// Cuts at kPipelineLineSize - 1 characters and terminates the result, so out needs room for
// kPipelineLineSize. memmove allows in and out to be the same buffer.
void CopyLine(char* out, const char* in) {
  const size_t n = strnlen(in, kPipelineLineSize - 1);
  std::memmove(out, in, n);
  out[n] = '\0';
}

// Codes without a case of their own count as 200, for which ReduceResolutions does nothing.
int32_t ScanDpi() {
  switch (VEXAGetParam(6)) {
    case 0: return 100;
    case 4: return 300;
    case 5: return 600;
    default: return 200;
  }
}

// For these models a poor code line is charged to the MICR part instead of the image score, so it
// does not influence which contrast wins.
bool SheetModel(int32_t model) { return model == kLT150 || model == kLT160 || model == kLT165M; }

// A failure of a binarisation or write step: reported, then the workers'
// end wait, and the code is the result.
int32_t Fail(PipelineState& s, int32_t code) {
  s.calls.ReportError(code, nullptr);
  WaitForWorkersQuietly(s);
  return code;
}

// ThresholdToBitonal may paint mid-gray spots into its source (parameter
// 171 bits 0x1 and 0x2); the front JPEG worker must have finished reading
// the front before it does, and what the search's edge detections took
// from the front no longer holds.
int32_t ThresholdFront(PipelineState& s, ImageRecord* front, int32_t threshold, ImageRecord* work, int32_t options,
                       int32_t* used, EdgeDetectSeries* edges = nullptr) {
  if (VEXAGetParam(171) & 0x3) {
    WaitForFrontJpeg(s);
    // RetryOptical passes no series, as it runs outside the search and has no edge results to
    // drop.
    if (edges) edges->Reset();
  }
  return ThresholdToBitonal(front, threshold, work, options, used);
}

}  // namespace

// The reduction writes its result over the record it reads from, so the source is first copied
// whole, header included. Null or empty records are left as they are.
void ReduceInPlace(ImageRecord* record, int32_t (*reduce)(const ImageRecord*, ImageRecord*)) {
  if (!record || record->width <= 0 || record->height <= 0) return;
  const int32_t bytes = ImageRecordBytes(record);
  if (bytes <= 8) return;
  const auto* p = reinterpret_cast<const uint8_t*>(record);
  std::vector<uint8_t> copy(p, p + bytes);
  (void)reduce(reinterpret_cast<const ImageRecord*>(copy.data()), record);
}

namespace {

// The corner limit: parameter 153 scaled by the resolution D of slot 24.
int64_t CornerLimit(int32_t d) {
  // Held in 64 bits so that the product with d cannot overflow. With a limit of 250, D = 300 gives
  // 375; D = 200 or an unset D leaves 250.
  const int64_t limit = VEXAGetParam(153);
  return (d <= 0 || d == 200) ? limit : limit * d / 200;
}

// One corner slot at the limit is enough to fail, whereas TooLarge needs a value above its limit.
bool CornerFailed(const DocStatus& st) {
  const int64_t limit = CornerLimit(st.slot[24]);
  for (int i = 4; i <= 7; ++i)
    if (st.slot[i] >= limit) return true;
  return false;
}

// The gray-only size check: slot 11 above parameter 155 x 1024 (scaled by
// D / 200).
bool TooLarge(const DocStatus& st) {
  // For example, a parameter of 60 gives 61440, and at D = 300 the limit becomes 92160.
  int64_t limit = int64_t{VEXAGetParam(155)} * 1024;
  const int32_t d = st.slot[24];
  if (d > 0 && d != 200) limit = limit * d / 200;
  return st.slot[11] > limit;
}

// The optical read of a try (threshold pass and redo): sets the image
// score. from_file: the front TIFF name to read instead of the record (no
// substitution then).
void OpticalReadOfTry(PipelineState& s, const ImageRecord* work, const char* from_file) {
  const int32_t font = VEXAGetParam(2);
  // With these font settings there is no optical read; the score still starts from 0 so that the
  // image tests can add to it.
  if (font == 0 || font == 2) {
    s.iImageQuality = 0;
    return;
  }
  const int32_t r = from_file ? s.calls.ReadOCRMICRFile(from_file, 1, 0, s.szOcrLine, s.szOcrConf)
                              : s.calls.ReadOCRMICRImage(work, s.szOcrLine, s.szOcrConf);
  // A failed read costs 8192, far more than a single fixed penalty of 256 or 512, unless option
  // 0x100000 waives it. The device line then stands as the final line, and the optical texts are
  // emptied so that no earlier try's reading is left behind.
  if (r != 0) {
    s.iImageQuality = (s.iScanOptions & 0x100000) ? 0 : 8192;
    CopyLine(s.szFinalLine, s.szDeviceLine);
    s.szOcrLine[0] = s.szOcrConf[0] = '\0';
    return;
  }
  // Has to come before the verification, which takes the device line that this may replace.
  if (!from_file && s.bAtSubstitute) ScanAtSubstitute(s.szDeviceLine, s.szOcrLine, s.szOcrConf);
  s.iImageQuality = 0;
  if (!s.bMicrOverride)
    (void)s.calls.VerifyMICRWithOCR(s.szDeviceLine, s.szOcrLine, s.szOcrConf, s.szFinalLine, s.iMICRVerify);
  else
    CopyLine(s.szFinalLine, s.szDeviceLine);
}

// The callers ignore the returned code; what counts is docStatus.slot, which the scoring reads
// afterwards.
int32_t TestTry(PipelineState& s, ImageRecord* work, int32_t tests) {
  return s.calls.IQAStatusMem(work, s.bIQAUpdate, tests, VEXAGetParam(151), VEXAGetParam(152), VEXAGetParam(153),
                              s.szFinalLine, s.szOcrLine, s.szOcrConf, 0, 0, 0, 0, s.docStatus.slot);
}

// The score of the threshold pass from its slots, added to the image
// score and the running MICR part.
void ScoreThresholdPass(PipelineState& s) {
  // Better compares the image part alone. The MICR part is carried along and stored with the best
  // try.
  const DocStatus& st = s.docStatus;
  int32_t& image = s.iImageQuality;
  int32_t& micr = s.iMicrPenalty;
  const int32_t speckles = VEXAGetParam(151), density = VEXAGetParam(154);
  if (st.slot[0]) image += 256;
  // Spots count from half the limit on: with a limit of 500, 300 spots add 15 and 240 add nothing.
  if (st.slot[1] >= speckles / 2) image += st.slot[1] / 20;
  if (st.slot[2] < 0) micr += 128;
  if (st.slot[3] > 0) micr += 256;
  if (CornerFailed(st)) micr += 256;
  if (st.slot[8]) micr += 256;
  if (st.slot[9] < VEXAGetParam(152) && (s.IQATests & 0x200)) {
    if (SheetModel(VEXAGetParam(167))) micr += 256;
    else image += 256;
  }
  // Each unit above the density limit costs 512, so 3 above adds 1536. A value below 2 costs a
  // flat 256, and only when test 0x800 was asked for.
  if (st.slot[10] > density) image += (st.slot[10] - density) * 512;
  else if (st.slot[10] < 2 && (s.IQATests & 0x800)) image += 256;
  if (s.bGrayOnly && TooLarge(st)) image += 512;
  if (st.slot[20] > 0) image += 256;
}

// Lower is better. The comparison is strict, so of two equal non-zero scores the earlier try is
// kept.
bool Better(const PipelineState& s) { return s.iImageQuality == 0 || s.iImageQuality < s.iBestImageScore; }

void TakeBest(PipelineState& s, int32_t contrast) {
  s.iBestContrast = contrast;
  s.iBestImageScore = s.iImageQuality;
  s.iBestMicrScore = s.iMicrPenalty;
}

// Shared by the search and the redo, so that a redo at the same contrast runs with the same flags
// as the try it repeats.
int32_t EdgeFlags(const PipelineState& s) { return 83 + s.iEdgeOption512 + s.iEdgeOption1024; }

// The threshold pass (search step 5). 0 or a failure.
int32_t ThresholdPass(PipelineState& s, ImageRecord* front, ImageRecord* work, EdgeDetectSeries& edges) {
  int32_t t = VEXAGetParam(11);
  if (LogOn()) LogMessage("OVXScanFront SimpleThresholding");
  int32_t used = 0;
  // Contrast t runs against the threshold in steps of 16: t = 8 gives 128, and 16 - 128 / 16 gives
  // 8 again. The threshold applied comes back in used.
  int32_t r = ThresholdFront(s, front, (16 - t) * 16, work, 1, &used, &edges);
  if (r < 0) return Fail(s, r);
  // Compares contrast steps, not exact thresholds: with t = 8, a used value of 130 still counts as
  // the one asked for. Only a different step gets the extra speckle check.
  if (16 - used / 16 != t) {
    (void)s.calls.IQAStatusMem(work, 0, 0xA00004, VEXAGetParam(151), VEXAGetParam(152), VEXAGetParam(153),
                               s.szFinalLine, s.szOcrLine, s.szOcrConf, 0, 0, 0, 0, s.docStatus.slot);
    if (s.docStatus.slot[1] >= VEXAGetParam(151) && s.docStatus.slot[20] == 0) {
      // Too many spots: binarise once more, one contrast step further on. A used value of 128
      // becomes 144, which is contrast 7.
      const int32_t raised = used + 16;
      r = ThresholdFront(s, front, raised, work, 0, &used, &edges);
      if (r < 0) return Fail(s, r);
      s.bThresholdRaised = 1;
    }
    // The contrast is taken from the threshold applied, so that the recorded best contrast
    // describes the image now in work.
    t = 16 - used / 16;
  }
  OpticalReadOfTry(s, work, nullptr);
  (void)TestTry(s, work, s.IQATests);
  // Keeps the spots out of the score of a raised threshold. FixDirtyImage still acts on the image,
  // because it also looks at bThresholdRaised.
  if (s.bThresholdRaised) s.docStatus.slot[1] = 0;
  ScoreThresholdPass(s);
  if (Better(s)) TakeBest(s, t);
  if (LogOn()) LogPrintf("OVXScanFront SimpleThresholding -- ImageQuality %d\n", s.iImageQuality);
  // Tells SearchFront what the work buffer holds; if this pass did not win, the difference from
  // iBestContrast brings on the redo.
  s.iLastContrast = t;
  return 0;
}

// The redo of the best try (search step 6). *written: the front TIFF was
// written here. 0 or a failure.
int32_t RedoBest(PipelineState& s, ImageRecord* front, ImageRecord* work, const char* front_tiff, bool* written,
                 EdgeDetectSeries& edges) {
  if (LogOn()) LogPrintf("OVXScan Best Image iBestContrast %d", s.iBestContrast);
  s.iLastContrast = s.iBestContrast;
  // 200 is an edge contrast: ScanSetup keeps a start contrast of 200.
  if (s.iBestContrast >= 200 && s.bGrayOnly) {
    (void)edges.Run(front, front_tiff, s.iBestContrast, EdgeFlags(s), nullptr);
    *written = true;
    // Run was given no work image here, so the read and the tests go through the TIFF. *written
    // stops SearchFront from overwriting that file with the stale work buffer.
    OpticalReadOfTry(s, nullptr, front_tiff);
    (void)s.calls.IQAStatusFile(front_tiff, 1, s.bIQAUpdate, front_tiff, s.IQATests, VEXAGetParam(151),
                                VEXAGetParam(152), VEXAGetParam(153), s.szFinalLine, s.szOcrLine, s.szOcrConf, 0, 0,
                                0, 0, s.docStatus.slot);
  } else if (s.iBestContrast >= 200) {
    const int32_t r = edges.Run(front, front_tiff, s.iBestContrast, EdgeFlags(s), work);
    if (r < 0) {
      if (LogOn()) LogPrintf("2Abnormal Termination from EdgeDetectBWEx %d", r);
      return Fail(s, r);
    }
    OpticalReadOfTry(s, work, nullptr);
    (void)TestTry(s, work, s.IQATests);
  } else {
    // A winning threshold pass needs no redo, since it leaves iLastContrast equal to its own
    // contrast. This branch serves a best contrast below 200 from elsewhere, such as a low start
    // contrast when no try was made: 8 gives threshold 128.
    const int32_t r = ThresholdFront(s, front, (16 - s.iBestContrast) * 16, work, 0, nullptr, &edges);
    if (r < 0) return Fail(s, r);
    const int32_t font = VEXAGetParam(2);
    if (font == 0 || font == 2) {
      s.iImageQuality = 0;
    } else {
      OpticalReadOfTry(s, work, nullptr);
      (void)TestTry(s, work, s.IQATests);
    }
  }
  // The best scores stay as the search found them.
  return 0;
}

// MicrUpdate's counts of one reading.
struct Counts {
  int good = 0, bad = 0;
};
// text must be at least as long as conf; the padding in MicrUpdate ensures it. Blanks count
// neither way, and '@' cells count as bad because their confidence was set to '0' beforehand.
Counts Count(const std::string& text, const std::string& conf) {
  Counts c;
  for (size_t i = 0; i < conf.size(); ++i) {
    if (text[i] == ' ') continue;
    if (conf[i] >= '2') ++c.good;
    else ++c.bad;
  }
  return c;
}

// Equal cells: a confidence of '2' or lower is raised to the other's.
void Raise(const std::string& a, std::string& ak, const std::string& bk, size_t i, size_t j, int32_t* flags) {
  if (ak[i] <= '2' && bk[j] > ak[i]) {
    ak[i] = bk[j];
    // A raised blank does not set the flag, as no character of the line became surer.
    if (a[i] != ' ') *flags |= 0x2;
  }
}

}  // namespace

void ReduceResolutions(PipelineState& s) {
  const int32_t options = s.iScanOptions;
  // Comes from the scan setting, not from the records, and is read once before either image is
  // reduced.
  const int32_t dpi = ScanDpi();
  const ScanBuffers b = ScanGetBuffers();
  for (ImageRecord* r : {b.front.image, b.rear.image}) {
    if ((options & 0x40000) && dpi == 600) ReduceInPlace(r, &funcImage300To100);
    if ((options & 0x200) && dpi == 300) ReduceInPlace(r, &funcImage300To240);
    if ((options & 0x1000) && dpi == 300) ReduceInPlace(r, &funcImage300To200);
  }
}

// Sets the base of the MICR part and has to run before SearchFront, whose tries add to the part
// without clearing it.
void StartMicrPart(PipelineState& s) {
  s.iMicrPenalty = 0;
  const ImageRecord* rear = ScanGetBuffers().rear.image;
  const int32_t dpi = rear ? rear->resolution : 0;
  // The width is compared in tenths of an inch: 1200 pixels at 200 dpi give 60. Testing dpi first
  // avoids a division by zero and also covers a missing rear image, which takes the penalty too.
  if (dpi == 0 || (rear && VEXAGetParam(192) > rear->width * 10 / dpi)) s.iMicrPenalty += 256;
}

int32_t FrontQualityCheck(PipelineState& s, ImageRecord* work, int32_t contrast) {
  const bool micr_check = (s.IQATests & 0x200) != 0;
  // Test 0x200 is held back because it depends on the code line, which the optical worker is still
  // producing while the other tests run. It is made up for after the wait below.
  const int32_t tests = s.IQATests & ~0x200;
  s.iImageQuality = 0;
  if (VEXAGetParam(2) == 1) StartMicrOcrWorker(s, work, s.bIQAUpdate != 0);
  // The tests see empty code-line texts: the worker writes the shared ones.
  char e1[kPipelineLineSize] = {}, e2[kPipelineLineSize] = {}, e3[kPipelineLineSize] = {};
  const int32_t speckle_limit = VEXAGetParam(151);
  const int32_t r = s.calls.IQAStatusMem(work, s.bIQAUpdate, tests, speckle_limit, VEXAGetParam(152),
                                         VEXAGetParam(153), e1, e2, e3, 0, 0, 0, 0, s.docStatus.slot);
  const DocStatus& st = s.docStatus;
  if (LogOn())
    LogPrintf("3OVXScanFront ContrastEdge %d, iIQAStatus %x, Spots %d [%d]", contrast, static_cast<unsigned>(r),
              st.slot[1], st.slot[28]);
  int32_t& image = s.iImageQuality;
  int32_t& micr = s.iMicrPenalty;
  if (st.slot[0]) image += 256;
  const int64_t speckles = st.slot[1], centre = st.slot[28], m = speckle_limit;
  // Spots are forgiven when at least 70 percent lie in the centre and the total is at most four
  // times the limit. With a limit of 500, 1000 spots with 700 central cost nothing; with 699
  // central they cost 1000 / 5 = 200. The 64-bit values keep the products from overflowing.
  if (speckles <= 4 * m && 7 * speckles <= 10 * centre) {
    if (LogOn()) LogMessage("Ignoring Center Speckles");
  } else if (speckles >= 2 * m) {
    image += st.slot[1] / 5;
  } else if (speckles >= m) {
    image += st.slot[1] / 10;
  } else if (speckles >= m / 2) {
    image += st.slot[1] / 20;
  }
  if (st.slot[2] < 0) micr += 128;
  if (st.slot[3] > 0) micr += 256;
  if (CornerFailed(st)) micr += 256;
  if (st.slot[8]) micr += 256;
  const int32_t density = VEXAGetParam(154);
  if (st.slot[10] > density) image += (st.slot[10] - density) * 512;
  else if (st.slot[10] < 2 && (s.IQATests & 0x800)) image += 256;
  if (s.bGrayOnly && TooLarge(st)) image += 512;
  if (st.slot[20] > 0) image += 256;
  // The wait has to come before szFinalLine is read below, and before the next try overwrites the
  // work image the worker was given.
  image += WaitForMicrOcr(s);
  if (micr_check) {
    const int n = static_cast<int>(std::count(s.szFinalLine, s.szFinalLine + strnlen(s.szFinalLine, kPipelineLineSize), '@'));
    if (n > 0) {
      if (SheetModel(VEXAGetParam(167))) micr += 256;
      else if (!(s.iScanOptions & 0x100000)) image += 256;
    }
    // Stands in for the result of the held-back test. TwoPassMICRStep later compares this slot
    // with parameter 152 to decide whether the second pass should improve it.
    s.docStatus.slot[9] = n == 0 ? 8 : (n == 1 ? 5 : 2);
  }
  return 0;
}

// Returns 0 or a negative failure code. On success front_tiff holds the chosen image. The front
// and work buffers must already be there, as they are used without a check.
int32_t SearchFront(PipelineState& s, const char* front_tiff) {
  const ScanBuffers b = ScanGetBuffers();
  ImageRecord* front = b.front.image;
  ImageRecord* work = b.work.image;
  if (LogOn())
    LogPrintf("iWidth %d, iHeight %d, iDPI %d, iScanOptions %x", front->width, front->height, front->resolution,
              static_cast<unsigned>(s.iScanOptions));
  int32_t c = s.iStartContrast;
  s.iBestContrast = c;
  // Non-zero so that the loop is entered, and high so that an ordinary first score becomes the
  // best.
  s.iImageQuality = 32000;
  s.iBestImageScore = 32000;
  // No try made yet: a value no try can have, so that the redo makes the
  // front when the limits allow no try.
  s.iLastContrast = -1;
  bool first = true;
  // The tries binarise the same front at several contrasts: what does not
  // depend on the contrast is taken once.
  EdgeDetectSeries edges;
  while (c <= s.iEndContrast && s.iImageQuality > 0) {
    // With option 0x10000, fronts 6.5 inches or wider get the start contrast only: 1300 pixels at
    // 200 dpi give 65.
    if ((s.iScanOptions & 0x10000) && c != s.iStartContrast && front->resolution != 0 &&
        front->width * 10 / front->resolution >= 65)
      break;
    if (LogOn()) LogPrintf("2OVXScanFront ContrastEdge %d, (%d) MVer %d", c, s.iIncContrast, s.iMICRVerify);
    const int32_t r = edges.Run(front, front_tiff, c, EdgeFlags(s), work);
    if (r < 0) {
      if (LogOn()) LogPrintf("1Abnormal Termination from EdgeDetectBWEx %d", r);
      const int32_t model = VEXAGetParam(167);
      if (model == kQV910 || model == kHN3600) (void)VEXASetParam(178, 1);
      return Fail(s, r);
    }
    (void)FrontQualityCheck(s, work, c);
    if (LogOn()) LogPrintf("4OVXScanFront ContrastEdge %d, iImageQuality %d", c, s.iImageQuality);
    const bool better = Better(s);
    if (better) TakeBest(s, c);
    // While no try scored below 32000, the first try's MICR part stands.
    if (first && !better) s.iBestMicrScore = s.iMicrPenalty;
    first = false;
    s.iLastContrast = c;
    // Without option 0x1 a single try is made, by moving past the end. With it, iIncContrast has
    // to be positive for the loop to move on.
    if (!(s.iScanOptions & 0x1)) c = s.iEndContrast + 1;
    c += s.iIncContrast;
  }
  // A last score of 0 means the final try had nothing against it, so a further binarisation could
  // not improve on it.
  if ((s.iScanOptions & 0x2) && s.iImageQuality != 0)
    if (const int32_t r = ThresholdPass(s, front, work, edges); r < 0) return r;
  bool written = false;
  // The work buffer holds the last try, which need not be the best one.
  if (s.iLastContrast != s.iBestContrast)
    if (const int32_t r = RedoBest(s, front, work, front_tiff, &written, edges); r < 0) return r;
  if (!written) {
    const int32_t r = VEXACompressImage(front_tiff, work);
    if (r < 0) return Fail(s, r);
  }
  // Taken from the finished file, so it has to follow the write. FixDirtyImage judges the size by
  // this slot.
  if (s.IQATests & 0x1000) s.docStatus.slot[11] = ImageFileSize(front_tiff);
  return 0;
}

void FixDirtyImage(PipelineState& s, const char* front_tiff) {
  const int32_t dirty = VEXAGetParam(212);
  const DocStatus& st = s.docStatus;
  // Parameter 212 is in thousands of bytes: 40 means a file of 40000 bytes or more is big.
  const bool big = st.slot[11] > 0 && int64_t{st.slot[11]} >= int64_t{dirty} * 1000;
  // Size and spots count only when parameter 212 is positive; a raised threshold is enough by
  // itself.
  if (!((dirty > 0 && (big || st.slot[1] > VEXAGetParam(151))) || s.bThresholdRaised)) return;
  s.DocCorrectionFlags |= kCorrectDirtyFix;
  // Receives the slots of this extra run, so that the status found by the search is not
  // overwritten. Only the file size is renewed afterwards.
  DocStatus scratch{};
  (void)s.calls.IQAStatusFile(front_tiff, 1, 1, front_tiff, 0x800, 2000, 0, 250, s.szDeviceLine, s.szOcrLine,
                              s.szOcrConf, 0, 0, 0, 0, scratch.slot);
  s.docStatus.slot[11] = ImageFileSize(front_tiff);
}

int32_t RetryOptical(PipelineState& s) {
  if (s.bGrayOnly || VEXAGetParam(2) != 1 || !(s.iScanOptions & 0x20000) || s.bMicrOverride) return 0;
  const size_t n = strnlen(s.szOcrLine, kPipelineLineSize);
  bool weak = n == 0;
  // A single '@' or a confidence of '1' or lower is enough to make the line weak, as is an empty
  // line.
  for (size_t i = 0; i < n && !weak; ++i) weak = s.szOcrLine[i] == '@' || s.szOcrConf[i] <= '1';
  if (!weak) return 0;
  const ScanBuffers b = ScanGetBuffers();
  // This overwrites the work image, so the front TIFF must have been written before. Threshold 48
  // corresponds to contrast 13.
  const int32_t r = ThresholdFront(s, b.front.image, 48, b.work.image, 0, nullptr);
  if (r < 0) return Fail(s, r);
  // Read into separate texts, so that the first reading survives a failed read and can be merged
  // with a good one.
  char text[kPipelineLineSize] = {}, conf[kPipelineLineSize] = {};
  if (s.calls.ReadOCRMICRImage(b.work.image, text, conf) != 0) return 0;
  // The final line is made again only when the merge reported a change.
  if (MicrUpdate(s.szOcrLine, s.szOcrConf, text, conf) != 0)
    (void)s.calls.VerifyMICRWithOCR(s.szDeviceLine, s.szOcrLine, s.szOcrConf, s.szFinalLine, s.iMICRVerify);
  return 0;
}

int32_t TwoPassMICRStep(PipelineState& s, char* code_line, int32_t* quality, DocStatus* doc_status) {
  if (LogOn()) LogMessage("Two MICR Mode--3");
  (void)funcQV810SetParam(191, 1);
  (void)funcQV810SetParam(193, 200);
  // The pass below fills the front and rear buffers again, so the workers must have finished with
  // them first.
  if (const int32_t w = WaitForWorkers(s, "JPEGs/Back Tiff Done 4"); w < 0) return w;
  const ScanBuffers b = ScanGetBuffers();
  int32_t fs = 0, rs = 0, len = 0;
  char line[kPipelineLineSize] = {};
  const int32_t r = s.calls.ScanMemoryGray(7, b.front.image, b.front.room, &fs, b.rear.image, b.rear.room, &rs,
                                           line, &len, 3);
  CopyLine(s.szDeviceLine, line);
  (void)funcQV810SetParam(193, 100);
  if (r < 0) {
    s.calls.ReportError(r, nullptr);
    return r;
  }
  // Starts as the device line of this pass and stays so when the verification is skipped.
  char second[kPipelineLineSize];
  CopyLine(second, s.szDeviceLine);
  const int32_t font = VEXAGetParam(2);
  if (!s.bTurnedOrSwapped && font != 0 && !s.bMicrOverride)
    (void)s.calls.VerifyMICRWithOCR(s.szDeviceLine, s.szOcrLine, s.szOcrConf, second, -1);
  char chosen[kPipelineLineSize] = {};
  if (!s.bMicrOverride && !s.bTurnedOrSwapped && s.calls.SelectMICRPass(s.szFinalLine, second, chosen) != 0) {
    if (code_line) CopyLine(code_line, chosen);
    const int32_t limit = VEXAGetParam(152);
    // The quality is judged again only if the first pass fell short; a code line already good
    // enough keeps its value.
    if (font != 0 && s.docStatus.slot[9] < limit) {
      s.docStatus.slot[9] = s.calls.VerifyMICRQuality(chosen, s.szOcrLine, s.szOcrConf);
      if (s.docStatus.slot[9] >= limit) {
        // Takes off 256, the amount the scoring steps charge for a poor code line, now that the
        // chosen line reaches the limit.
        if (quality) *quality -= 256;
        if (doc_status) doc_status->slot[9] = s.docStatus.slot[9];
      }
    }
    (void)s.calls.CodeLineCompare(s.szFinalLine, s.szSavedDeviceLine);
    if (LogOn()) {
      LogPrintf("Two MICR final %s", s.szFinalLine);
      LogPrintf("Two MICR second %s", second);
      LogPrintf("Two MICR chosen %s", chosen);
    }
  }
  return 0;
}

void ScanAtSubstitute(char* line, const char* ocr_text, const char* ocr_confidence) {
  if (!line || !ocr_text || !ocr_confidence) return;
  const size_t ln = strnlen(line, kPipelineLineSize - 1);
  int r1 = 0, v1 = 0;
  for (size_t i = 0; i < ln; ++i) {
    if (line[i] == '@') ++r1;
    else if (line[i] != ' ') ++v1;
  }
  const size_t on = strnlen(ocr_text, kPipelineLineSize - 1);
  const size_t kn = strnlen(ocr_confidence, kPipelineLineSize - 1);
  // A character without a confidence of its own counts as '0', which makes it unreadable.
  auto conf = [&](size_t i) { return i < kn ? ocr_confidence[i] : '0'; };
  int r2 = 0, v2 = 0;
  for (size_t i = 0; i < on; ++i) {
    if (ocr_text[i] == '@' || conf(i) <= '1') ++r2;
    else if (ocr_text[i] != ' ') ++v2;
  }
  // The optical line must be no worse in both counts and better in at least one. A device line
  // with 3 '@' and 20 readable characters gives way to an optical one with 1 and 22; equal counts
  // change nothing.
  if (!(r2 <= r1 && v2 >= v1 && (r2 < r1 || v2 > v1))) return;
  // The line is replaced as a whole, not cell by cell, and weak optical characters become '@'. It
  // may grow, so line needs room for kPipelineLineSize characters.
  for (size_t i = 0; i < on; ++i) line[i] = conf(i) <= '1' ? '@' : ocr_text[i];
  line[on] = '\0';
}

// Merges the second reading into the first, in place, and returns what was done: 0x1 second
// reading taken, 0x2 confidence raised, 0x4 character fixed, 0x8 second taken because the first
// only had extra '@'. Both output buffers need kPipelineLineSize, since the second reading may be
// longer.
int32_t MicrUpdate(char* text, char* confidence, const char* second_text, const char* second_confidence) {
  if (!text || !confidence || !second_text || !second_confidence) return 0;
  // Each reading as long as its confidence text, the text padded with
  // blanks when shorter.
  auto reading = [](const char* t, const char* k, std::string* ts, std::string* ks) {
    ks->assign(k, strnlen(k, kPipelineLineSize - 1));
    ts->assign(t, std::min(strnlen(t, kPipelineLineSize - 1), ks->size()));
    ts->resize(ks->size(), ' ');
    // An '@' is never a sure character, whatever confidence came with it.
    for (size_t i = 0; i < ks->size(); ++i)
      if ((*ts)[i] == '@') (*ks)[i] = '0';
  };
  std::string a, ak, b, bk;
  reading(text, confidence, &a, &ak);
  reading(second_text, second_confidence, &b, &bk);
  int32_t flags = 0;
  Counts ca = Count(a, ak), cb = Count(b, bk);
  auto exchange = [&] {
    std::swap(a, b);
    std::swap(ak, bk);
    std::swap(ca, cb);
  };
  // A reading wins outright with at least 11 good characters, no bad ones and no fewer good ones
  // than the other. The first is asked first, so it wins a tie.
  if (ca.good >= cb.good && ca.bad == 0 && ca.good >= 11) {
    // A stays.
  } else if (cb.good >= ca.good && cb.bad == 0 && cb.good >= 11) {
    flags |= 0x1;
    exchange();
  } else {
    // Checks whether the readings agree once blanks and the first one's '@' are left out. "12@34"
    // against "1234" drops one '@' and takes the second; another kind of difference, or an '@' in
    // the second, fails the walk.
    size_t i = 0, j = 0;
    int drops = 0;
    bool failed = false;
    while (i < a.size() || j < b.size()) {
      if (i < a.size() && j < b.size() && a[i] == b[j] && a[i] != '@') {
        Raise(a, ak, bk, i, j, &flags);
        ++i;
        ++j;
      } else if (i < a.size() && a[i] == ' ') {
        ++i;
      } else if (j < b.size() && b[j] == ' ') {
        ++j;
      } else if (i < a.size() && a[i] == '@') {
        ++i;
        ++drops;
      } else {
        failed = true;
        break;
      }
    }
    if (!failed && drops > 0) {
      flags |= 0x8;
      exchange();
    }
  }
  // Cells are repaired only when both readings have the same number of non-blank characters.
  // Raising a confidence may turn a bad cell good but leaves the sum alone, so the earlier counts
  // still serve.
  if (ca.good + ca.bad == cb.good + cb.bad) {
    size_t i = 0, j = 0;
    bool prev = false;
    // Cell k of a reading, '\\0' past its end.
    auto at = [](const std::string& x, size_t k) { return k < x.size() ? x[k] : '\0'; };
    while (i < a.size() && j < b.size()) {
      if (a[i] == b[j]) {
        Raise(a, ak, bk, i, j, &flags);
        ++i;
        ++j;
        prev = true;
      } else if (a[i] == ' ') {
        ++i;
      } else if (b[j] == ' ') {
        ++j;
      } else if (bk[j] <= '1') {
        ++i;
        ++j;
        prev = false;
      } else if (ak[i] <= '1' && prev && (at(a, i + 1) == at(b, j + 1) || (at(a, i + 1) == '@' && at(bk, j + 1) >= '3'))) {
        a[i] = b[j];
        ak[i] = bk[j];
        flags |= 0x4;
        ++i;
        ++j;
      } else if (ak[i] > bk[j] && ak[i] >= '3') {
        ++i;
        // Here the first reading is not weak, so the second must be surer and the cells on both
        // sides must agree, with no allowance for a following '@'.
        ++j;
      } else if (ak[i] < bk[j] && bk[j] >= '3' && prev && at(a, i + 1) == at(b, j + 1)) {
        a[i] = b[j];
        ak[i] = bk[j];
        flags |= 0x4;
        ++i;
        ++j;
      } else {
        // No rule decides this cell, so the walk stops; cells fixed before it stay fixed.
        break;
      }
    }
  }
  // The first reading as it now stands (the second one when it was taken),
  // with its raised confidences and fixed cells.
  std::memcpy(text, a.data(), a.size());
  // The text ends as long as its confidence text, so it may come back padded or cut even when the
  // result is 0.
  text[a.size()] = '\0';
  std::memcpy(confidence, ak.data(), ak.size());
  confidence[ak.size()] = '\0';
  if (Log2() && flags) {
    std::string t = "MICR Update " + std::to_string(flags);
    if (flags & 0x1) t += " SWITCHED";
    if (flags & 0x2) t += " CharImproved";
    if (flags & 0x4) t += " Fixed";
    if (flags & 0x8) t += " DROP @s";
    LogMessage(t.c_str());
  }
  return flags;
}

}  // namespace vexa
