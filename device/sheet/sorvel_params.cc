// SI property rules, API parameters on the device, and the status query.
#include "device/sheet/sorvel_params.h"

#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/sheet/sheet_state.h"
#include "device/sheet/si_dll.h"
#include "device/sheet/sorvel_tables.h"
#include "device/sheet/zqn_dll.h"

namespace vexa {
namespace {

// The gate for property access: outside these two families GetParam and SorvelSetParam answer -125
// before they call the SI library.
bool SiFamily() {
  const int32_t family = CurrentScannerType();
  return family == kLT150 || family == kLT160;
}

bool LogOn() { return LogLevel() >= 1; }

// Reads a property block: 0, or the translated library code.
int32_t ReadProperty(int32_t property, SIProperty* block) {
  std::memset(block, 0, sizeof *block);
  block->wNumber = static_cast<uint16_t>(property);
  int32_t r = sidll::SI_GetProperty(block);
  return r == 0 ? 0 : funcSorvelConvertStatus(r);
}

// The current value of a filled block by kind; false for another kind.
bool CurrentValue(const SIProperty& block, int32_t* value) {
  // The fields change meaning with the kind. lValue is the value itself for a single property, the
  // minimum for a range and the item count for a list; lMaxOrCurrent is the maximum for a range
  // but the current value for a list.
  switch (block.wKind) {
    case SI_KIND_SINGLE: *value = static_cast<int32_t>(block.lValue); return true;
    case SI_KIND_RANGE: *value = block.lRangeCurrent; return true;
    case SI_KIND_LIST: *value = block.lMaxOrCurrent; return true;
    default: return false;
  }
}

int32_t GetParam(int32_t property) {
  if (!SiFamily()) return -125;
  SIProperty block;
  if (int32_t r = ReadProperty(property, &block); r != 0) return r;
  int32_t value = 0;
  return CurrentValue(block, &value) ? value : -1;
}

// The range rule: clamp, then down to a multiple of the step (counted from
// 0). A step of 0 or less is no step rule. -552 when the result still
// breaks the range.
bool FitRange(const SIProperty& block, int32_t* value) {
  const int32_t min = static_cast<int32_t>(block.lValue), max = block.lMaxOrCurrent, step = block.lStep;
  int32_t v = *value;
  if (v < min) v = min;
  if (v > max) v = max;
  // With minimum 25, maximum 200 and step 50, a value of 130 becomes 100. A value of 30 becomes 0,
  // which is below the minimum, so the next line refuses it and leaves the caller's value as it
  // was.
  if (step > 0 && v % step != 0) v = v / step * step;
  if (v < min || v > max || (step > 0 && v % step != 0)) return false;
  *value = v;
  return true;
}

// lList is the address of the items and lValue their number. Only an exact match counts; a list
// value is not moved to a near one as a range value is.
bool InList(const SIProperty& block, int32_t value) {
  if (block.wItemType != SI_ITEM_LIST_INTEGER || block.lList == 0) return false;
  const int32_t* items = reinterpret_cast<const int32_t*>(block.lList);
  for (intptr_t i = 0; i < block.lValue; ++i)
    if (items[i] == value) return true;
  return false;
}

void TraceWrite(int32_t id, int32_t value, int32_t property, int32_t device_value, int32_t status) {
  if (LogOn())
    LogPrintf("iOVXParameter = %d, iOVXValue = %d, iSVParameter = %d, iSVValue = %d, iStatus = %d", id, value,
              property, device_value, status);
}

// One ZQN parameter write: 0, or the translated failure.
int32_t ZqnSet(int32_t number, int32_t value) {
  int32_t r = ZQNParameterSet(static_cast<int16_t>(number), static_cast<int16_t>(value));
  // Only a negative ZQN answer is a failure. This translator can reconnect the device, unlike
  // LT165MTranslate, which SorvelExit uses.
  return r < 0 ? funcLT165MConvertStatus(r) : 0;
}

int32_t SetApiParamLT165M(int32_t id, int32_t value) {
  // Stays 0 for an id or value without a branch below, so such a call writes nothing to the device
  // and returns the value as accepted.
  int32_t r = 0;
  if (id == 23 && value == 1) {
    r = ZqnSet(0, 1);
  } else if ((id == 119 || id == 126) && (value == 0 || value == 1)) {
    r = ZqnSet(0, value == 1 ? 2 : 1);
  } else if (id == 36) {
    r = ZqnSet(2, value);
  } else if (id == 20) {
    // The raised value is also what the caller gets back: 5000 writes 10000 * 3 / 20 = 1500 and
    // returns 10000. The product is formed in 64 bits so that a large value does not overflow.
    if (value < 10000) value = 10000;
    r = ZqnSet(9, static_cast<int32_t>(static_cast<int64_t>(value) * 3 / 20));
  } else if (id == 109) {
    r = ZqnSet(100, value);
  }
  return r < 0 ? r : value;
}

// The scan width (property 14) or length (15) for the current resolution.
int32_t FitScanArea(int32_t property, int32_t per_100_dpi, int32_t* set) {
  // Property 4 is read back from the device, so it has to be set before this call. The division
  // comes first and drops the remainder: 200 and 240 both give 2 * 864 = 1728 for the width.
  int32_t r = SorvelGetParamTest(4);
  if (r < 0) return r;
  *set = r / 100 * per_100_dpi;
  return SorvelSetParam(property, *set);
}

int32_t SetApiParamSi(int32_t id, int32_t value) {
  if (id == 23 || id == 119 || id == 126) {
    // Three API parameters share property 8. 119 or 126 at 1 gives 2; at 0 it gives 1 or 0
    // depending on the stored parameter 23; 23 at 0 gives 0. Other values keep this 1.
    int32_t device_value = 1;
    if ((id == 119 || id == 126) && value == 1) device_value = 2;
    else if ((id == 119 || id == 126) && value == 0) device_value = funcQV810GetParam(23) != 0 ? 1 : 0;
    else if (id == 23 && value == 0) device_value = 0;
    return SorvelSetParam(8, device_value);
  }
  if (id == 6) {
    const int32_t device_value = SorvelValueToDevice(6, value);
    if (device_value == kSorvelNoProperty) return kSorvelNoProperty;
    // Properties 4 and 5 take the same value, and both go before the width and length, which
    // FitScanArea works out from the new property 4. A failure stops here and leaves the earlier
    // writes in place.
    int32_t r = SorvelSetParam(4, device_value);
    if (r < 0) return r;
    r = SorvelSetParam(5, device_value);
    TraceWrite(id, value, 5, device_value, r);
    if (r < 0) return r;
    int32_t set = 0;
    r = FitScanArea(14, 864, &set);
    TraceWrite(id, value, 14, set, r);
    if (r < 0) return r;
    r = FitScanArea(15, 1400, &set);
    TraceWrite(id, value, 15, set, r);
    if (r < 0) return r;
    return value;
  }
  // The caller's value is not used: the width or length follows from the resolution, and the
  // answer is the computed number.
  if (id == 19 || id == 20) {
    int32_t set = 0;
    int32_t r = id == 19 ? FitScanArea(14, 864, &set) : FitScanArea(15, 1400, &set);
    return r < 0 ? r : set;
  }
  const int32_t property = SorvelParamToProperty(id);
  if (property == 0 || property == kSorvelNoProperty) return kSorvelNoProperty;
  const int32_t device_value = SorvelValueToDevice(id, value);
  if (device_value == kSorvelNoProperty) return kSorvelNoProperty;
  int32_t r = SorvelSetParam(property, device_value);
  TraceWrite(id, value, property, device_value, r);
  return r < 0 ? r : value;
}

int32_t ZqnGet(int32_t number, int16_t* value) {
  *value = 0;
  int32_t r = ZQNParameterGet(static_cast<int16_t>(number), value);
  return r < 0 ? funcLT165MConvertStatus(r) : 0;
}

int32_t GetApiParamLT165M(int32_t id) {
  // The stored table value is the answer for ids that have no branch below.
  int32_t result = funcQV810GetParam(id);
  int16_t v = 0;
  if (id == 119 || id == 126) {
    if (int32_t r = ZqnGet(0, &v); r < 0) return r;
    result = v == 2 ? 1 : 0;
  } else if (id == 36) {
    if (int32_t r = ZqnGet(2, &v); r < 0) return r;
    result = v == 1 ? 1 : 0;
  } else if (id == 109) {
    if (int32_t r = ZqnGet(100, &v); r < 0) return r;
    result = v;
  }
  return result;
}

int32_t GetApiParamSi(int32_t id) {
  if (id == 45) return 1;
  const int32_t property = SorvelParamToProperty(id);
  if (property == 0 || property == kSorvelNoProperty) return kSorvelNoProperty;
  const int32_t v = SorvelGetParam1(property);
  // Read back from property 8: 0, 1 and 2 give 0, 0 and 1 for 119 and 126, but 0, 1 and 1 for 23.
  if (id == 119 || id == 126) return v == 2 ? 1 : 0;
  if (id == 23) return v == 0 ? 0 : 1;
  return v >= 0 ? SorvelValueToApi(id, v) : v;
}

}  // namespace

int32_t SorvelSetParam(int32_t property, int32_t value) {
  if (LogOn()) LogPrintf("SorvelSetParam(%d,%d)", property, value);
  if (!SiFamily()) return -125;
  SIProperty block;
  // Read first because the library's block tells the kind, access and limits, and the same block
  // with one field changed is what SI_SetProperty gets.
  if (int32_t r = ReadProperty(property, &block); r != 0) return r;
  int32_t current = 0;
  if (!CurrentValue(block, &current)) return kSorvelNoProperty;
  // Compared before the access and type rules, so a property that may not be written still answers
  // 0 when it already holds the value.
  if (value == current) return 0;
  switch (block.wKind) {
    case SI_KIND_SINGLE:
      // A text property holds the library's address: a number never goes
      // in its place.
      if (block.wAccess != 1 || block.wItemType == SI_ITEM_TEXT) return kSorvelNoProperty;
      if (block.wItemType == SI_ITEM_BOOLEAN && value != 0 && value != 1) return kSorvelNoProperty;
      block.lValue = value;
      break;
    case SI_KIND_RANGE:
      if (!FitRange(block, &value)) return kSorvelNoProperty;
      block.lRangeCurrent = value;
      break;
    // Only a list arrives here, since CurrentValue has already refused unknown kinds.
    default:
      if (!InList(block, value)) return kSorvelNoProperty;
      block.lMaxOrCurrent = value;
      break;
  }
  int32_t r = sidll::SI_SetProperty(&block);
  return r == 0 ? 0 : funcSorvelConvertStatus(r);
}

int32_t SorvelGetParamTest(int32_t property) {
  if (LogOn()) LogPrintf("SorvelGetParamTest(%d,%d)", property, property);
  return GetParam(property);
}

int32_t SorvelGetParam1(int32_t property) {
  if (LogOn()) LogPrintf("SorvelGetParam1(%d)", property);
  return GetParam(property);
}

int32_t SorvelSetApiParam(int32_t id, int32_t value) {
  if (CurrentScannerModel() == kLT165M) return SetApiParamLT165M(id, value);
  return SetApiParamSi(id, value);
}

int32_t SorvelGetApiParam(int32_t id) {
  if (CurrentScannerModel() == kLT165M) return GetApiParamLT165M(id);
  return GetApiParamSi(id);
}

int32_t SorvelStatus() {
  if (LogOn()) LogMessage("SorvelStatus Called");
  const int32_t family = CurrentScannerType();
  if (family == kLT165M) {
    const uint32_t w = static_cast<uint32_t>(ZQNDeviceStatus(GetSheetState().hZQNDevice.load()));
    // A status word of 0 means the call failed, and the reason is fetched separately. Otherwise
    // the bits decide: 0x10005 gives 1, 0x10001 gives 0, 0x10000 gives -100, and 0x5 without the
    // high bit gives -5.
    if (w == 0) return funcLT165MConvertStatus(ZQNLastResultGet());
    if ((w & 0x10000u) == 0) return -5;
    if ((w & 0x1u) == 0) return -100;
    return (w & 0x4u) ? 1 : 0;
  }
  if (family == kLT150 || family == kLT160) {
    int32_t state = 0;
    // The return code is not used. The state starts at 0, so a call that leaves it alone ends as
    // -100.
    sidll::SI_GetScannerStatus(&state);
    if (state == 0) return -100;
    if (state == 2) return -622;
    int32_t paper = 0;
    const int32_t r = sidll::SI_GetPaperStatus(&paper);
    if (r == 0) return paper == 1 ? 1 : paper == 0 ? 0 : -102;
    if (r == 14) return -552;
    if (r == 17) return -124;
    return kSorvelGenericError;
  }
  return -124;
}

}  // namespace vexa
