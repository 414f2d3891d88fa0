// Fuzz target: arbitrary bytes as the raw magnetic waveform of a document,
// decoded by the own waveform decoder as a back end calls it, for the model
// and MICR font the first two bytes choose, then formatted by the decoder's
// positions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/param_tables.h"
#include "core/scanner_state.h"
#include "micr/micr_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 17)) return 0;
  static const int32_t kModels[] = {15, 610, 615, 618, 620, 630, 640, 655, 840, 3600, 910, 810};
  const int32_t model = kModels[data[0] % (sizeof kModels / sizeof kModels[0])];
  const uint8_t flags = data[1];
  vexa::SetCurrentScannerModel(model);
  vexa::FindParamEntry(167)->iValue.store(model);
  vexa::FindParamEntry(2)->iValue.store(flags & 3);              // 3: reads nothing
  vexa::FindParamEntry(119)->iValue.store((flags >> 2) & 3);     // colour modes
  vexa::FindParamEntry(126)->iValue.store((flags >> 4) & 1);
  vexa::FindParamEntry(6)->iValue.store((flags & 0x20) ? 4 : 1);  // HN3600 at 300 or 200 dpi
  vexa::FindParamEntry(117)->iValue.store(0);
  vexa::ResetMicrWaveformDecoderForTest((flags & 0x40) ? "QV6202" : "QV6201");
  const uint8_t* bytes = data + 2;
  const size_t n = size - 2;
  // The callers' room: the first-generation callback the byte count plus
  // 4096 bytes, the HN3600 and QV910 twice it plus 1024.
  const bool doubles = model == 3600 || model == 910;
  std::vector<uint16_t> copy(((doubles ? 2 * n + 1024 : n + 4096) + 1) / 2, 0);
  std::memcpy(copy.data(), bytes, n);
  char text[128], conf[128];
  const int32_t len = vexa::DecodeMICRWaveform(copy.data(), static_cast<uint32_t>(n), text, conf);
  if (len < 0 || len > 81 || std::strlen(text) != static_cast<size_t>(len) || std::strlen(conf) != static_cast<size_t>(len))
    __builtin_trap();
  char m1[100], m1c[100], m2[100], m2c[100];
  int32_t pos[100];
  vexa::GetMICRWaveformResults(m1, m1c, pos, m2, m2c);
  char line[256];
  std::memcpy(line, text, static_cast<size_t>(len) + 1);
  vexa::FindParamEntry(107)->iValue.store(3);
  vexa::FormatFinalMICR(line, sizeof line);
  return 0;
}
