#include "core/params.h"

#include <cstring>
#include <initializer_list>
#include <mutex>

#include "core/log.h"
#include "core/param_rules.h"
#include "core/param_tables.h"
#include "core/scanner_state.h"
#include "vexa/params.h"

namespace vexa {
namespace {

// The name the first-generation configuration calls are handed (not used by
// them: no file of the device configuration is written).
constexpr const char* kConfigTmp = "./QV8CFG.TMP";

// Translates the aliases 48, 56, 24 and 50; 57 is translated separately
// because the set primitive applies it later.
int32_t TranslateAlias(int32_t id) {
  switch (id) {
    case 48: return 2;
    case 56: return 1;
    case 24: return 98;
    case 50: return 7;
    default: return id;
  }
}

// The current values of the text parameters. A change is copied into the
// next free slot and then published, so a reader never sees a text being
// copied and a pointer it holds keeps its text for kStringParamSlots - 1
// further changes. Writers are serialised by the mutex.
struct StringParamValue {
  std::mutex write_mutex;
  std::atomic<int> current{0};
  char slots[kStringParamSlots][kStringParamMax + 1] = {};
};

StringParamValue* StringValues() {
  static StringParamValue* values = [] {
    static StringParamValue storage[kStringParamTableSize];
    for (int i = 0; i < kStringParamTableSize && stStringParamTable[i].id != -1; ++i) {
      const char* start = stStringParamTable[i].szStart;
      size_t n = std::strlen(start);
      if (n > static_cast<size_t>(kStringParamMax)) n = kStringParamMax;
      std::memcpy(storage[i].slots[0], start, n);
    }
    return storage;
  }();
  return values;
}

bool IsModel(int32_t model, std::initializer_list<int32_t> models) {
  for (int32_t m : models) {
    if (m == model) return true;
  }
  return false;
}

}  // namespace

ParamStoreFlags& GetParamStoreFlags() {
  static ParamStoreFlags flags;
  return flags;
}

int32_t funcQV810SetParam(int32_t id, int32_t value) {
  const int32_t model = CurrentScannerModel();
  id = TranslateAlias(id);

  if (id == 218) {  // "Sort Mode"
    if (model == kHN3600) {
      if (value == 0 || value == 1 || value == 2 || value == 6) {
        VEXASetParam(32, 0);
      } else if (value == 8 || value == 9 || value == 10) {
        VEXASetParam(32, 1);
        VEXASetParam(49, 1);
      } else {
        return -102;
      }
    } else {
      value = 0;
    }
  }
  if (id == 160) {  // "SCANBATCH Enable"
    if (IsModel(model, {kQV618, kPK15, kLT150, kLT160, kLT165M})) value = 0;
    if (model == kHN3600) VEXASetParam(313, value == 0 ? 1 : 0);
  }
  // The code-line window: the initial position stays below the end.
  if (id == 14 && value >= VEXAGetParam(71)) value = 1;
  if (id == 71) {
    int32_t initial = VEXAGetParam(14);
    if (value <= initial) value = initial + 1000;
  }
  if (id == 57) id = 107;
  if (id == 165) {
    SetLogLevel(static_cast<uint32_t>(value));
    return 0;
  }
  if (id == 166) SetLogFileSwitch(value);
  if (id == 191 && model != kPK15) return 0;
  // Smart buttons.
  if (id == 318) value = 2;
  if (id == 319 && value != 0) value = 3;
  if (id == 320 && value != 1 && value != 3) value = 1;
  if (id == 321 && value != 0) value = 2;

  ParamEntry* entry = FindParamEntry(id);
  if (entry == nullptr) return -102;
  entry->iValue.store(value);

  const int32_t family = CurrentScannerType();
  ParamStoreFlags& flags = GetParamStoreFlags();
  if (IsSheetFamily(family)) return 0;
  if (family == kQV910) {
    if (entry->device) flags.iUpdateCfg.store(1);
    return 0;
  }
  if (IsFirstGenerationFamily(family)) {
    ParamDeviceCalls& dev = GetParamDeviceCalls();
    int32_t result = 0;
    if (flags.iCfgAutoWrite.load() == 1 && entry->device) result = dev.funcQV610SetCONFIG(kConfigTmp);
    if (id == 191 || id == 193 || id == 194) {
      if (dev.funcQV610SetDeviceParam(kConfigTmp, id, value) != 0) result = value;
    }
    return result;
  }
  return 0;
}

int32_t funcQV810GetParam(int32_t id) {
  id = TranslateAlias(id);
  if (id == 57) id = 107;
  const ParamEntry* entry = FindParamEntry(id);
  return entry == nullptr ? -102 : entry->iValue.load();
}

int32_t funcQV810SetString(int32_t id, const char* text) {
  if (text == nullptr) text = "";
  const int32_t family = CurrentScannerType();
  if (LogLevel() >= 1) LogPrintf("funcQV810SetString(%d)  (%s), iScannerType %d", id, text, family);

  int index = FindStringParamIndex(id);
  if (index < 0) return -102;
  StringParamValue& v = StringValues()[index];
  {
    std::lock_guard<std::mutex> lock(v.write_mutex);
    int next = (v.current.load(std::memory_order_relaxed) + 1) % kStringParamSlots;
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(kStringParamMax)) n = kStringParamMax;
    std::memcpy(v.slots[next], text, n);
    v.slots[next][n] = '\0';
    v.current.store(next, std::memory_order_release);
  }

  int32_t result = 0;
  if (IsFirstGenerationFamily(family)) {
    ParamStoreFlags& flags = GetParamStoreFlags();
    if (GetScannerState().iApiInitialized.load() != 0) {
      if (flags.iCfgAutoWrite.load() == 1) result = GetParamDeviceCalls().funcQV610SetCONFIG(kConfigTmp);
    } else {
      const StringParamEntry& entry = stStringParamTable[index];
      bool not_sent = id == 135 || id == 136 || id == 137 || id == 158 || id == 159 || id == 177;
      if (entry.section[0] != '\0' && !not_sent) {
        if (LogLevel() >= 1) LogPrintf("funcQV810SetString  USB(%d)", id);
        if (id != 35 && id != 112) flags.iUpdateCfg.store(1);
      }
    }
  }
  return result;
}

const char* funcQV810GetString(int32_t id) {
  // The QV710R has the 12-dot print head: its logo and font are 112 and 113.
  // The model is looked up afresh (ScannerType keeps it as the current one).
  if (ScannerType() == kQV710R) {
    if (id == 35) id = 112;
    if (id == 83) id = 113;
  }
  int index = FindStringParamIndex(id);
  if (index < 0) return nullptr;
  StringParamValue& v = StringValues()[index];
  return v.slots[v.current.load(std::memory_order_acquire)];
}

}  // namespace vexa
