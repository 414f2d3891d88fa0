#include "pipeline/endorse/endorse.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vexa/params.h"

namespace vexa {
namespace {

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

class Endorse : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::GlobalFree(CheckEndorsementEndhDIB(610));  // closes a bitmap a failed test left open
  }
  void TearDown() override {
    platform::GlobalFree(CheckEndorsementEndhDIB(610));
  }
};

TEST_F(Endorse, HeightByHeadType) {
  // Parameter 215 (the QV640's print-head type digit) is 0 without a QV640,
  // so every type keeps its own height here.
  ASSERT_EQ(VEXAGetParam(215), 0);
  struct Case {
    int32_t type, height;
  } cases[] = {
      {3, 24},   {10, 24},  {710, 24}, {810, 24}, {15, 16},  {610, 16},  {615, 16},  {618, 16},
      {620, 16}, {630, 16}, {640, 16}, {655, 16}, {724, 16}, {840, 16},  {910, 16},  {3600, 16},
      {641, 160}, {642, 160}, {644, 160}, {611, 0}, {0, 0},  {645, 0},   {-1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(EndorsementHeadHeight(c.type), c.height) << c.type;
}

TEST_F(Endorse, BlankBitmapOfTheHeadsHeightAndRoundedWidth) {
  struct Case {
    int32_t type, width, out_width, out_height;
  } cases[] = {{15, 300, 320, 16}, {610, 100, 224, 16}, {610, 101, 128, 16}, {610, 0, 224, 16},
               {3, 64, 224, 24},   {642, 320, 320, 160}};
  for (const Case& c : cases) {
    ASSERT_EQ(CheckEndorsementStart(c.type, c.width), 1) << c.type;
    platform::HGLOBAL h = CheckEndorsementEndhDIB(c.type);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<const uint8_t*>(platform::GlobalLock(h));
    EXPECT_EQ(Get32(p), 40u);
    EXPECT_EQ(Get32(p + 4), static_cast<uint32_t>(c.out_width)) << c.width;
    EXPECT_EQ(Get32(p + 8), static_cast<uint32_t>(c.out_height));
    EXPECT_EQ(p[14], 1);
    EXPECT_EQ(Get32(p + 32), 2u);
    EXPECT_EQ(Get32(p + 40), 0x00FFFFFFu);  // index 0 white
    EXPECT_EQ(Get32(p + 44), 0u);           // index 1 black
    const size_t rows = static_cast<size_t>(c.out_width / 8 * c.out_height);
    ASSERT_EQ(platform::GlobalSize(h), 48 + rows);
    for (size_t i = 0; i < rows; ++i) ASSERT_EQ(p[48 + i], 0) << i;
    platform::GlobalUnlock(h);
    platform::GlobalFree(h);
  }
}

TEST_F(Endorse, OneBitmapAtATimeAndUnknownHeads) {
  EXPECT_EQ(CheckEndorsementStart(611, 300), -701);
  EXPECT_EQ(CheckEndorsementEndhDIB(610), nullptr);  // none open
  ASSERT_EQ(CheckEndorsementStart(610, 300), 1);
  EXPECT_EQ(CheckEndorsementStart(610, 300), -702);
  EXPECT_EQ(CheckEndorsementEndhDIB(611), nullptr);  // unknown head: stays open
  platform::HGLOBAL h = CheckEndorsementEndhDIB(610);
  EXPECT_NE(h, nullptr);
  platform::GlobalFree(h);
  EXPECT_EQ(CheckEndorsementStart(610, 300), 1);  // open again
}

TEST_F(Endorse, BatchPrintingSwitchAndNothingPending) {
  SetBatchPrintActive(1);
  EXPECT_EQ(BatchPrintActive(), 1);
  EXPECT_EQ(BatchPrintString(1), 0);
  SetBatchPrintActive(0);
  EXPECT_EQ(BatchPrintActive(), 0);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST(BatchCounterRing, ResetNumbersAgainFromTheIdOrTheSavedDefault) {
  BatchPrintResetForTest(0);
  EXPECT_EQ(BatchPrintStringEx(1, 7), 0);  // no batch format: nothing
  BatchPrintResetForTest(1);
  BatchCounterAdjust(1, 41);
  EXPECT_EQ(BatchCounterSave(), 41);
  for (int32_t id = 254; id < 258; ++id) EXPECT_EQ(BatchPrintStringEx(1, id), 1);
  EXPECT_EQ(BatchCounterAdjust(0, 99), 45);  // unknown `how` changes nothing
  EXPECT_EQ(BatchPrintStringExReset(256), 1);  // id 0 after the wrap
  EXPECT_EQ(BatchCounterAdjust(0, 0), 43);
  EXPECT_EQ(BatchPrintStringExReset(255), 0);  // the ring was emptied
  EXPECT_EQ(BatchCounterAdjust(5, 0), 40);
  const auto requests = BatchPrintRequestsForTest();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].docId, 0);
  EXPECT_EQ(requests[3].counter, 44);
  BatchPrintResetForTest(0);
}

}  // namespace
}  // namespace vexa
