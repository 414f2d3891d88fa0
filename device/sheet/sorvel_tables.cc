/*
 * Translates between the codes of two scanner libraries and the API's own numbers by linear search
 * through constant tables. Status codes go through one shared search that stops at an end marker
 * passed in by the caller, while parameter ids index an array directly. Parameter values are
 * searched in either direction over one table, unless the current model is the LT165M, whose
 * values pass through unchanged. The LT165M status conversion is the one lookup with a side
 * effect, as it restarts the device first.
 */
#include "device/sheet/sorvel_tables.h"

#include "core/scanner_state.h"
#include "device/sheet/sorvel_params.h"

namespace vexa {

const CodePair SorvelErrorTable[] = {
    {5, 0},       {0, 0},       {10, -126},   {11, -628},   {14, -552},   {15, -641},   {17, -619},
    {18, -622},   {19, -628},   {20, -540},   {21, -207},   {256, -202},  {2048, -615}, {2050, -518},
    {2051, -124}, {2052, -216}, {2112, -520}, {2304, -629}, {2305, -626}, {2306, -528}, {-1, 0},
};

// -1 is a real code here, so the end marker has to be a different number, -101; a new row must not
// use it.
const CodePair LT165MErrorTable[] = {
    {5, 0},      {0, 0},      {-1, -633},  {-2, -628},  {-3, -552},  {-4, -106},  {-5, -233},  {-6, -222},
    {-7, -3},    {-8, -100},  {-9, -619},  {-10, -207}, {-11, -605}, {-14, -125}, {-15, -101}, {-17, -605},
    {-18, -628}, {-19, -213}, {-20, -104}, {-21, -1},   {-22, -611}, {-23, -611}, {-30, -102}, {-31, -102},
    {-33, -102}, {-34, -102}, {-101, 0},
};

namespace {

// Slots not assigned below stay 0, which means no property; the extra last slot holds the end
// marker.
constexpr std::array<int32_t, kSorvelPropertyIds + 1> MakePropertyTable() {
  std::array<int32_t, kSorvelPropertyIds + 1> ids{};
  ids[6] = 4;
  ids[11] = 32;
  ids[12] = 32;
  ids[19] = 14;
  ids[20] = 15;
  ids[23] = 8;
  ids[43] = 21;
  ids[119] = 8;
  ids[126] = 8;
  ids[kSorvelPropertyIds] = -1;
  return ids;
}

// Ids 52 and 143 have no entry in the table.
constexpr bool HasEntry(int32_t id) { return id >= 0 && id < kSorvelPropertyIds && id != 52 && id != 143; }

// The marker is tested before the comparison, so looking up the marker itself gives -615 and not
// the 0 in its row.
int32_t Translate(const CodePair* table, int32_t end, int32_t code) {
  for (const CodePair* p = table; p->iDevice != end; ++p)
    if (p->iDevice == code) return p->iApi;
  return kSorvelGenericError;
}

}  // namespace

const std::array<int32_t, kSorvelPropertyIds + 1> SorvelPropertyTable = MakePropertyTable();

// Row order matters because the first match wins: id 6 with API value 2 meets 200 under property 4
// before 100 under property 5.
const ValueRow SorvelValueTable[] = {
    {6, 4, 0, 100},    {6, 4, 1, 200},    {6, 4, 2, 200},   {6, 4, 3, 200},   {6, 4, 4, 300},  {6, 4, 5, 600},
    {6, 5, 0, 100},    {6, 5, 1, 200},    {6, 5, 2, 100},   {6, 5, 3, 100},   {6, 5, 4, 300},  {6, 5, 5, 600},
    {43, 21, 0, 0},    {43, 21, 1, 1},    {23, 8, 0, 0},    {23, 8, 1, 1},    {23, 8, 1, 2},   {119, 8, 0, 1},
    {119, 8, 1, 2},    {126, 8, 0, 1},    {126, 8, 1, 2},   {11, 32, -1, -1}, {12, 32, -1, -1}, {19, 14, -1, -1},
    {20, 15, -1, -1},  {-1, 0, 0, 0},
};

int32_t funcSorvelConvertStatus(int32_t code) { return Translate(SorvelErrorTable, -1, code); }

int32_t LT165MTranslate(int32_t code) { return Translate(LT165MErrorTable, -101, code); }

int32_t funcLT165MConvertStatus(int32_t code) {
  if (CurrentScannerModel() != kLT165M) return kSorvelGenericError;
  SorvelExit();
  SorvelInit();
  return LT165MTranslate(code);
}

int32_t SorvelParamToProperty(int32_t id) {
  // This check must precede the indexing: it keeps negative and too large ids out of the array,
  // and id 172 from returning the end marker.
  if (!HasEntry(id)) return kSorvelNoProperty;
  return SorvelPropertyTable[id];
}

int32_t SorvelValueToDevice(int32_t id, int32_t value) {
  if (CurrentScannerModel() == kLT165M) return value;
  for (const ValueRow* r = SorvelValueTable; r->iApiId != -1; ++r) {
    if (r->iApiId != id) continue;
    if (r->iApiValue == -1) return value;
    if (r->iApiValue == value) return r->iDeviceValue;
  }
  return kSorvelNoProperty;
}

// Several API values can share a device value, so a round trip may change the value: for id 6, API
// value 3 becomes 200, and 200 comes back as 1.
int32_t SorvelValueToApi(int32_t id, int32_t value) {
  if (CurrentScannerModel() == kLT165M) return value;
  for (const ValueRow* r = SorvelValueTable; r->iApiId != -1; ++r) {
    if (r->iApiId != id) continue;
    if (r->iDeviceValue == -1) return value;
    if (r->iDeviceValue == value) return r->iApiValue;
  }
  return kSorvelNoProperty;
}

}  // namespace vexa
