// The object of the monitoring agent library, as both sides see it.
//
// The agent library hands out one object through its first entry point,
// "Reserved1"; the binding (services/tavik_dll.h) calls the object's ten
// methods as member functions. The layout is the virtual-function table of
// this class as g++ lays it out on x86-64 Linux (Itanium C++ ABI): the object
// begins with the address of a table of exactly ten function addresses, in
// the slot order below, each taking the object as its hidden first argument.
// There is no virtual destructor (it would add two slots); the library owns
// the object and it is never deleted through this interface.
//
// The class is declared here once, with external linkage, for the binding
// and for any agent library built from this tree. (Declared in an unnamed
// namespace on one side, the optimiser may conclude that nothing implements
// it and turn the calls into pure-virtual aborts.)
//
// Texts are NUL-terminated 8-bit strings owned by the caller and valid only
// during the call; an agent that keeps one copies it.
//
// GetStatus and TrackIsIdle answer a 32-bit word of which only the low byte
// is the boolean (the register a C++ bool leaves its value in; the bits above
// it are not defined): true is a non-zero low byte.
#pragma once

#include <cstdint>

namespace vexa {

// The value passed to "Reserved1": the version of this object layout. An
// agent that does not know the value hands out no object.
inline constexpr int32_t kTavikAgentLayout = 1;

class TavikAgent {
 public:
  virtual void Initialize(const char* vendor, const char* family, const char* model) = 0;  // slot 0
  virtual void SetSerialNumber(const char* serial) = 0;                                    // slot 1
  virtual uint32_t GetStatus() = 0;                                                        // slot 2
  virtual void BeginDocument() = 0;                                                        // slot 3
  virtual void WriteData(const char* section, const char* key, const char* value) = 0;     // slot 4
  virtual void EndDocument() = 0;                                                          // slot 5
  virtual void ShutDown() = 0;                                                             // slot 6
  virtual uint32_t TrackIsIdle() = 0;                                                      // slot 7
  virtual int32_t SetOptionsFile(int32_t options_file) = 0;                                // slot 8
  virtual void SetOption(int32_t option, int32_t value) = 0;                               // slot 9

 protected:
  ~TavikAgent() = default;
};

// The first entry point, "Reserved1": the agent object, or null.
using TavikReserved1Fn = TavikAgent* (*)(int32_t layout);

// The eleven entry-point names, in the order the binding resolves them.
inline constexpr int kTavikEntryPoints = 11;
inline constexpr const char* kTavikEntryNames[kTavikEntryPoints] = {
    "Reserved1",   "Initialize", "SetSerialNumber", "GetStatus",      "BeginDocument", "WriteData",
    "EndDocument", "ShutDown",   "TrackIsIdle",     "SetOptionsFile", "SetOption",
};

}  // namespace vexa
