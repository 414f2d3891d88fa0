/*
 * Pins down how flag words map to statuses, how the counters reach callers, and that the source
 * set is one shared instance. The tests write straight into the process-wide state record and read
 * it back through the public functions. Because that state outlives a test, they reset it before
 * relying on zeros or after leaving values behind.
 */
#include "micr/micr_records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "micr/micr_state.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

// The combined words matter most here: they fix which bit wins, as when a conflict with a filled
// reject gives 1 and the optical-short bit changes nothing beside the identical bit.
TEST(MicrVerifyStatus, DerivedFromTheFlagWordInOrder) {
  struct Case {
    uint32_t flags;
    int32_t status;
  } cases[] = {
      {0, 2},
      {kMicrFlagOpticalShort, 0},
      {kMicrFlagIdentical, 3},
      {kMicrFlagIdentical | kMicrFlagRejectFilled, 2},
      {kMicrFlagConflict | kMicrFlagRejectFilled, 1},
      {kMicrFlagMagError | kMicrFlagIdentical, 0},
      {kMicrFlagTransitAdded, 2},
      {kMicrFlagSubstitution | kMicrFlagIdentical, 2},
      {kMicrFlagMagError | kMicrFlagConflict, 0},
      {kMicrFlagOpticalShort | kMicrFlagIdentical, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MicrVerifyStatusFromFlags(c.flags), c.status) << std::hex << c.flags;
  }
}

TEST(MicrVerifyCounters, AllZeroBeforeAnyRead) {
  ResetMicrVerifyStateForTest();
  int32_t w[7];
  // Starting from 77 shows that each zero was really written by the call and was not there
  // beforehand.
  for (int32_t& v : w) v = 77;
  EXPECT_EQ(GetMICRVerifyCounters(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6]), 0);
  for (int32_t v : w) EXPECT_EQ(v, 0);
}

TEST(MicrVerifyStatus, ReadsTheLastVerificationsFlagWord) {
  struct Case {
    uint32_t flags;
    int32_t status;
  } const cases[] = {
      {kMicrFlagMagError | kMicrFlagIdentical, 0},
      {kMicrFlagConflict, 1},
      {kMicrFlagSubstitution, 2},
      {0, 2},
      {kMicrFlagIdentical, 3},
  };
  MicrState& s = GetMicrState();
  for (const Case& c : cases) {
    s.verify_flags = c.flags;
    EXPECT_EQ(GetMICRVerifyStatus(), c.status) << std::hex << c.flags;
    EXPECT_EQ(s.verify_flags.load(), c.flags);  // read, never changed
  }
  ResetMicrVerifyStateForTest();
}

TEST(MicrVerifyCounters, CopiedInOrderAndNullPointersSkipped) {
  ResetMicrVerifyStateForTest();
  MicrState& s = GetMicrState();
  // Each counter gets a different value, so two swapped outputs would fail the comparison below.
  s.ocr_reads = 1;
  s.ocr_failures = 2;
  s.corrected = 3;
  s.substitutions = 4;
  s.fills = 5;
  s.mag_errors = 6;
  s.verify_flags = kMicrFlagIdentical | kMicrFlagRejectFilled;
  int32_t w[7] = {};
  EXPECT_EQ(GetMICRVerifyCounters(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6]), 0);
  // The last value is the flag word: 0x100 for identical plus 0x4 for a filled reject.
  const int32_t want[7] = {1, 2, 3, 4, 5, 6, 0x104};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(w[i], want[i]) << i;
  // With one output wanted, the fifth, the value must still be the fills and not shift to the
  // first counter.
  int32_t only = 0;
  EXPECT_EQ(GetMICRVerifyCounters(nullptr, nullptr, nullptr, nullptr, &only, nullptr, nullptr), 0);
  EXPECT_EQ(only, 5);
  EXPECT_EQ(GetMICRVerifyCounters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  const MicrVerifyCounters c = GetMicrVerifyCountersSnapshot();
  EXPECT_EQ(c.iOcrReads, 1);
  EXPECT_EQ(c.iMagErrors, 6);
  ResetMicrVerifyStateForTest();
  EXPECT_EQ(GetMicrVerifyCountersSnapshot().iFills, 0);
  EXPECT_EQ(s.verify_flags.load(), 0u);
}

TEST(MicrSourceSet, OneProcessWideInstanceClearedByTheTestHook) {
  MicrState& s = GetMicrState();
  {
    std::lock_guard<std::mutex> hold(s.sources_lock);
    std::strcpy(s.sources.szKRM, "@123");
    // This is the last element of the last field, so finding it zero later shows that the reset
    // reaches the end of the structure.
    s.sources.aiKWPos[99] = 5;
  }
  EXPECT_EQ(&GetMicrState().sources, &s.sources);
  ResetMicrVerifyStateForTest();
  EXPECT_EQ(s.sources.szKRM[0], '\0');
  EXPECT_EQ(s.sources.aiKWPos[99], 0);
}

}  // namespace
}  // namespace vexa
