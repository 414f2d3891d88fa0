// vexa_info: the first program to run against the library. It opens the
// attached scanner with every setting at its default (no settings file),
// prints what the scanner says about itself, and closes it again.
//
// Usage: vexa_info
// Exit status: 0 when the scanner was opened and closed, 1 otherwise.
#include <vexa/vexa.h>

#include <cstdio>

int main() {
  char date[16] = {};
  GetApiDate(date);
  int32_t version = GetApiVersion();
  std::printf("VEXA API %d.%02d (%s)\n", version / 100, version % 100, date);

  // "NOINI": no settings file; every parameter keeps its default.
  VEXASetParamString(135, "NOINI");
  int32_t status = VEXAInit();
  if (status < 0) {
    std::printf("VEXAInit => %d.  Is the scanner on and connected?\n", status);
    return 1;
  }
  std::printf("VEXAInit => %d\n", status);

  uint8_t adapter = 0, target = 0;
  char vendor[VEXA_SCANNER_TEXT_SIZE] = {}, product[VEXA_SCANNER_TEXT_SIZE] = {};
  char release[VEXA_SCANNER_TEXT_SIZE] = {};
  int32_t family = VEXAGetScannerInfo(&adapter, &target, vendor, product, release, 0);
  std::printf("Scanner family: %d\n", family);
  std::printf("Vendor:  %s\n", vendor);
  std::printf("Product: %s\n", product);
  std::printf("Release: %s\n", release);
  std::printf("Model (parameter 167): %d\n", VEXAGetParam(167));

  char serial[VEXA_SERIAL_SIZE] = {};
  int32_t documents = 0, run_time = 0;
  int32_t identified = VEXAGetScannerSerialNumber(serial, &documents, &run_time);
  std::printf("Serial number: %s (%d)\n", serial, identified);
  std::printf("Documents: %d, run time: %d\n", documents, run_time);
  std::printf("Document waiting: %s\n", VEXAStatus() == 1 ? "yes" : "no");

  status = VEXAExit();
  std::printf("VEXAExit => %d\n", status);
  return status < 0 ? 1 : 0;
}
