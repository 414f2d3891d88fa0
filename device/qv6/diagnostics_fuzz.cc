// Hands arbitrary bytes to the back end as the diagnostics text of the
// simulated first-generation library (a QV640 on an open connection) and
// drives the readers of that text whole, through the device call: the
// USB 1.1 check (funcQV610CheckUSB11), the copy into caller buffers of
// every size (funcGetScannerDiagnostics) and the QV640 dual-MICR search of
// the identification (QV610GetScannerSerialNumberSized). Each result is
// checked against what the text says, worked out here from the bytes.
//
// Input: byte 0 chooses how the device answers (bit 0: it fills the whole
// buffer without a terminator) and the model the back end believes it has
// (bits 1 to 4, for the USB 1.1 check); the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv610_diag.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_fuzz_test_util.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/params.h"

namespace {

using namespace vexa;

// The buffer the device fills for a call of this size, as the simulated
// library fills it (as many bytes as fit; a terminator after a shorter
// text when terminated), on a zeroed buffer.
std::vector<char> DeviceFill(const std::string& text, bool /*terminated*/, size_t size) {
  std::vector<char> buf(size, '\0');
  size_t n = std::min(text.size(), size);
  std::memcpy(buf.data(), text.data(), n);
  return buf;
}

// Whether the decimal number that text holds at p (blanks, a sign, digits,
// as atoi reads them) is exactly 3, without any overflow.
bool NumberIsThree(const char* p, const char* end) {
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  if (p < end && *p == '-') return false;
  if (p < end && *p == '+') ++p;
  while (p < end && *p == '0') ++p;
  if (p >= end || *p != '3') return false;
  ++p;
  return p >= end || *p < '0' || *p > '9';
}

void SetStored(int32_t id, int32_t value) {
  if (ParamEntry* e = FindParamEntry(id)) e->iValue.store(value);
}

bool Setup() { return AllocateConfigText() && fuzzing::OpenSimulatedDevice(640); }

constexpr int32_t kModels[16] = {610, 615, 618, 620, 630, 640, 655, 840, 3600, 15, 710, 724, 810, 640, 640, 610};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) std::abort();
  if (size < 1 || size > 6000) return 0;
  const bool terminated = (data[0] & 1) == 0;
  const int32_t model = kModels[(data[0] >> 1) & 15];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  sim::qv6::ClearCallLog();  // the log of calls would grow without end
  sim::qv6::SetDiagnosticsText(text, terminated);

  // The USB 1.1 check: parameter 168 is set when "USB 1" stands at position
  // 1, and only when no "USB 1" or "USB 2" comes before it.
  SetCurrentScannerModel(model);
  SetStored(168, 0);
  funcQV610CheckUSB11();
  {
    std::vector<char> b = DeviceFill(text, terminated, 256);
    b[255] = '\0';
    bool want = false;
    if (model != 710 && model != 724 && model != 810) {
      for (size_t i = 0; i < 250; ++i) {
        if (std::memcmp(b.data() + i, "USB 2", 5) == 0) break;
        if (std::memcmp(b.data() + i, "USB 1", 5) == 0) {
          want = i == 1;
          break;
        }
      }
    }
    if ((VEXAGetParam(168) == 1) != want) std::abort();
  }

  // The copy: the text up to its first NUL (a text filling all 4096 bytes
  // comes whole), cut to the caller's size - 1, the rest of the buffer zero.
  SetCurrentScannerModel(640);
  {
    std::vector<char> work = DeviceFill(text, terminated, 4096);
    const size_t len = strnlen(work.data(), work.size());
    for (int32_t room : {1, 2, 10, 256, 4095, 4096, 5000}) {
      std::vector<char> out(static_cast<size_t>(room) + 16, '\x5a');
      if (funcGetScannerDiagnostics(out.data(), room) != 0) std::abort();
      const size_t n = std::min(len, static_cast<size_t>(room) - 1);
      if (std::memcmp(out.data(), work.data(), n) != 0) std::abort();
      for (int32_t i = static_cast<int32_t>(n); i < room; ++i)
        if (out[i] != '\0') std::abort();
      for (size_t i = static_cast<size_t>(room); i < out.size(); ++i)
        if (out[i] != '\x5a') std::abort();  // written past the caller's size
    }
  }

  // The dual-MICR search of a QV640's identification: the first "FID:" at
  // any position below 4096, zero bytes before it too; the number behind it
  // 3 (the zeroed bytes behind the device's 4096 end it).
  ResetIdentification();
  GetScannerState().iScannerModel.store(640);
  char serial[32];
  int32_t count1 = 0, count2 = 0;
  if (QV610GetScannerSerialNumberSized(serial, sizeof serial, &count1, &count2) != 610) std::abort();
  {
    std::vector<char> b = DeviceFill(text, terminated, 4096);
    b.resize(4150, '\0');
    const char* end = b.data() + b.size();
    bool want = false;
    for (size_t i = 0; i < 4096; ++i) {
      if (std::memcmp(b.data() + i, "FID:", 4) == 0) {
        want = NumberIsThree(b.data() + i + 4, end);
        break;
      }
    }
    if ((GetQv6IdentState().iDualMICR.load() == 1) != want) std::abort();
  }
  GetQv6IdentState().iDualMICR.store(0);
  return 0;
}
