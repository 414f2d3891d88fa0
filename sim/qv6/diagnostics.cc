// Diagnostics and status: the diagnostics text, the data blocks, the status
// and error words, clearing them, and device commands.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sim/qv6/state.h"

namespace vexa::sim::qv6::internal {
namespace {

std::string Diagnostics(const Sim& s) {
  std::string vendor, product;
  internal::IdentificationFor(s.model, &vendor, &product);
  product = ProductText(s);
  std::string t = s.usb11 ? "[USB 1.1 Full Speed]\r\n" : "[USB 2.0 High Speed]\r\n";
  t += "Product: " + product + "\r\nVendor: " + vendor + "\r\nSerial: " + s.serial + "\r\n";
  t += "Firmware: 1.07\r\n";
  // The version lines the back end checks at initialisation.
  t += "Qv6Dll.dll. Version  4.9.2.1\r\n";
  switch (s.model) {
    case 840: t += "FW version: 1.0.3.0\r\n"; break;
    case 3600: t += "FW version: 2014.10.17.0\r\n"; break;
    case 15: t += "FW version: 1.1.2.14\r\n"; break;
    case 618: case 630: t += "FW version: 1.0.3.2\r\n"; break;
    default: t += "FW version: 2.0.2.16\r\n"; break;
  }
  if (s.model == 640 || s.model == 655) t += s.dual_micr ? "FID:3\r\n" : "FID:2\r\n";
  t += "Photo sensors: OK\r\nMICR head: OK\r\n";
  return t;
}

}  // namespace
}  // namespace vexa::sim::qv6::internal

using namespace vexa::sim::qv6::internal;

char* QV6GetDiagnostics(uintptr_t h, char* buffer, int32_t size) {
  DeviceCall c(45, "QV6GetDiagnostics", h, A({size}));
  if (c.refusal) return c.FailPtr<char>(c.refusal);
  Sim& s = c.sim;
  if (!buffer || size < 1) return c.FailPtr<char>(QV6_ERR_BAD_ARGUMENT);
  if (s.diag_override) {
    // Byte for byte, zero bytes too. Terminated: a text shorter than the
    // buffer gets its terminator, a longer one fills the whole buffer with
    // none, as a device that runs out of room answers; not terminated:
    // never a terminator.
    const std::string& t = s.diag_text;
    size_t n = std::min(t.size(), static_cast<size_t>(size));
    std::memcpy(buffer, t.data(), n);
    if (s.diag_terminated && n < static_cast<size_t>(size)) buffer[n] = '\0';
    return c.OkPtr(buffer);
  }
  std::string t = Diagnostics(s);
  size_t n = std::min(t.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, t.data(), n);
  buffer[n] = '\0';
  return c.OkPtr(buffer);
}

int32_t QV6GetDataBlock(uintptr_t h, int32_t block, void* buffer, int32_t size, int32_t* length,
                        int32_t reserved) {
  DeviceCall c(46, "QV6GetDataBlock", h, A({block, size, reserved}));
  if (length) *length = 0;
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  if (!IsHn(s)) return c.Fail(QV6_ERR_NOT_SUPPORTED, 0);
  if (block != 2 || !buffer || !length || size < 16) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  uint8_t* b = static_cast<uint8_t*>(buffer);
  if (s.block_override) {
    if (!s.block_bytes.empty())
      std::memcpy(b, s.block_bytes.data(), std::min(s.block_bytes.size(), static_cast<size_t>(size)));
    *length = s.block_override_length;
    return c.Ok(1);
  }
  std::memset(b, 0, 16);
  UpdateBits(s);
  uint16_t sensors = static_cast<uint16_t>(((s.status & kAtFeeder) ? 0x1 : 0) | ((s.status & kInTrack) ? 0x2 : 0));
  b[6] = sensors & 0xFF;
  b[7] = sensors >> 8;
  b[12] = s.next_doc_id;
  *length = s.block_length;
  return c.Ok(1);
}

int32_t QV6GetStatus(uintptr_t h, uint32_t* status_flag, uint32_t* error_flag) {
  DeviceCall c(6, "QV6GetStatus", h);
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  if (!status_flag || !error_flag) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  if (s.status_fail_active) {
    if (static_cast<int32_t>(Now() - s.status_fail_until) < 0) {
      if (!s.status_zero) return c.Fail(QV6_ERR_NOT_CONNECTED, 0);
      *status_flag = *error_flag = 0;
      return c.Ok(1);
    }
    s.status_fail_active = false;
  }
  UpdateBits(s);
  UpdatePass(s);
  UpdateCover(s);
  if (s.bits_for_reads != 0 && s.reads_left <= 0) {
    // The staged bits have shown for their reads: they drop now.
    s.status &= ~s.bits_for_reads;
    s.bits_for_reads = 0;
    QueueStatus(s);
  }
  *status_flag = s.status;
  *error_flag = s.error;
  if (s.bits_for_reads != 0) --s.reads_left;
  return c.Ok(1);
}

int32_t QV6ClearPowerOnFlag(uintptr_t h) {
  DeviceCall c(23, "QV6ClearPowerOnFlag", h);
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  s.status &= ~(kPowerOn | kUserHalt);
  QueueStatus(s);
  return c.Ok(1);
}

int32_t QV6ClearErrors(uintptr_t h, int32_t reserved) {
  DeviceCall c(29, "QV6ClearErrors", h, A({reserved}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  s.error = 0;
  s.status &= ~(kStatError | kPhotoJam | kInterlock);
  s.left_doc = false;
  s.cover_open = false;
  if (s.eject_jam) s.status |= kPhotoJam;  // a jam the eject left needs another eject
  if (s.stuck) {
    // Clearing restarts the transport, which runs a jammed document out.
    s.stuck = false;
    s.status &= ~(kInTrack | kPhotoSync);
    HnRunOut(s);
  }
  QueueStatus(s);
  return c.Ok(1);
}

int32_t QV6SendCommand(uintptr_t h, int32_t command, const uint8_t* packet, int32_t length) {
  DeviceCall c(15, "QV6SendCommand", h,
               A({command, length, packet && length >= 6 ? packet[4] : -1, packet && length >= 6 ? packet[5] : -1}));
  if (c.refusal) return c.Fail(c.refusal, QV6_ERR_NOT_CONNECTED);
  if (command != 11 || !packet || length != 6) return c.Fail(QV6_ERR_BAD_ARGUMENT, QV6_ERR_BAD_ARGUMENT);
  return c.Ok(0);
}
