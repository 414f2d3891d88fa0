#include "micr/micr_decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/params.h"

namespace vexa {
namespace {

constexpr int32_t kKrmMaxSamples = 32758;

std::atomic<MicrDecoderSeam*> g_seam{nullptr};

// The results of the last decodings, for GetMICRWaveformResults and
// KRMGetCodeLine. The back end decodes on the device library's thread; the
// lock keeps a reader on another thread from seeing half a result.
struct Results {
  std::mutex mu;
  std::string kw_text, kw_conf;
  std::string krm;
};
Results& Last() {
  static Results r;
  return r;
}

void CopyOut(const std::string& from, char* to, size_t size) {
  if (!to || size == 0) return;
  const size_t n = std::min(from.size(), size - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

void SetMicrDecoderSeam(MicrDecoderSeam* seam) { g_seam.store(seam); }

int32_t DecodeMICRWaveform(const uint16_t* samples, uint32_t size, char* text, char* conf) {
  if (text) std::memset(text, 0, kMicrTextSize);
  if (conf) std::memset(conf, 0, kMicrTextSize);
  std::string t, c;
  if (MicrDecoderSeam* seam = g_seam.load(); seam && samples && size >= 2) seam->DecodeWaveform(samples, size / 2, &t, &c);
  if (t.size() >= kMicrTextSize) t.resize(kMicrTextSize - 1);
  if (c.size() >= kMicrTextSize) c.resize(kMicrTextSize - 1);
  {
    Results& r = Last();
    std::lock_guard<std::mutex> g(r.mu);
    r.kw_text = t;
    r.kw_conf = c;
  }
  CopyOut(t, text, kMicrTextSize);
  CopyOut(c, conf, kMicrTextSize);
  return static_cast<int32_t>(t.size());
}

int32_t GetMICRWaveformResults(char* method1, char* method1_conf, int32_t* positions, char* method2,
                               char* method2_conf) {
  Results& r = Last();
  std::lock_guard<std::mutex> g(r.mu);
  // Both methods give the one reading of the stand-in; no positions are
  // known.
  CopyOut(r.kw_text, method1, kMicrTextSize);
  CopyOut(r.kw_conf, method1_conf, kMicrTextSize);
  CopyOut(r.kw_text, method2, kMicrTextSize);
  CopyOut(r.kw_conf, method2_conf, kMicrTextSize);
  if (positions) std::fill(positions, positions + 100, 0);
  return static_cast<int32_t>(r.kw_text.size());
}

int32_t KRMDecoderSetup(int32_t kind, int32_t, int32_t, int32_t, int32_t rate, int32_t, int32_t, int32_t) {
  if (MicrDecoderSeam* seam = g_seam.load()) seam->KrmSetup(kind, rate);
  return 0;
}

int32_t KRMDecode(const uint16_t* samples, int32_t count, int32_t kind, int32_t, int32_t) {
  std::string t;
  if (count > kKrmMaxSamples) count = kKrmMaxSamples;
  if (MicrDecoderSeam* seam = g_seam.load(); seam && samples && count > 0) t = seam->KrmDecode(samples, count, kind);
  Results& r = Last();
  std::lock_guard<std::mutex> g(r.mu);
  r.krm = t;
  return 0;
}

int32_t KRMGetCodeLine(int32_t mode, char reject, char* buffer) {
  std::string raw;
  {
    Results& r = Last();
    std::lock_guard<std::mutex> g(r.mu);
    raw = r.krm;
  }
  std::string out;
  for (char ch : raw) {
    if (ch == ' ') {
      if (mode == 0) continue;
      if (mode == 1 && (out.empty() || out.back() == ' ')) continue;
    }
    out.push_back(ch == '@' ? reject : ch);
  }
  if (mode == 1 && !out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() >= kKrmLineSize) out.resize(kKrmLineSize - 1);
  CopyOut(out, buffer, kKrmLineSize);
  return static_cast<int32_t>(out.size());
}

void FormatFinalMICR(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const size_t len = strnlen(buffer, size - 1);
  buffer[len] = '\0';
  if (len == 0) return;
  const int32_t format = funcQV810GetParam(107);
  if (format != 0 && format != 1) return;
  std::string t;
  if (format == 0) t.push_back('E');
  for (size_t i = 0; i < len; ++i)
    if (buffer[i] != ' ') t.push_back(buffer[i]);
  CopyOut(t, buffer, size);
}

}  // namespace vexa
