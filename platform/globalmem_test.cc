/*
 * Exercises movable global memory blocks through their handles, covering allocation, lock counts,
 * resizing and null handles. Each test that allocates works on its own handle, reaches the bytes
 * through GlobalLock and ends by freeing the block.
 */
#include "platform/globalmem.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vexa::platform {
namespace {

TEST(GlobalMem, ZeroInitBlockCarriesItsSize) {
  HGLOBAL h = GlobalAlloc(GHND, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 100u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMem, LocksAreCounted) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(h, nullptr);
  void* a = GlobalLock(h);
  void* b = GlobalLock(h);
  EXPECT_EQ(a, b);
  EXPECT_EQ(GlobalLockCount(h), 2u);
  // One of the two locks is still held, so this unlock answers true; the next takes the count from
  // 1 to 0 and answers false.
  EXPECT_TRUE(GlobalUnlock(h));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_FALSE(GlobalUnlock(h));  // already unlocked: stays at 0
  EXPECT_EQ(GlobalLockCount(h), 0u);
  GlobalFree(h);
}

TEST(GlobalMem, ReAllocKeepsBytesAndZeroesGrowth) {
  HGLOBAL h = GlobalAlloc(GHND, 4);
  ASSERT_NE(h, nullptr);
  std::memcpy(GlobalLock(h), "abcd", 4);
  GlobalUnlock(h);
  ASSERT_EQ(GlobalReAlloc(h, 4096, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  EXPECT_EQ(GlobalSize(h), 4096u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  for (int i = 4; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  // A locked block that would have to move is not moved.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE), nullptr);
  EXPECT_EQ(GlobalSize(h), 4096u);
  // Locking again shows that the refused resize left the block at its old address. It also raises
  // the count to 2, so two unlocks must follow before the next resize.
  EXPECT_EQ(GlobalLock(h), p);
  GlobalUnlock(h);
  GlobalUnlock(h);
  // Shrinking keeps the handle and the bytes.
  ASSERT_EQ(GlobalReAlloc(h, 2, 0), h);
  EXPECT_EQ(GlobalSize(h), 2u);
  GlobalFree(h);
}

TEST(GlobalMem, NullHandleIsHarmless) {
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_FALSE(GlobalUnlock(nullptr));
  EXPECT_EQ(GlobalSize(nullptr), 0u);
  EXPECT_EQ(GlobalReAlloc(nullptr, 10, 0), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

}  // namespace
}  // namespace vexa::platform
