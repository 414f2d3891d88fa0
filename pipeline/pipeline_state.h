// The process-wide state of the document scan pipeline: one record, reset
// per scan by ScanSetup where said, reached only by this folder's code and
// its tests. OVXScan runs on the caller's thread and is not reentrant.
//
// The pipeline reaches the stages and services around it through the call
// record `calls`, whose defaults are the real functions (or, until they
// exist, stand-ins); tests point single entries at scripted ones.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/special_docs.h"
#include "vexa/quality.h"
#include "vexa/types.h"

namespace vexa {

inline constexpr size_t kPipelineLineSize = 256;

int32_t TavikReportSpecialDoc(int32_t threshold, int32_t minimum, int32_t contrast, int32_t options);

// The neighbours of the pipeline, in the order of their first use.
struct PipelineCalls {
  // The gray memory scan: scan type, front record and size out, rear
  // record and size out, code line (at least 98 bytes) and its length out,
  // image mode. Each record is given the room of its buffer.
  int32_t (*ScanMemoryGray)(int32_t type, ImageRecord* front, size_t front_room, int32_t* front_size,
                            ImageRecord* rear, size_t rear_room, int32_t* rear_size, char* code_line,
                            int32_t* code_line_length, int32_t mode);
  int32_t (*EjectDocument)();
  // The first-generation UV fetch into a record of room bytes.
  int32_t (*GetImageUV)(ImageRecord* target, size_t room, int32_t* size);
  int32_t (*ReportError)(int32_t code, const char* code_line);
  int32_t (*ReportDocument)(const DocStatus* doc_status, int32_t quality, int32_t threshold, const char* ocr_line,
                            const char* ocr_confidence, const char* device_line, const char* final_line,
                            int32_t endorsement_score, int32_t correction_flags);
  int32_t (*BatchCounterAdjust)(int32_t how, int32_t value);
  int32_t (*AlignVertical)(ImageRecord* record);
  int32_t (*CodeLineCompare)(const char* final_line, const char* device_line);
  // The quality tests, on a record (update 1: clean it) and on a file.
  int32_t (*IQAStatusMem)(ImageRecord* image, int32_t update, int32_t tests, int32_t speckle_limit,
                          int32_t micr_limit, int32_t corner_limit, char* code_line, char* ocr_line,
                          char* ocr_confidence, int32_t e, int32_t f, int32_t g, int32_t h, int32_t* results);
  int32_t (*IQAStatusFile)(const char* name, int32_t page, int32_t type, const char* target, int32_t tests,
                           int32_t speckle_limit, int32_t micr_limit, int32_t corner_limit, char* code_line,
                           char* ocr_line, char* ocr_confidence, int32_t e, int32_t f, int32_t g, int32_t h,
                           int32_t* results);
  // The optical code-line reader: 0 when a line was read.
  int32_t (*ReadOCRMICRImage)(const ImageRecord* image, char* text, char* confidence);
  int32_t (*ReadOCRMICRFile)(const char* name, int32_t page, int32_t rotation, char* text, char* confidence);
  // The verification of the magnetic line with the optical reading.
  // The magnetic line is also a work buffer, and the optical texts may be
  // trimmed in place (all 256 bytes).
  int32_t (*VerifyMICRWithOCR)(char* magnetic_line, char* ocr_text, char* ocr_confidence, char* result,
                               int32_t level);
  int32_t (*SelectMICRPass)(const char* first_pass, const char* second_pass, char* result);
  int32_t (*VerifyMICRQuality)(const char* final_line, const char* ocr_text, const char* ocr_confidence);
  // The front checks before binarisation: the optical reader on a record
  // turned by 180 degrees, the special-document lookup and table, the KRM
  // decoder's line of the document (into room bytes, terminated), the
  // verification flag word's reset, the CMC7 reader and merge, and the
  // virtual endorsement of one side (0 front, 1 rear).
  int32_t (*ReadOCRMICRImageTurned)(const ImageRecord* image, char* text, char* confidence);
  int32_t (*ExpectFind)(const char* code_line);
  std::vector<SpecialDocumentEntry> (*SpecialDocuments)();
  void (*KRMLine)(char* out, size_t room);
  int32_t (*ClearMicrVerifyFlags)();
  int32_t (*Cmc7OcrRead)(const ImageRecord* image, char* text, char* confidence);
  int32_t (*MergeMagneticWithOptical)(const char* magnetic, const char* optical, const char* confidence,
                                      char* output);
  int32_t (*VirtualEndorsement)(int32_t side, ImageRecord* image);
  // Special documents: the monitoring report of a document processed by
  // its entry (its kind, Min, Contrast and Options).
  int32_t (*ReportSpecialDoc)(int32_t threshold, int32_t minimum, int32_t contrast,
                              int32_t options) = &TavikReportSpecialDoc;
};

// The calls the pipeline is built with.
PipelineCalls DefaultPipelineCalls();

// DocCorrectionFlags bits.
inline constexpr int32_t kCorrectTurned = 0x1;
inline constexpr int32_t kCorrectSwapped = 0x2;
inline constexpr int32_t kCorrectEdge512 = 0x4;
inline constexpr int32_t kCorrectTwoPass = 0x8;
inline constexpr int32_t kCorrectOcrOverride = 0x10;
inline constexpr int32_t kCorrectDirtyFix = 0x20;

// The job records of the worker threads. A status word is 0 while its
// worker runs, 1 when it is done, negative for its error; the worker writes
// it last, with a release store, and the main thread reads what the worker
// wrote only after an acquire load saw it non-zero (and the thread was
// joined). A word is 1 while no worker is started for it.
struct JpegJob {
  const char* name = nullptr;
  ImageRecord* image = nullptr;
  int32_t kind = 4;  // 3 BMP, 4 JPEG
  int32_t options = 0;
  std::atomic<int32_t> status{1};
  std::thread thread;
};
struct TiffJob {
  const char* name = nullptr;
  ImageRecord* image = nullptr;
  int32_t options = 0;
  int32_t edgeBits = 0;
  DocStatus* results = nullptr;
  std::atomic<int32_t> status{1};
  std::thread thread;
};
struct MicrOcrJob {
  std::atomic<int32_t> status{1};
  // What the worker adds to the try's image score (8192 for a failed read);
  // the main thread adds it after the wait.
  int32_t penalty = 0;
  const ImageRecord* image = nullptr;
  // The worker's own copy of the try when the quality tests may clean the
  // try meanwhile (option 0x4).
  std::vector<uint8_t> copy;
  char* ocrText = nullptr;
  char* ocrConf = nullptr;
  char* finalLine = nullptr;
  char* deviceLine = nullptr;
  int32_t useDeviceLine = 0;  // bMicrOverride
  int32_t verifyLevel = 0;
  std::thread thread;
};

struct PipelineState {
  PipelineCalls calls = DefaultPipelineCalls();

  // Code lines, NUL-terminated.
  char szDeviceLine[kPipelineLineSize] = {};       // as captured, possibly replaced by an optical reading
  char szSavedDeviceLine[kPipelineLineSize] = {};  // szDeviceLine as the front processing began
  char szFinalLine[kPipelineLineSize] = {};        // the verified line
  char szOcrLine[kPipelineLineSize] = {};          // the latest optical reading
  char szOcrConf[kPipelineLineSize] = {};          // and its confidence digits
  char szLastOcrLine[kPipelineLineSize] = {};      // the reading kept for ScanGetLastOCR
  char szLastOcrConf[kPipelineLineSize] = {};

  DocStatus docStatus = {};      // the front quality slots
  DocStatus rearDocStatus = {};  // the rear quality test's slots (10 black %, 27 endorsement characters)

  // Per scan.
  int32_t iScanOptions = 0;  // parameter 156
  int32_t IQATests = 0;      // parameter 146
  int32_t iStartContrast = 0, iEndContrast = 0, iIncContrast = 0;
  int32_t iMICRVerify = 0;
  int32_t bGrayOnly = 0;  // colour capture (parameter 119 is 1 or 2)
  int32_t bAtSubstitute = 0;
  int32_t bCarriedDoubleFeed = 0;
  int32_t bThresholdRaised = 0;
  int32_t bTurnedOrSwapped = 0;
  int32_t bTwoPassMICR = 0;
  int32_t iCmc7Penalty = 0;
  int32_t bIQAUpdate = 0;
  int32_t iEdgeOption512 = 0, iEdgeOption1024 = 0;
  int32_t iRearBlack = 0, iRearEndorseChars = 0;
  int32_t DocCorrectionFlags = 0;

  // What the contrast search left for the results: its best image score,
  // the MICR part of the score and the contrast of the best try (0 while no
  // search ran).
  int32_t iBestImageScore = 0;
  int32_t iBestMicrScore = 0;
  int32_t iBestContrast = 0;
  int32_t iLastContrast = 0;     // the contrast or threshold step of the latest try
  int32_t iImageQuality = 0;     // the image score of the current try
  int32_t iMicrPenalty = 0;      // the running MICR part of the search
  int32_t bMicrOverride = 0;     // the optical reading replaced the magnetic line
  int32_t bWorkersStarted = 0;   // the JPEG and TIFF workers of this document started

  JpegJob frontJpeg, rearJpeg;
  TiffJob tiffJob;
  MicrOcrJob micrJob;

  // Across scans.
  int32_t iMissingEndorsements = 0;
  int32_t iLowInkEvent = 0;

  // Special documents: one definition by the calling program at a time
  // (each reads, changes and replaces the whole table).
  std::mutex specialEntriesLock;
};

PipelineState& GetPipelineState();

// For tests: the whole record back to its start, calls included.
void ResetPipelineStateForTest();

// The per-scan preparation (also for the supplied-image scan): resets the
// per-scan state, runs the missing-endorsement gate, reads the limits and
// allocates the image buffers. 0, or -241 / -553 (gate), -106 (memory).
int32_t ScanSetup(char* code_line, int32_t* quality, int32_t* contrast, DocStatus* doc_status);

// What the capture-error policy does with a failed capture.
struct CaptureDecision {
  bool eject = false;           // eject the document first
  bool report = false;          // report `result` with no text and return it
  bool carry = false;           // a double feed processed and returned at the end
  bool counter_back = false;    // step the batch endorsement counter back
  bool clear_gate = false;      // the low-ink event ends here
  int32_t result = 0;
};

// The policy as a function of the model, the capture's code, the
// parameters it reads (7, 223, 232), the option word, the low-ink event and
// the widths of the two captured images.
CaptureDecision DecideCapture(int32_t model, int32_t code, int32_t doc_thickness, int32_t hn_df_no_images,
                              int32_t auto_jam_eject, int32_t options, int32_t low_ink, int32_t front_width,
                              int32_t rear_width);

// The QV910's UV adjustment over count 8-bit pixels, with the parameters it
// reads (235 black level, 242 gain offset, 234 gain); it returns parameters
// 236 (percent at level 128 or above) and 237 (the 1 % bright level).
struct UVAdjustParams {
  int32_t black = 0, offset = 0, gain = 1;
};
struct UVStatistics {
  int32_t bright_percent = 0, top_level = 0;
};
UVStatistics AdjustQV910UV(uint8_t* pixels, size_t count, const UVAdjustParams& p);

// The same over the UV record the QV910 back end delivered into a buffer of
// room bytes: only an 8-bit record with rows that fits its room is
// adjusted (true, *st filled); any other record is left as it is (false).
bool AdjustQV910UVRecord(ImageRecord* record, size_t room, const UVAdjustParams& p, UVStatistics* st);

// Code-line change check against the captured line.
int32_t ScanCodeLineCompare(const char* final_line, const char* device_line);

}  // namespace vexa
