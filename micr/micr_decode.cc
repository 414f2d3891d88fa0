#include "micr/micr_decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/params.h"
#include "micr/micr_wave.h"

namespace vexa {
namespace {

constexpr int32_t kKrmMaxSamples = 32758;

std::atomic<MicrDecoderSeam*> g_seam{nullptr};

// The last KRM reading, for KRMGetCodeLine. The back end decodes on the
// device library's thread; the lock keeps a reader on another thread from
// seeing half a result.
struct Results {
  std::mutex mu;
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
MicrDecoderSeam* CurrentMicrDecoderSeam() { return g_seam.load(); }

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

}  // namespace vexa
