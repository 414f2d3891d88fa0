// The HN3600 head document's completion steps on the API thread: the front
// and rear images cropped and converted to the caller's outputs, the copy
// of its magnetic sources, and the mapping of the device's error word.
#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "device/qv6/hn3600_pipe.h"
#include "device/qv6/qv6_state.h"
#include "image/bitmap/crop.h"
#include "image/bitmap/dib.h"
#include "image/dib_convert/dib_convert.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool Log2() { return LogLevel() >= 2; }

// The library's marks in its bitmap's compression field: byte 16 set to 1,
// byte 18 to the gray depth.
constexpr uint32_t kMark8 = 0x00080001, kMark4 = 0x00040001;
constexpr int32_t kFrontMinWidth = 600, kFrontMinHeight = 132;

int32_t Dpi() {
  switch (VEXAGetParam(6)) {
    case 0: return 100;
    case 4: return 300;
    case 5: return 600;
    default: return 200;
  }
}

// The image layer reads plain headers: marks a former completion set are
// taken off before, and set again after the conversion, as the library
// expects its bitmap.
void Unmark(uint8_t* dib) {
  uint32_t v;
  std::memcpy(&v, dib + 16, 4);
  if (v == kMark8 || v == kMark4) std::memset(dib + 16, 0, 4);
}
void Mark(uint8_t* dib) {
  dib[16] = 1;
  dib[18] = VEXAGetParam(45) == 1 ? 8 : 4;
}

struct Side {
  bool front;
  void* PipelineSlot::*dib;
  char (PipelineSlot::*name)[kPipeNameSize];
  ImageRecord* PipelineSlot::*target;
  int32_t PipelineSlot::*size;
  int32_t threshold_param;
  const char *start, *setting, *after, *crop, *convert, *done;
};
constexpr Side kFront{true,
                      &PipelineSlot::DIBFrontPtr,
                      &PipelineSlot::szFrontName,
                      &PipelineSlot::pFrontTarget,
                      &PipelineSlot::iFrontSize,
                      11,
                      "Start FrontCmp:",
                      "Setting QV6DLL Memory -- Front %lx",
                      "After Setting QV6DLL Memory -- Front",
                      "Start FrontCmp: Start Crop",
                      "Start FrontCmp: Start CompressDIB/ConvertDIB",
                      "FrontCmp: bDocId = %d, iState = %4x, iStatus = %d, *plFileSize = %ld"};
constexpr Side kRear{false,
                     &PipelineSlot::DIBRearPtr,
                     &PipelineSlot::szRearName,
                     &PipelineSlot::pRearTarget,
                     &PipelineSlot::iRearSize,
                     12,
                     "Start BackCmp#1:",
                     "Setting QV6DLL Memory - Back %lx",
                     "After Setting QV6DLL Memory - Back",
                     "Start BackCmp: Start DIBCrop",
                     "Start BackCmp: Start CompressDIB",
                     "BackCmp: bDocId = %d, iState = %4x, iStatus = %d, *plFileSize = %ld"};

// One side's completion: 0 (front) or the size (rear), -105 no output
// named, -607 a front too small, -626 no slot, or the converter's failure.
int32_t Complete(const Side& side, int32_t index, int32_t bit) {
  if (Log2()) LogMessage(side.start);
  if (index < 0 || index >= kPipeSlots) return -626;
  PipeState& p = GetPipeState();
  PipelineSlot& slot = p.stPipeline[index];
  uint8_t* dib;
  char name[kPipeNameSize];
  ImageRecord* target;
  int32_t option;
  uint8_t id;
  {
    std::lock_guard<std::mutex> g(p.mu);
    slot.*side.size = 0;
    dib = static_cast<uint8_t*>(slot.*side.dib);
    std::memcpy(name, slot.*side.name, kPipeNameSize);
    name[kPipeNameSize - 1] = '\0';
    target = slot.*side.target;
    option = slot.iOption;
    id = slot.bDocId;
  }
  if (!dib) return 0;
  if (Log2()) LogPrintf(side.setting, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(dib)));
  Unmark(dib);
  if (Log2()) LogMessage(side.after);
  if (side.front && (DibWidth(dib) < kFrontMinWidth || DibHeight(dib) < kFrontMinHeight)) {
    if (Log2()) LogPrintf("FrontCmp: bDocId = %d, BAD DIB %d %d", id, DibWidth(dib), DibHeight(dib));
    Mark(dib);
    return -607;
  }
  const int32_t crop = VEXAGetParam(36), crop_threshold = VEXAGetParam(108);
  const int32_t threshold = (16 - VEXAGetParam(side.threshold_param)) * 16;
  if (Log2()) LogMessage(side.crop);
  const int32_t cropped = DIBCrop8(crop, crop_threshold, dib, side.front ? 1 : 0);
  if (Log2()) LogMessage(side.convert);
  int32_t result = 0, size = 0;
  if (cropped < 0) {
    result = cropped;  // a bitmap without pixel data
  } else if (name[0] != '\0') {
    size = VW_CompressDIB(dib, name, option, crop, crop_threshold, threshold, Dpi(), nullptr);
  } else if (target) {
    size = DIBToImageRecord(dib, target, option, crop, crop_threshold, threshold, Dpi(), nullptr);
  } else {
    result = -105;
  }
  Mark(dib);
  // A failed conversion is the document's failure, not a size of 0.
  if (size < 0) result = size;
  if (size < 0) size = 0;
  int32_t state, status;
  {
    std::lock_guard<std::mutex> g(p.mu);
    slot.*side.size = size;
    if (result < 0) slot.iStatus = result;
    status = slot.iStatus;
    state = slot.iState.fetch_or(bit) | bit;
  }
  if (Log2()) LogPrintf(side.done, id, state, status, static_cast<long>(size));
  if (result < 0) return result;
  return side.front ? 0 : size;
}

}  // namespace

int32_t FrontCmp(int32_t index, int32_t bit) { return Complete(kFront, index, bit); }
int32_t BackCmp(int32_t index, int32_t bit) { return Complete(kRear, index, bit); }

int32_t funcPipeCopyResults(int32_t index, MicrSourceSet* out) {
  if (index < 0 || index >= kPipeSlots || !out) return 0;
  PipeState& p = GetPipeState();
  std::lock_guard<std::mutex> g(p.mu);
  const PipelineSlot& s = p.stPipeline[index];
  // Each text cut to its field.
  auto copy = [](char* to, size_t room, const char* from, size_t from_room) {
    const size_t n = strnlen(from, std::min(room - 1, from_room - 1));
    std::memcpy(to, from, n);
    std::memset(to + n, 0, room - n);
  };
  copy(out->szKW1, sizeof out->szKW1, s.szMethod1, sizeof s.szMethod1);
  copy(out->szKW1Conf, sizeof out->szKW1Conf, s.szMethod1Conf, sizeof s.szMethod1Conf);
  std::memcpy(out->aiKWPos, s.iPositions, sizeof out->aiKWPos);
  copy(out->szKW2, sizeof out->szKW2, s.szMethod2, sizeof s.szMethod2);
  copy(out->szKW2Conf, sizeof out->szKW2Conf, s.szMethod2Conf, sizeof s.szMethod2Conf);
  copy(out->szKRM, sizeof out->szKRM, s.szKRMCodeLine, sizeof s.szKRMCodeLine);
  return static_cast<int32_t>(std::strlen(out->szKW1));
}

int32_t funcPipeErrorStatus(uint32_t error, uint32_t status) {
  int32_t code = -212;
  if (error & kErrTooLongSmall) code = -614;
  else if (error & kErrNotEnabled) code = -216;
  else if (error & (kErrTooLong | kErrImageOverrun)) code = -607;
  else if (error & kErrJam) code = -220;
  else if (error & kErrDoubleFeed) {
    if (Log2()) LogMessage("Setting DOUBLE FEED5");
    code = -217;
  } else if (error & kErrFranker) code = -644;
  else if (error & kErrOther) code = (status & (kStatPocket1Full | kStatPocket2Full)) ? -647 : -648;
  if (code != -212) GetParamStoreFlags().iUpdateCfg.store(1);
  return code;
}

}  // namespace vexa
