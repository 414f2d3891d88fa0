#include "pipeline/memory/scan_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/scanner_state.h"

namespace vexa {
namespace {

class ScanMemory : public ::testing::Test {
 protected:
  void SetUp() override { OVXScanReleaseMemory(); }
  void TearDown() override {
    SetScanAllocatorForTest(nullptr);
    OVXScanReleaseMemory();
  }
};

TEST(ScanMemoryRooms, ImageRoomByModel) {
  struct Case {
    int32_t model, image_too_long;
    size_t room;
  } cases[] = {
      {kQV610, 241, 4500000},   {kQV630, 241, 4500000},   {kPK15, 241, 11500000}, {kQV640, 241, 11500000},
      {kHN3600, 241, 11500000}, {kQV655, 241, 11500000},  {kLT150, 241, 50000000}, {kLT160, 241, 50000000},
      {kLT165M, 241, 50000000},
      // QV910: N = (P x 42 + 253) / 254 in integers, N x 1,080,000, at
      // least 48,000,000. P = 241 gives N = 40 (43,200,000), so the floor.
      {kQV910, 241, 48000000},  {kQV910, 600, 108000000}, {kQV910, 300, 54000000},
      {kQV910, 0, 48000000},    {kQV910, -5000, 48000000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScanImageRoom(c.model, c.image_too_long), c.room) << c.model << " " << c.image_too_long;
  // An absurd setting is capped at the largest record a header describes,
  // rather than overflowing.
  EXPECT_EQ(ScanImageRoom(kQV910, INT32_MAX), 8 + size_t{32767} * 32767 * 3);
}

TEST(ScanMemoryRooms, UVRoomByModel) {
  EXPECT_EQ(ScanUVRoom(kQV630, 241), 16000000u);
  EXPECT_EQ(ScanUVRoom(kQV910, 241), 16000000u);    // 40 x 360,000 is below the floor
  EXPECT_EQ(ScanUVRoom(kQV910, 600), 36000000u);    // 100 x 360,000
}

TEST(ScanMemoryRooms, WorkRoomHoldsTheBitonalFormOfAnyFrontImage) {
  struct Case {
    int32_t model;
    size_t table;
  } cases[] = {{kQV610, 250000}, {kPK15, 500000}, {kLT165M, 3500000}, {kQV910, 3500000}};
  for (const Case& c : cases) {
    const size_t image = ScanImageRoom(c.model, 241);
    const size_t work = ScanWorkRoom(c.model, image);
    EXPECT_GE(work, c.table) << c.model;
    // The widest and the tallest 8-bit image the front buffer holds: their
    // 1-bit rows fit the work buffer.
    for (int64_t width : {int64_t{32767}, int64_t{1}, int64_t{2550}, int64_t{7}}) {
      const int64_t height = std::min<int64_t>(32767, static_cast<int64_t>(image - 8) / width);
      EXPECT_LE(8 + height * ((width + 7) / 8), static_cast<int64_t>(work)) << c.model << " " << width;
    }
  }
  // A 300-dpi business check (2,550 x 1,050) in 1 bit needs about 335,000
  // bytes: more than the 250,000 of the table, within the work buffer.
  EXPECT_GE(ScanWorkRoom(kQV610, ScanImageRoom(kQV610, 241)), 8u + 1050 * ((2550 + 7) / 8));
}

TEST_F(ScanMemory, AllocatesOnceAndAgainAfterRelease) {
  ASSERT_EQ(ScanAllocateImageBuffers(1000, 500), 0);
  const ScanBuffers a = ScanGetBuffers();
  ASSERT_NE(a.front.image, nullptr);
  EXPECT_EQ(a.front.room, 1000u);
  EXPECT_EQ(a.rear.room, 1000u);
  EXPECT_EQ(a.work.room, 500u);
  // Sizes are fixed at the allocation: a second call changes nothing.
  ASSERT_EQ(ScanAllocateImageBuffers(4000, 2000), 0);
  EXPECT_EQ(ScanGetBuffers().front.room, 1000u);
  OVXScanReleaseMemory();
  const ScanBuffers none = ScanGetBuffers();
  EXPECT_EQ(none.front.image, nullptr);
  EXPECT_EQ(none.rear.image, nullptr);
  EXPECT_EQ(none.work.image, nullptr);
  ASSERT_EQ(ScanAllocateImageBuffers(4000, 2000), 0);
  EXPECT_EQ(ScanGetBuffers().front.room, 4000u);
}

int g_allocations = 0;
int g_fail_at = 0;
void* FailingAllocate(size_t bytes) {
  ++g_allocations;
  if (g_allocations == g_fail_at) return nullptr;
  return std::calloc(1, bytes);
}

TEST_F(ScanMemory, AFailedAllocationLeavesNoBufferBehind) {
  // The first allocation is the UV buffer, then front, rear and work.
  for (int fail : {2, 3, 4}) {
    OVXScanReleaseMemory();
    g_allocations = 0;
    g_fail_at = 0;
    SetScanAllocatorForTest(&FailingAllocate);
    ASSERT_NE(ScanAllocateUVBuffer(100).image, nullptr);
    g_fail_at = fail;
    EXPECT_EQ(ScanAllocateImageBuffers(1000, 500), -106) << fail;
    const ScanBuffers b = ScanGetBuffers();
    EXPECT_EQ(b.front.image, nullptr) << fail;
    EXPECT_EQ(b.rear.image, nullptr) << fail;
    EXPECT_EQ(b.work.image, nullptr) << fail;
    if (fail == 2) EXPECT_NE(b.uv.image, nullptr) << "a failed front allocation has nothing to release";
    else EXPECT_EQ(b.uv.image, nullptr) << fail;
    g_fail_at = 0;
    EXPECT_EQ(ScanAllocateImageBuffers(1000, 500), 0) << fail;
  }
}

TEST_F(ScanMemory, TheFirstUVCallerDecidesTheRoom) {
  EXPECT_EQ(ScanAllocateUVBuffer(3600000).room, 3600000u);
  EXPECT_EQ(ScanGetUVBuffer(), ScanGetBuffers().uv.image);
  EXPECT_EQ(ScanGetBuffers().uv.room, 3600000u);
  OVXScanReleaseMemory();
  ImageRecord* uv = ScanGetUVBuffer();
  ASSERT_NE(uv, nullptr);
  EXPECT_GE(ScanGetBuffers().uv.room, 16000000u);
  EXPECT_EQ(ScanAllocateUVBuffer(100).image, uv);
}

TEST_F(ScanMemory, UVBufferIsNullWhenMemoryRunsOut) {
  g_allocations = 0;
  g_fail_at = 1;
  SetScanAllocatorForTest(&FailingAllocate);
  EXPECT_EQ(ScanGetUVBuffer(), nullptr);
  g_fail_at = 0;
  EXPECT_NE(ScanGetUVBuffer(), nullptr);
}

}  // namespace
}  // namespace vexa
