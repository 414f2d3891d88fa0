// AnalyzeMicrFile: a saved raw waveform decoded by both magnetic decoders,
// the results appended to "./MicrData.log".
#include "micr/micr_analyze.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "micr/micr_decode.h"
#include "micr/micr_state.h"
#include "platform/clock.h"
#include "vexa/micr.h"

namespace vexa {
namespace {

// A shorter file is refused with -1 before anything is logged.
constexpr long kMinFileBytes = 300;
// Zeroed room after the samples, as DecodeMICRWaveform's callers must hold. It also lowers the
// accepted file size, so that size plus room still fits in 32 bits.
constexpr long kExtraBytes = 4096;

// fmt must hold exactly one %s. The result is cut to 511 characters, which a label and a decoder
// text of at most 199 characters do not reach.
std::string Format(const char* fmt, const char* a) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

// Reads the whole file (n bytes) into buf; false on a short read.
bool ReadInto(std::FILE* f, uint8_t* buf, long n) {
  return std::fseek(f, 0, SEEK_SET) == 0 && std::fread(buf, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
}

// Sample rate handed to KRMDecoderSetup; 630, 840 and unknown models take the default.
int32_t KrmRate(int32_t model) {
  switch (model) {
    case 3600: return 76898;
    case 15: return 74000;
    case 640: return 70866;
    default: return 63200;
  }
}

}  // namespace

void MicrDataLog(const char* text) {
  MicrState& m = GetMicrState();
  // Held over opening and both writes, so that lines from several threads do not mix.
  std::lock_guard<std::mutex> g(m.micr_log_lock);
  if (!m.micr_log) m.micr_log = std::fopen("./MicrData.log", "ab");
  if (!m.micr_log) return;
  std::fputs(text ? text : "", m.micr_log);
  std::fputs("\r\n", m.micr_log);
  std::fflush(m.micr_log);
}

void MicrDataLogStamped(const char* text) {
  // A line is at most 511 characters: a longer text is cut.
  char buf[512];
  // The count is padded to 8 characters and a blank follows, so 1234 puts the text at offset 9.
  const int n = std::snprintf(buf, sizeof buf, "%8d %s", static_cast<int>(platform::TickCount()), text ? text : "");
  if (n < 0) buf[0] = '\0';
  MicrDataLog(buf);
}

void CloseMicrDataLogForTest() {
  MicrState& m = GetMicrState();
  std::lock_guard<std::mutex> g(m.micr_log_lock);
  if (m.micr_log) std::fclose(m.micr_log);
  m.micr_log = nullptr;
}

}  // namespace vexa

int32_t AnalyzeMicrFile(const char* name, int32_t model) {
  using namespace vexa;
  if (!name) return -1;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(name, "rb"), &std::fclose);
  if (!f) return -1;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return -1;
  // A failed ftell gives -1, which the minimum below also refuses.
  const long n = std::ftell(f.get());
  // The own decoder takes a 32-bit byte count.
  if (n < kMinFileBytes || n > INT32_MAX - kExtraBytes) return -1;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(n + kExtraBytes)]());
  if (!bytes) return -1;
  // 16-bit cells for the decoders.
  std::unique_ptr<uint16_t[]> cells(new (std::nothrow) uint16_t[static_cast<size_t>((n + kExtraBytes) / 2)]());
  if (!cells || !ReadInto(f.get(), bytes.get(), n)) return -1;
  // bytes itself stays untouched, as the second decoder needs the samples again. With an odd size,
  // say 301, the last byte half fills cell 150, which the KRM count of 150 leaves out.
  std::memcpy(cells.get(), bytes.get(), static_cast<size_t>(n));

  MicrDataLogStamped(name);
  const uint32_t start = platform::TickCount();
  char text[kMicrTextSize] = {}, conf[kMicrTextSize] = {};
  const uint32_t own_start = platform::TickCount();
  // The size here is in bytes, whereas KRMDecode below takes samples.
  DecodeMICRWaveform(cells.get(), static_cast<uint32_t>(n), text, conf);
  const uint32_t own_ms = platform::TickCount() - own_start;
  char m1[kMicrTextSize] = {}, m1c[kMicrTextSize] = {}, m2[kMicrTextSize] = {}, m2c[kMicrTextSize] = {};
  int32_t positions[100];
  GetMICRWaveformResults(m1, m1c, positions, m2, m2c);
  MicrDataLogStamped("Phase1");

  // The own decoder conditioned the samples in place: read them again.
  std::memset(cells.get(), 0, static_cast<size_t>(n + kExtraBytes) / 2 * 2);
  std::memcpy(cells.get(), bytes.get(), static_cast<size_t>(n));
  const int32_t count = static_cast<int32_t>(n / 2);
  // Kind 3 reverses the samples once more, so the 840's reach the KRM recognition in file order.
  // The spare cells stay behind the samples.
  if (model == 840) std::reverse(cells.get(), cells.get() + count);
  KRMDecoderSetup(3, 2, 0, 255, KrmRate(model), 1, 0, 0);
  // Mode 2 reads E13B only, and zero trims keep the whole stretch, up to the decoder's limit of
  // 32758 samples.
  KRMDecode(cells.get(), count, 2, 0, 0);
  char krm[kKrmLineSize] = {};
  KRMGetCodeLine(1, '@', krm);

  char line[512];
  // The first time spans both decoders, the one in brackets the own decoder alone. Unsigned
  // differences stay right when the tick count wraps.
  std::snprintf(line, sizeof line, "MICR FILE: %s, iScannerModel = %d, Time  %d (%d)", name, model,
                static_cast<int>(platform::TickCount() - start), static_cast<int>(own_ms));
  MicrDataLogStamped(line);
  MicrDataLog(Format("KW Combined MICR      : %s", text).c_str());
  MicrDataLog(Format("KW Combined Confidence: %s", conf).c_str());
  MicrDataLog(Format("KW Method 1 MICR      : %s", m1).c_str());
  MicrDataLog(Format("KW Method 1 Confidence: %s", m1c).c_str());
  MicrDataLog(Format("KW Method 2 MICR      : %s", m2).c_str());
  MicrDataLog(Format("KW Method 2 Confidence: %s", m2c).c_str());
  MicrDataLog(Format("KRM MICR              : %s", krm).c_str());
  // Success means the file was analysed, even if neither decoder read a character.
  return 0;
}
