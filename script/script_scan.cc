// The settings-string interface's entry points: open and close, the scans
// into numbered files with their data file, the information query, the
// cleaning run and the eject.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/scanner_info.h"
#include "core/log.h"
#include "device/qv6/qv610_init.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"
#include "platform/clock.h"
#include "script/script_state.h"
#include "services/data_file.h"
#include "services/script_files.h"
#include "vexa/endorse.h"
#include "vexa/params.h"
#include "vexa/pipeline.h"
#include "vexa/scan.h"
#include "vexa/scanner.h"
#include "vexa/script.h"
#include "vexa/status.h"

namespace vexa {
namespace {

constexpr int32_t kParamDoubleFeed = 7;
constexpr int32_t kParamPrinter = 31;
constexpr int32_t kParamJpegResolution = 150;
constexpr int32_t kParamBatch = 160;
constexpr int32_t kParamLogLevel = 165;
constexpr int32_t kParamModel = 167;
constexpr int32_t kParamCanBatch = 205;
constexpr int32_t kParamHasPrinter = 209;
constexpr int32_t kPrintText = 34;  // funcQV810SetPrint: the endorsement print string
// Milliseconds; ScriptClean holds its caller for this long.
constexpr uint32_t kCleanMs = 15000;

// The parameters ScriptInit sets, in this order.
constexpr int32_t kInitParams[][2] = {{31, 0},  {32, 0},  {196, 0}, {160, 1}, {117, 0}, {11, 10},
                                      {12, 8},  {119, 0}, {126, 0}, {45, 1},  {106, 1}, {49, 1},
                                      {7, 2},   {116, 0}, {107, 2}, {2, 1},   {6, 1},   {108, 64}};

// The front TIFF's compressed size: the image in memory for an "MD:" name,
// else the file's length. (A file name is never read as image data.)
int32_t FrontSize(const std::string& name) {
  // Filled because ParseMemoryName asks for it; the size is looked up by name.
  uintptr_t address = 0;
  if (ParseMemoryName(name.c_str(), &address) == MemoryNameKind::kMemoryName) {
    const int32_t size = MemImageSize(name.c_str());
    // A result of -1 means no size for that memory name, and the name then goes on to the file
    // length below.
    if (size != -1) return size;
  }
  return ScriptFileSize(name.c_str());
}

// The caller's buffer must have room for VEXA_PIPELINE_LINE_SIZE bytes. Longer text is cut to one
// less, so the NUL fits; a null buffer is skipped.
void CopyOut(char* out, const char* text) {
  if (out == nullptr) return;
  const size_t n = strnlen(text, VEXA_PIPELINE_LINE_SIZE - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Step 3 of a scan: into the numbered files with the data file, or to the
// caller's own outputs.
int32_t ScanDocument(const char* front_tiff, const char* rear_tiff, const char* front_jpeg, const char* rear_jpeg,
                     char* code_line, int32_t* quality, DocStatus* doc_status) {
  ScriptState& s = GetScriptState();
  int32_t contrast = 0;
  // With SCANFILE off, the folder, patterns, data file and remembered names are left alone, and
  // the scan's result goes back unchanged.
  if (s.scan_file == 0) {
    int32_t own_quality = 0;
    return OVXScan(front_tiff, rear_tiff, front_jpeg, rear_jpeg, code_line, quality ? quality : &own_quality,
                   &contrast, doc_status);
  }
  // Every name is built before the document is fed: one that does not fit
  // refuses the scan.
  const std::string* patterns[5] = {&s.front_tiff, &s.rear_tiff, &s.front_jpeg, &s.rear_jpeg, &s.data_file};
  std::string names[5];
  for (int k = 0; k < 5; ++k) {
    // With folder "/tmp/Out/", no prefix, pattern "f%07d.tif" and index 7, the name is
    // "/tmp/Out/f0000007.tif".
    const int32_t r = ScriptOutputName(s.folder.c_str(), s.prefix.c_str(), patterns[k]->c_str(), s.index, &names[k]);
    if (r < 0) {
      // Empties the code line so that the caller does not read an old one. The remembered names
      // still belong to the scan before.
      if (code_line != nullptr) code_line[0] = '\0';
      return r;
    }
  }
  // Stored before feeding, so ScriptGetInfo items 13 to 17 name this scan's files even when it
  // fails, for example on an empty feeder.
  for (int k = 0; k < 5; ++k) s.last[k] = names[k];
  char line[VEXA_PIPELINE_LINE_SIZE] = {};
  int32_t own_quality = 0;
  DocStatus status{};
  int32_t result = OVXScan(names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str(), line,
                           &own_quality, &contrast, &status);
  line[sizeof line - 1] = '\0';
  // A double feed is a negative result, yet the document was carried through and has a code line
  // and images, so it is delivered like a good one.
  const bool has_document = result >= 0 || result == VEXA_ERR_DOUBLE_FEED;
  // The caller's copy is taken before the data file's XML form rewrites the
  // code-line symbols.
  CopyOut(code_line, has_document ? line : "");
  if (quality != nullptr) *quality = own_quality;
  if (doc_status != nullptr) *doc_status = status;
  // Without a data file the scan's own result stands, so a double feed reaches the caller as an
  // error and ends a batch.
  if (has_document && !names[4].empty()) {
    char ocr[VEXA_PIPELINE_LINE_SIZE] = {};
    ScanGetLastOCR(ocr, nullptr);
    ocr[sizeof ocr - 1] = '\0';
    const int32_t double_feed = result == VEXA_ERR_DOUBLE_FEED ? 1 : 0;
    // The writer's result replaces the scan's. A double feed whose data file is written thus
    // returns 0, and the two flags in the file are the record of it.
    result = WriteDocumentDataFile(names[4].c_str(), s.xml, line, ocr, names[0].c_str(), names[1].c_str(), &status,
                                   FrontSize(names[0]), double_feed, double_feed);
  }
  return result;
}

// The endorsement of a single scan: printer on with the text for this
// document's index, or off.
void SingleEndorsement() {
  // Must run before the document is fed and before the index moves on. The index is put into the
  // text here, so "Paid %d" at index 5 prints "Paid 5".
  ScriptState& s = GetScriptState();
  if (s.endorsement_enabled != 0) {
    VEXASetParam(kParamPrinter, 1);
    const std::string text = ScriptFormatIndex(s.endorsement.c_str(), s.index);
    funcQV810SetPrint(kPrintText, s.endorse_offset, text.c_str());
  } else {
    VEXASetParam(kParamPrinter, 0);
  }
}

// Writes text into buffer when it fits (with its NUL): 0, else -1.
int32_t PutName(const std::string& text, char* buffer, int32_t length) {
  // The NUL needs a byte too: a text of 10 characters needs a length of 11. When it does not fit,
  // the buffer is left as it was.
  if (text.size() >= static_cast<size_t>(length)) return -1;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

// A number as text, cut to the buffer (length is at least 16).
void PutNumber(int64_t value, char* buffer, int32_t length) {
  std::snprintf(buffer, static_cast<size_t>(length), "%" PRId64, value);
}

}  // namespace

// The one state shared by these entry points and ScriptSetOptions, created at the first call. It
// exists without an open scanner, so settings can be read and changed before ScriptInit.
ScriptState& GetScriptState() {
  static ScriptState state;
  return state;
}

namespace internal {
// Overwrites the same object, so references from GetScriptState stay valid. It clears the opened
// flag but does not close the scanner.
void ResetScriptState() { GetScriptState() = ScriptState{}; }
}  // namespace internal

}  // namespace vexa

using namespace vexa;

// Returns 1 on success. If VEXAInit fails, opened stays false and the call can be repeated.
VEXA_API int32_t ScriptInit(void) {
  ScriptState& s = GetScriptState();
  if (s.opened) return VEXA_ERR_SCRIPT_STATE;
  VEXASetParam(kParamLogLevel, 2);
  VEXASetParamString(135, "NOINI");
  VEXASetParamString(158, "610");
  const int32_t r = VEXAInit();
  if (r < 0) return r;
  s.opened = true;
  s.batch_running = false;
  // Comes after VEXAInit so that these values replace whatever it left.
  for (const auto& p : kInitParams) VEXASetParam(p[0], p[1]);
  // Sets the image wait by model. A model not listed keeps the wait VEXAInit gave it.
  switch (VEXAGetParam(kParamModel)) {
    case 15: case 618: case 150: case 160: case 610: VEXASetParam(109, 5000); break;
    case 620: case 630: case 640: case 840: VEXASetParam(109, 500); break;
    default: break;
  }
  // Overwrites an earlier ENDORSEOFFSET, so that setting has to be given after ScriptInit. The
  // index and the name patterns are not reset here.
  s.endorse_offset = VEXAGetParam(kParamHasPrinter) != 0 ? 1000 : 100;
  return 1;
}

// If VEXAExit fails, the interface still counts as open and the call can be repeated. Settings and
// index outlive a close and apply after the next ScriptInit.
VEXA_API int32_t ScriptExit(void) {
  ScriptState& s = GetScriptState();
  if (!s.opened) return VEXA_ERR_SCRIPT_STATE;
  const int32_t r = VEXAExit();
  if (r < 0) return r;
  s.opened = false;
  s.batch_running = false;
  return 0;
}

VEXA_API int32_t ScriptScan(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                            const char* rear_jpeg, char* code_line, int32_t* quality, DocStatus* doc_status) {
  ScriptState& s = GetScriptState();
  s.batch_running = false;
  VEXASetParam(kParamBatch, 0);
  // Overrides the DOUBLEFEED setting for single scans; the next batch start sets the chosen mode
  // again.
  VEXASetParam(kParamDoubleFeed, 0);
  SingleEndorsement();
  const int32_t r = ScanDocument(front_tiff, rear_tiff, front_jpeg, rear_jpeg, code_line, quality, doc_status);
  // After an error the index stays, so the next scan uses the same file names. It moves on even
  // when SCANFILE is off.
  if (r >= 0) s.index += s.increment;
  return r;
}

VEXA_API int32_t ScriptScanBatch(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                                 const char* rear_jpeg, char* code_line, int32_t* quality, DocStatus* doc_status) {
  ScriptState& s = GetScriptState();
  // The double-feed mode and the endorsement are handed over when a batch starts; further calls of
  // a running batch go straight to the scan.
  if (!s.batch_running) {
    VEXASetParam(kParamBatch, 1);
    // Asked after batch mode has been requested. If the answer is 0, the document is scanned
    // singly, and ScriptScan sets the batch parameter back to 0.
    if (VEXAGetParam(kParamCanBatch) == 0)
      return ScriptScan(front_tiff, rear_tiff, front_jpeg, rear_jpeg, code_line, quality, doc_status);
    VEXASetParam(kParamDoubleFeed, s.double_feed_mode);
    s.batch_running = true;
    if (s.endorsement_enabled != 0) {
      VEXASetParam(kParamPrinter, 1);
      // Unlike a single scan, this passes the unformatted pattern with the first index and the
      // step, so the numbering can go on without a call per document.
      OVXBatchPrintString(s.endorsement.c_str(), s.endorse_offset, 0, s.index, s.increment);
    } else {
      VEXASetParam(kParamPrinter, 0);
    }
  }
  const int32_t r = ScanDocument(front_tiff, rear_tiff, front_jpeg, rear_jpeg, code_line, quality, doc_status);
  if (r < 0) {
    // Any error ends the batch, a jam or an empty feeder included. The next call sets it up again
    // from the current index, which brings the printed numbers and the file names together.
    s.batch_running = false;
  } else {
    s.index += s.increment;
  }
  return r;
}

VEXA_API int32_t ScriptGetInfo(int32_t item, char* buffer, int32_t length) {
  if (buffer == nullptr || length < 16) return VEXA_ERR_BUFFER_TOO_SMALL;
  // These items return 0 and leave the buffer untouched, as item 12 does. The buffer check comes
  // first, so a short buffer is an error even here.
  if (item < 1 || item > 20) return 0;
  ScriptState& s = GetScriptState();
  switch (item) {
    case 1: {
      char serial[VEXA_SERIAL_SIZE] = {};
      int32_t count = 0, run_time = 0;
      const int32_t r = VEXAGetScannerSerialNumber(serial, &count, &run_time);
      serial[sizeof serial - 1] = '\0';
      const size_t n = std::strlen(serial);
      if (n >= static_cast<size_t>(length)) {
        // A serial that is too long is still delivered in part: a length of 16 gets its first 15
        // characters along with the error.
        std::memcpy(buffer, serial, static_cast<size_t>(length) - 1);
        buffer[length - 1] = '\0';
        return VEXA_ERR_BUFFER_TOO_SMALL;
      }
      std::memcpy(buffer, serial, n + 1);
      return r;
    }
    case 2: PutNumber(VEXAGetParam(kParamModel), buffer, length); return 0;
    case 3: PutNumber(VEXAStatus(), buffer, length); return 0;
    case 4: PutNumber(VEXAGetParam(204), buffer, length); return 0;
    case 5: PutNumber(VEXAGetParam(205), buffer, length); return 0;
    case 6: PutNumber(VEXAGetParam(207), buffer, length); return 0;
    // Widened before adding 1, so that the largest 32-bit value does not overflow.
    case 7: PutNumber(static_cast<int64_t>(VEXAGetParam(208)) + 1, buffer, length); return 0;
    case 8: PutNumber(VEXAGetParam(209), buffer, length); return 0;
    case 9: PutNumber(VEXAGetParam(210), buffer, length); return 0;
    case 10: PutNumber(VEXAGetParam(211), buffer, length); return 0;
    case 11: {
      // Answered from the flag alone; the scanner's status is not asked for during a batch.
      if (s.batch_running) {
        PutName("SCANNING", buffer, length);
        return 0;
      }
      const int32_t st = VEXAStatus();
      switch (st) {
        // The longest fixed text has 13 characters, so it fits the minimum length of 16 and the
        // result of PutName can be ignored.
        case 1: PutName("READY TO SCAN", buffer, length); break;
        case 0: PutName("READY TO FEED", buffer, length); break;
        case -220: PutName("JAM", buffer, length); break;
        case -219: PutName("COVER OPEN", buffer, length); break;
        default: std::snprintf(buffer, static_cast<size_t>(length), "ERROR %d", static_cast<int>(st)); break;
      }
      // The status itself is returned, so 1 and 0 are both ready states here and not success
      // codes.
      return st;
    }
    case 12: return 0;
    // The order is that of the patterns in ScanDocument: front and rear TIFF, front and rear JPEG,
    // data file. The names are empty before the first numbered scan.
    case 13: case 14: case 15: case 16: case 17: return PutName(s.last[item - 13], buffer, length);
    case 18: return PutName(s.folder, buffer, length);
    case 19: PutNumber(s.index, buffer, length); return 0;
    // Reached by item 20 alone, because of the range check above. The resolution is both written
    // as text and returned.
    default: {
      const int32_t jpeg = VEXAGetParam(kParamJpegResolution);
      PutNumber(jpeg, buffer, length);
      return jpeg;
    }
  }
}

// Blocks the caller for the whole run. The result returned is that of the stop, which is sent
// whatever the start returned.
VEXA_API int32_t ScriptClean(void) {
  funcQV610SetRunMode(1);
  platform::Sleep(kCleanMs);
  return funcQV610SetRunMode(0);
}

// The second argument is the pocket, fixed at 0. The index and a running batch's flag are left as
// they are.
VEXA_API int32_t ScriptEject(int32_t direction) { return VEXAEjectDocumentEx(direction, 0); }
