/*
 * Keeps one process-wide binding to the agent library and passes calls on to the object that
 * library hands out. TavikDllLoad rebuilds the binding under a mutex, while the forwarders take no
 * lock and fetch the object through Bound. The table of entry addresses serves to count the names
 * and to call the first entry; the other calls go through the object's virtual functions.
 */
#include "services/tavik_dll.h"

#include <atomic>
#include <mutex>

#include "platform/dynlib.h"
#include "services/tavik_agent.h"

namespace vexa {
namespace {

// The binding state of the process: one instance, never released.
struct TavikDllState {
  std::mutex mutex;  // held by TavikDllLoad and TavikDllResolve
  platform::LibraryHandle hLibrary = nullptr;
  void* pEntry[kTavikEntryPoints] = {};
  std::atomic<TavikAgent*> pAgent{nullptr};
  std::atomic<bool> bReady{false};
};

TavikDllState& D() {
  static TavikDllState state;
  return state;
}

// The bound agent, or null while the ready flag is clear.
TavikAgent* Bound() {
  if (!D().bReady.load(std::memory_order_acquire)) return nullptr;
  return D().pAgent.load(std::memory_order_acquire);
}

// The caller holds the mutex, since the table is overwritten in place. A missing name does not end
// the loop, so a library with ten of the names gives 10 and the entries after the gap are still
// filled.
int32_t ResolveLocked() {
  int32_t found = 0;
  for (int i = 0; i < kTavikEntryPoints; ++i) {
    D().pEntry[i] = platform::GetProcAddress(D().hLibrary, kTavikEntryNames[i]);
    if (D().pEntry[i] != nullptr) ++found;
  }
  return found;
}

}  // namespace

int32_t TavikDllLoad(const char* file) {
  std::lock_guard<std::mutex> lock(D().mutex);
  // A forwarder that has already fetched the pointer can still be inside the old object after this
  // store.
  D().bReady.store(false, std::memory_order_release);
  D().pAgent.store(nullptr, std::memory_order_release);
  // The old handle is replaced, never closed: its object may still be
  // referenced by an agent thread of its own.
  D().hLibrary = (file != nullptr && *file != '\0') ? platform::LoadLibraryAsGiven(file)
                                                    : platform::LoadLibrary(kTavikDefaultLibrary);
  if (D().hLibrary == nullptr) {
    for (void*& e : D().pEntry) e = nullptr;
    return 2;
  }
  // All or nothing: with 10 of 11 found the load ends here and "Reserved1" is not called.
  if (ResolveLocked() < kTavikEntryPoints) return 2;
  auto reserved1 = reinterpret_cast<TavikReserved1Fn>(D().pEntry[0]);
  TavikAgent* agent = reserved1(kTavikAgentLayout);
  if (agent == nullptr) return 1;
  // The pointer goes in before the flag. Bound reads them in the opposite order, so a thread that
  // sees true also sees this pointer.
  D().pAgent.store(agent, std::memory_order_release);
  D().bReady.store(true, std::memory_order_release);
  return 0;
}

int32_t TavikDllResolve() {
  std::lock_guard<std::mutex> lock(D().mutex);
  return ResolveLocked();
}

void TavikInitialize(const char* vendor, const char* family, const char* model) {
  if (TavikAgent* a = Bound()) a->Initialize(vendor, family, model);
}

void TavikSetSerialNumber(const char* serial) {
  if (TavikAgent* a = Bound()) a->SetSerialNumber(serial);
}

int32_t TavikGetStatus() {
  TavikAgent* a = Bound();
  if (a == nullptr) return 0;
  // Masking comes before the test: 0x100 gives 0, 0x101 gives 1.
  return (a->GetStatus() & 0xFFu) != 0 ? 1 : 0;
}

void TavikBeginDocument() {
  if (TavikAgent* a = Bound()) a->BeginDocument();
}

void TavikWriteData(const char* section, const char* key, const char* value) {
  if (TavikAgent* a = Bound()) a->WriteData(section, key, value);
}

void TavikEndDocument() {
  if (TavikAgent* a = Bound()) a->EndDocument();
}

void TavikShutDown() {
  if (TavikAgent* a = Bound()) a->ShutDown();
}

int32_t TavikTrackIsIdle() {
  TavikAgent* a = Bound();
  if (a == nullptr) return 0;
  return (a->TrackIsIdle() & 0xFFu) != 0 ? 1 : 0;
}

int32_t TavikSetOptionsFile(int32_t options_file) {
  TavikAgent* a = Bound();
  return a ? a->SetOptionsFile(options_file) : 0;
}

void TavikSetOption(int32_t option, int32_t value) {
  if (TavikAgent* a = Bound()) a->SetOption(option, value);
}

bool TavikDllReady() { return Bound() != nullptr; }

namespace internal {
// The handle is dropped without being closed, so the library's own state outlives the reset.
void ResetTavikDll() {
  std::lock_guard<std::mutex> lock(D().mutex);
  D().bReady.store(false);
  D().pAgent.store(nullptr);
  D().hLibrary = nullptr;
  for (void*& e : D().pEntry) e = nullptr;
}
}  // namespace internal

}  // namespace vexa
