// stImageCallBack: the one table of user callbacks of the whole system, and
// funcDebugMessage, the sink through which the log and every subsystem hand a
// debug text to the user's log callback or, without one, to the debugger.
//
// The table has 10 entries; the used ones are packed at the front and every
// walker goes from entry 0 and stops at the first entry without a callback
// (or after entry 9). dwEvent is a mask of status bits, or one of the special
// events below. Registration and removal belong to the callback registration
// code; the device back ends fire the entries.
//
// The API thread writes entries while device-library threads and pipeline
// workers walk the table, so every field is an atomic. A writer that fills an
// entry stores dwEvent and dwCalled before CB; a walker reads CB first.
// Writers that move entries (a removal) and walkers that must see whole
// entries (the firing of the device callbacks) hold ImageCallBackMutex while
// they touch the table, and call no callback while they hold it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "vexa/callbacks.h"

namespace vexa {

// A user callback (vexa/callbacks.h). The argument is pointer-sized because
// the debug-text event (-1) receives the address of the text; the other
// events receive the status word or the event value.
using ImageCallBackFn = ::ImageCallBackFn;

inline constexpr int kImageCallBackEntries = 10;

// Special dwEvent values.
inline constexpr int32_t STAT_MICRRDY = 0x100000;     // a document's code line is ready
inline constexpr int32_t STAT_IMAGEFRDY = 0x200000;   // HN3600: front image ready
inline constexpr int32_t STAT_IMAGERRDY = 0x400000;   // HN3600: rear image ready
inline constexpr int32_t VBMICR = 0x40000000;         // code line, first-generation scan loop
inline constexpr int32_t STAT_STARTBUTTON = 0x20000000;  // HN3600 start button
inline constexpr int32_t STAT_DEBUGTEXT = -1;         // receives each debug text

struct ImageCallBackEntry {
  std::atomic<int32_t> dwEvent{0};
  std::atomic<uint32_t> dwCalled{0};  // tick of the last firing of a mask entry; 0 = armed
  std::atomic<ImageCallBackFn> CB{nullptr};  // nullptr = the entry is free
};

extern ImageCallBackEntry stImageCallBack[kImageCallBackEntries];

std::mutex& ImageCallBackMutex();

// Hands text to the callback of the last entry for event -1 (among the
// packed entries) and returns its result; without such an entry writes the
// text to the debugger output and returns 0, which callers must not rely on.
int32_t funcDebugMessage(const char* text);

}  // namespace vexa
