/*
 * Sends a configuration file to the device through a replaceable function pointer, falling back to
 * funcQV610SetCONFIG while none is set.
 */
#include "api/settings_handoff.h"

#include <atomic>

#include "device/qv6/qv610_calls.h"

namespace vexa {
namespace {
std::atomic<int32_t (*)(const char*)> g_sender{nullptr};
}  // namespace

int32_t SettingsHandOnPrintString(int32_t, int32_t, const char*) { return 0; }

int32_t SettingsSendDeviceConfig(const char* file) {
  // Loaded once, so the pointer tested is the one called even if another thread replaces it.
  int32_t (*sender)(const char*) = g_sender.load();
  return sender ? sender(file) : funcQV610SetCONFIG(file);
}

namespace internal {
void SetDeviceConfigSender(int32_t (*sender)(const char* file)) { g_sender.store(sender); }
}  // namespace internal

}  // namespace vexa
