/*
 * Runs a scan, eject or pocket request for whichever scanner family is open and returns one API
 * status. The four main scan entries check readiness and type, hand sheet scanners to their own
 * calls, and otherwise go through ScanByFamily, which sets the sides with SetScanSides, calls the
 * family's back end, counts the result and clears the outputs of a failed scan. A ScanOutcome on
 * the stack carries the sizes and code line back, and the entry then copies them to the caller as
 * numbers or decimal text. The remaining entries take shorter paths of their own.
 */
#include "api/scan_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "api/api_init.h"
#include "core/image_file_names.h"
#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/settings.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv6/qv610_transport.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_scan_loop.h"
#include "device/qv9/qv910_calls.h"
#include "device/sheet/sorvel_eject.h"
#include "device/sheet/sorvel_params.h"
#include "image/image_record.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_writer.h"
#include "micr/micr_records.h"
#include "pipeline/review/review.h"
#include "services/statistics.h"
#include "vexa/params.h"
#include "vexa/scan.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }

bool IsSCSIFamily(int32_t family) { return family == kQV810 || family == kQV710 || family == kQV710R; }

// The first-generation conversion of a device status is the library table.
int32_t FirstGenerationStatus(int32_t code) { return funcQV6ConvertKWStatus(code); }

// The SCSI-era status table: {device code, API status}, ended by -1. 62003
// is listed twice, as the back end had it; the first entry wins.
struct StatusPair {
  int32_t device;
  int32_t api;
};
// The array has room for 100 pairs and the unused ones are zero. The -1 entry has to stay last:
// without it the search would run into those zeros, and device code 0 would match and convert to
// 0, which reads as success.
constexpr StatusPair kSCSIStatusTable[100] = {
    {62000, -212}, {62001, -217}, {62002, -216}, {62003, -521}, {62003, -521}, {62004, -219}, {62005, -215},
    {62006, -522}, {62007, -550}, {62008, -551}, {62009, -521}, {62010, -613}, {62020, -125}, {62021, -523},
    {62022, -223}, {62023, -224}, {62024, -524}, {62025, -105}, {62026, -606}, {62027, -102}, {62028, -607},
    {62029, -601}, {62030, -609}, {62031, -610}, {62040, -611}, {62041, -612}, {62042, -518}, {62043, -519},
    {62044, -520}, {62100, -548}, {62101, -203}, {62102, -543}, {62103, -545}, {62104, -516}, {62105, -546},
    {62106, -547}, {62107, -544}, {62108, -205}, {62109, -542}, {62110, -541}, {62111, -540}, {62112, -529},
    {62113, -528}, {62114, -527}, {62115, -526}, {62116, -207}, {62117, -517}, {62118, -206}, {62119, -602},
    {-1, 0},
};

// Sets id to value unless it already holds it; records the result.
void SetIfDifferent(int32_t id, int32_t value, int32_t* result, bool* any) {
  // Skipping equal values leaves any as it was, so a repeat scan of the same type asks for no
  // configuration update.
  if (VEXAGetParam(id) == value) return;
  const int32_t r = VEXASetParamChecked(id, value);
  *any = true;
  // The last set's result, but a failure is never overwritten by a later
  // success.
  if (*result >= 0) *result = r;
}

// The entries' kinds, for the parts that differ between them.
enum class Entry { kScan, kScanGray, kScanMemory, kScanMemoryGray };

bool GrayEntry(Entry e) { return e == Entry::kScanGray || e == Entry::kScanMemoryGray; }

// The statistics depth of one side: 1 for the bitonal entries; for the gray
// ones 24 when the side's colour mode (119 front, 126 rear) is 1 or 2, else
// 8 with 256 gray levels (45), else 4.
int32_t SideDepth(Entry e, int32_t colour_param) {
  if (!GrayEntry(e)) return 1;
  const int32_t colour = VEXAGetParam(colour_param);
  if (colour == 1 || colour == 2) return 24;
  return VEXAGetParam(45) ? 8 : 4;
}

// Counts a scan in the usage statistics (parameter 134).
void CountScan(Entry e, int32_t result) {
  if (!VEXAGetParam(134)) return;
  if (result < 0) {
    StatisticsError(result);
    return;
  }
  // After a type 3 or 7 scan parameter 43 is set and two images are counted; after type 1 or 5
  // just 42 is set, which counts the front alone.
  const bool front_and_rear = VEXAGetParam(43) != 0;
  if (VEXAGetParam(42) || front_and_rear) StatisticsImage(SideDepth(e, 119));
  if (front_and_rear) StatisticsImage(SideDepth(e, 126));
  // The verification of the last code line is asked for; the counters keep
  // no count by its outcome.
  (void)GetMICRVerifyStatus();
}

// What one scan gives back before it is written to the caller.
struct ScanOutcome {
  // Starts at zero, so a scan refused before it reaches a back end still reports zero sizes and an
  // empty line.
  int32_t result = 0;
  int32_t front_size = 0;
  int32_t rear_size = 0;
  int32_t length = 0;
  char line[kCodeLineSize] = {};
};

// Steps common to the four entries from the zeroing of the records to the
// clearing of a failed scan's outputs. names: the cut file names (file
// entries) or nullptr (memory entries).
void ScanByFamily(Entry e, int32_t type, const char* front_name, const char* rear_name, ImageRecord* front,
                  ImageRecord* rear, int32_t mode, ScanOutcome* out) {
  // Zeroed first so that a width above 0 after the scan can come only from the back end; the
  // padding step below relies on that.
  for (ImageRecord* r : {front, rear}) {
    if (r) {
      r->width = 0;
      r->height = 0;
    }
  }
  // The mode of the scan: 1 for the bitonal entries, the caller's for the
  // gray ones.
  const int32_t scan_mode = GrayEntry(e) ? mode : 1;
  const int32_t family = CurrentScannerType();
  int32_t r = 0;
  if (IsFirstGenerationFamily(family) || family == kQV910) {
    // In a first-generation family SetScanSides looks at the type alone; the other arguments
    // matter to the rest. A failure here skips the image call, so nothing is scanned with the
    // wrong sides.
    r = SetScanSides(1, type, scan_mode, 0, VEXAGetParam(45));
    if (r >= 0) {
      if (family == kQV910)
        r = QV910GetImage(front_name, rear_name, front, rear, &out->front_size, &out->rear_size, out->line,
                          &out->length, scan_mode);
      else if (CurrentScannerModel() == kHN3600)
        r = PipelineGetImage(front_name, rear_name, front, rear, &out->front_size, &out->rear_size, out->line,
                             &out->length, scan_mode);
      else
        r = funcGetImage(front_name, rear_name, front, rear, &out->front_size, &out->rear_size, out->line,
                         &out->length, scan_mode);
    }
  } else if (family > 0) {
    // The SCSI-era families: a gray set-up for the gray entries, a memory
    // scan for the memory entries.
    const int32_t bitonal = GrayEntry(e) ? 0 : 1;
    const int32_t memory = (e == Entry::kScanMemory || e == Entry::kScanMemoryGray) ? 1 : 0;
    r = SetScanSides(bitonal, type, scan_mode, memory, VEXAGetParam(45));
    if (r >= 0)
      r = funcSCSIGetImage(front_name, rear_name, front, rear, &out->front_size, &out->rear_size, out->line,
                           &out->length, scan_mode);
  } else {
    r = -125;
  }
  // Guarantees a terminator even when a back end filled the whole buffer.
  out->line[sizeof out->line - 1] = '\0';
  // Counted before the outputs are cleared. A failed side set-up and an unknown family are counted
  // as errors too.
  CountScan(e, r);
  if (r >= 0 && e == Entry::kScanMemoryGray && (VEXAGetParam(189) > 0 || VEXAGetParam(190) > 0)) {
    // Only a record that came back with rows is padded.
    if (front && front->width > 0) {
      const int32_t n = PadImageRows(front);
      if (n > 0) out->front_size = n;
    }
    if (rear && rear->width > 0) {
      const int32_t n = PadImageRows(rear);
      if (n > 0) out->rear_size = n;
    }
  }
  // A failure hides partial results, with one exception: -217 while parameter 7 is 2 keeps the
  // sizes and the line, though the caller still gets -217.
  if (r < 0 && !(r == -217 && VEXAGetParam(7) == 2)) {
    out->front_size = out->rear_size = out->length = 0;
    out->line[0] = '\0';
  }
  out->result = r;
}

bool CheckApiReady() {
  const ScannerState& ss = GetScannerState();
  return ss.iApiInitialized.load() != 0 && ss.iCurrentScannerModel.load() >= 0;
}

void WriteDecimal(char* text, int32_t value) {
  // The longest value, -2147483648, has 11 characters and with its terminator fills exactly the 12
  // bytes the caller must provide.
  if (text) std::snprintf(text, 12, "%d", value);
}

// The file entries' names: a null name is no file for that side.
void CutName(const char* name, char* out) { CutFileName(name, VEXAGetParam(104) != 0, out); }

}  // namespace

// Turns a scan type into parameters 1, 42 and 43, and outside the first generation also 23, 45
// (gray only) and the format code in 92. Values already in place are not written again. The result
// is negative on failure, and 0 when nothing had to change.
int32_t SetScanSides(int32_t bitonal, int32_t type, int32_t mode, int32_t memory, int32_t gray_levels) {
  ParamStoreFlags& flags = GetParamStoreFlags();
  flags.iCfgAutoWrite.store(0);
  int32_t result = 0;
  bool any = false;
  const int32_t family = CurrentScannerType();
  const bool first_generation = IsFirstGenerationFamily(family);
  if (!first_generation) {
    if (bitonal) {
      SetIfDifferent(23, 0, &result, &any);
    } else {
      SetIfDifferent(23, 1, &result, &any);
      if (result >= 0) SetIfDifferent(45, gray_levels, &result, &any);
    }
    if (result < 0) return result;
  }
  struct Sides {
    int32_t type, micr, front_only, front_rear;
  };
  // Each row lists a type and its values for 1, 42 and 43: type 7 sets 1 to 1, 42 to 0 and 43 to
  // 1. No row has both 42 and 43 at 1.
  static constexpr Sides kSides[] = {{1, 0, 1, 0}, {3, 0, 0, 1}, {5, 1, 1, 0}, {7, 1, 0, 1}};
  bool known = false;
  for (const Sides& s : kSides) {
    if (s.type != type) continue;
    known = true;
    SetIfDifferent(1, s.micr, &result, &any);
    SetIfDifferent(42, s.front_only, &result, &any);
    SetIfDifferent(43, s.front_rear, &result, &any);
  }
  // Types 2, 4 and 6 pass the entries' range check of 1 to 7 and are rejected here. A type outside
  // that range would return without an error, so callers must check the range first.
  if (!known && (type == 2 || type == 4 || type == 6)) result = -102;
  flags.iCfgAutoWrite.store(1);
  if (result < 0) return result;
  if (first_generation) {
    // Raised once for the group, and only when a value was really set.
    if (any) flags.iUpdateCfg.store(1);
  } else {
    const int32_t code = ImageFormatCode(mode, memory, bitonal, gray_levels, VEXAGetParam(37));
    if (code != VEXAGetParam(92)) result = VEXASetParamChecked(92, code);
  }
  return result;
}

// The rotation plus 1 for gray or 3 otherwise. With rotate 0, bitonal gives 3 and gray with levels
// gives 1; gray without levels in mode 3 gives 1 for a file and 3 for memory. The cast keeps the
// low 16 bits, so a sum of -1 becomes 65535.
int32_t ImageFormatCode(int32_t mode, int32_t memory, int32_t bitonal, int32_t gray_levels, int32_t rotate) {
  const bool gray = !bitonal && (gray_levels != 0 || (mode == 3 && memory == 0));
  return static_cast<int32_t>(static_cast<uint16_t>(rotate + (gray ? 1 : 3)));
}

// The caller's buffer needs 98 bytes for the longest line. For "12345", length 5 copies all five
// characters and length 3 copies "1234", one more than the length. A null line or a negative
// length gives an empty string.
void DeliverCodeLine(const char* line, int32_t length, char* out) {
  if (!out) return;
  // At most held + 1 characters, as far as the line goes, and always the
  // terminator after them (index 97 at the latest: a line of 97 characters
  // or more has none among them).
  size_t n = 0;
  if (line && length >= 0) n = strnlen(line, static_cast<size_t>(std::min(length, kCallerCodeLineHeld)) + 1);
  std::memcpy(out, line ? line : "", n);
  out[n] = '\0';
}

// For the SCSI families 62001 gives -217 and a code missing from the table gives -211.
// First-generation codes go to the library's conversion, and other families get -211 whatever the
// code.
int32_t ConvertDeviceStatus(int32_t device_status) {
  const int32_t family = CurrentScannerType();
  if (IsSCSIFamily(family)) {
    for (const StatusPair& p : kSCSIStatusTable) {
      if (p.device == -1) break;
      if (p.device == device_status) return p.api;
    }
    return -211;
  }
  if (IsFirstGenerationFamily(family)) return FirstGenerationStatus(device_status);
  return -211;
}

int32_t funcSCSIGetImage(const char*, const char*, ImageRecord*, ImageRecord*, int32_t*, int32_t*, char*, int32_t*,
                         int32_t) {
  return -125;
}
int32_t funcSCSIGetImageLong(const char*, ImageRecord*, int32_t*, int32_t) { return -125; }
int32_t funcSCSIEjectDocument(int32_t, int32_t) { return -125; }
int32_t funcSCSIClearDocument(int32_t, int32_t) { return -125; }
int32_t funcSCSIOpen() { return 0; }
int32_t funcSCSIClose() { return 0; }
int32_t funcSCSIReadConfig() {
  // The open family stays as it is: the keys are only counted here.
  int32_t family = CurrentScannerType();
  uint8_t adapter = 0, target = 0;
  return funcReadSCSIConfig(nullptr, nullptr, &family, &adapter, &target);
}

}  // namespace vexa

using namespace vexa;

VEXA_API int32_t VEXAScanMemoryGray(int32_t type, ImageRecord* front, int32_t* front_size, ImageRecord* rear,
                                    int32_t* rear_size, char* code_line, int32_t* code_line_length,
                                    int32_t mode) {
  if (LogOn()) LogPrintf("VEXAScanMemoryGray %d", kApiVersion);
  if (!CheckApiReady()) return -100;
  if (type < 1 || type > 7) return -101;
  // Sheet scanners leave here with a fixed 4 in place of the caller's mode, before ScanByFamily,
  // so CountScan does not see their scans.
  if (IsSheetFamily(CurrentScannerType()))
    return SorvelScanToMemory(type, front, front_size, rear, rear_size, code_line, code_line_length, 4);
  ScanOutcome o;
  ScanByFamily(Entry::kScanMemoryGray, type, nullptr, nullptr, front, rear, mode, &o);
  if (front_size) *front_size = o.front_size;
  if (rear_size) *rear_size = o.rear_size;
  // A null code_line_length also suppresses the code line, even if code_line is given. The two
  // sizes depend neither on each other nor on this.
  if (code_line_length) {
    *code_line_length = o.length;
    DeliverCodeLine(o.line, o.length, code_line);
  }
  return o.result;
}

VEXA_API int32_t VEXAScanMemory(int32_t type, ImageRecord* front, int32_t* front_size, ImageRecord* rear,
                                int32_t* rear_size, char* code_line, int32_t* code_line_length) {
  if (LogOn()) LogMessage("VEXAScanMemory");
  if (!CheckApiReady()) return -100;
  if (type < 1 || type > 7) return -101;
  if (IsSheetFamily(CurrentScannerType()))
    return SorvelScanToMemory(type, front, front_size, rear, rear_size, code_line, code_line_length, 1);
  ScanOutcome o;
  ScanByFamily(Entry::kScanMemory, type, nullptr, nullptr, front, rear, 1, &o);
  // Set on failure as well, so the records read as 1 bit whatever the back end left in them.
  for (ImageRecord* r : {front, rear})
    if (r) r->bits = 1;
  if (front_size) *front_size = o.front_size;
  if (rear_size) *rear_size = o.rear_size;
  if (code_line_length) {
    *code_line_length = o.length;
    DeliverCodeLine(o.line, o.length, code_line);
  }
  return o.result;
}

namespace {

// The file entries after their log line and sheet call.
int32_t ScanToFiles(Entry e, int32_t type, const char* front_name, char* front_size, const char* rear_name,
                    char* rear_size, char* code_line, char* code_line_length, int32_t mode) {
  ScanOutcome o;
  ScanByFamily(e, type, front_name, rear_name, nullptr, nullptr, mode, &o);
  WriteDecimal(front_size, o.front_size);
  WriteDecimal(rear_size, o.rear_size);
  if (code_line_length) {
    WriteDecimal(code_line_length, o.length);
    DeliverCodeLine(o.line, o.length, code_line);
  }
  return o.result;
}

}  // namespace

VEXA_API int32_t VEXAScan(int32_t type, const char* front_file, char* front_size, const char* rear_file,
                          char* rear_size, char* code_line, char* code_line_length) {
  if (LogOn()) LogPrintf("VEXAScan(%s)", front_file ? front_file : "");
  if (!CheckApiReady()) return -100;
  // The sheet scanners take the call as it came: their own names and types.
  if (IsSheetFamily(CurrentScannerType()))
    return SorvelScanToFile(type, front_file, front_size, rear_file, rear_size, code_line, code_line_length, 1);
  char front_name[kCutFileNameSize], rear_name[kCutFileNameSize];
  CutName(front_file, front_name);
  CutName(rear_file, rear_name);
  if (type < 1 || type > 7) return -101;
  return ScanToFiles(Entry::kScan, type, front_name, front_size, rear_name, rear_size, code_line, code_line_length,
                     1);
}

VEXA_API int32_t VEXAScanGray(int32_t type, const char* front_file, char* front_size, const char* rear_file,
                              char* rear_size, char* code_line, char* code_line_length, int32_t mode) {
  if (LogOn()) LogMessage("VEXAScanGray");
  if (!CheckApiReady()) return -100;
  char front_name[kCutFileNameSize], rear_name[kCutFileNameSize];
  CutName(front_file, front_name);
  CutName(rear_file, rear_name);
  if (type < 1 || type > 7) return -101;
  // Unlike in VEXAScan, sheet scanners get the cut names here, a type already checked to lie in 1
  // to 7, and the caller's mode.
  if (IsSheetFamily(CurrentScannerType()))
    return SorvelScanToFile(type, front_name, front_size, rear_name, rear_size, code_line, code_line_length, mode);
  return ScanToFiles(Entry::kScanGray, type, front_name, front_size, rear_name, rear_size, code_line,
                     code_line_length, mode);
}

VEXA_API int32_t OVXScanLong(const char* file, ImageRecord* image, int32_t* size, int32_t mode) {
  if (LogOn()) LogPrintf("OVXScanLong(%s, %ld)", file ? file : "", static_cast<long>(reinterpret_cast<intptr_t>(image)));
  if (!CheckApiReady()) return -100;
  if (mode == 3) return -104;
  char name[kCutFileNameSize];
  CutName(file, name);
  // The cut buffer exists even for a null file, so the null is kept apart here and a missing name
  // reaches the back end as null.
  const char* target_name = file ? name : nullptr;
  const int32_t model = CurrentScannerModel();
  int32_t r;
  if (model == kQV640 || model == kQV655) r = funcGetImageLong(target_name, image, size, mode);
  else if (model == kQV910) r = QV910GetImageLong(target_name, image, size, mode);
  else r = -125;
  // Counted like a bitonal scan, depth 1; the -125 of an unsupported model counts as an error too.
  CountScan(Entry::kScan, r);
  return r;
}

VEXA_API int32_t OVXScanUV(const char* file, ImageRecord* image, int32_t* size, int32_t mode) {
  if (LogOn()) LogPrintf("OVXScanUV(%s, %ld)", file ? file : "", static_cast<long>(reinterpret_cast<intptr_t>(image)));
  if (!CheckApiReady()) return -100;
  if (mode != 1 && mode != 4 && mode != 9) return -104;
  char name[kCutFileNameSize];
  CutName(file, name);
  if (VEXAGetParam(230) == 0) return -125;
  return ScanWriteUVImage(file ? name : nullptr, image, size, mode);
}

VEXA_API int32_t VEXACompressImage(const char* file, ImageRecord* image) {
  if (LogOn()) LogPrintf("VEXACompressImage(%s)", file ? file : "");
  if (!file) return -103;
  // A memory name skips the cutting and the file handling, and its result is returned as it is,
  // without the change to -232.
  if (IsMemoryName(file)) return CompressBitonalToMemory(file, image);
  char name[kCutFileNameSize];
  CutName(file, name);
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (LogOn()) LogPrintf("Unable to Open File %s", name);
    return -105;
  }
  int32_t r = funcCompressImageBitonal(fd, 1, image);
  if (r < 0) r = -232;
  // Closing can report a delayed write error, which becomes -233, but an earlier -232 is kept.
  if (::close(fd) != 0 && r >= 0) r = -233;
  if (LogOn()) LogPrintf("Leaving VEXACompressImage(%s)", name);
  return r;
}

VEXA_API int32_t VEXAEjectDocument(void) {
  if (LogOn()) LogMessage("VEXAEjectDocument");
  const int32_t family = CurrentScannerType();
  if (IsSheetFamily(family)) return SorvelEject();
  if (family == kQV910) return QV910EjectDocument(1, 0);
  // The remaining families get direction 0 and pocket 1, while the QV910 call above uses 1 and
  // pocket 0.
  return EjectDocumentByFamily(0, 1);
}

VEXA_API int32_t VEXAEjectDocumentEx(int32_t direction, int32_t pocket) {
  if (LogOn()) LogMessage("VEXAEjectDocument");
  const int32_t family = CurrentScannerType();
  if (IsSheetFamily(family)) return SorvelEject();
  // Direction 1 becomes -1 and any other value 1, so this back end sees one of two values. For
  // sheet scanners both arguments are ignored.
  if (family == kQV910) return QV910EjectDocument(direction == 1 ? -1 : 1, pocket);
  return EjectDocumentByFamily(direction, pocket);
}

VEXA_API int32_t VEXAClearDocument(void) {
  if (LogOn()) LogMessage("VEXAClearDocument");
  if (CurrentScannerType() == kQV910) return QV910ClearDocument(1, 0);
  return ClearDocumentByFamily(0, 1);
}

VEXA_API int32_t QV810SetPocket(int32_t pocket) {
  if (LogOn()) LogPrintf("QV810SetPocket(%d)", pocket);
  // Other models return 1 with the pocket ignored, so a result of 1 does not prove that a pocket
  // was set.
  if (CurrentScannerModel() == kQV840) return SetPocketStatus(pocket);
  return 1;
}
