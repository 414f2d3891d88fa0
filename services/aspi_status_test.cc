/*
 * Checks the status texts against the low byte of the status, then the room they take in the
 * caller's buffer. Both tests fill the buffer with '#' first, so that a missing terminator or a
 * byte written too far shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vexa/aspi.h"

namespace {

TEST(AspiStatusText, TextsByLowByte) {
  const struct {
    int32_t status;
    const char* text;
  } cases[] = {
      {0, "Pending"},
      {1, "Connected"},
      {2, "Aborted"},
      {3, "Aborted and Failed"},
      {4, "General Error"},
      {5, "Unknown Error"},
      {127, "Unknown Error"},
      {128, "Invalid ASPI command"},
      {129, "Invalid host number"},
      {130, "SCSI Device not installed"},
      {131, "Unknown Error"},
      {224, "Invalid parameter set"},
      {225, "ASPI Manager too old"},
      {226, "Unsupported Windows Mode"},
      {227, "No ASPI Manager Found"},
      {228, "Failed to init ASPI"},
      {229, "No Resources Avail"},
      {230, "Buffer Size too big"},
      {231, "Unknown Error"},
      {255, "Unknown Error"},
      {0x181, "Invalid host number"},  // only the low byte counts
      {-256, "Pending"},
      {-1, "Unknown Error"},
  };
  // The returned pointer must be the caller's own buffer, not a pointer into the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    char buffer[VEXA_ASPI_TEXT_SIZE];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(AspiStatusText(c.status, buffer), buffer);
    EXPECT_STREQ(buffer, c.text);
  }
}

// The longest text fills the documented room exactly; a null buffer gives
// null.
TEST(AspiStatusText, RoomAndNullBuffer) {
  // One byte more than the documented room: the '#' in it must survive the longest text.
  char buffer[VEXA_ASPI_TEXT_SIZE + 1];
  std::memset(buffer, '#', sizeof buffer);
  AspiStatusText(130, buffer);
  // Status 130 has 25 characters, so with the NUL the room must be exactly 26 bytes.
  EXPECT_EQ(std::strlen(buffer), VEXA_ASPI_TEXT_SIZE - 1u);
  EXPECT_EQ(buffer[VEXA_ASPI_TEXT_SIZE], '#');
  EXPECT_EQ(AspiStatusText(0, nullptr), nullptr);
}

}  // namespace
