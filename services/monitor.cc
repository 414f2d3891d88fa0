#include "services/monitor.h"

#include <atomic>

namespace vexa {
namespace {

std::atomic<int32_t> g_loads{0};
std::atomic<int32_t> g_exits{0};

}  // namespace

int32_t TavikLoad() {
  g_loads.fetch_add(1);
  return 2;
}

int32_t TavikExit() {
  g_exits.fetch_add(1);
  return 0;
}

int32_t TavikLoadCount() { return g_loads.load(); }
int32_t TavikExitCount() { return g_exits.load(); }

}  // namespace vexa
