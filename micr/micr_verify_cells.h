// Small helpers shared by the code-line verifications: bounded cell access,
// a result writer that never passes the 255th cell, and the verification
// trace of the MICR verification log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace vexa::micrverify {

// Cells a result buffer holds before its zero byte (callers give 256 bytes).
inline constexpr int kResultCells = 255;

// A stand-in cell value that equals no byte of any line and is not '@': the
// KRM cell of a vote cell that has none.
inline constexpr int kNoCell = -1;

// A read-only view of a NUL-terminated line of at most `room - 1` cells.
// A cell looked up outside the line reads as the end of the line (0), so
// neighbour tests never read past the zero byte.
struct Cells {
  const char* s = "";
  int n = 0;
  Cells() = default;
  Cells(const char* text, size_t room) : s(text ? text : ""), n(text ? static_cast<int>(strnlen(text, room - 1)) : 0) {}
  int operator()(int i) const { return i >= 0 && i < n ? static_cast<unsigned char>(s[i]) : 0; }
  bool Inside(int i) const { return i >= 0 && i < n; }
};

// Writes a result line cell by cell; cells past kResultCells are dropped.
struct ResultWriter {
  char* buf;
  int o = 0;
  explicit ResultWriter(char* b) : buf(b) { buf[0] = '\0'; }
  void Put(int c) {
    if (c > 0 && o < kResultCells) buf[o++] = static_cast<char>(c);
  }
  void PutText(const char* t, int n) {
    for (int i = 0; i < n && t[i]; ++i) Put(static_cast<unsigned char>(t[i]));
  }
  int Last(int back) const { return o - back >= 0 ? static_cast<unsigned char>(buf[o - back]) : 0; }
  void End() { buf[o] = '\0'; }
};

inline bool IsDigitCell(int c) { return c >= '0' && c <= '9'; }
inline bool Among25(int c) { return c == '2' || c == '5'; }
inline bool Among4Colon(int c) { return c == '4' || c == ':'; }

// Copies at most `cells` characters of src into dst and ends it.
inline void CopyCells(char* dst, const char* src, size_t cells) {
  const size_t n = strnlen(src, cells);
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

// True when parameter 117 "OCR MICR Verify Log" has the trace bit set.
bool TraceOn();
// Formats one line into the MICR verification log (only when TraceOn was
// checked by the caller). Outside texts go in as "%s" arguments.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The counters line "%5d %5d %5d %5d %5d %5d" followed by suffix.
void TraceCounters(const char* suffix);

// The process-wide flag word and counters.
void SetFlags(uint32_t bits);
void ClearFlags(uint32_t bits);
uint32_t Flags();
void RaiseFills();
void RaiseSubstitutions();
void RaiseMagErrors();
void RaiseCorrected();

}  // namespace vexa::micrverify
