/*
 * Finds the device library, loads it and fills a shared table of function pointers through which
 * all the forwarders at the end call. Loading goes from a list of candidate paths to a handle and
 * then binds the names in a fixed order; one name that fails undoes the whole load. The handle,
 * the path and the table live in Qv9State. The binding mutex serialises loading and unloading,
 * while forwarders read the table without it, through atomic entries. Until an entry is bound its
 * forwarder answers a fixed code or a null pointer.
 */
#include "device/qv9/qv9_binding.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <type_traits>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "device/qv9/qv9_state.h"
#include "platform/dynlib.h"
#include "platform/folders.h"

namespace vexa {
namespace {

// The name in its Windows form; it is turned into the platform's file name for the candidate paths
// but used as it stands in the fallback load and the log.
constexpr const char* kSystemName = "QV9DLL.DLL";

// The places the system names, in order; the first whose file opens.
std::string FindLibraryFile(const char* folder) {
  const std::string file = platform::LibraryFileName(kSystemName);
  std::vector<std::string> candidates;
  if (folder && *folder) candidates.push_back(InFolder(folder, file));
  const std::string api = ApiLibraryFolder();
  if (!api.empty()) candidates.push_back(InFolder(api, file));
  const std::string windows = platform::WindowsFolder();
  if (!windows.empty()) {
    candidates.push_back(InFolder(windows, file));  // the Windows folder
    candidates.push_back(InFolder(windows, file));  // the system folder, the same here
  }
  // The leading "./" gives the name a slash, which makes dlopen take it as a path instead of
  // searching for it.
  candidates.push_back("./" + file);
  // Only readability is tested here. A file that opens but then fails to load ends the attempt;
  // the later places are not tried.
  for (const std::string& c : candidates)
    if (OpensForReading(c)) return c;
  return std::string();
}

// The acquire load pairs with the release store made when the entry is bound.
void* Entry(int i) { return GetQv9State().entries[i].load(std::memory_order_acquire); }

// Nothing checks that Fn matches entry i, so each forwarder must name the type and the index of
// the same entry point.
template <typename Fn>
Fn Bound(int i) {
  return reinterpret_cast<Fn>(Entry(i));
}

// A call of entry point i of the library, or, with none bound, kQV9NotLoaded
// (nullptr for the entry points that answer a pointer).
template <typename Fn, typename... Args>
auto Forward(int i, Args... args) {
  using Result = std::invoke_result_t<Fn, Args...>;
  // The entry is read once into f, so the null test and the call use the same pointer even if the
  // table is cleared in between.
  Fn f = Bound<Fn>(i);
  if (f != nullptr) return f(args...);
  // Chosen at compile time, because a cast of the integer code to a pointer type would not compile
  // for the pointer forwarders.
  if constexpr (std::is_pointer_v<Result>) return static_cast<Result>(nullptr);
  else return static_cast<Result>(kQV9NotLoaded);
}

void ClearTable(Qv9State& st) {
  for (auto& e : st.entries) e.store(nullptr, std::memory_order_release);
}

// Frees the library and forgets it (binding_mutex held).
void Release(Qv9State& st) {
  // The table is emptied before the library is freed, so a forwarder that starts afterwards finds
  // no entry instead of an address in unloaded code.
  ClearTable(st);
  // The exchange takes the handle out and leaves null in one step, so the state no longer names a
  // library that is being freed.
  platform::FreeLibrary(st.hQV9Dll.exchange(nullptr));
  st.library_path.clear();
}

std::atomic<internal::QV9SymbolLookup> g_lookup{nullptr};

void* Lookup(platform::LibraryHandle handle, const char* name) {
  // Reads the replacement once, so the pointer tested is the pointer called.
  if (internal::QV9SymbolLookup f = g_lookup.load()) return f(handle, name);
  return platform::GetProcAddress(handle, name);
}

}  // namespace

bool OpensForReading(const std::string& path) {
  if (path.empty()) return false;
  // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread during
  // the probe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string InFolder(const std::string& folder, const std::string& file) {
  if (folder.empty()) return file;
  // Both "/opt/x" and "/opt/x/" with "a.so" give "/opt/x/a.so". back() needs a non-empty folder,
  // which the line above ensures.
  return folder.back() == '/' ? folder + file : folder + "/" + file;
}

namespace internal {
void SetQV9SymbolLookup(QV9SymbolLookup lookup) { g_lookup.store(lookup); }
}  // namespace internal

std::string ApiLibraryFolder() {
  Dl_info info{};
  struct link_map* map = nullptr;
  // Asks the dynamic linker which loaded object contains this very function. For the main program
  // the link map's name is empty, which leads to the fallback below.
  if (dladdr1(reinterpret_cast<void*>(&funcLoadQV9DLL), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    const std::string name = map->l_name;
    const size_t slash = name.rfind('/');
    // "/opt/x/libvexa.so" gives "/opt/x". A file directly in the root has its slash at 0 and must
    // give "/", since cutting there would leave an empty string.
    if (slash != std::string::npos) return slash == 0 ? std::string("/") : name.substr(0, slash);
  }
  // Linked into the program: the program's own folder.
  return platform::ProgramFolder();
}

int32_t funcLoadQV9DLL(int32_t /*model*/, const char* folder) {
  Qv9State& st = GetQv9State();
  // Held through search, load and binding, so two callers cannot both load. It is a unique_lock
  // because the failure path has to let go early.
  std::unique_lock<std::mutex> lock(st.binding_mutex);
  if (st.hQV9Dll.load() != nullptr) return 1;

  platform::LibraryHandle handle = nullptr;
  const std::string found = FindLibraryFile(folder);
  if (!found.empty()) {
    handle = platform::LoadLibrary(found);
    if (handle == nullptr) {
      // errno is saved first, before the calls that follow can change it.
      const int err = errno;
      // dlerror answers null when no error is pending, hence the test when the line is put
      // together.
      const char* why = dlerror();
      platform::OutputDebugString(found.c_str());
      const std::string line = "Error " + std::to_string(err) + " loading QV9DLL Library" +
                               (why ? std::string(" (") + why + ")" : std::string());
      platform::OutputDebugString(line.c_str());
    }
  } else {
    // Not in the places the system names: $VEXA_DEVICE_PATH, the program's
    // folder and the normal search.
    handle = platform::LoadLibrary(kSystemName);
    if (handle == nullptr) {
      if (LogLevel() >= 1) LogPrintf("Cound Not Find %s", kSystemName);
      return kQV9LibraryMissing;
    }
  }

  ClearTable(st);
  // The handle is stored before any entry is bound, so that the failure path below can release the
  // library through the normal unload.
  st.hQV9Dll.store(handle);
  st.library_path = found;
  for (int i = 0; i < kQV9EntryPoints; ++i) {
    // A refused file arrives here with a null handle, fails at i = 0 and leaves through the same
    // exit as a library that lacks its first entry.
    void* p = handle != nullptr ? Lookup(handle, kQV9EntryNames[i]) : nullptr;
    if (p == nullptr) {
      // A refused file has no handle, and so no entry points.
      const std::string text = i == 0 ? std::string("funcLoadQV9DLL ERROR : Missing QV9Open")
                                      : std::string("funcLoadQV9DLL ERROR : MISSING ") + kQV9EntryNames[i];
      // funcUnLoadQV9DLL takes the same non-recursive mutex, so calling it with the lock held
      // would deadlock.
      lock.unlock();
      funcDebugMessage(text.c_str());
      // 3 includes the bit of value 1, so a loaded library is freed. With a null handle the unload
      // only clears the table.
      funcUnLoadQV9DLL(3);
      return kQV9LibraryMissing;
    }
    st.entries[i].store(p, std::memory_order_release);
  }
  return 1;
}

int32_t funcUnLoadQV9DLL(int32_t flags) {
  Qv9State& st = GetQv9State();
  std::lock_guard<std::mutex> lock(st.binding_mutex);
  // With a library loaded and that bit absent, for example flags = 2, neither branch runs and the
  // binding stays as it is.
  if (st.hQV9Dll.load() != nullptr && (flags & 1)) Release(st);
  else if (st.hQV9Dll.load() == nullptr) ClearTable(st);
  return 1;
}

bool QV9LibraryLoaded() {
  Qv9State& st = GetQv9State();
  // Entries are bound in ascending order, so a non-null last entry means that the whole table has
  // been filled. The handle alone would already be set during binding.
  return st.hQV9Dll.load() != nullptr && Entry(kQV9EntryPoints - 1) != nullptr;
}

std::string QV9LibraryPath() {
  Qv9State& st = GetQv9State();
  // The path is a plain string that loading and unloading rewrite, so it is copied out under the
  // lock.
  std::lock_guard<std::mutex> lock(st.binding_mutex);
  return st.library_path;
}

// The forwarders. The index is the entry point's place in the load order.
int32_t QV9Open() { return Forward<QV9OpenFn>(0); }
// The number is an index into kQV9EntryNames. Inserting or moving a name there shifts every later
// index, and each affected forwarder has to change with it.
int32_t QV9Close() { return Forward<QV9CloseFn>(1); }
int32_t QV9MonitorActivityWithCallback(uintptr_t a) { return Forward<QV9MonitorActivityWithCallbackFn>(2, a); }
int32_t QV9SetRunMode(uint8_t mode) { return Forward<QV9SetRunModeFn>(3, mode); }
int32_t QV9GetStat(uint32_t* flag, void* record, int32_t size) { return Forward<QV9GetStatFn>(4, flag, record, size); }
int32_t QV9GetPar_ptr(int32_t number, char* buffer, int32_t size) {
  return Forward<QV9GetPar_ptrFn>(5, number, buffer, size);
}
int32_t QV9SetPar_ptr(int32_t number, const char* value, int32_t size) {
  return Forward<QV9SetPar_ptrFn>(6, number, value, size);
}
int32_t QV9GetPar_int32(int32_t number, int32_t* value) { return Forward<QV9GetPar_int32Fn>(7, number, value); }
int32_t QV9SetPar_int32(int32_t number, int32_t value) { return Forward<QV9SetPar_int32Fn>(8, number, value); }
int32_t QV9GetPar_uint32(int32_t number, uint32_t* value) { return Forward<QV9GetPar_uint32Fn>(9, number, value); }
int32_t QV9SetPar_uint32(int32_t number, uint32_t value) { return Forward<QV9SetPar_uint32Fn>(10, number, value); }
int32_t QV9DownloadNewConfig() { return Forward<QV9DownloadNewConfigFn>(11); }
int32_t QV9EnableScan(int32_t transport, int32_t count) { return Forward<QV9EnableScanFn>(12, transport, count); }
int32_t QV9DisableScan() { return Forward<QV9DisableScanFn>(13); }
int32_t QV9BlinkAcq(int32_t a, int32_t b, int32_t c) { return Forward<QV9BlinkAcqFn>(14, a, b, c); }
int32_t QV9SetBmpToPrint(uint8_t doc_id, const uint8_t* bits, int32_t width, int32_t height, int32_t offset_x,
                         int32_t offset_y, uint32_t flags) {
  return Forward<QV9SetBmpToPrintFn>(15, doc_id, bits, width, height, offset_x, offset_y, flags);
}
void* QV9GetImagePtr(int32_t doc_id, int32_t side) { return Forward<QV9GetImagePtrFn>(16, doc_id, side); }
int32_t QV9ImageAck(int32_t doc_id, int32_t side) { return Forward<QV9ImageAckFn>(17, doc_id, side); }
const char* QV9GetMicrCodelinePtr(int32_t doc_id, int32_t channel) {
  return Forward<QV9GetMicrCodelinePtrFn>(18, doc_id, channel);
}
QV9MicrSamples* QV9GetMicrPtr(int32_t doc_id, int32_t channel) { return Forward<QV9GetMicrPtrFn>(19, doc_id, channel); }
int32_t QV9MicrAck(int32_t doc_id) { return Forward<QV9MicrAckFn>(20, doc_id); }
int32_t QV9SetStatusMaskForCallback(uint32_t mask) { return Forward<QV9SetStatusMaskForCallbackFn>(21, mask); }
int32_t QV9SetSyncEventCallbackFunction(int32_t a, uintptr_t b) {
  return Forward<QV9SetSyncEventCallbackFunctionFn>(22, a, b);
}
int32_t QV9SetASyncEventCallbackFunction(int32_t event, QV9EventFunc handler, uintptr_t context) {
  return Forward<QV9SetASyncEventCallbackFunctionFn>(23, event, handler, context);
}
int32_t QV9UpdateFirmw(int32_t a, int32_t b) { return Forward<QV9UpdateFirmwFn>(24, a, b); }
int32_t QV9UpdateFirmwFromFile(const char* file) { return Forward<QV9UpdateFirmwFromFileFn>(25, file); }
int32_t QV9EjectDocument(int32_t code, int32_t value) { return Forward<QV9EjectDocumentFn>(26, code, value); }
// doc_id is 8 bits wide, so a wider id passed by a caller is cut to its low byte: 0x1A5 arrives as
// 0xA5.
int32_t QV9ClearErrors(uint8_t doc_id, int32_t mode) { return Forward<QV9ClearErrorsFn>(27, doc_id, mode); }
int32_t QV9ClearPowerOnFlag() { return Forward<QV9ClearPowerOnFlagFn>(28); }
int32_t QV9Diagnostic(int32_t a) { return Forward<QV9DiagnosticFn>(29, a); }
int32_t QV9SetMechConfig(int32_t a, int32_t b) { return Forward<QV9SetMechConfigFn>(30, a, b); }
int32_t QV9GetMechConfig(int32_t a, int32_t b) { return Forward<QV9GetMechConfigFn>(31, a, b); }
int32_t QV9SetDestinationPocket(int32_t a, int32_t b) { return Forward<QV9SetDestinationPocketFn>(32, a, b); }
// Index 33 is the last entry, the one QV9LibraryLoaded tests.
int32_t QV9CheckAutoFirmwareUpgrade(const char* path, int32_t reserved, int32_t mode) {
  return Forward<QV9CheckAutoFirmwareUpgradeFn>(33, path, reserved, mode);
}

}  // namespace vexa
