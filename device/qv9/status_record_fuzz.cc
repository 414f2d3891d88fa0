// Hands arbitrary bytes to the second generation's status decoding as the
// flag word and the 44-byte status record the library filled, in each mode,
// with the parameters the decoding reads, and checks the result against
// what the bytes say: one of the decoding's codes, the flag word passed on
// with the transport bit, a deferred error only in mode 1, and part error
// statuses filed only into the ring's eight records.
//
// Input: byte 0: bits 0-1 the mode (3 counts as 0), bit 2 parameter 31,
// bit 3 parameter 314, bit 4 parameter 315, bit 5 scanning enabled; bytes 1
// and 2 the document the scan waits for; bytes 3 to 6 the flag word
// (little-endian); the next 44 bytes the record (missing bytes are 0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/param_tables.h"
#include "device/qv9/qv910_status.h"
#include "device/qv9/qv9_state.h"

namespace {

using namespace vexa;

void SetStored(int32_t id, int32_t value) {
  if (ParamEntry* e = FindParamEntry(id)) e->iValue.store(value);
}

bool Known(int32_t r) {
  static const int32_t kCodes[] = {0,    1,    -124, -619, -235, -622, -615, -649, -553,
                                   -216, -220, -607, -647, -650, -219, -217, -652};
  for (int32_t c : kCodes)
    if (r == c) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    SetLogLevel(0);  // the decoding's log lines are not what is tested here
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  uint8_t in[1 + 2 + 4 + kQV9DeviceRecordSize] = {};
  std::memcpy(in, data, size < sizeof in ? size : sizeof in);
  int32_t mode = in[0] & 3;
  if (mode == 3) mode = 0;
  SetStored(31, (in[0] >> 2) & 1);
  SetStored(314, (in[0] >> 3) & 1);
  SetStored(315, (in[0] >> 4) & 1);
  Qv9State& st = GetQv9State();
  st.iQV910DocsEnable.store((in[0] >> 5) & 1);
  st.iLastValidIdAcked.store(static_cast<int16_t>(in[1] | in[2] << 8));
  const uint32_t flag = static_cast<uint32_t>(in[3]) | static_cast<uint32_t>(in[4]) << 8 |
                        static_cast<uint32_t>(in[5]) << 16 | static_cast<uint32_t>(in[6]) << 24;
  QV9DeviceRecord record;
  std::memcpy(record.bytes, in + 7, kQV9DeviceRecordSize);
  const uint32_t ctl = static_cast<uint32_t>(record.bytes[8]) | static_cast<uint32_t>(record.bytes[9]) << 8;

  ClearQV910Docs();
  uint32_t status_flag = 0xDEADBEEF;
  int32_t error2 = 0x12345;
  const int32_t r = DecodeQV910Status(flag, record, mode, &status_flag, &error2);
  if (!Known(r)) std::abort();
  if (status_flag != (flag | ((ctl & kCtlDocInTransport) ? 0x40u : 0u))) std::abort();
  if (error2 != 0 && (mode != 1 || r != 0)) std::abort();
  if (r == 1 && mode == 1 && error2 != 0) std::abort();
  for (const QV910Doc& d : st.stQV910Docs) {
    const int32_t s = d.iStatus.load();
    if (s != 0 && s != -220 && s != -217 && s != -607) std::abort();
    if (s != 0 && st.iQV910DocsEnable.load() == 0) std::abort();
  }
  return 0;
}
