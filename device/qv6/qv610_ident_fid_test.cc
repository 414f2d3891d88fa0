// The QV640's dual-MICR number in a diagnostics text the device hands over
// whole: only the number 3 itself turns dual MICR on.
#include <gtest/gtest.h>

#include <string>

#include "core/scanner_state.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv6_test_fixture.h"

namespace vexa {
namespace {

using IdentFid = testing_qv6::Qv6Backend;

TEST_F(IdentFid, OnlyTheNumberThreeMeansDualMicr) {
  const struct {
    const char* fid;
    int32_t want_dual;
  } cases[] = {
      {"FID:3", 1},
      {"FID: +03", 1},
      {"FID:2", 0},
      {"FID:4294967299", 0},   // 2^32 + 3: wraps to 3 in an int
      {"FID:-4294967293", 0},  // -(2^32) + 3
      {"FID:99999999999999999999", 0},
  };
  Open(640);
  for (const auto& c : cases) {
    ResetIdentification();
    SetCurrentScannerModel(610);
    sim::qv6::SetDiagnosticsText(std::string("[USB 2.0 High Speed]\r\n") + c.fid + "\r\nMICR head: OK\r\n");
    EXPECT_EQ(QV610GetScannerSerialNumberSized(nullptr, 0, nullptr, nullptr), 610) << c.fid;
    EXPECT_EQ(GetQv6IdentState().iDualMICR.load(), c.want_dual) << c.fid;
  }
}

}  // namespace
}  // namespace vexa
