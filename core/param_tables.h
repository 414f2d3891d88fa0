// The two parameter tables: numeric parameters (ParamEntry) and text
// parameters (StringParamEntry), with their contents at start.
//
// Section, key and default are what the whole-table settings reader uses to
// read a parameter from the main settings file (an empty section or key:
// the parameter is not read); the reader keeps the value it last read in the
// default. A non-zero device flag marks a device-configuration parameter,
// whose change must reach the scanner's configuration.
//
// The tables are reached through the primitives of core/params.h; the
// settings readers also walk them. Numeric values and defaults are read from
// every thread, so they are atomics.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexa {

struct ParamEntry {
  int32_t id;                    // -1 ends the table
  const char* section;
  const char* key;               // at most 40 characters
  std::atomic<int32_t> iDefault;
  std::atomic<int32_t> iValue;
  int32_t device;
};

struct StringParamEntry {
  int32_t id;                    // -1 ends the table
  const char* section;
  const char* key;               // at most 40 characters
  const char* szDefault;         // at most 255 characters
  const char* szStart;           // the value at start
};

// Room in each table; the first entry whose id is -1 ends it.
inline constexpr int kParamTableSize = 250;
inline constexpr int kStringParamTableSize = 20;
// Entries the tables hold at start (the end marker not counted).
inline constexpr int kParamEntries = 204;
inline constexpr int kStringParamEntries = 14;
// A text value holds at most this many characters.
inline constexpr int kStringParamMax = 255;

extern ParamEntry stParamTable[kParamTableSize];
extern const StringParamEntry stStringParamTable[kStringParamTableSize];

// The entry of id (no alias translation), or nullptr. Walks from the start
// and stops at the end marker or after the table's room.
ParamEntry* FindParamEntry(int32_t id);
const StringParamEntry* FindStringParamEntry(int32_t id);
// The index of the text entry of id in stStringParamTable, or -1.
int FindStringParamIndex(int32_t id);

}  // namespace vexa
