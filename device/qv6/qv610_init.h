// Opening and closing of the first-generation device, its run mode, and the
// PK15 kiosk scan box.
//
// funcQV610Init builds the driver part of the configuration text (firmware
// file names of every model and the three driver load modes), hands it to
// the library's driver set-up (both skipped when the system folder cannot be
// had: there is none, or its name does not fit a 256-byte path buffer),
// opens the one connection in polling mode,
// registers the event callbacks, identifies the model once the device has
// reported itself connected, and waits (at most 15 s) until it counts as
// connected. funcQV610Exit undoes all of it.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexa {

struct Qv6InitState {
  // 1 while the device counts as connected: set by cbConnected, by the
  // HN3600 online bit during the connection wait and by the final status
  // check; cleared by cbDisconnected and funcQV610Exit.
  std::atomic<int32_t> iInitStatus{0};
  // Set by cbConnected, never cleared: the identification waits for it.
  std::atomic<int32_t> iConnectedOnce{0};
  // 1 after every funcQV610Init: the connection is opened in polling mode.
  std::atomic<int32_t> iPollingMode{0};
  // 1 when the attached PK15 sits in a kiosk scan box.
  std::atomic<int32_t> iPK15ScanBox{0};
};
Qv6InitState& GetQv6InitState();

// Tries of the identification after the open, 100 ms apart.
inline constexpr int kIdentifyTries = 500;
inline constexpr uint32_t kIdentifyRetryMs = 100;
// The longest wait for the connection after the identification.
inline constexpr uint32_t kConnectWaitMs = 15000;

// Opens the device. settings_file names the main settings file ("NOINI"
// for none); the folder is accepted and not used. 0 or more on success (on
// the single-document models the model code of the identification), or a
// negative status: -125 no model detected or the device not on line at the
// end, -106 no memory for the configuration text, -615 the device never
// reported a connection, a mapped library error. Every failure after the
// open closes the connection again, so that a retry opens afresh.
int32_t funcQV610Init(const char* settings_file, const char* settings_folder);

// Disables scanning, removes the callbacks, closes the connection and frees
// the configuration text; every step runs. 0, or the mapped status of the
// last library call that failed.
int32_t funcQV610Exit();

// Switches the run mode (0 or 1) on the models that have one: 1, -102 for
// another value, -552 on a model without a run mode, or the mapped error.
int32_t funcQV610SetRunMode(int32_t on);

// Sets iPK15ScanBox: a PK15 with its door bit set whose product text (as
// VEXAGetScannerInfo reports it, through the device-call table of
// core/param_rules.h; the first 31 characters) holds "K" or "k" directly
// followed by "F" or "f" sits in a kiosk scan box.
void funcPK15CheckScanBox();

// The connection events of the single-document models.
void cbConnected(uintptr_t context, uintptr_t data);
void cbDisconnected(uintptr_t context, uintptr_t data);

}  // namespace vexa
