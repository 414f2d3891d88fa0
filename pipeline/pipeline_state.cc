#include "pipeline/pipeline_state.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "device/qv6/qv610_fetch.h"
#include "device/qv6/qv6_document.h"
#include "device/sheet/lt165m_align.h"
#include "image/record_room.h"
#include "micr/cmc7_ocr.h"
#include "micr/micr_state.h"
#include "pipeline/endorse/endorse.h"
#include "pipeline/endorse/virtual_endorsement.h"
#include "pipeline/review/review.h"
#include "services/monitor.h"
#include "vexa/iqa.h"
#include "vexa/pipeline.h"
#include "vexa/image_tools.h"
#include "vexa/micr.h"
#include "vexa/scan.h"

namespace vexa {
namespace {

// The gray memory scan into the pipeline's buffers. Each buffer's room is
// registered for the capture, so the converters refuse an image that does
// not fit (-607) before writing it; each record is measured against its
// buffer afterwards as well, before any stage reads it.
int32_t ScanMemoryGrayIntoBuffers(int32_t type, ImageRecord* front, size_t front_room, int32_t* front_size,
                                  ImageRecord* rear, size_t rear_room, int32_t* rear_size, char* code_line,
                                  int32_t* code_line_length, int32_t mode) {
  int32_t r;
  {
    const ScopedRecordRoom front_scope(front, front_room);
    const ScopedRecordRoom rear_scope(rear, rear_room);
    r = VEXAScanMemoryGray(type, front, front_size, rear, rear_size, code_line, code_line_length, mode);
  }
  if (r < 0) return r;
  for (const auto& [record, room] : {std::pair{front, front_room}, std::pair{rear, rear_room}}) {
    if (!record) continue;
    const int32_t bytes = ImageRecordBytes(record);
    if (bytes < 0 || static_cast<size_t>(bytes) > room) return -607;
  }
  return r;
}

// The first-generation UV fetch (no file, mode 4). The fetch converts a
// copy of the device's UV bitmap, whose size is bounded by the back end's
// copy (kUVImageSize bytes with its header), so a record of 8 + that many
// bytes always holds it; a smaller buffer is refused before the fetch.
int32_t FetchUVIntoBuffer(ImageRecord* target, size_t room, int32_t* size) {
  if (room < 8 + kUVImageSize) return -607;
  return funcQV610GetImageUV(nullptr, target, size, 4);
}

// The KRM decoder's line of the current document, as the back end left it.
void KRMLineOfDocument(char* out, size_t room) {
  if (!out || room == 0) return;
  MicrState& ms = GetMicrState();
  std::lock_guard<std::mutex> g(ms.sources_lock);
  const size_t n = strnlen(ms.sources.szKRM, std::min(room - 1, sizeof ms.sources.szKRM - 1));
  std::memcpy(out, ms.sources.szKRM, n);
  out[n] = '\0';
}

int32_t ClearVerifyFlags() {
  GetMicrState().verify_flags.store(0);
  return 0;
}

}  // namespace

PipelineCalls DefaultPipelineCalls() {
  PipelineCalls c{};
  c.ScanMemoryGray = &ScanMemoryGrayIntoBuffers;
  c.EjectDocument = &VEXAEjectDocument;
  c.GetImageUV = &FetchUVIntoBuffer;
  c.ReportError = &TavikReportError;
  c.ReportDocument = &TavikReportDocument;
  c.BatchCounterAdjust = &BatchCounterAdjust;
  c.AlignVertical = &LT165MAlignVertical;
  c.CodeLineCompare = &ScanCodeLineCompare;
  c.IQAStatusMem = &IQAStatusMem;
  c.IQAStatusFile = &IQAStatusFile;
  c.ReadOCRMICRImage = &ReadOCRMICRImage;
  c.ReadOCRMICRFile = &ReadOCRMICRFile;
  c.VerifyMICRWithOCR = &VerifyMICRWithOCR;
  c.SelectMICRPass = &SelectMICRPass;
  c.VerifyMICRQuality = &VerifyMICRQuality;
  c.ReadOCRMICRImageTurned = &ReadOCRMICRImageTurned;
  c.ExpectFind = &OVXScanExpectFind;
  c.SpecialDocuments = &SpecialDocumentsSnapshot;
  c.KRMLine = &KRMLineOfDocument;
  c.ClearMicrVerifyFlags = &ClearVerifyFlags;
  c.Cmc7OcrRead = &Cmc7OcrRead;
  c.MergeMagneticWithOptical = &MergeMagneticWithOptical;
  c.VirtualEndorsement = &ApplyVirtualEndorsement;
  return c;
}

PipelineState& GetPipelineState() {
  static PipelineState s;
  return s;
}

void ResetPipelineStateForTest() {
  PipelineState& s = GetPipelineState();
  for (std::thread* t : {&s.frontJpeg.thread, &s.rearJpeg.thread, &s.tiffJob.thread, &s.micrJob.thread})
    if (t->joinable()) t->join();
  s.~PipelineState();
  new (&s) PipelineState();
}

}  // namespace vexa
