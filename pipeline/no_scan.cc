// OVXNoScan: the whole per-document processing on images the caller
// supplies. The caller's records are checked against the pipeline's buffers
// before anything is copied; without a code line the line is read
// optically from the front.
#include "pipeline/no_scan.h"

#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "image/binarise/binarise_threshold.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "vexa/params.h"
#include "vexa/pipeline.h"

namespace vexa {
namespace {

// The threshold of the optical read of a supplied front without a line.
constexpr int32_t kNoLineThreshold = 80;

// Puts parameter 191 back to 1 as the call returns when the set-up chose
// the two-pass mode.
class TwoPassRestore {
 public:
  ~TwoPassRestore() {
    if (GetPipelineState().bTwoPassMICR) (void)funcQV810SetParam(191, 1);
  }
};

void CopyText(char* out, const char* in) {
  const size_t n = strnlen(in, kPipelineLineSize - 1);
  std::memmove(out, in, n);
  out[n] = '\0';
}

// The device line read from the front: thresholded at 80 into the work
// image and read; weak cells become '@'. Empty when the threshold fails.
void ReadSuppliedLine(PipelineState& s, const ScanBuffers& b) {
  s.szDeviceLine[0] = '\0';
  if (ThresholdToBitonalPlain(b.front.image, kNoLineThreshold, b.work.image) < 0) return;
  s.szOcrLine[0] = s.szOcrConf[0] = '\0';
  (void)s.calls.ReadOCRMICRImage(b.work.image, s.szOcrLine, s.szOcrConf);
  s.szOcrLine[kPipelineLineSize - 1] = s.szOcrConf[kPipelineLineSize - 1] = '\0';
  MarkWeakCells(s.szOcrLine, s.szOcrConf);
  CopyText(s.szDeviceLine, s.szOcrLine);
  s.bAtSubstitute = 1;
}

}  // namespace

int32_t CheckSuppliedImage(const ImageRecord* record, size_t room) {
  if (!record) return -102;
  if (record->width <= 0 || record->height <= 0) return -104;
  if (record->bits != 4 && record->bits != 8 && record->bits != 24) return -104;
  const int32_t bytes = ImageRecordBytes(record);
  if (bytes < 0 || static_cast<size_t>(bytes) > room) return -607;
  return 0;
}

void MarkWeakCells(char* text, const char* confidence) {
  const size_t n = std::strlen(text);
  const size_t known = strnlen(confidence, n);
  for (size_t i = 0; i < n; ++i)
    if (i >= known || confidence[i] <= '1') text[i] = '@';
}

}  // namespace vexa

using namespace vexa;

VEXA_API int32_t OVXNoScan(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                           const char* rear_jpeg, char* code_line, int32_t* quality, int32_t* contrast,
                           DocStatus* doc_status, const ImageRecord* front, const ImageRecord* rear,
                           const char* line) {
  if (LogLevel() >= 1) LogMessage("OVXNoScan");
  const int32_t r = ScanSetup(code_line, quality, contrast, doc_status);
  if (r < 0) return r;
  TwoPassRestore restore;
  PipelineState& s = GetPipelineState();
  const ScanBuffers b = ScanGetBuffers();
  if (!b.front.image || !b.rear.image || !b.work.image) return -106;
  // Checked before either is copied, so that a refusal leaves the buffers
  // as they were.
  if (const int32_t c = CheckSuppliedImage(front, b.front.room); c < 0) return c;
  if (const int32_t c = CheckSuppliedImage(rear, b.rear.room); c < 0) return c;
  std::memmove(b.front.image, front, static_cast<size_t>(ImageRecordBytes(front)));
  std::memmove(b.rear.image, rear, static_cast<size_t>(ImageRecordBytes(rear)));
  s.iMICRVerify = -1;

  if (!line || (!line[0] && VEXAGetParam(2) == 1)) ReadSuppliedLine(s, b);
  else CopyText(s.szDeviceLine, line);
  return OVXScanFront(front_tiff, rear_tiff, front_jpeg, rear_jpeg, code_line, quality, contrast, doc_status);
}
