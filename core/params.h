// The parameter store: the numeric ParamEntry table and the text
// StringParamEntry table (core/param_tables.h), reached through the four table
// primitives. The API entry points VEXASetParam / VEXAGetParam (vexa/params.h,
// core/param_rules.h) add the per-model rules on top; the device back ends,
// the pipeline and the services call the primitives directly.
//
// Aliases: ids 48, 56, 24, 50 and 57 are other numbers for 2, 1, 98, 7 and
// 107; both numeric primitives translate them, so an alias reads and writes
// its target.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexa {

// The two flags of the store, read and written from several threads.
struct ParamStoreFlags {
  // 1 when the device configuration has changed and must be sent before the
  // next scan; the scan loops send it and clear the flag.
  std::atomic<int32_t> iUpdateCfg{0};
  // 1 when a change of a first-generation device-configuration parameter is
  // sent to the scanner at once; the settings reader and the per-scan set-up
  // clear it while they set many parameters.
  std::atomic<int32_t> iCfgAutoWrite{0};
};
ParamStoreFlags& GetParamStoreFlags();

// Applies the store's own rules, writes the value and propagates a device
// configuration change by family. 0, the value, or the configuration update's
// result; -102 for an id not in the table (nothing is stored then).
int32_t funcQV810SetParam(int32_t id, int32_t value);

// The current value of id (aliases translated), or -102 for an unknown id.
// A stored -102 cannot be told from the error.
int32_t funcQV810GetParam(int32_t id);

// Stores text cut to 255 characters (nullptr counts as empty). 0, the
// configuration update's result, or -102 for an unknown id.
int32_t funcQV810SetString(int32_t id, const char* text);

// The current text of id, or nullptr for an unknown id. On the QV710R (the
// model ScannerType reports, which also refreshes iCurrentScannerModel), 35
// is read as 112 and 83 as 113. The text is owned by the table and stays intact
// while other threads set the id: each change is written to a fresh one of
// kStringParamSlots buffers before it is published, so a pointer taken here
// keeps its text through the next kStringParamSlots - 1 changes of the id.
const char* funcQV810GetString(int32_t id);
inline constexpr int kStringParamSlots = 16;

}  // namespace vexa
