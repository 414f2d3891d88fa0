// The MICR folder's process-wide state, in one record.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <mutex>

#include "micr/cmc7_types.h"
#include "micr/micr_krm_types.h"
#include "micr/micr_records.h"
#include "micr/micr_wave_types.h"
#include "micr/ocr_types.h"
#include "platform/globalmem.h"
#include "vexa/micr.h"

namespace vexa {

// An optical reader as the verifiers call it: ReadOCRMICRImage's contract.
using OpticalReader = int32_t (*)(const ImageRecord* record, char* text, char* confidence);

// The allocator of the gray verifications' strip memory:
// platform::GlobalAlloc's contract.
using BlockAllocator = platform::HGLOBAL (*)(uint32_t flags, size_t bytes);

struct MicrState {
  // The optical reader through which VerifyMICRWithImage and
  // VerifyMICRWithGrayImage read the code line: ReadOCRMICRImage unless
  // another reader has been put in its place (a null reader stands for
  // ReadOCRMICRImage). The verifiers run on the scanning thread and on
  // device-library threads, hence the atomic.
  std::atomic<OpticalReader> reader{&::ReadOCRMICRImage};

  // Where VerifyMICRWithGrayImage(Ex) take their strip memory from:
  // platform::GlobalAlloc unless a test puts another allocator in its place
  // (null stands for GlobalAlloc).
  std::atomic<BlockAllocator> strip_allocator{&platform::GlobalAlloc};

  // The verdict of the last verification (kMicrFlag... bits).
  std::atomic<uint32_t> verify_flags{0};

  // MicrVerifyCounters, live: raised by the optical reader (which may run on
  // the pipeline's worker thread) and by the verifications.
  std::atomic<int32_t> ocr_reads{0};
  std::atomic<int32_t> ocr_failures{0};
  std::atomic<int32_t> corrected{0};
  std::atomic<int32_t> substitutions{0};
  std::atomic<int32_t> fills{0};
  std::atomic<int32_t> mag_errors{0};

  // The magnetic sources of the current document: written by a back end on
  // its completion path (a device-library thread), read by the pipeline;
  // both sides hold sources_lock while they copy.
  std::mutex sources_lock;
  MicrSourceSet sources{};

  // The optical E13B reader. Its work image, candidate table and template
  // position belong to one read at a time: every reading entry holds
  // ocr_lock from its load to its return (the pipeline's optical worker
  // reads on its own thread). The band limits persist between reads.
  std::mutex ocr_lock;
  OcrWorkImage ocr_image;
  OcrCandidateTable ocr_candidates{};
  int32_t ocr_template_x = 0;
  int32_t ocr_template_y = 0;
  std::atomic<int32_t> ocr_band_start{0};
  std::atomic<int32_t> ocr_band_end{0};

  // The own magnetic waveform decoder. Its tables and result store belong
  // to one decode at a time: DecodeMICRWaveform holds mag_lock from its
  // start to its return, GetMICRWaveformResults and FormatFinalMICR while
  // they read the results (decodes run on device-library threads and the
  // HN3600's workers).
  std::mutex mag_lock;
  MagDecoderState mag;

  // The second magnetic decoder (the KRM method): set-up, decode and the
  // formatter each hold krm_lock while they run (the back ends decode on
  // device-library threads).
  std::mutex krm_lock;
  KrmState krm;

  // The waveform analysis log "./MicrData.log", opened on first use and
  // kept open; micr_log_lock guards it.
  std::mutex micr_log_lock;
  std::FILE* micr_log = nullptr;

  // The CMC7 optical reader: every reading entry holds cmc7_lock from the
  // start of its read to its return. The trace file "cmc7ocr.log" stays
  // open once opened (-1 before); cmc7_trace_lock guards it.
  std::mutex cmc7_lock;
  Cmc7ReaderState cmc7;
  std::mutex cmc7_trace_lock;
  int cmc7_trace_fd = -1;
};
// The one instance, constant-initialised (so it exists before any static
// constructor runs); reached through GetMicrState, which the reader's pixel
// loops call often enough for it to be inline.
extern MicrState g_micr_state;
inline MicrState& GetMicrState() { return g_micr_state; }

// A snapshot of the live counters.
MicrVerifyCounters GetMicrVerifyCountersSnapshot();

// For tests only: the counters, the flag word and the source set back to
// their start values (the program itself never resets them).
void ResetMicrVerifyStateForTest();

}  // namespace vexa
