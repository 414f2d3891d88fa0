// Fuzz target: arbitrary texts as the magnetic line, the optical pair and
// the document's magnetic sources of a code-line verification, on each of
// its paths, and as the two lines of the pass choice. The first byte picks
// the model and settings; the rest is split at zero bytes into the texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/params.h"
#include "micr/micr_state.h"
#include "vexa/micr.h"

namespace {

void Check(const char* buffer, size_t size, size_t cells) {
  const size_t n = strnlen(buffer, size);
  if (n == size || n > cells) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static const int32_t kModels[] = {610, 630, 166, 3600};
  const uint8_t how = data[0];
  vexa::funcQV810SetParam(167, kModels[how & 3]);
  vexa::funcQV810SetParam(142, (how >> 2) & 3);
  vexa::funcQV810SetParam(157, (how >> 4) & 1);
  vexa::funcQV810SetParam(187, (how >> 5) & 1);
  vexa::funcQV810SetParam(107, (how >> 6) & 1);
  vexa::funcQV810SetParam(117, 0);
  std::vector<std::string> texts;
  std::string cur;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  texts.push_back(cur);
  texts.resize(8);
  auto put = [](char* dst, size_t room, const std::string& s) {
    const size_t n = s.size() < room - 1 ? s.size() : room - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
  };
  {
    vexa::MicrState& st = vexa::GetMicrState();
    std::lock_guard<std::mutex> hold(st.sources_lock);
    vexa::MicrSourceSet& set = st.sources;
    put(set.szKW1, sizeof set.szKW1, texts[3]);
    put(set.szKW1Conf, sizeof set.szKW1Conf, texts[4]);
    put(set.szKW2, sizeof set.szKW2, texts[5]);
    put(set.szKW2Conf, sizeof set.szKW2Conf, texts[6]);
    put(set.szKRM, sizeof set.szKRM, texts[7]);
  }
  char mag[256], ocr[256], conf[256], result[256];
  put(mag, 128, texts[0]);
  put(ocr, sizeof ocr, texts[1]);
  // The digits as long as the text most of the time, so that the merges run.
  put(conf, sizeof conf, (how & 0x80) ? texts[2] : std::string(std::strlen(ocr), texts[2].empty() ? '4' : texts[2][0]));
  const int32_t max = static_cast<int32_t>(texts[2].size() % 12) - 5;
  const int32_t r = VerifyMICRWithOCR(mag, ocr, conf, result, max);
  if (r != 0 && r != 1) __builtin_trap();
  if (r == 0) Check(result, sizeof result, 255);
  Check(mag, 128, 127);
  char pass[128];
  const int32_t p = SelectMICRPass(texts[0].c_str(), texts[1].c_str(), pass);
  if (p < 0 || p > 2) __builtin_trap();
  Check(pass, 80, 79);
  return 0;
}
