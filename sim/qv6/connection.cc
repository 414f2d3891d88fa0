// Connection and identification: driver set-up, opening and closing the
// connection, the identification block, version, last error and options.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sim/qv6/state.h"

namespace vexa::sim::qv6::internal {

// These entry points take the simulated device from driver set-up through an open connection to
// its close, and answer the calls that describe the library and the device. QV6OpenConnection is
// refused until QV6InitDriver has set driver_ready, and also while a connection is open. Opening
// rebuilds the per-connection state and starts the event thread; closing clears that state and
// stops the thread. Both work on the one shared Sim: set-up and open lock its mutex themselves,
// while the calls with a handle go through DeviceCall, which brings the device, the lock and a
// refusal code to test first.
uint32_t OptionWord(const Sim& s) {
  // A staged word wins whenever it is not negative, so a staged 0 on model 618 gives 0 and not 1.
  return s.option_override >= 0 ? static_cast<uint32_t>(s.option_override) : (s.model == 618 ? 0x1u : 0u);
}

}  // namespace vexa::sim::qv6::internal

using namespace vexa::sim::qv6::internal;

const char* QV6GetVersion() {
  Call c(1, "QV6GetVersion");
  static const char kVersion[] = "QV6 simulated device library 2.4.0";
  return kVersion;
}

int32_t QV6GetLastError() {
  Call c(2, "QV6GetLastError");
  return c.Ok(t_last_error);
}

int32_t QV6InitDriver(const char* config_text, const char* section, int32_t flags) {
  Call c(43, "QV6InitDriver", A({flags}), config_text);
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  int32_t code;
  // A staged failure is answered before the arguments are looked at, and leaves the driver state
  // as it was.
  if (c.Staged(s, &code)) return c.Fail(code, 0);
  if (!config_text || !section) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  s.driver_text = config_text;
  ApplyDriverText(s, config_text);
  s.driver_ready = true;
  return c.Ok(1);
}

uintptr_t QV6OpenConnection(int32_t polling_mode, int32_t reserved1, int32_t reserved2) {
  Call c(3, "QV6OpenConnection", A({polling_mode, reserved1, reserved2}));
  Sim& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  int32_t code;
  if (c.Staged(s, &code)) return c.Fail(code, uintptr_t{0});
  if (!s.driver_ready) return c.Fail(QV6_ERR_NOT_INITIALISED, uintptr_t{0});
  if (s.open) return c.Fail(QV6_ERR_NO_RESOURCE, uintptr_t{0});
  // Settled once per connection: SetModel stores just its override while the device is open.
  s.model = EffectiveModel(s);
  if (FirmwareMissing(s)) return c.Fail(QV6_ERR_FIRMWARE, uintptr_t{0});
  // The earlier thread must be joined before s.thread is assigned below, since assigning to a
  // joinable std::thread terminates the program.
  JoinOldThread(s, lock);
  s.stop = false;
  s.open = true;
  // A new connection starts with no print image.
  s.print_set = false;
  s.print_by_id.clear();
  // The counter is not set back on close or Reset, so an old handle does not match the new
  // connection.
  s.handle = ++s.last_handle;
  s.connected = !s.never_connect;
  s.status = kCartridge | (s.status & (0x2000 | 0x8000 | 0x10000));
  // Tested before powered is set. Closing leaves powered true, so a plain reopen does not raise
  // the bit here again.
  if (s.power_on_at_open && !s.powered) s.status |= kPowerOn;
  s.powered = true;
  s.status |= s.status_at_open;
  s.error = s.error_at_open;
  s.enabled = false;
  s.credits = 0;
  s.step = Step::kNone;
  s.stuck = false;
  s.left_doc = false;
  if (s.doc_in_track_at_open) {
    // A document left in the track before the open: it stays there, and the
    // status reports it, until an eject or a clear runs it out.
    s.stuck = s.left_doc = true;
    s.status |= kInTrack | kStatError;
  }
  s.queue.clear();
  UpdateBits(s);
  // Started with the lock still held, so what the thread does under s.mu sees the finished state.
  s.thread = std::thread(EventThread);
  s.thread_id = s.thread.get_id();
  return c.Ok(s.handle);
}

int32_t QV6CloseConnection(uintptr_t h) {
  DeviceCall c(Needs::kHandle, 4, "QV6CloseConnection", h);
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  s.open = false;
  s.connected = false;
  s.handle = 0;
  s.enabled = false;
  s.step = Step::kNone;
  s.queue.clear();
  ForgetCallbacks(s);
  s.docs.clear();
  HnClear(s);
  StopThread(s, c.lock);
  return c.Ok(1);
}

int32_t QV6GetIdentification(uintptr_t h, char* buffer, int32_t size) {
  DeviceCall c(7, "QV6GetIdentification", h, A({size}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  if (!buffer || size < 1) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  std::string vendor, product;
  IdentificationFor(s.model, &vendor, &product);
  // Replaces the model's product with a staged one; the vendor stays the model's.
  product = ProductText(s);
  std::string block;
  // Each field ends in a zero byte. With three documents fed, the sixth field reads 1003.
  for (const std::string& part : {vendor, product, std::string("CHK"), std::string("1.07"), s.serial,
                                  std::to_string(1000 + s.fed), std::string("3600")}) {
    block += part;
    block += '\0';
  }
  // At most 256 bytes are written: with size 1000 the bytes from 256 on stay untouched.
  size_t n = std::min<size_t>(static_cast<size_t>(size), 256);
  std::memset(buffer, 0, n);
  std::memcpy(buffer, block.data(), std::min(n, block.size()));
  return c.Ok(1);
}

int32_t QV6GetOptions(uintptr_t h, uint32_t* option_word) {
  DeviceCall c(34, "QV6GetOptions", h);
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  if (!option_word) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  // Bit 0: the QV630 body is a QV618; bit 1: ultraviolet optics.
  *option_word = OptionWord(s);
  return c.Ok(1);
}
