// Hands arbitrary bytes to the second generation's code-line completion as
// the magnetic samples of both channels the library handed out, and as the
// two decoders' lines of the merges, and checks what comes back: the final
// line and every text field of the record NUL-terminated within its 128
// bytes, the merges at most 127 cells, no read outside the given bytes.
//
// Input: byte 0: bits 0-1 "MICR: font" (3 counts as 1), bit 2 parameter 107
// "MICR: Format" 0 (else 1); bytes 1 and 2 the length of channel 0's part
// in samples (little-endian); then channel 0's samples, then channel 1's
// (the rest, an odd byte left out). The merges get the same bytes as text,
// split in the middle (NUL bytes end a text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/param_tables.h"
#include "device/qv9/qv910_document.h"
#include "device/qv9/qv9_state.h"

namespace {

using namespace vexa;

void SetStored(int32_t id, int32_t value) {
  if (ParamEntry* e = FindParamEntry(id)) e->iValue.store(value);
}

bool Terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    SetLogLevel(0);
    return true;
  }();
  (void)once;
  if (size < 3) return 0;
  int32_t font = data[0] & 3;
  if (font == 3) font = 1;
  SetStored(2, font);
  SetStored(107, (data[0] & 4) ? 0 : 1);
  const size_t samples = (size - 3) / 2;
  const size_t first = std::min<size_t>(samples, static_cast<size_t>(data[1] | data[2] << 8));
  // Exact copies, so that a read past the samples handed out is seen.
  std::vector<uint16_t> ch0(first), ch1(samples - first);
  if (!ch0.empty()) std::memcpy(ch0.data(), data + 3, 2 * ch0.size());
  if (!ch1.empty()) std::memcpy(ch1.data(), data + 3 + 2 * first, 2 * ch1.size());
  QV9MicrSamples m0{ch0.data(), static_cast<uint32_t>(ch0.size())};
  QV9MicrSamples m1{ch1.data(), static_cast<uint32_t>(ch1.size())};

  ClearQV910Docs();
  QV910Doc& d = GetQv9State().stQV910Docs[0];
  d.pstMICR0 = &m0;
  d.pstMICR1 = &m1;
  {
    std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
    if (QV910MICRCmp(&d) != 1) std::abort();
  }
  for (const char* f : {d.szCodeLine0, d.szCodeLine1, d.szKW1, d.szKW1Conf, d.szKW2, d.szKW2Conf, d.szFinalMICR})
    if (!Terminated(f, 128)) std::abort();

  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::string w = text.substr(0, text.size() / 2).c_str(), k = text.substr(text.size() / 2).c_str();
  std::vector<char> wb(w.begin(), w.end()), kb(k.begin(), k.end());
  wb.push_back('\0');
  kb.push_back('\0');
  if (QV910MergeE13B(wb.data(), kb.data()).merged.size() > 127) std::abort();
  if (QV910MergeCMC7(wb.data(), kb.data()).size() > 127) std::abort();
  (void)QV910ChooseChannelB(wb.data(), kb.data());
  return 0;
}
