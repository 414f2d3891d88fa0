/*
 * Puts the rules of each scanner between the public parameter calls and the raw store. A write
 * passes refusals, device calls and value coding in a fixed order, because some steps change id or
 * value for the steps after them. A read undoes the coding of 6, 11, 12 and 23, while capability
 * ids are worked out on demand and cannot be set. Sheet families branch off early to device calls
 * of their own. The device calls sit in one shared table, and the serial number is cached under a
 * lock.
 */
#include "core/param_rules.h"

#include <cstring>
#include <initializer_list>
#include <mutex>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool IsOneOf(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t m : set) {
    if (m == v) return true;
  }
  return false;
}

// Resolution: application values 0 to 5 are stored coded; the two tables are
// not inverses (an application 2 is stored as 3, which reads back as 3).
constexpr int32_t kResolutionToStore[6] = {0, 2, 3, 3, 4, 5};
// Application 1 survives the round trip: it is stored as 2 and read back as 1. The coding table
// produces no stored 1.
constexpr int32_t kResolutionFromStore[6] = {0, 3, 1, 3, 4, 5};

// The 32-byte identification block that capabilities 210 and 215 read: the
// serial number, filled by the first successful identification and kept.
struct IdentificationBlock {
  std::mutex mutex;
  bool filled = false;
  char serial[32] = {};
};

IdentificationBlock& Identification() {
  static IdentificationBlock block;
  return block;
}

// Character i of the serial number, or 0 when the serial is shorter.
int SerialChar(int i) {
  IdentificationBlock& b = Identification();
  // Held during the device call too, so threads that ask at the same time do not both identify the
  // scanner.
  std::lock_guard<std::mutex> lock(b.mutex);
  if (!b.filled) {
    char serial[32] = {};
    int32_t count1 = 0, count2 = 0;
    int32_t r = GetParamDeviceCalls().QV610GetScannerSerialNumber(serial, &count1, &count2);
    serial[sizeof serial - 1] = '\0';
    // A failed read leaves filled false: the character counts as missing, and the next call asks
    // the device again.
    if (r >= 0) {
      std::memcpy(b.serial, serial, sizeof serial);
      b.filled = true;
    }
  }
  if (std::strlen(b.serial) <= static_cast<size_t>(i)) return 0;
  return static_cast<unsigned char>(b.serial[i]);
}

int32_t Capability(int32_t id) {
  const int32_t model = CurrentScannerModel();
  const int32_t family = CurrentScannerType();
  ParamDeviceCalls& dev = GetParamDeviceCalls();
  switch (id) {
    case 204:  // resolutions above 200 dpi
      return IsOneOf(model, {kLT150, kLT160, kLT165M, kPK15, kQV640, kQV655, kHN3600, kQV910}) ? 1 : 0;
    case 205:
      return IsOneOf(model, {kQV618, kPK15, kQV655}) ? 0 : 1;
    case 206:  // batch scanning
      return IsOneOf(model, {kQV840, kQV640, kHN3600, kQV910, kQV630}) ? 1 : 0;
    case 207:  // print cartridge present
      if (IsSheetFamily(family)) return 0;
      return model == kQV910 ? dev.QV910CheckPrintCarriage() : dev.CheckPrintCarriage();
    case 208:  // a second pocket
      return IsOneOf(model, {kQV840, kHN3600}) ? 1 : 0;
    case 209:
      return IsOneOf(model, {kQV840, kPK15, kHN3600, kQV910}) ? 1 : 0;
    case 210:
      if (model == kPK15) {
        // The product text as the API reports it.
        uint8_t adapter = 0, target = 0;
        char vendor[256] = {}, product[256] = {}, release[256] = {};
        if (dev.GetScannerInfo) dev.GetScannerInfo(&adapter, &target, vendor, product, release, 0);
        product[sizeof product - 1] = '\0';
        return std::strstr(product, "KF") != nullptr ? 1 : 0;
      }
      // Takes the lowest bit of the character code: '1' (49) gives 1, '2' (50) gives 0, and so
      // does a serial of fewer than four characters.
      if (model == kQV640 || model == kQV655) return SerialChar(3) & 1;
      return 0;
    case 211:  // documents still travelling after a stop
      if (Capability(206) == 0) return 0;
      if (model == kQV840 || model == kQV640) return 2;
      if (model == kQV910) return 8;
      if (model == kHN3600) return 12;
      // Only kQV630 is left here, as the other batch models have returned above.
      return 1;
    case 215:  // print-head type digit
      if (model == kQV640) {
        int c = SerialChar(2);
        return c == 0 ? 0 : c - '0';
      }
      return 0;
    case 224:
      if (IsOneOf(model, {kQV640, kQV630, kPK15, kHN3600})) return static_cast<int32_t>(dev.funcQV610GetStatusFlag());
      if (model == kQV910) return dev.QV910GetStatusCode();
      return -102;
    case 230: {  // ultraviolet optics
      // Goes by what parameter 167 has stored, not by the current model used in the other cases.
      int32_t reported = funcQV810GetParam(167);
      if (reported == kQV640 || reported == kPK15) {
        int32_t options = dev.funcQV610GetOptionWord();
        if (options < 0) return options;
        return (options & 2) ? 1 : 0;
      }
      if (reported == kQV910) {
        int32_t uv = dev.QV910GetUVCapable();
        // A report of 1 is returned as 2; negative codes pass unchanged.
        return uv < 0 ? uv : uv * 2;
      }
      return 0;
    }
    default:
      return -102;
  }
}

}  // namespace

// Returns the table itself, not a copy, so an entry replaced through the reference holds for later
// calls from anywhere.
ParamDeviceCalls& GetParamDeviceCalls() {
  static ParamDeviceCalls calls = DefaultParamDeviceCalls();
  return calls;
}

bool IsCapabilityParam(int32_t id) {
  return (id >= 204 && id <= 211) || id == 215 || id == 224 || id == 230;
}

// Without this, 210 and 215 would go on answering from the first serial number read, even for
// another scanner.
void ResetParamIdentification() {
  IdentificationBlock& b = Identification();
  std::lock_guard<std::mutex> lock(b.mutex);
  b.filled = false;
  std::memset(b.serial, 0, sizeof b.serial);
}

}  // namespace vexa

using namespace vexa;

VEXA_API int32_t VEXASetParam(int32_t id, int32_t value) {
  // Runs before 165 is applied, so a call that changes the level is logged by the old level.
  if (LogLevel() >= 1 && !((id == 165 && value == 0) || (id == 228 && value == 0))) {
    LogPrintf("VEXASetParam(%d,%d)", id, value);
  }
  // The log level is applied at once and never refused.
  if (id == 165) {
    SetLogLevel(static_cast<uint32_t>(value));
    return value;
  }
  if (IsCapabilityParam(id)) return -102;

  const int32_t model = CurrentScannerModel();
  ParamDeviceCalls& dev = GetParamDeviceCalls();

  // The ink-jet printer stays off without a cartridge when 164 asks to check.
  if (id == 31 && VEXAGetParam(164) == 2 && VEXAGetParam(207) == 0) value = 0;

  // Ultraviolet colour modes need the optics.
  if ((id == 119 || id == 126) && value >= 3) {
    if (!IsOneOf(model, {kQV640, kPK15, kQV910})) return -102;
    int32_t optics;
    if (model == kQV910) {
      int32_t uv = dev.QV910GetUVCapable();
      // Doubling moves a report of 1 to the bit of value 2, so the one test below serves both this
      // report and the option word.
      optics = uv < 0 ? uv : uv * 2;
    } else {
      optics = dev.funcQV610GetOptionWord();
    }
    // Must come before the bit test, because a negative code can have that bit set: -1 & 2 is 2.
    if (optics < 0) return optics;
    if ((optics & 2) == 0) {
      if (LogLevel() >= 1) LogMessage("UV Optics Not Installed");
      return -102;
    }
  }

  if (id == 222) {
    if (model != kHN3600) return -102;
    dev.ClearHN3600HaltFlag();
    return 0;
  }

  // Stored ahead of the family tests, so 213 is kept even when the call goes on to answer -125.
  if (id == 213) funcQV810SetParam(213, value);

  const int32_t family = CurrentScannerType();
  if (IsSheetFamily(family)) {
    int32_t r = dev.SorvelSetApiParam(id, value);
    // -552 is the one negative answer that does not end the call; the value then goes to the
    // common store.
    if (r < 0 && r != -552) return r;
    if (id == 45) value = 1;
    r = funcQV810SetParam(id, value);
    // 119 and 126 mirror each other here, and the caller gets the result of the second store.
    if (id == 119) r = funcQV810SetParam(126, value);
    if (id == 126) r = funcQV810SetParam(119, value);
    return r;
  }

  if (id == 7 && value > 0) {
    if (model == kHN3600) {
      value = 1;
    } else if (VEXAGetParam(231) != 0) {
      value = 2;
    }
  }

  if (family <= 0) {
    if (id == 201 || id == 202 || id == 203 || id == 250) return funcQV810SetParam(id, value);
    return -125;
  }

  // A positive 178 is an order to the device and is not stored; 0 or less goes on to the store.
  if (id == 178 && value > 0) return model == kQV910 ? dev.funcQV910Disable() : dev.funcQV610Disable();

  if (id == 6) {
    // Values outside the coding table are refused and change nothing.
    if (value < 0 || value > 5) return -102;
    // Has to look at value before the next line codes it, since an application 1 becomes 2 there.
    if (model == kQV640 || model == kQV655) funcQV810SetParam(312, value == 1 ? 1 : 0);
    value = kResolutionToStore[value];
  }

  // A value equal to what the application reads now is not stored again,
  // so no configuration update is sent.
  if (value == VEXAGetParam(id)) return value;

  if (id == 244 && model == kQV910) {
    if (LogLevel() >= 1) LogMessage("before OVXScanReleaseMemory");
    dev.OVXScanReleaseMemory();
  }

  // Stored inverted. This comes after the equality test, which compares with the value as
  // VEXAGetParam has already inverted it back.
  if (id == 23) value = value == 0 ? 1 : 0;

  if (id == 7 || id == 50) {
    // 50 shares the store of 7 from here on.
    id = 7;
    if (value == 2 && !IsOneOf(model, {kQV630, kQV620, kQV840, kQV640, kHN3600, kQV910})) value = 1;
    // Overrides the line above: for kQV618 a 2 first falls to 1 and then to 0.
    if (IsOneOf(model, {kQV618, kPK15, kLT150, kLT160, kLT165M})) value = 0;
  }
  if ((id == 119 || id == 126) && value == 2 &&
      !IsOneOf(model, {kQV630, kQV840, kQV640, kQV655, kHN3600, kQV910})) {
    value = 1;
  }
  if (id == 45 && IsOneOf(model, {kQV630, kQV620, kQV840, kQV640, kPK15, kHN3600, kLT150, kLT160, kLT165M,
                                  kQV655, kQV910})) {
    value = 1;
  }
  // Inverts the low four bits and drops the rest: 5 (0101) is stored as 10 (1010), and reading
  // inverts it back to 5.
  if (id == 11 || id == 12) value = ~value & 15;
  if (id == 160) {
    // Other models get 0 as the answer, but nothing is stored.
    if (!IsOneOf(model, {kQV630, kQV840, kQV640, kHN3600, kQV910})) return 0;
    if (value == 1) funcQV810SetParam(111, 0);
  }
  if (id == 32 && IsOneOf(model, {kQV630, kQV620, kQV610, kQV640, kPK15, kQV655, kLT150, kLT160, kLT165M}) &&
      !IsOneOf(family, {kQV710, kQV710R, kQV810})) {
    value = 0;
  }
  return funcQV810SetParam(id, value);
}

VEXA_API int32_t VEXAGetParam(int32_t id) {
  if (id == 165) return static_cast<int32_t>(LogLevel());
  if (IsCapabilityParam(id)) return Capability(id);
  if (id == 213) return funcQV810GetParam(213);

  const int32_t family = CurrentScannerType();
  const int32_t model = CurrentScannerModel();
  ParamDeviceCalls& dev = GetParamDeviceCalls();
  if (IsSheetFamily(family)) {
    if (id == 167) return family == kLT165M ? kLT165M : kLT150;
    int32_t r = dev.SorvelGetApiParam(id);
    if (r < 0 && r != -552) return r;
    return funcQV810GetParam(id);
  }
  // Scanners that match neither test fall through and are answered like an ordinary id.
  if (id == 169) {
    if (IsOneOf(family, {kPK15, kQV610, kQV710})) return dev.funcQV610StatusCheck();
    if (model == kQV910) return dev.QV910StatusCheck();
  }
  if (family <= 0) {
    if (id == 183 || id == 201 || id == 202 || id == 203) return funcQV810GetParam(id);
    return -125;
  }
  int32_t stored = funcQV810GetParam(id);
  switch (id) {
    case 23:
      return stored == 0 ? 1 : 0;
    case 6:
      // A stored value outside the decoding table is reported as it stands.
      return stored >= 0 && stored <= 5 ? kResolutionFromStore[stored] : stored;
    case 11:
    case 12:
      return ~stored & 15;
    default:
      return stored;
  }
}

VEXA_API int32_t VEXASetParamChecked(int32_t id, int32_t value) {
  // Comes before all the rules of VEXASetParam, so even the log level and ids 201 to 203 are
  // refused here while no family is open.
  if (CurrentScannerType() <= 0) return -125;
  return VEXASetParam(id, value);
}
