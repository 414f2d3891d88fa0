/*
 * Turns the flag word and counters in the shared state record into a status and a snapshot for
 * callers. The exported getter takes the counters from that snapshot and then loads the flag word
 * separately, while the test hook zeroes both and the magnetic sources.
 */
#include "micr/micr_records.h"

#include <cstring>

#include "micr/micr_state.h"

namespace vexa {

constinit MicrState g_micr_state;

// The order of the tests decides when several bits are set: 0x104, identical after a filled
// reject, gives 2 and not 3.
int32_t MicrVerifyStatusFromFlags(uint32_t flags) {
  if (flags & kMicrFlagMagError) return 0;
  if (flags & kMicrFlagConflict) return 1;
  if (flags & (kMicrFlagTransitAdded | kMicrFlagRejectFilled | kMicrFlagSubstitution)) return 2;
  if (flags == 0) return 2;
  if (flags & kMicrFlagIdentical) return 3;
  return 0;
}

MicrVerifyCounters GetMicrVerifyCountersSnapshot() {
  MicrState& s = GetMicrState();
  // Each counter is loaded on its own, so a verification running meanwhile can leave counts from
  // different moments in one snapshot.
  MicrVerifyCounters c;
  c.iOcrReads = s.ocr_reads.load();
  c.iOcrFailures = s.ocr_failures.load();
  c.iCorrected = s.corrected.load();
  c.iSubstitutions = s.substitutions.load();
  c.iFills = s.fills.load();
  c.iMagErrors = s.mag_errors.load();
  return c;
}

void ResetMicrVerifyStateForTest() {
  MicrState& s = GetMicrState();
  s.verify_flags.store(0);
  s.ocr_reads.store(0);
  s.ocr_failures.store(0);
  s.corrected.store(0);
  s.substitutions.store(0);
  s.fills.store(0);
  s.mag_errors.store(0);
  // The sources are plain memory rather than atomics, so only they need the lock.
  std::lock_guard<std::mutex> hold(s.sources_lock);
  std::memset(&s.sources, 0, sizeof s.sources);
}

}  // namespace vexa

int32_t GetMICRVerifyCounters(int32_t* reads, int32_t* failures, int32_t* corrected, int32_t* substitutions,
                              int32_t* fills, int32_t* mag_errors, int32_t* flags) {
  const vexa::MicrVerifyCounters c = vexa::GetMicrVerifyCountersSnapshot();
  if (reads) *reads = c.iOcrReads;
  if (failures) *failures = c.iOcrFailures;
  if (corrected) *corrected = c.iCorrected;
  if (substitutions) *substitutions = c.iSubstitutions;
  if (fills) *fills = c.iFills;
  if (mag_errors) *mag_errors = c.iMagErrors;
  if (flags) *flags = static_cast<int32_t>(vexa::GetMicrState().verify_flags.load());
  return 0;
}
