// Entries with fixed answers, for scanner families without the service
// (nothing in the system calls them yet).
#pragma once

#include <cstdint>

namespace vexa {

// The serial-number query of scanners without one: 0, the outputs
// untouched.
int32_t funcNoSerialNumber(char* serial, int32_t* document_count, int32_t* run_time);

// The first-generation status entry: funcQV610Status on the first
// generation (610, or 15 for the PK15), -124 on every other family.
int32_t funcFirstGenerationStatus();

// Two entries without arguments and one with three: 0.
int32_t funcNoServiceA();
int32_t funcNoServiceB();
int32_t funcNoServiceThree(int32_t a, int32_t b, int32_t c);

// Two print entries (kind, position, text): 0, the text not looked at.
int32_t funcNoPrintA(int32_t kind, int32_t position, const char* text);
int32_t funcNoPrintB(int32_t kind, int32_t position, const char* text);

// An entry with one argument: 1.
int32_t funcNoServiceOne(int32_t value);

// Two scanner run-information entries: -605 (unsupported), the outputs
// untouched.
int32_t funcNoRunInfoA(int32_t* run_time, int32_t* document_count);
int32_t funcNoRunInfoB(int32_t* run_time, int32_t* document_count);

}  // namespace vexa
