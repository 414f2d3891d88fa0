// The raw device answers of the simulated first-generation library: a
// diagnostics text and an HN3600 data block set by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/qv6/qv6dll.h"
#include "sim/qv6/qv6sim.h"

namespace vexa::sim::qv6 {
namespace {

class DeviceData : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    if (h_) QV6CloseConnection(h_);
    Reset();
  }
  void Open(int32_t model) {
    SetModel(model);
    ASSERT_EQ(QV6InitDriver("[QV620DRIVER]\n", "QV620DRIVER", 0), 1);
    h_ = QV6OpenConnection(1, 0, 0);
    ASSERT_NE(h_, 0u);
  }
  uintptr_t h_ = 0;
};

TEST_F(DeviceData, DiagnosticsTextTerminatedOrFillingTheBuffer) {
  Open(640);
  const std::string text("FID:3\0tail-bytes", 16);
  SetDiagnosticsText(text);
  std::vector<char> buf(8, 'x');
  ASSERT_EQ(QV6GetDiagnostics(h_, buf.data(), 8), buf.data());
  EXPECT_EQ(std::string(buf.data(), 8), std::string("FID:3\0ta", 8));  // too long: fills the buffer, no terminator
  std::vector<char> whole(32, 'x');
  ASSERT_NE(QV6GetDiagnostics(h_, whole.data(), 32), nullptr);
  EXPECT_EQ(std::string(whole.data(), 17), text + '\0');  // NULs kept, then the terminator

  SetDiagnosticsText("ABCDEFGHIJ", false);
  std::vector<char> full(8, 'x');
  ASSERT_NE(QV6GetDiagnostics(h_, full.data(), 8), nullptr);
  EXPECT_EQ(std::string(full.data(), 8), "ABCDEFGH");  // no terminator

  UseModelDeviceData();
  ASSERT_NE(QV6GetDiagnostics(h_, whole.data(), 32), nullptr);
  EXPECT_EQ(std::string(whole.data()).rfind("[USB 2.0", 0), 0u);
}

TEST_F(DeviceData, DataBlockBytesAndLengthAsSet) {
  Open(3600);
  SetDataBlock({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 9999);
  std::vector<uint8_t> buf(20, 0xEE);
  int32_t length = 0;
  ASSERT_EQ(QV6GetDataBlock(h_, 2, buf.data(), 16, &length, 0), 1);
  EXPECT_EQ(length, 9999);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], i + 1);
  EXPECT_EQ(buf[16], 0xEE);  // only as many bytes as the buffer holds

  SetDataBlock({7}, -3);
  ASSERT_EQ(QV6GetDataBlock(h_, 2, buf.data(), 16, &length, 0), 1);
  EXPECT_EQ(length, -3);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(buf[1], 2);  // the rest is not written

  EXPECT_EQ(QV6GetDataBlock(h_, 2, buf.data(), 8, &length, 0), 0);  // the call's own checks stay

  Reset();
  h_ = 0;
  Open(3600);
  ASSERT_EQ(QV6GetDataBlock(h_, 2, buf.data(), 16, &length, 0), 1);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(buf[0], 0);
}

}  // namespace
}  // namespace vexa::sim::qv6
