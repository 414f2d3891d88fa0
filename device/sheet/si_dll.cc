/*
 * Binds an SI library at run time: a load finds the file, opens it and fills the shared table, and
 * each sidll call goes through the slot of its index. One macro list generates both the names
 * looked up and the calls. An empty slot makes a call return kSiUnbound.
 */
#include "device/sheet/si_dll.h"

#include <cstdio>

#include "core/log.h"
#include "device/sheet/sheet_state.h"

namespace vexa {
namespace {

// Names are placed by position but the calls use the list's index, so the list must stay in index
// order from 0.
constexpr const char* kSiNames[kSiEntryPointCount] = {
#define VEXA_SI_NAME(index, name, params, args) #name,
    SI_ENTRY_POINTS(VEXA_SI_NAME)
#undef VEXA_SI_NAME
};

void ClearTable(SheetState& st) {
  for (auto& slot : st.siTable) slot.store(nullptr);
}

}  // namespace

std::string SorvelLibraryName(int32_t number) {
  char name[32];
  if (number == 760 || number == 770) std::snprintf(name, sizeof name, "SRVL%d.DLL", number);
  else std::snprintf(name, sizeof name, "OVLT%3d.DLL", number);
  return name;
}

int32_t funcLoadSorvelDLL(int32_t number, const char* folder) {
  SheetState& st = GetSheetState();
  const std::string name = SorvelLibraryName(number);
  {
    std::lock_guard<std::mutex> lock(st.name_mutex);
    st.szSorvelDLL = name;
  }
  // The name is already replaced here: asking for 760 while 150 is bound returns 1, keeps 150
  // bound and makes SorvelDllName answer "SRVL760.DLL".
  if (st.hSorvelDLL.load()) return 1;

  const std::string path = FindSheetLibrary(name, folder, false);
  if (path.empty()) {
    if (LogLevel() >= 1) LogPrintf("Could Not Find %s", name.c_str());
    st.hSorvelDLL.store(nullptr);
    return -645;
  }
  // The file the search found is the one loaded: a bare name would go to
  // the loader's own search, which does not look in the current folder.
  platform::LibraryHandle lib = platform::LoadLibraryAsGiven(path);
  if (!lib) return -5;
  // Stored before the names are resolved, because the unload call in the loop releases the library
  // this handle holds.
  st.hSorvelDLL.store(lib);
  ClearTable(st);
  for (int i = 0; i < kSiEntryPointCount; ++i) {
    void* fn = platform::GetProcAddress(lib, kSiNames[i]);
    if (!fn) {
      funcUnLoadSorvelDLL(7);
      return -645;
    }
    st.siTable[i].store(fn);
  }
  return 1;
}

int32_t funcUnLoadSorvelDLL(int32_t flags) {
  SheetState& st = GetSheetState();
  if ((flags & 4) == 0 || !st.hSorvelDLL.load()) return 1;
  // Emptied before the release, so a call that reads its slot afterwards gets kSiUnbound instead
  // of an address in a freed library.
  ClearTable(st);
  platform::FreeLibrary(st.hSorvelDLL.exchange(nullptr));
  return 1;
}

bool SorvelDllLoaded() { return GetSheetState().hSorvelDLL.load() != nullptr; }

std::string SorvelDllName() {
  SheetState& st = GetSheetState();
  std::lock_guard<std::mutex> lock(st.name_mutex);
  return st.szSorvelDLL;
}

namespace sidll {

// The slot is read once into a local, so the pointer tested is the one called even if the table is
// cleared in between.
#define VEXA_SIDLL_DEFINE(index, name, params, args)                                 \
  int32_t name params {                                                              \
    using Fn = int32_t(*) params;                                                    \
    void* slot = GetSheetState().siTable[index].load();                              \
    if (!slot) return kSiUnbound;                                                    \
    return reinterpret_cast<Fn>(slot) args;                                          \
  }
SI_ENTRY_POINTS(VEXA_SIDLL_DEFINE)
#undef VEXA_SIDLL_DEFINE

}  // namespace sidll

}  // namespace vexa
