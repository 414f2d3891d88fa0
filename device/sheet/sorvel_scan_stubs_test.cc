// The sheet and card scanners' scans answer -125 while no sheet scanner
// is open.
#include <gtest/gtest.h>

#include "device/sheet/sorvel_params.h"

namespace vexa {
namespace {

TEST(SorvelAbsent, ScansAnswerNoScanner) {
  char front[16] = {}, rear[16] = {}, line[70] = {}, length[16] = {};
  int32_t fs = 0, rs = 0, len = 0;
  EXPECT_EQ(SorvelScanToFile(8, "f.tif", front, "r.tif", rear, line, length, 1), -125);
  EXPECT_EQ(SorvelScanToMemory(7, nullptr, &fs, nullptr, &rs, line, &len, 3), -125);
}

}  // namespace
}  // namespace vexa
