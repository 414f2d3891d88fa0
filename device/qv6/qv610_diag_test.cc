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

TEST_F(Diag, DiagnosticsTextShorterThanTheBufferIsCopiedWhole) {
  // A device that fills all 4096 bytes of the work buffer (no terminator of
  // its own) gives a text of 4096 characters.
  const struct {
    size_t text_length;  // what the device has to say
    int32_t size;        // the caller's buffer
    size_t want;         // characters copied
  } cases[] = {
      {4096, 5000, 4096}, {6000, 5000, 4096}, {4096, 4097, 4096},
      {4096, 4096, 4095}, {4095, 4096, 4095}, {100, 50, 49},
  };
  for (const auto& c : cases) {
    std::string text(c.text_length, 'd');
    text[0] = '[';
    sim::qv6::SetDiagnosticsText(text);
    std::vector<char> buf(static_cast<size_t>(c.size) + 8, 'x');
    EXPECT_EQ(funcGetScannerDiagnostics(buf.data(), c.size), 0);
    EXPECT_EQ(std::strlen(buf.data()), c.want) << c.text_length << " into " << c.size;
    EXPECT_TRUE(std::string(buf.data()) == text.substr(0, c.want));  // (texts too long to print)
    EXPECT_EQ(buf[static_cast<size_t>(c.size)], 'x');  // nothing past the size
  }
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
  // The simulated block: sensor word 0x0003 at offset 6 (bit 0 a document
  // at the feeder, bit 1 one in the track), the next document id 1 at
  // offset 12. The two values differ, so a read at the wrong offset shows.
  sim::qv6::SetDeck({sim::qv6::SimDocument{}});
  sim::qv6::SetStatusBits(kStatInTrack, 0);
  const struct {
    int32_t length;
    int32_t want_sensors_result, want_id_result;
    uint32_t want_sensors;
    uint8_t want_id;
  } cases[] = {{16, 0, 0, 3, 1}, {13, 0, 0, 3, 1}, {12, 0, -2, 3, 0}, {8, 0, -2, 3, 0}, {7, -2, -2, 0, 0}};
  for (const auto& c : cases) {
    sim::qv6::SetDataBlockLength(c.length);
    uint32_t sensors = 9;
    uint8_t id = 9;
    EXPECT_EQ(HN3600GetSensors(&sensors), c.want_sensors_result) << c.length;
    EXPECT_EQ(sensors, c.want_sensors) << c.length;
    EXPECT_EQ(HN3600GetStartDocId(&id), c.want_id_result) << c.length;
    EXPECT_EQ(id, c.want_id) << c.length;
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
