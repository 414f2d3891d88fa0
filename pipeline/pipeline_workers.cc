#include "pipeline/pipeline_workers.h"

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "image/binarise/reduce.h"
#include "image/bitmap/gray_to_file.h"
#include "image/image_record.h"
#include "pipeline/front_search.h"
#include "pipeline/memory/scan_memory.h"
#include "platform/clock.h"
#include "vexa/dib.h"
#include "vexa/params.h"
#include "vexa/pipeline.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }

bool Empty(const char* name) { return !name || !name[0]; }

bool Colour() {
  const int32_t c = VEXAGetParam(119);
  return c == 1 || c == 2;
}

// Dots per inch of the resolution index of parameter 6.
int32_t ScanDpi() {
  switch (VEXAGetParam(6)) {
    case 0: return 100;
    case 4: return 300;
    case 5: return 600;
    default: return 200;
  }
}

// The reduction a JPEG end resolution asks for, chosen by the record's own
// resolution (stage 8 may have reduced a 300-dpi capture to 200 already);
// null when none applies and the image is written as it is.
using Reduction = int32_t (*)(const ImageRecord*, ImageRecord*);
Reduction ChooseReduction(int32_t end_dpi, int32_t record_dpi) {
  switch (end_dpi) {
    case 100:
      if (record_dpi == 300) return &funcImage300To100;
      if (record_dpi == 200) return &funcImage200To100;
      return nullptr;
    case 120:
      if (record_dpi == 300) return &funcImage300To120;
      if (record_dpi == 200) return &funcImage200To120;
      return nullptr;
    case 200:
      return record_dpi == 300 ? &funcImage300To200 : nullptr;
    default:
      return nullptr;
  }
}

// The waits look at the status words every tenth of a millisecond: a
// worker that ends just after a look is seen within 0.1 ms, not a whole
// millisecond later (each front try waits for its optical read). A wait's
// log line still comes once a millisecond of waiting.
constexpr int kPollsPerMs = 10;
void PollPause() {
  const uint32_t speed = platform::ClockSpeed();
  const uint32_t us = 1000 / kPollsPerMs / (speed > 0 ? speed : 1);
  std::this_thread::sleep_for(std::chrono::microseconds(us > 0 ? us : 1));
}

// Starts a thread for a job; a thread that cannot be had sets the word to
// -106 so that no wait waits for it.
template <typename Fn>
void Start(std::atomic<int32_t>& status, std::thread& thread, Fn fn) {
  status.store(0, std::memory_order_relaxed);
  try {
    thread = std::thread(fn);
  } catch (const std::system_error&) {
    status.store(-106, std::memory_order_release);
  }
}

void JpegThread(JpegJob* job) {
  if (LogOn()) LogPrintf("Starting JPEG Thread %" PRIxPTR, reinterpret_cast<uintptr_t>(job));
  int32_t r = WriteJpegJob(job->name, job->image, job->kind, job->options);
  if (r == 0) r = 1;
  if (LogOn()) LogPrintf("Ending JPEG Thread %" PRIxPTR ", iStatus %d", reinterpret_cast<uintptr_t>(job), r);
  job->status.store(r, std::memory_order_release);
}

void TiffThread(PipelineState* s) {
  TiffJob& job = s->tiffJob;
  if (LogOn()) LogMessage("Starting Tiff Thread");
  const int32_t r = RunTiffJob(*s, job.name, job.image, job.options, job.edgeBits, job.results);
  if (LogOn()) LogPrintf("Ending Tiff Thread iStatus %d", r);
  job.status.store(r, std::memory_order_release);
}

void MicrOcrThread(PipelineState* s) {
  MicrOcrJob& job = s->micrJob;
  if (LogOn()) LogMessage("Starting MicrOcr Thread");
  const int32_t read = s->calls.ReadOCRMICRImage(job.image, job.ocrText, job.ocrConf);
  if (read != 0) {
    job.penalty = (s->iScanOptions & 0x100000) ? 0 : 8192;
    std::memmove(job.finalLine, job.deviceLine, strnlen(job.deviceLine, kPipelineLineSize - 1) + 1);
    job.finalLine[kPipelineLineSize - 1] = '\0';
    job.ocrText[0] = '\0';
    job.ocrConf[0] = '\0';
  } else {
    if (s->bAtSubstitute) ScanAtSubstitute(job.deviceLine, job.ocrText, job.ocrConf);
    if (job.useDeviceLine == 0) {
      (void)s->calls.VerifyMICRWithOCR(job.deviceLine, job.ocrText, job.ocrConf, job.finalLine, job.verifyLevel);
    } else {
      std::memmove(job.finalLine, job.deviceLine, strnlen(job.deviceLine, kPipelineLineSize - 1) + 1);
      job.finalLine[kPipelineLineSize - 1] = '\0';
    }
  }
  if (LogOn()) LogPrintf("Ending MicrOcr Thread iStatus %d", 1);
  job.status.store(1, std::memory_order_release);
}

// Copies a record into the caller's buffer behind a JPEG argument (option
// 0x80): the caller provides the room.
void CopyRecordToCaller(const char* target, const ImageRecord* image) {
  const int32_t bytes = ImageRecordBytes(image);
  if (bytes > 0) std::memcpy(const_cast<char*>(target), image, static_cast<size_t>(bytes));
}

// One side of stage 10. 0, or the gray-area writer's failure.
int32_t StartSide(PipelineState& s, JpegJob& job, const char* name, ImageRecord* image, int32_t kind) {
  if ((s.iScanOptions & 0x80) && name) {
    CopyRecordToCaller(name, image);
    return 0;
  }
  if (Empty(name)) return 0;
  if (!(s.iScanOptions & 0x20)) {
    job.name = name;
    job.image = image;
    job.kind = kind;
    job.options = s.iScanOptions;
    Start(job.status, job.thread, [&job] { JpegThread(&job); });
    return 0;
  }
  if (s.bGrayOnly) return 0;
  const int32_t r = funcConvGrayArea(image, name, nullptr, s.iEdgeOption512);
  if (r < 0) {
    s.calls.ReportError(r, nullptr);
    return r;
  }
  return 0;
}

void PollAndJoin(PipelineState& s) {
  for (;;) {
    bool running = false;
    for (const std::atomic<int32_t>* w : {&s.frontJpeg.status, &s.rearJpeg.status, &s.tiffJob.status})
      running = running || w->load(std::memory_order_acquire) == 0;
    if (!running) break;
    PollPause();
  }
  for (std::thread* t : {&s.frontJpeg.thread, &s.rearJpeg.thread, &s.tiffJob.thread})
    if (t->joinable()) t->join();
}

// The gray image writer, with a 16-level capture widened to 256 levels for
// a JPEG (the JPEG encoder takes 8 and 24 bits only; a BMP keeps 4 bits).
int32_t WriteGray(const char* name, ImageRecord* image, int32_t kind) {
  if (kind == 3 || image->bits != 4 || image->width <= 0 || image->height <= 0)
    return VEXACompressImageGray(name, image, kind);
  const size_t in_row = ImageRowBytes(image->width, 4), out_row = ImageRowBytes(image->width, 8);
  std::vector<uint8_t> wide;
  try {
    wide.assign(8 + out_row * static_cast<size_t>(image->height), 0);
  } catch (const std::bad_alloc&) {
    return -106;
  }
  auto* out = reinterpret_cast<ImageRecord*>(wide.data());
  out->width = image->width;
  out->height = image->height;
  out->bits = 8;
  out->resolution = image->resolution;
  const uint8_t* src = ImageRecordRows(image);
  uint8_t* dst = ImageRecordRows(out);
  for (int32_t y = 0; y < image->height; ++y) {
    const uint8_t* in = src + in_row * static_cast<size_t>(y);
    uint8_t* o = dst + out_row * static_cast<size_t>(y);
    for (int32_t x = 0; x < image->width; ++x) {
      const uint8_t pair = in[x >> 1];
      o[x] = static_cast<uint8_t>(17 * ((x & 1) ? (pair & 0x0F) : (pair >> 4)));
    }
  }
  return VEXACompressImageGray(name, out, kind);
}

}  // namespace

int32_t WriteJpegJob(const char* name, ImageRecord* image, int32_t kind, int32_t options) {
  if (!image) return -104;
  if (Colour() || ((options & 0x200) && ScanDpi() == 300)) return WriteGray(name, image, kind);
  const int32_t end_dpi = VEXAGetParam(150);
  if (end_dpi != 100 && end_dpi != 120 && end_dpi != 200 && end_dpi != 300) return 1;
  const Reduction reduce = ChooseReduction(end_dpi, image->resolution);
  if (!reduce) return WriteGray(name, image, kind);
  // A reduction never makes more than its source.
  const int32_t bytes = ImageRecordBytes(image);
  std::vector<uint8_t> work;
  try {
    work.assign(static_cast<size_t>(bytes > 8 ? bytes : 8), 0);
  } catch (const std::bad_alloc&) {
    return -106;
  }
  auto* reduced = reinterpret_cast<ImageRecord*>(work.data());
  const int32_t r = reduce(image, reduced);
  // A reduction that wrote nothing (a 240-dpi source taken as reduced, or a
  // refusal) leaves the image to be written as it is, never the unfilled
  // work image.
  if (r != 1 || reduced->width <= 0) return WriteGray(name, image, kind);
  return WriteGray(name, reduced, kind);
}

int32_t RunTiffJob(PipelineState& s, const char* name, ImageRecord* image, int32_t options, int32_t edge_bits,
                   DocStatus* results) {
  if (Empty(name) || !image) return 1;
  int32_t r;
  if ((options & 0x2000) && !Colour()) {
    const int32_t t = VEXAGetParam(12);
    r = funcConvImageToFile(image, (16 - t) * 16, 1, 1, kConvFormatTiff, name);
  } else {
    // The contrast from the settings as they are, not the search's clamped
    // limits.
    int32_t contrast = VEXAGetParam(200);
    if (contrast == 0) contrast = (VEXAGetParam(147) + VEXAGetParam(148)) / 2;
    // One contrast: the series' form does the contrast-free part in
    // 16-bit lanes, with the same file as EdgeDetectToFile.
    EdgeDetectSeries edges;
    r = edges.Run(image, name, contrast, 87 + edge_bits, nullptr);
  }
  const int32_t dirty = VEXAGetParam(212);
  char e1[kPipelineLineSize] = {}, e2[kPipelineLineSize] = {}, e3[kPipelineLineSize] = {};
  bool tested = false;
  if (dirty > 0 && ImageFileSize(name) >= static_cast<int64_t>(dirty) * 1000) {
    (void)s.calls.IQAStatusFile(name, 1, 1, name, 0xC00, 2000, 0, 250, e1, e2, e3, 100, image->height - 200, 21, 8,
                                results->slot);
    tested = true;
  } else if ((options & 0x100) || VEXAGetParam(186) >= 4) {
    (void)s.calls.IQAStatusFile(name, 1, 0, nullptr, 0xC00, 2000, 0, 250, e1, e2, e3, 100, image->height - 200, 21,
                                8, results->slot);
    tested = true;
  }
  if (tested) {
    s.iRearBlack = results->slot[10];
    s.iRearEndorseChars = results->slot[27];
  }
  return r == 0 ? 1 : r;
}

int32_t StartJpegAndTiffWorkers(PipelineState& s, const char* rear_tiff, const char* front_jpeg,
                                const char* rear_jpeg) {
  const ScanBuffers b = ScanGetBuffers();
  const int32_t kind = (s.iScanOptions & 0x8) ? 3 : 4;
  s.frontJpeg.status.store(1);
  s.rearJpeg.status.store(1);
  s.tiffJob.status.store(1);
  s.bWorkersStarted = 1;
  if (const int32_t r = StartSide(s, s.frontJpeg, front_jpeg, b.front.image, kind); r < 0) return r;
  if (const int32_t r = StartSide(s, s.rearJpeg, rear_jpeg, b.rear.image, kind); r < 0) return r;
  s.rearDocStatus = DocStatus{};
  TiffJob& t = s.tiffJob;
  t.name = rear_tiff;
  t.image = b.rear.image;
  t.options = s.iScanOptions;
  t.edgeBits = s.iEdgeOption512;
  t.results = &s.rearDocStatus;
  PipelineState* state = &s;
  Start(t.status, t.thread, [state] { TiffThread(state); });
  return 0;
}

int32_t WaitForWorkers(PipelineState& s, const char* done_log) {
  if (!s.bWorkersStarted) return 0;
  if (LogOn()) LogMessage("JPEGs/Back Wait");
  PollAndJoin(s);
  s.bWorkersStarted = 0;
  if (LogOn() && done_log) LogMessage(done_log);
  for (const std::atomic<int32_t>* w : {&s.frontJpeg.status, &s.rearJpeg.status, &s.tiffJob.status}) {
    const int32_t code = w->load(std::memory_order_acquire);
    if (code >= 0) continue;
    const int32_t model = VEXAGetParam(167);
    if (model == kQV910 || model == kHN3600) (void)VEXASetParam(178, 1);
    s.calls.ReportError(code, nullptr);
    if (s.bTwoPassMICR) (void)funcQV810SetParam(191, 1);
    return code;
  }
  return 0;
}

void WaitForWorkersQuietly(PipelineState& s) {
  if (!s.bWorkersStarted) return;
  PollAndJoin(s);
  s.bWorkersStarted = 0;
}

void RearResults(PipelineState& s, int32_t* quality_value, DocStatus* doc_status) {
  s.iRearBlack = s.rearDocStatus.slot[10];
  s.iRearEndorseChars = s.rearDocStatus.slot[27];
  if (s.iRearBlack >= 50) *quality_value += 1024;
  s.docStatus.slot[27] = s.iRearEndorseChars;
  s.docStatus.slot[31] = s.iRearBlack;
  if (doc_status) {
    doc_status->slot[27] = s.iRearEndorseChars;
    doc_status->slot[31] = s.iRearBlack;
  }
}

void WaitForFrontJpeg(PipelineState& s) {
  while (s.frontJpeg.status.load(std::memory_order_acquire) == 0) PollPause();
  if (s.frontJpeg.thread.joinable()) s.frontJpeg.thread.join();
}

void StartMicrOcrWorker(PipelineState& s, const ImageRecord* work, bool copy_image) {
  MicrOcrJob& job = s.micrJob;
  job.penalty = 0;
  job.image = work;
  if (copy_image) {
    const int32_t bytes = ImageRecordBytes(work);
    const auto* p = reinterpret_cast<const uint8_t*>(work);
    job.copy.assign(p, p + (bytes > 0 ? bytes : 8));
    job.image = reinterpret_cast<const ImageRecord*>(job.copy.data());
  }
  job.ocrText = s.szOcrLine;
  job.ocrConf = s.szOcrConf;
  job.finalLine = s.szFinalLine;
  job.deviceLine = s.szDeviceLine;
  job.useDeviceLine = s.bMicrOverride;
  job.verifyLevel = s.iMICRVerify;
  PipelineState* state = &s;
  Start(job.status, job.thread, [state] { MicrOcrThread(state); });
}

int32_t WaitForMicrOcr(PipelineState& s) {
  MicrOcrJob& job = s.micrJob;
  if (!job.thread.joinable()) return 0;
  for (int polls = 0; job.status.load(std::memory_order_acquire) == 0; ++polls) {
    if (polls % kPollsPerMs == 0 && LogOn()) LogMessage("MicrOCR Wait");
    PollPause();
  }
  job.thread.join();
  return job.penalty;
}

}  // namespace vexa
