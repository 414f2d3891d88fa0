#include "device/qv6/qv610_diag.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "core/scanner_state.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "device/qv9/qv910_calls.h"
#include "vexa/params.h"

namespace vexa {
namespace {

constexpr int32_t kDiagTextSize = 4096;
constexpr int32_t kDataBlockSize = 4096;
constexpr int32_t kSensorOffset = 6;
constexpr int32_t kDocIdOffset = 12;

// Reads HN3600 data block 2 into a fresh 4096-byte buffer. 0 with the block
// and its length, -1 (not an HN3600, no buffer) or -2 (the read failed or
// the block is shorter than min_length).
int32_t ReadBlock2(std::unique_ptr<uint8_t[]>* out, int32_t min_length) {
  if (VEXAGetParam(167) != kHN3600) return -1;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kDataBlockSize]);
  if (!buf) return -1;
  std::memset(buf.get(), 0, kDataBlockSize);
  int32_t length = 0;
  int32_t r = QV6GetDataBlock(GetQv6State().dwDevice.load(), 2, buf.get(), kDataBlockSize, &length, 0);
  if (r != 1 || length < min_length || length > kDataBlockSize) return -2;
  *out = std::move(buf);
  return 0;
}

}  // namespace

int32_t funcGetScannerDiagnostics(char* buffer, int32_t size) {
  // The device may fill all kDiagTextSize bytes without a terminator: the
  // zeroed bytes behind them end the text, so a text of kDiagTextSize
  // characters comes through whole.
  std::unique_ptr<char[]> work(new (std::nothrow) char[kDiagTextSize + 4]);
  if (!work) return -106;
  std::memset(work.get(), 0, kDiagTextSize + 4);
  if (CurrentScannerModel() == kQV910) {
    QV910GetSystemReport(work.get(), kDiagTextSize);
  } else {
    QV6GetDiagnostics(GetQv6State().dwDevice.load(), work.get(), kDiagTextSize);
  }
  if (buffer && size > 0) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    size_t n = strnlen(work.get(), kDiagTextSize);
    if (n >= static_cast<size_t>(size)) n = static_cast<size_t>(size) - 1;
    std::memcpy(buffer, work.get(), n);
  }
  return 0;
}

int32_t CheckPrintCarriage() {
  uint32_t s = 0, e = 0;
  int32_t r = QV6GetStatus(GetQv6State().dwDevice.load(), &s, &e);
  if (LogLevel() >= 1) LogPrintf("CheckPrintCarriage bReturn %d, dwStatusFlag %x, dwErrorFlag %x", r, s, e);
  if ((r & 0xFF) == 0) return 0;
  return (s & kStatCartridge) ? 1 : 0;
}

int32_t ClearHN3600HaltFlag() {
  if (LogLevel() >= 2) LogMessage("ClearHN3600HaltFlag");
  return QV6ClearPowerOnFlag(GetQv6State().dwDevice.load());
}

int32_t HN3600GetDataBlock(int32_t block, void* buffer, int32_t size, int32_t* length) {
  if (buffer && size > 0 && VEXAGetParam(167) == kHN3600) {
    int32_t len = 0;
    int32_t r = QV6GetDataBlock(GetQv6State().dwDevice.load(), block, buffer, size, &len, 0);
    if (length) *length = len;
    return r;
  }
  if (length) *length = 0;
  return 0;
}

int32_t HN3600GetSensors(uint32_t* sensors) {
  if (sensors) *sensors = 0;
  std::unique_ptr<uint8_t[]> block;
  if (int32_t r = ReadBlock2(&block, kSensorOffset + 2); r != 0) return r;
  if (sensors) *sensors = static_cast<uint32_t>(block[kSensorOffset]) | (static_cast<uint32_t>(block[kSensorOffset + 1]) << 8);
  return 0;
}

int32_t HN3600GetStartDocId(uint8_t* doc_id) {
  if (doc_id) *doc_id = 0;
  std::unique_ptr<uint8_t[]> block;
  // The id is the byte at offset 12: a block of 8 to 12 bytes does not hold it.
  if (int32_t r = ReadBlock2(&block, kDocIdOffset + 1); r != 0) return r;
  if (doc_id) *doc_id = block[kDocIdOffset];
  return 0;
}

int32_t funcQV610RawCommand(int32_t flag) {
  const uint8_t packet[6] = {0, 11, 0, 0, static_cast<uint8_t>(flag ? 1 : 4), static_cast<uint8_t>(flag ? 1 : 0)};
  return QV6SendCommand(GetQv6State().dwDevice.load(), 11, packet, 6) == 0 ? 1 : 0;
}

}  // namespace vexa
