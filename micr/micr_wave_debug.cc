// The debug files of the own waveform decoder: the trace "resu3G%02d.log",
// the waveform dump "micr1NNN.raw", raw sample dumps and the waveform plot.
// Every file is written in the current folder; a file that cannot be opened
// is skipped. Dumps and plots are created or truncated, so that a shorter
// one never keeps an older one's tail.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "micr/micr_state.h"
#include "micr/micr_wave.h"

namespace vexa {
namespace {

// Writes the decoder's diagnostics as files whose byte order does not depend on the machine. The
// helpers assemble little-endian bytes in memory, and WriteWhole stores a finished image in one
// go; the trace alone appends to its file. PlotWaveformBMP draws into a pixel buffer and hands it
// to WriteBMPFile, while InvertSamples16 only changes samples in memory.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

bool WriteWhole(const char* name, const void* data, size_t size) {
  if (!name || !*name) return false;
  FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // The close comes first in the expression so that it runs even after a short write, and an error
  // reported only on closing also counts as failure.
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> LittleEndian(const uint16_t* samples, size_t count) {
  std::vector<uint8_t> b;
  b.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) Put16(b, samples[i]);
  return b;
}

}  // namespace

void MagTrace(const std::string& line) {
  // Bit 4 of parameter 117 switches the trace on.
  if (!(funcQV810GetParam(117) & 4)) return;
  char name[32];
  std::snprintf(name, sizeof name, "resu3G%02d.log", GetMicrState().mag.trace_number);
  // Binary mode keeps the C library from translating line ends, as the loop below adds each CR
  // itself. Appending collects all lines written under one trace number in one file.
  FILE* f = std::fopen(name, "ab");
  if (!f) return;
  // Text mode: every line feed is stored as CR LF.
  std::string out;
  for (char c : line + "\n") {
    if (c == '\n') out += '\r';
    out += c;
  }
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

void MagDump(const uint16_t* w, int32_t count_bytes, int32_t dump_number) {
  if (!w || count_bytes <= 0) return;
  char name[32];
  std::snprintf(name, sizeof name, "micr%04d.raw", dump_number);
  // Overwrites the first of the four digits, so dump 7 becomes micr1007.raw. Below 10,000, numbers
  // that differ by a multiple of 1000 share a name.
  name[4] = '1';
  const std::vector<uint8_t> b = LittleEndian(w, static_cast<size_t>(count_bytes) / 2);
  std::vector<uint8_t> out(b.begin(), b.end());
  // An odd byte count ends in half a cell, of which the low byte is written: for 5 bytes that is
  // the low byte of w[2].
  if (count_bytes % 2) out.push_back(static_cast<uint8_t>(w[count_bytes / 2]));
  WriteWhole(name, out.data(), out.size());
}

int32_t DumpMicrSamples(const uint16_t* samples, int32_t count, const char* name) {
  if (!samples || count < 0) return 0;
  const std::vector<uint8_t> b = LittleEndian(samples, static_cast<size_t>(count));
  return WriteWhole(name, b.data(), b.size()) ? 1 : 0;
}

int32_t WriteBMPFile(int32_t width, int32_t height, int32_t bits, int32_t dpi, const uint8_t* rows,
                     const char* name) {
  if (width <= 0 || height <= 0 || !rows || width > 65535 || height > (1 << 22)) return 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;
  // The rows come in packed to whole bytes without padding, while the file needs multiples of
  // four. Ten 1-bit pixels take 2 bytes here and 4 in the file.
  const uint32_t packed = (static_cast<uint32_t>(width) * bits + 7) / 8;
  const uint32_t padded = (packed + 3) & ~3u;
  const uint32_t colours = bits == 24 ? 0 : 1u << bits;
  const uint32_t offset = 14 + 40 + colours * 4;
  const uint32_t image = padded * static_cast<uint32_t>(height);
  // Converts dots per inch to pixels per metre: 100 gives 3937. A negative value is written as 0.
  const uint32_t ppm = static_cast<uint32_t>(std::max(0, dpi)) * 3937 / 100;
  std::vector<uint8_t> b;
  b.reserve(offset + image);
  b.push_back('B');
  b.push_back('M');
  Put32(b, offset + image);
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(bits));
  Put32(b, 0);  // no compression
  Put32(b, image);
  Put32(b, ppm);
  Put32(b, ppm);
  Put32(b, 0);
  Put32(b, 0);
  for (uint32_t i = 0; i < colours; ++i) {
    // 1-bit: white then black; 4-bit: 16 grays i x 17; 8-bit: 256 grays.
    const uint8_t g = bits == 1 ? (i == 0 ? 255 : 0) : bits == 4 ? static_cast<uint8_t>(i * 17) : static_cast<uint8_t>(i);
    b.push_back(g);
    b.push_back(g);
    b.push_back(g);
    b.push_back(0);
  }
  // A positive height in the header means the bottom row is stored first, so the rows are walked
  // backwards.
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t* row = rows + static_cast<size_t>(y) * packed;
    b.insert(b.end(), row, row + packed);
    b.insert(b.end(), padded - packed, 0);
  }
  return WriteWhole(name, b.data(), b.size()) ? 1 : 0;
}

int32_t PlotWaveformBMP(const uint16_t* samples, int32_t count, const char* name, int32_t mode) {
  if (!samples || count <= 0 || count > (1 << 22)) return 0;
  std::vector<uint8_t> rows(static_cast<size_t>(count) * 256, 0);
  for (int32_t y = 0; y < count; ++y) {
    const uint32_t s = samples[y];
    // Brings the sample to a column from 0 to 255: mode 1 divides 10-bit values by 4, mode 0 takes
    // them as they are, and other modes use the high byte.
    const uint32_t v = mode == 1 ? s / 4 : mode == 0 ? s : s >> 8;
    // A value beyond the last column would land in a later row, so its own row stays black,
    // without grid marks.
    if (v >= 256) continue;
    uint8_t* row = rows.data() + static_cast<size_t>(y) * 256;
    row[v] = 255;
    for (int32_t c = 32; c <= 224; c += 32) row[c] = 255;
    // Tick marks centred on column 128 show the sample number: 15 pixels wide every 50 samples, 9
    // wide every 10.
    if (y % 50 == 0) std::fill(row + 121, row + 136, 255);
    else if (y % 10 == 0) std::fill(row + 124, row + 133, 255);
  }
  return WriteBMPFile(256, count, 8, 100, rows.data(), name);
}

int32_t InvertSamples16(uint16_t* samples, int32_t count) {
  if (!samples || count <= 0) return 0;
  const uint16_t largest = *std::max_element(samples, samples + count);
  // The largest sample becomes 0 and lower ones rise: with a largest of 60000, a sample of 1000
  // gives 59000 / 256 = 230.
  for (int32_t i = 0; i < count; ++i) samples[i] = static_cast<uint16_t>((largest - samples[i]) / 256);
  return 0;
}

}  // namespace vexa
