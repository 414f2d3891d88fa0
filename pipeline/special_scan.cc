/*
 * Handles a document whose code line matches a special-document entry, using the entry's settings
 * for the front image. FindSpecialDocument looks the line up; SpecialDocumentScan then writes the
 * front TIFF, reads it optically, runs the quality tests on it and scores the outcome. It next
 * waits for the workers, adds the rear results and reports the document. Results travel through
 * PipelineState, whose lines, options and docStatus are set by one step and read by the next, so
 * the order of the steps matters.
 */
#include "pipeline/special_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "image/binarise/histogram.h"
#include "image/bitmap/gray_to_file.h"
#include "pipeline/front_search.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_workers.h"
#include "pipeline/white_zone.h"
#include "vexa/image_tools.h"
#include "vexa/params.h"
#include "vexa/pipeline.h"
#include "vexa/scan.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }

// Copies a line into a buffer that must hold kPipelineLineSize bytes, cutting longer text to leave
// room for the terminator. A null source gives an empty line, a null target is skipped, and
// memmove allows both to be the same buffer.
void CopyLine(char* out, const char* in) {
  if (!out) return;
  const size_t n = in ? strnlen(in, kPipelineLineSize - 1) : 0;
  std::memmove(out, in ? in : "", n);
  out[n] = '\0';
}

// Groups the models that get the largest second-zone room and whose low line quality counts
// against the magnetic score instead of the image score.
bool SheetModel(int32_t model) { return model == kLT150 || model == kLT160 || model == kLT165M; }

// A failed binarisation or write: reported with no text, parameter 191 back
// to 1 in two-pass mode, the end wait, and the code is the result.
int32_t Fail(PipelineState& s, int32_t code) {
  s.calls.ReportError(code, nullptr);
  if (s.bTwoPassMICR) (void)funcQV810SetParam(191, 1);
  WaitForWorkersQuietly(s);
  return code;
}

// ThresholdToBitonal may paint mid-gray spots into the front (parameter
// 171); the front JPEG worker must have read it first.
int32_t ThresholdFront(PipelineState& s, ImageRecord* front, int32_t threshold, ImageRecord* out) {
  if (VEXAGetParam(171) & 0x3) WaitForFrontJpeg(s);
  return ThresholdToBitonal(front, threshold, out, 0, nullptr);
}

// The edge-detect flag word: 83 with the edge options, and for the first
// zone the entry's Min in the top byte.
int32_t EdgeFlags(const PipelineState& s, int32_t minimum) {
  // The shift is done unsigned because a Min of 128 or more would reach the sign bit. A Min of 90
  // with the 512 option alone gives 0x5A000253.
  const uint32_t top = static_cast<uint32_t>(minimum & 0xFF) << 24;
  return static_cast<int32_t>(top + static_cast<uint32_t>(83 + s.iEdgeOption512 + s.iEdgeOption1024));
}

int32_t CornerLimit(int32_t limit, int32_t d) {
  // The limit is meant for 200 and scales with d: 100 becomes 150 at 300. A d of 0 or below leaves
  // it unchanged, and the 64-bit product cannot overflow.
  return (d <= 0 || d == 200) ? limit : static_cast<int32_t>(int64_t{limit} * d / 200);
}

// The front TIFF of the entry into front_tiff. The contrast result in
// *contrast_result; 0, or the failure that ends the document (reported and
// waited for).
int32_t WriteSpecialFront(PipelineState& s, const SpecialDocumentEntry& e, const char* front_tiff,
                          int32_t* contrast_result) {
  const ScanBuffers b = ScanGetBuffers();
  ImageRecord* front = b.front.image;
  ImageRecord* work = b.work.image;
  const int32_t t = e.Threshold, st = e.SecondThreshold;
  int32_t r = 0;
  // Threshold 3 is decided first, so a second zone in such an entry has no effect.
  if (t == 3) {
    r = funcConvGrayArea(front, front_tiff, nullptr, s.iEdgeOption512);
    *contrast_result = 128;
  } else if (st == 0 && t == 1) {
    r = EdgeDetectToFile(front, front_tiff, e.Contrast, EdgeFlags(s, e.Min));
    *contrast_result = e.Contrast;
  } else if (st == 0) {
    // A fixed threshold step, or one from the histogram for a Min of 51
    // to 99 (percent).
    int32_t level = e.Contrast;
    if (e.Min >= 51 && e.Min <= 99) {
      int32_t bins[16] = {};
      (void)funcGetHistogram(front, 2, bins);
      level = SpecialHistogramLevel(bins, e.Min);
    }
    // A higher level gives a lower threshold: level 10 becomes 96 and level 2 becomes 224.
    r = funcConvImageToFile(front, (16 - level) * 16, 1, 1, kConvFormatTiff, front_tiff);
    *contrast_result = level;
  } else {
    // Two zones: the first into the work image, the second into an image
    // of its own pasted over it, or the white zone binarised again.
    const size_t room = SecondZoneRoom(VEXAGetParam(167), front);
    // A failed allocation comes back as null instead of an exception, so parameter 191 and the
    // workers are still settled before the return.
    std::unique_ptr<uint8_t[]> second_bytes(new (std::nothrow) uint8_t[room]);
    if (!second_bytes) {
      if (s.bTwoPassMICR) (void)funcQV810SetParam(191, 1);
      WaitForWorkersQuietly(s);
      return -106;
    }
    // A zeroed header has bits at 0, and SpecialZonePasteAt pastes nothing from such a record.
    std::memset(second_bytes.get(), 0, room);
    auto* second = reinterpret_cast<ImageRecord*>(second_bytes.get());
    // The first zone's method is applied to the whole front. The second is too, for kinds 1 and 2,
    // and just its rectangle then replaces that part of the work image.
    r = t == 1 ? funcConvGrayImageEdgeDetectBWEX(front, front_tiff, e.Contrast, EdgeFlags(s, e.Min), work)
               : ThresholdFront(s, front, (16 - e.Contrast) * 16, work);
    if (r < 0) return Fail(s, r);
    if (st == 1) {
      r = funcConvGrayImageEdgeDetectBWEX(front, front_tiff, e.SecondContrast, EdgeFlags(s, 0), second);
      if (r < 0) return Fail(s, r);
      (void)SpecialZonePaste(work, second, e.LeftEdge, e.TopEdge, e.RightEdge, e.BottomEdge);
    } else if (st == 2) {
      r = ThresholdFront(s, front, (16 - e.SecondContrast) * 16, second);
      if (r < 0) return Fail(s, r);
      (void)SpecialZonePaste(work, second, e.LeftEdge, e.TopEdge, e.RightEdge, e.BottomEdge);
    } else if (st == 4) {
      (void)WhiteZone(front, work, e.LeftEdge, e.TopEdge, e.RightEdge, e.BottomEdge, e.SecondContrast,
                      (e.Options & 0x8000) ? 1 : 0);
    }
    // The file is made from the work image after the zones are joined, as the optical read and the
    // quality tests that follow take their input from this TIFF.
    r = VEXACompressImage(front_tiff, work);
    *contrast_result = e.Contrast;
  }
  if (r < 0) return Fail(s, r);
  return 0;
}

}  // namespace

// Asks the lookup for the entry that fits the line and returns a copy of it, so a table replaced
// later does not change the settings of a document already under way. In gray-only mode or with a
// null line there is no lookup.
SpecialMatch FindSpecialDocument(PipelineState& s, const char* line) {
  SpecialMatch m;
  if (s.bGrayOnly || !line) return m;
  const int32_t e = s.calls.ExpectFind(line);
  if (e < 0) return m;
  const std::vector<SpecialDocumentEntry> table = s.calls.SpecialDocuments();
  // The table may have been replaced since the lookup: the document then
  // goes the ordinary way.
  if (static_cast<size_t>(e) >= table.size()) return m;
  m.found = true;
  m.index = e;
  m.entry = table[static_cast<size_t>(e)];
  return m;
}

// Returns the larger of the model's fixed size and what a 1-bit copy of the front needs. A 3000 x
// 1500 front takes 8 + 1500 * 375 = 562508 bytes, which outweighs the default 250000; a missing or
// empty front leaves the fixed size.
size_t SecondZoneRoom(int32_t model, const ImageRecord* front) {
  size_t table = 250000;
  if (model == kPK15 || model == kQV640 || model == kHN3600 || model == kQV655) table = 500000;
  else if (model == kQV910) table = 2000000;
  else if (SheetModel(model)) table = 3500000;
  if (!front || front->width <= 0 || front->height <= 0) return table;
  const size_t bitonal = 8 + static_cast<size_t>(front->height) * ((static_cast<size_t>(front->width) + 7) / 8);
  return std::max(table, bitonal);
}

// Walks down from bin 15 until the bins passed hold the wanted share of the total. With 60 percent
// of 1000, and 300, 200 and 150 in bins 15, 14 and 13, the count grows from 300 to 500 to 650 and
// the level is 13. An empty histogram stays at 15, and the walk stops at 2 at the latest.
int32_t SpecialHistogramLevel(const int32_t bins[16], int32_t percent) {
  int64_t total = 0;
  for (int i = 0; i < 16; ++i) total += bins[i];
  int32_t level = 15;
  int64_t count = bins[15];
  while (count < total * percent / 100 && level > 2) {
    count += bins[level - 1];
    --level;
  }
  return level;
}

// Adds penalties to the two scores handed in, one for the image and one for the magnetic line, and
// returns the sums. Several option bits switch a test off, while some tests also need their bit in
// iqa_tests. It works on its arguments alone, without reading parameters or pipeline state.
SpecialScore ScoreSpecialDocument(const DocStatus& st, int32_t options, int32_t iqa_tests, bool gray_only,
                                  bool sheet_model, const SpecialLimits& lim, SpecialScore score) {
  int32_t& image = score.image;
  int32_t& micr = score.micr;
  if (st.slot[0]) image += 256;
  // The penalty begins at half the limit and grows with the count: with a limit of 300, a count of
  // 150 adds 7 and one of 400 adds 20.
  if (!(options & 0x2) && st.slot[1] >= lim.speckles / 2) image += st.slot[1] / 20;
  if (st.slot[2] < 0) micr += 128;
  if (st.slot[3] > 0) micr += 256;
  if (!(options & 0x8)) {
    const int32_t limit = CornerLimit(lim.corner, st.slot[24]);
    // The loop stops at the first slot over the limit, so several bad corners cost 256 once.
    for (int i = 4; i <= 7; ++i)
      if (st.slot[i] >= limit) {
        micr += 256;
        break;
      }
  }
  if (st.slot[8]) micr += 256;
  if (st.slot[9] < lim.micr_quality && (iqa_tests & 0x200)) {
    if (sheet_model) micr += 256;
    else image += 256;
  }
  if (!(options & 0x40)) {
    // Too high a density counts whenever the test is on; too low a one needs bit 0x800 as well.
    if (st.slot[10] > lim.density) image += 512;
    else if (st.slot[10] < 2 && (iqa_tests & 0x800)) image += 256;
  }
  if (gray_only && !(options & 0x40)) {
    // The parameter is in units of 1024 bytes and scales like the corner limit: 40 means 40960
    // bytes, or 61440 when slot 24 is 300.
    int64_t limit = int64_t{lim.tiff_size} * 1024;
    const int32_t d = st.slot[24];
    if (d > 0 && d != 200) limit = limit * d / 200;
    if (st.slot[11] > limit) image += 512;
  }
  if (!(options & 0x10) && st.slot[20] > 0) image += 256;
  if (options & 0x200) image += 1024;
  return score;
}

int32_t SpecialZonePaste(ImageRecord* target, const ImageRecord* source, int32_t left, int32_t top, int32_t right,
                         int32_t bottom) {
  return SpecialZonePasteAt(target, source, left, top, right, bottom, VEXAGetParam(6));
}

// Copies a rectangle of one 1-bit record over the same place in another. A resolution code other
// than 1 or 4, a wrong depth or a rectangle that starts outside the target leaves the target
// unchanged, and the answer is 0 in these cases too.
int32_t SpecialZonePasteAt(ImageRecord* target, const ImageRecord* source, int32_t left, int32_t top,
                           int32_t right, int32_t bottom, int32_t resolution_code) {
  int64_t scale = 0;
  if (resolution_code == 1) scale = 20;
  else if (resolution_code == 4) scale = 30;
  else return 0;
  if (!target || !source || target->bits != 1 || source->bits != 1) return 0;
  if (target->width <= 0 || target->height <= 0 || source->width <= 0 || source->height <= 0) return 0;
  const int64_t target_bytes = (int64_t{target->width} + 7) / 8, source_bytes = (int64_t{source->width} + 7) / 8;
  // A rectangle unit is 20 or 30 pixels. Columns become whole bytes, rounded down: left 5 at scale
  // 30 is pixel 150, byte 18, so the copy begins at pixel 144. Rows stay exact.
  int64_t l = left * scale / 8, r = right * scale / 8, t = top * scale, b = bottom * scale;
  if (l < 0 || l > target_bytes - 1 || r <= l) return 0;
  if (t < 0 || t > target->height || b <= t) return 0;
  // The rectangle is cut to both records: the source may be smaller than
  // the target (its rows are its own length).
  r = std::min({r, target_bytes, source_bytes});
  b = std::min<int64_t>({b, target->height, source->height});
  if (r <= l || b <= t) return 0;
  uint8_t* to = ImageRecordRows(target);
  const uint8_t* from = ImageRecordRowsConst(source);
  // Both row lengths are needed, because records of different widths place the same row at
  // different offsets.
  for (int64_t y = t; y < b; ++y)
    std::memcpy(to + y * target_bytes + l, from + y * source_bytes + l, static_cast<size_t>(r - l));
  return 0;
}

// Returns 0 for a finished document, and also for a null entry, where nothing is done. Negative
// codes come from the front image, the workers, the two-pass step or a double feed (-217). The
// output pointers other than front_tiff are optional.
int32_t SpecialDocumentScan(PipelineState& s, const SpecialDocumentEntry* entry, int32_t micr_override,
                            int32_t* micr_part, const char* front_tiff, char* code_line, int32_t* quality,
                            int32_t* contrast, DocStatus* doc_status) {
  if (!entry) return 0;
  const SpecialDocumentEntry& e = *entry;
  if (LogLevel() >= 2)
    LogPrintf("T %d M %d C %d O %x, ST %d, SC %d, %d,%d,%d,%d", e.Threshold, e.Min, e.Contrast,
              static_cast<unsigned>(e.Options), e.SecondThreshold, e.SecondContrast, e.LeftEdge, e.TopEdge,
              e.RightEdge, e.BottomEdge);
  // This starting score stands if the optical read fails, marking the image as the worst possible;
  // the later cap keeps added penalties from raising it.
  int32_t image = 32000;
  // Has to be set before WriteSpecialFront, which reads it for the edge flags and for the
  // gray-area conversion.
  if (e.Options & 0x1) s.iEdgeOption512 = 512;
  if (e.Options & 0x4) s.bIQAUpdate = 1;

  int32_t contrast_result = 0;
  if (const int32_t r = WriteSpecialFront(s, e, front_tiff, &contrast_result); r < 0) return r;

  // The optical read of the front TIFF.
  const int32_t font = VEXAGetParam(2);
  if (font == 0 || font == 2) {
    image = 0;
  } else if (s.calls.ReadOCRMICRFile(front_tiff, 1, 0, s.szOcrLine, s.szOcrConf) != 0) {
    // Without an optical reading the device line becomes the final one. The optical texts are
    // emptied so that the quality tests and the report do not see those of an earlier document.
    CopyLine(s.szFinalLine, s.szDeviceLine);
    s.szOcrLine[0] = s.szOcrConf[0] = '\0';
  } else {
    image = 0;
    if (!micr_override)
      (void)s.calls.VerifyMICRWithOCR(s.szDeviceLine, s.szOcrLine, s.szOcrConf, s.szFinalLine, s.iMICRVerify);
    else
      CopyLine(s.szFinalLine, s.szDeviceLine);
  }

  // The quality tests of the front TIFF; a white zone is kept from the
  // cleaning.
  const bool protect = e.SecondThreshold == 4 && s.bIQAUpdate;
  (void)s.calls.IQAStatusFile(front_tiff, 1, protect ? s.bIQAUpdate + 4 : s.bIQAUpdate, front_tiff, s.IQATests,
                              VEXAGetParam(151), VEXAGetParam(152), VEXAGetParam(153), s.szFinalLine, s.szOcrLine,
                              s.szOcrConf, protect ? e.LeftEdge : 0, protect ? e.TopEdge : 0,
                              protect ? e.RightEdge : 0, protect ? e.BottomEdge : 0, s.docStatus.slot);

  SpecialLimits limits;
  limits.speckles = VEXAGetParam(151);
  limits.micr_quality = VEXAGetParam(152);
  limits.corner = VEXAGetParam(153);
  limits.density = VEXAGetParam(154);
  limits.tiff_size = VEXAGetParam(155);
  // micr_part works both ways: its value is the starting magnetic score, and the sum goes back
  // into it.
  int32_t micr_start = micr_part ? *micr_part : 0;
  const SpecialScore score = ScoreSpecialDocument(s.docStatus, e.Options, s.IQATests, s.bGrayOnly != 0,
                                                  SheetModel(VEXAGetParam(167)), limits, {image, micr_start});
  image = std::min(score.image, 32000);
  int32_t micr = score.micr;
  // Stored before the double-feed penalty is added, so the caller's part leaves out those 256
  // while q includes them.
  if (micr_part) *micr_part = micr;
  if (s.bCarriedDoubleFeed) micr += 256;
  int32_t q = image + micr;
  s.iBestImageScore = image;
  s.iBestMicrScore = micr;
  s.iBestContrast = contrast_result;

  // The front's score is handed out before the waits, so it is there even if one of them fails; it
  // is written again once RearResults has had q.
  if (quality) *quality = q;
  CopyLine(code_line, s.szFinalLine);
  (void)s.calls.CodeLineCompare(s.szFinalLine, s.szSavedDeviceLine);
  // A turned or swapped document's magnetic line was read from the wrong
  // edge (or not at all): its code line is the optical reading of the
  // corrected front, as on the ordinary way.
  if (s.bTurnedOrSwapped && code_line && s.szOcrLine[0]) CopyLine(code_line, s.szOcrLine);
  if (contrast) *contrast = contrast_result;
  // Set before the status is copied out, so that the caller's copy and the later report both carry
  // it.
  s.docStatus.slot[30] = s.bTurnedOrSwapped;
  if (doc_status) *doc_status = s.docStatus;
  CopyLine(s.szLastOcrLine, s.szOcrLine);
  CopyLine(s.szLastOcrConf, s.szOcrConf);

  // A carried double feed ends here with -217. The workers are still awaited and the rear results
  // taken, but the document reports and the endorsement count below are skipped.
  if (s.bCarriedDoubleFeed) {
    s.calls.ReportError(-217, s.szFinalLine);
    if (s.bTwoPassMICR) (void)funcQV810SetParam(191, 1);
    if (const int32_t w = WaitForWorkers(s, "JPEGs/Back Tiff Done 4"); w < 0) return w;
    RearResults(s, &q, doc_status);
    if (quality) *quality = q;
    return -217;
  }

  if (LogOn()) LogPrintf("OVXScan MICR %s, IQA %d, Contrast %d", s.szFinalLine, q, contrast_result);
  if (s.bTwoPassMICR) {
    // The step receives q by address, so it comes before the final score is handed out. If it
    // fails, the workers are waited for before its code is returned.
    if (const int32_t w = TwoPassMICRStep(s, code_line, &q, doc_status, "Two MICR Mode--1"); w < 0) {
      WaitForWorkersQuietly(s);
      return w;
    }
  } else if (const int32_t w = WaitForWorkers(s, "JPEGs/Back Tiff Done 5"); w < 0) {
    return w;
  }
  RearResults(s, &q, doc_status);
  if (quality) *quality = q;
  // Ten points per character found on the rear, capped: 7 characters give 70, and 10 or more give
  // 99.
  const int32_t endorsement = s.iRearEndorseChars >= 10 ? 99 : s.iRearEndorseChars * 10;
  // Counts documents in a row with fewer than 8 endorsement characters; one with 8 or more sets it
  // back to 0.
  s.iMissingEndorsements = s.iRearEndorseChars < 8 ? s.iMissingEndorsements + 1 : 0;
  // Runs after the tests and the scoring, so the reported status and score describe the front as
  // it was before this call.
  if (e.Options & 0x10000) (void)OVXFixSimpleIQAErrors(front_tiff, 2, 15);
  s.calls.ReportDocument(&s.docStatus, q, contrast_result, s.szOcrLine, s.szOcrConf, s.szDeviceLine, s.szFinalLine,
                         endorsement, s.DocCorrectionFlags);
  s.calls.ReportSpecialDoc(e.Threshold, e.Min, e.Contrast, e.Options);
  return 0;
}

}  // namespace vexa
