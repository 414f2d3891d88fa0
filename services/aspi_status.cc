// AspiStatusText: the texts of the status byte of a SCSI request.
#include <cstring>

#include "vexa/aspi.h"

namespace {

struct AspiText {
  int status;
  const char* text;
};

// Values in the gaps, such as 5 to 127 or 131 to 223, keep the "Unknown Error" default.
constexpr AspiText kAspiTexts[] = {
    {0, "Pending"},
    {1, "Connected"},
    {2, "Aborted"},
    {3, "Aborted and Failed"},
    {4, "General Error"},
    {128, "Invalid ASPI command"},
    {129, "Invalid host number"},
    {130, "SCSI Device not installed"},
    {224, "Invalid parameter set"},
    {225, "ASPI Manager too old"},
    {226, "Unsupported Windows Mode"},
    {227, "No ASPI Manager Found"},
    {228, "Failed to init ASPI"},
    {229, "No Resources Avail"},
    {230, "Buffer Size too big"},
};

}  // namespace

char* AspiStatusText(int32_t status, char* buffer) {
  if (buffer == nullptr) return nullptr;
  // Going through unsigned gives negative input a defined low byte: 0x181 becomes 129, and -256
  // becomes 0, "Pending".
  const int low = static_cast<int>(static_cast<uint32_t>(status) & 0xFFu);
  const char* text = "Unknown Error";
  for (const AspiText& t : kAspiTexts)
    if (t.status == low) text = t.text;
  // strcpy checks no bound, so the caller's buffer needs VEXA_ASPI_TEXT_SIZE bytes. A longer text
  // added to the table must also be named here.
  static_assert(sizeof("SCSI Device not installed") <= VEXA_ASPI_TEXT_SIZE, "the longest text fits");
  std::strcpy(buffer, text);
  return buffer;
}
