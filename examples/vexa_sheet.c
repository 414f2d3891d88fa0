/* vexa_sheet: opens the attached sheet or card scanner with every setting at
 * its default (no settings file), prints what the API reports of it and,
 * on an SI sheet scanner, calls each of the twenty exported SI_ functions
 * once with recognisable arguments and prints its result. When
 * $VEXA_SIM_SI_TRACE names a file, the program writes the lines
 * "-- SI calls" and "-- end" into it around its own calls, so that what the
 * library received can be told from what the API sent. Then it closes the
 * scanner.
 *
 * Usage: vexa_sheet
 * Exit status: 0 when the scanner was opened and closed, 1 otherwise. */
#include <vexa/vexa.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Mark(const char* text) {
  const char* path = getenv("VEXA_SIM_SI_TRACE");
  FILE* f;
  if (!path || !*path) return;
  f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", text);
  fclose(f);
}

static void CallEachSiFunction(const char* device_name) {
  int32_t value = -1, rows = 16;
  unsigned char rows_buffer[64];
  SIProperty property;
  Mark("-- SI calls");
  printf("SI_GetScannerStatus => %d", SI_GetScannerStatus(&value));
  printf(" (state %d)\n", value);
  printf("SI_GetPaperStatus => %d", SI_GetPaperStatus(&value));
  printf(" (paper %d)\n", value);
  printf("SI_IsCalibrated => %d", SI_IsCalibrated(&value));
  printf(" (calibrated %d)\n", value);
  printf("SI_Calibrate => %d\n", SI_Calibrate(0, 0));
  memset(&property, 0, sizeof property);
  property.wNumber = 4;
  printf("SI_GetProperty => %d", SI_GetProperty(&property));
  printf(" (kind %d, range %d..%d step %d, current %d)\n", property.wKind, (int)property.lValue,
         property.lMaxOrCurrent, property.lStep, property.lRangeCurrent);
  property.lRangeCurrent = 300;
  printf("SI_SetProperty => %d\n", SI_SetProperty(&property));
  printf("SI_GetButtonStatus => %d\n", SI_GetButtonStatus(1, 2));
  printf("SI_StartScan => %d\n", SI_StartScan());
  printf("SI_ReadImageData => %d", SI_ReadImageData(rows_buffer, 8, 1, &rows));
  printf(" (rows %d)\n", rows);
  printf("SI_EndScan => %d\n", SI_EndScan());
  printf("SI_Feed => %d\n", SI_Feed());
  printf("SI_FeedPaperOut => %d\n", SI_FeedPaperOut());
  printf("SI_Clean => %d\n", SI_Clean(3));
  printf("SI_Reset => %d\n", SI_Reset());
  printf("SI_Diagnostic => %d\n", SI_Diagnostic(4, 5));
  printf("SI_GetLastError => %d\n", SI_GetLastError());
  printf("SI_GetLastErrorText => %d\n", SI_GetLastErrorText(6));
  printf("SI_GetEvent => %d\n", SI_GetEvent(7));
  printf("SI_CloseInterface => %d\n", SI_CloseInterface());
  printf("SI_OpenInterface => %d\n", SI_OpenInterface(device_name));
  Mark("-- end");
}

int main(void) {
  uint8_t adapter = 0, target = 0;
  char vendor[VEXA_SCANNER_TEXT_SIZE], product[VEXA_SCANNER_TEXT_SIZE], release[VEXA_SCANNER_TEXT_SIZE];
  char serial[VEXA_SERIAL_SIZE];
  int32_t documents = 0, run_time = 0, family, status;

  VEXASetParamString(135, "NOINI");
  status = VEXAInit();
  if (status < 0) {
    printf("VEXAInit => %d.  Is the scanner on and connected?\n", status);
    return 1;
  }
  printf("VEXAInit => %d\n", status);
  family = VEXAGetScannerInfo(&adapter, &target, vendor, product, release, 0);
  printf("VEXAGetScannerInfo => %d (%s, %s)\n", family, vendor, product);
  printf("Model code: %d\n", VEXAGetParam(167));
  printf("VEXAStatus => %d\n", VEXAStatus());
  status = VEXAGetScannerSerialNumber(serial, &documents, &run_time);
  printf("VEXAGetScannerSerialNumber => %d (%s)\n", status, serial);
  if (family == 150 || family == 160) CallEachSiFunction(product);
  else printf("SI_GetLastError => %d (no SI library)\n", SI_GetLastError());
  status = VEXAExit();
  printf("VEXAExit => %d\n", status);
  return status < 0 ? 1 : 0;
}
