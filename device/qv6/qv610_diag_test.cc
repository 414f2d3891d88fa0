#include "device/qv6/qv610_diag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/qv6/qv6_test_fixture.h"

namespace vexa {
namespace {

using testing_qv6::Qv6Backend;
using Diag = Qv6Backend;

TEST_F(Diag, DiagnosticsCopyIsCutToTheBuffer) {
  char small[10];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(funcGetScannerDiagnostics(small, sizeof small), 0);
  EXPECT_EQ(std::strlen(small), 9u);
  EXPECT_EQ(std::string(small), "[USB 2.0 ");

  char whole[4096];
  EXPECT_EQ(funcGetScannerDiagnostics(whole, sizeof whole), 0);
  EXPECT_NE(std::string(whole).find("Qv6Dll.dll. Version"), std::string::npos);
  EXPECT_EQ(funcGetScannerDiagnostics(nullptr, 0), 0);
}

TEST_F(Diag, PrintCarriageFollowsStatusBit) {
  EXPECT_EQ(CheckPrintCarriage(), 1);
  sim::qv6::SetStatusBits(0, kStatCartridge);
  EXPECT_EQ(CheckPrintCarriage(), 0);
  sim::qv6::FailCall(6, QV6_ERR_NOT_CONNECTED, 1);
  sim::qv6::SetStatusBits(kStatCartridge, 0);
  EXPECT_EQ(CheckPrintCarriage(), 0);  // a failed read counts as no cartridge
}

TEST_F(Diag, HN3600BlockReadsOnlyOnTheHN3600) {
  uint32_t sensors = 77;
  uint8_t id = 77;
  SetStored(167, 610);
  EXPECT_EQ(HN3600GetSensors(&sensors), -1);
  EXPECT_EQ(sensors, 0u);
  EXPECT_EQ(HN3600GetStartDocId(&id), -1);
  EXPECT_EQ(id, 0);
  int32_t length = 5;
  char buf[16];
  EXPECT_EQ(HN3600GetDataBlock(2, buf, sizeof buf, &length), 0);
  EXPECT_EQ(length, 0);
}

TEST_F(Diag, HN3600BlockLengthDecidesWhatCanBeRead) {
  Open(3600);
  SetStored(167, 3600);
  const struct {
    int32_t length;
    int32_t want_sensors, want_id;
  } cases[] = {{16, 0, 0}, {13, 0, 0}, {12, 0, -2}, {8, 0, -2}, {7, -2, -2}};
  for (const auto& c : cases) {
    sim::qv6::SetDataBlockLength(c.length);
    uint32_t sensors = 9;
    uint8_t id = 9;
    EXPECT_EQ(HN3600GetSensors(&sensors), c.want_sensors) << c.length;
    EXPECT_EQ(HN3600GetStartDocId(&id), c.want_id) << c.length;
    if (c.want_id < 0) {
      EXPECT_EQ(id, 0);
    }
  }
  sim::qv6::FailCall(46, QV6_ERR_NOT_CONNECTED, 1);
  uint32_t sensors = 9;
  EXPECT_EQ(HN3600GetSensors(&sensors), -2);
  EXPECT_EQ(sensors, 0u);
}

TEST_F(Diag, RawCommandPacket) {
  EXPECT_EQ(funcQV610RawCommand(1), 1);
  EXPECT_EQ(funcQV610RawCommand(0), 1);
  std::vector<std::vector<int64_t>> sends;
  for (const auto& c : sim::qv6::CallLog())
    if (c.ordinal == 15) sends.push_back(c.args);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0], (std::vector<int64_t>{11, 6, 1, 1}));
  EXPECT_EQ(sends[1], (std::vector<int64_t>{11, 6, 4, 0}));
  sim::qv6::FailCall(15, QV6_ERR_NOT_CONNECTED, 1);
  EXPECT_EQ(funcQV610RawCommand(1), 0);
}

TEST_F(Diag, HaltFlagClear) {
  EXPECT_EQ(ClearHN3600HaltFlag(), 1);
  sim::qv6::FailCall(23, QV6_ERR_NOT_CONNECTED, 1);
  EXPECT_EQ(ClearHN3600HaltFlag(), 0);
}

}  // namespace
}  // namespace vexa
