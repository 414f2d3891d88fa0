/*
 * Keeps the open scanner's family and model in two process-wide atomics, both -125 at start; they
 * are stored separately, so a reader may briefly see an unmatched pair.
 */
#include "api/scanner_state.h"

#include <atomic>

namespace vexa {
namespace {
std::atomic<int32_t> g_type{-125};
std::atomic<int32_t> g_model{-125};
}  // namespace

int32_t CurrentScannerType() { return g_type.load(); }
int32_t CurrentScannerModel() { return g_model.load(); }
void SetCurrentScannerType(int32_t type) { g_type.store(type); }
void SetCurrentScannerModel(int32_t model) { g_model.store(model); }

}  // namespace vexa
