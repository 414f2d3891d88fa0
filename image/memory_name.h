// Memory names: "MD:" followed by the decimal address of caller memory.
//
// Wherever an image reader or writer accepts a file name it may instead be
// given a memory name. A reader finds the image's extent from the image's own
// header; a writer puts the complete file image at the address, the caller
// providing the room. Addresses are pointer-sized: they are formatted and
// parsed here, at uintptr_t width, and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa {

enum class MemoryNameKind {
  kFileName,    // not a memory name: the text names a file
  kMemoryName,  // a memory name with a usable address
  kBadMemory,   // starts with "MD:" but carries no usable address
};

// Classifies name and, for kMemoryName, stores the address.
//
// A memory name starts with exactly "MD:" (upper case). The rest is read as
// the standard text-to-number conversion reads it (leading blanks skipped, an
// optional sign, the digits up to the first non-digit), but a rest without
// digits, an address of 0, a negative address and one that does not fit a
// pointer are refused (kBadMemory): callers answer with their bad-name
// status instead of reading or writing at a guessed address.
MemoryNameKind ParseMemoryName(const char* name, uintptr_t* address);

// True when name starts with "MD:" (whether or not its address is usable).
bool IsMemoryName(const char* name);

// The memory name of p: "MD:" and its address in decimal.
std::string FormatMemoryName(const void* p);

}  // namespace vexa
