// Translation between the sheet scanners' device interfaces and the API:
// SI and ZQN library codes to API status codes, and API parameters and
// their values to SI device properties.
#pragma once

#include <array>
#include <cstdint>

namespace vexa {

struct CodePair {
  int32_t iDevice;  // library code
  int32_t iApi;     // API status code
};

struct ValueRow {
  int32_t iApiId;     // API parameter id; -1 ends the table
  int32_t iProperty;  // SI device property
  int32_t iApiValue;  // -1 in both value columns: every value passes
  int32_t iDeviceValue;
};

// SI code -> API code, end marker -1 (not a code).
extern const CodePair SorvelErrorTable[];
// ZQN code -> API code, end marker -101 (not a code).
extern const CodePair LT165MErrorTable[];
// The SI property of every API id 0..171 (0: none), end marker -1.
inline constexpr int kSorvelPropertyIds = 172;
extern const std::array<int32_t, kSorvelPropertyIds + 1> SorvelPropertyTable;
extern const ValueRow SorvelValueTable[];

// The API code for a code no table lists: "Error Generic Type Error".
inline constexpr int32_t kSorvelGenericError = -615;

// SI code -> API code by SorvelErrorTable; -615 for a code not listed.
int32_t funcSorvelConvertStatus(int32_t code);
// ZQN code -> API code by LT165MErrorTable alone, -615 for a code not
// listed; no reconnect.
int32_t LT165MTranslate(int32_t code);
// ZQN code -> API code: -615 at once unless the model is the LT165M;
// otherwise closes and reopens the device (SorvelExit, SorvelInit; results
// not used) and translates by LT165MErrorTable.
int32_t funcLT165MConvertStatus(int32_t code);

// The SI property of an API id; -552 for an id without an entry. 0 or -552
// both mean the id has no device property.
int32_t SorvelParamToProperty(int32_t id);
// API value -> device value (and back) by SorvelValueTable; the value
// unchanged on the LT165M; -552 when no row matches.
int32_t SorvelValueToDevice(int32_t id, int32_t value);
int32_t SorvelValueToApi(int32_t id, int32_t value);

}  // namespace vexa
