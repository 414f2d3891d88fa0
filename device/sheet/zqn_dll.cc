/*
 * Binds the ZQN library at run time and puts one forwarder in front of each of its entry points.
 * Loading stores the library handle and then the resolved addresses in the shared SheetState. A
 * forwarder reads its address from there on each call, calls through it when it is not null, gives
 * a fixed answer otherwise, and then logs. Unloading empties the table and drops the handle, so a
 * forwarder called before a load or after a release still returns a defined value.
 */
#include "device/sheet/zqn_dll.h"

#include "core/log.h"
#include "device/sheet/sheet_state.h"
#include "platform/folders.h"

namespace vexa {
namespace {

constexpr const char* kZqnFile = "ZQN.DLL";

// The names are placed by their position in the list, while the forwarders look up their slot by
// the index written in each row. The two must agree: a row out of order would bind one function's
// address to another's forwarder.
constexpr const char* kZqnNames[kZqnEntryPointCount] = {
#define VEXA_ZQN_NAME(index, type, name, params, args) #name,
    ZQN_ENTRY_POINTS(VEXA_ZQN_NAME)
#undef VEXA_ZQN_NAME
};

// The log line of each forwarder: its name, or the table's own text.
const char* LogText(int index) {
  // Only the log text differs here. Binding uses kZqnNames, so entry 26 is resolved as
  // ZQNPagNumTot but logged as ZQNPageNumTot.
  switch (index) {
    case 3: return "ZQNDevice";
    case 25: return "ZQNMultiPage";
    case 26: return "ZQNPageNumTot";
    case 27: return "ZQNPageNumCur";
    case 35: return "ZQNOCRZone";
    default: return kZqnNames[index];
  }
}

void ClearTable(SheetState& st) {
  for (auto& slot : st.zqnTable) slot.store(nullptr);
}

// Fn must be the exact signature of the list's row, since the table holds bare addresses and the
// cast checks nothing. An empty slot comes back as a null function pointer, which callers test
// before the call.
template <class Fn>
Fn Slot(int index) {
  return reinterpret_cast<Fn>(GetSheetState().zqnTable[index].load());
}

}  // namespace

int32_t funcLoadLT165MDLL(int32_t number, const char* folder) {
  LogPrintf("funcLoadLT165MDLL ScannerType %d, UserDLLFilePath %s, LT165MFILE %s", number, folder ? folder : "",
            kZqnFile);
  SheetState& st = GetSheetState();
  // A second load returns before any search, so its folder has no effect until the library has
  // been released.
  if (st.hZQNDLL.load()) return 1;
  const std::string path = FindSheetLibrary(kZqnFile, folder, true);
  if (path.empty()) {
    if (LogLevel() >= 1) LogPrintf("Could Not Find %s", kZqnFile);
    st.hZQNDLL.store(nullptr);
    return -645;
  }
  platform::OutputDebugString(("Final " + path).c_str());
  platform::LibraryHandle lib = platform::LoadLibraryAsGiven(path);
  if (!lib) return -5;
  // The handle is stored before the entry points are resolved because the failure path below
  // releases the library through funcUnLoadLT165MDLL, which does nothing while the handle is null.
  st.hZQNDLL.store(lib);
  ClearTable(st);
  for (int i = 0; i < kZqnEntryPointCount; ++i) {
    void* fn = platform::GetProcAddress(lib, kZqnNames[i]);
    if (!fn) {
      // 7 contains bit 4, so this clears the slots filled so far and frees the library. A missing
      // name at i = 35 leaves none of the 35 earlier addresses behind.
      funcUnLoadLT165MDLL(7);
      return -645;
    }
    st.zqnTable[i].store(fn);
  }
  return 1;
}

int32_t funcUnLoadLT165MDLL(int32_t flags) {
  SheetState& st = GetSheetState();
  // Flags 3 has no bit 4 and leaves the library loaded; 7 has it and goes on.
  if ((flags & 4) == 0 || !st.hZQNDLL.load()) return 1;
  // The slots are emptied before the library is freed, so that none is left pointing into unmapped
  // code.
  ClearTable(st);
  platform::FreeLibrary(st.hZQNDLL.exchange(nullptr));
  return 1;
}

bool LT165MDllLoaded() { return GetSheetState().hZQNDLL.load() != nullptr; }

// The forwarders with log lines of their own.

int32_t ZQNDeviceInit(const char* folder, const char* serial) {
  auto fn = Slot<int32_t (*)(const char*, const char*)>(0);
  // Unbound, the log line shows -9 as the device handle.
  int32_t r = fn ? fn(folder, serial) : kZqnUnbound;
  LogPrintf("ZQNDeviceInit  Path (%s)  SN (%s)  hDevice %d", folder ? folder : "", serial ? serial : "", r);
  return r;
}

// Unbound, the status query answers 0, the word of a failed query, and the
// last result (ZQNLastResultGet) tells why: -9. A -9 in place of the word
// would read as a set of status bits.
int32_t ZQNDeviceStatus(int32_t device) {
  auto fn = Slot<int32_t (*)(int32_t)>(5);
  int32_t r = fn ? fn(device) : 0;
  LogPrintf("ZQNDeviceStatus %d (%x)", r, static_cast<unsigned>(r));
  return r;
}

int32_t ZQNCalibrationCheck(int32_t device) {
  auto fn = Slot<int32_t (*)(int32_t)>(9);
  int32_t r = fn ? fn(device) : kZqnUnbound;
  LogPrintf("ZQNCalibrationCheck %d", r);
  return r;
}

// The others log their name (or the table's text).
#define VEXA_ZQN_FORWARD(index, type, name, params, args)                   \
  type name params {                                                        \
    auto fn = Slot<type(*) params>(index);                                  \
    type r = fn ? fn args : static_cast<type>(kZqnUnbound);                 \
    LogMessage(LogText(index));                                             \
    return r;                                                               \
  }
// Pasting the index onto the macro name picks a variant for each row, so the index must be a plain
// literal in the list. A new row needs its own numbered macro below, or the expansion does not
// compile.
#define VEXA_ZQN_FORWARD_PLAIN(index, type, name, params, args) \
  VEXA_ZQN_FORWARD_##index(index, type, name, params, args)
// Entries 0, 5 and 9 expand to nothing because they are written out by hand above; generating them
// too would define them twice.
#define VEXA_ZQN_FORWARD_0(...)
#define VEXA_ZQN_FORWARD_5(...)
#define VEXA_ZQN_FORWARD_9(...)
#define VEXA_ZQN_FORWARD_1(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_2(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_3(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_4(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_6(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_7(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_8(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_10(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_11(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_12(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_13(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_14(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_15(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_16(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_17(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_18(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_19(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_20(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_21(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_22(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_23(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_24(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_25(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_26(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_27(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_28(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_29(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_30(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_31(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_32(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_33(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_34(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
#define VEXA_ZQN_FORWARD_35(...) VEXA_ZQN_FORWARD(__VA_ARGS__)
ZQN_ENTRY_POINTS(VEXA_ZQN_FORWARD_PLAIN)

}  // namespace vexa
