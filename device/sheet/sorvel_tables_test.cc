/*
 * Checks the translation tables through their public lookups, comparing each result with expected
 * rows written out again here, so a changed table entry fails until both places agree. The status
 * and property tests need no scanner state and run without a fixture. The value and reconnect
 * tests use the sheet fixture, because their results depend on the current model, and the
 * reconnect tests also read the simulated library's open and close counters.
 */
#include "device/sheet/sorvel_tables.h"

#include <gtest/gtest.h>

#include "device/sheet/sorvel_params.h"
#include "device/sheet/sorvel_test_support.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using sheet_test::SheetTest;

TEST(SorvelErrorTable, EveryRow) {
  const CodePair rows[] = {
      {5, 0},       {0, 0},       {10, -126},   {11, -628},   {14, -552},   {15, -641},   {17, -619},
      {18, -622},   {19, -628},   {20, -540},   {21, -207},   {256, -202},  {2048, -615}, {2050, -518},
      {2051, -124}, {2052, -216}, {2112, -520}, {2304, -629}, {2305, -626}, {2306, -528},
  };
  for (const auto& r : rows) EXPECT_EQ(funcSorvelConvertStatus(r.iDevice), r.iApi) << r.iDevice;
  // -1 is the end marker and must give -615, not the 0 stored beside it; 12 and 2049 fall in gaps
  // between listed codes.
  for (int32_t missing : {-1, 1, 12, 2049, 99999}) EXPECT_EQ(funcSorvelConvertStatus(missing), -615) << missing;
}

TEST(LT165MErrorTable, EveryRow) {
  const CodePair rows[] = {
      {5, 0},      {0, 0},      {-1, -633},  {-2, -628},  {-3, -552},  {-4, -106},  {-5, -233},  {-6, -222},
      {-7, -3},    {-8, -100},  {-9, -619},  {-10, -207}, {-11, -605}, {-14, -125}, {-15, -101}, {-17, -605},
      {-18, -628}, {-19, -213}, {-20, -104}, {-21, -1},   {-22, -611}, {-23, -611}, {-30, -102}, {-31, -102},
      {-33, -102}, {-34, -102},
  };
  for (const auto& r : rows) EXPECT_EQ(LT165MTranslate(r.iDevice), r.iApi) << r.iDevice;
  // -101 is this table's marker, while -1, the other table's marker, is an ordinary row above.
  for (int32_t missing : {-101, -12, -13, -16, -32, 1}) EXPECT_EQ(LT165MTranslate(missing), -615) << missing;
}

TEST(SorvelPropertyTable, NineIdsHaveProperties) {
  const struct {
    int32_t id, property;
  } mapped[] = {{6, 4}, {11, 32}, {12, 32}, {19, 14}, {20, 15}, {23, 8}, {43, 21}, {119, 8}, {126, 8}};
  int32_t count = 0;
  // The range runs past both ends of the table, so the bounds check is tested along with the
  // entries.
  for (int32_t id = -5; id < 300; ++id) {
    // Ids 52 and 143 lie inside the range but count as absent, so they expect -552 where other
    // unmapped ids expect 0.
    int32_t want = (id < 0 || id > 171 || id == 52 || id == 143) ? -552 : 0;
    for (const auto& m : mapped)
      if (m.id == id) want = m.property;
    EXPECT_EQ(SorvelParamToProperty(id), want) << id;
    if (want > 0) ++count;
  }
  EXPECT_EQ(count, 9);
  EXPECT_EQ(SorvelPropertyTable[kSorvelPropertyIds], -1);
}

class SorvelValues : public SheetTest {};

TEST_F(SorvelValues, EveryRowOfTheValueTable) {
  // Any model but the LT165M makes the lookups search the table; with family 166 below, the same
  // calls return their input.
  SetFamily(150);
  const struct {
    int32_t id, api, device;
  } to_device[] = {
      // For id 6 the property-4 rows decide: codes 2 and 3 give 200.
      {6, 0, 100},  {6, 1, 200},  {6, 2, 200},   {6, 3, 200},   {6, 4, 300},   {6, 5, 600},  {6, 6, -552},
      {43, 0, 0},   {43, 1, 1},   {43, 2, -552}, {23, 0, 0},    {23, 1, 1},    {119, 0, 1},  {119, 1, 2},
      {126, 0, 1},  {126, 1, 2},  {11, 77, 77},  {12, -9, -9},  {19, 1234, 1234}, {20, 5, 5}, {7, 1, -552},
  };
  for (const auto& c : to_device) EXPECT_EQ(SorvelValueToDevice(c.id, c.api), c.device) << c.id << "/" << c.api;
  // Device 200 stands in three rows for id 6 and resolves to the first, API value 1. For id 23,
  // device values 1 and 2 both give API value 1.
  const struct {
    int32_t id, device, api;
  } to_api[] = {
      {6, 100, 0}, {6, 200, 1}, {6, 300, 4}, {6, 600, 5}, {6, 150, -552}, {23, 2, 1}, {23, 1, 1},
      {119, 2, 1}, {119, 1, 0}, {43, 1, 1},  {11, 5, 5},  {20, 42, 42},   {9, 0, -552},
  };
  for (const auto& c : to_api) EXPECT_EQ(SorvelValueToApi(c.id, c.device), c.api) << c.id << "/" << c.device;
  SetFamily(166);
  EXPECT_EQ(SorvelValueToDevice(6, 9), 9);
  EXPECT_EQ(SorvelValueToApi(7, 9), 9);
}

// An LT165M translation closes the open device and opens it again.
TEST_F(SorvelValues, LT165MTranslationReconnects) {
  Attach(166);
  ASSERT_EQ(VEXAInit(), 1);
  // The counters are read after VEXAInit so that only the opens and closes caused by the
  // translations are compared.
  const int32_t inits = sim::zqn::InitCount(), closes = sim::zqn::CloseCount();
  EXPECT_EQ(funcLT165MConvertStatus(-14), -125);
  EXPECT_EQ(sim::zqn::InitCount(), inits + 1);
  EXPECT_EQ(sim::zqn::CloseCount(), closes + 1);
  // An unlisted code still costs a full reconnect, since the device is restarted before the table
  // is searched.
  EXPECT_EQ(funcLT165MConvertStatus(-101), -615);
  EXPECT_EQ(sim::zqn::InitCount(), inits + 2);
  EXPECT_EQ(sim::zqn::CloseCount(), closes + 2);
  EXPECT_TRUE(sim::zqn::DeviceOpen());
  EXPECT_EQ(VEXAExit(), 0);
}

TEST_F(SorvelValues, NoReconnectOutsideTheLT165M) {
  SetFamily(150);
  // -14 is listed as -125, so getting -615 shows that the model check returned before any lookup,
  // and the zero count that it returned before any reopening.
  EXPECT_EQ(funcLT165MConvertStatus(-14), -615);
  EXPECT_EQ(sim::zqn::InitCount(), 0);
}

}  // namespace
}  // namespace vexa
