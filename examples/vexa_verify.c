/* vexa_verify: a C program that verifies code lines against optical reads
 * through libvexa.so. On the attached scanner's model it verifies a
 * magnetic line with a reject and a misread against an optical read (the
 * generic merge on a QV610; on a QV630 the multi-source merge, after the
 * test entry has put the document's magnetic sources in place), then scans
 * two documents of the feeder into gray memory: the first with "OCR MICR
 * Verify" on, which repairs the device's code line (rejects where the ink
 * was missing) from the captured front, the second with it off, whose
 * line keeps its rejects until the program repairs it from the gray front.
 *
 * Usage: vexa_verify
 * Exit status: 0 when every call answered as expected, 1 otherwise. */
#include <vexa/vexa.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Room for the largest image record of a single document at 200 dpi. */
#define RECORD_ROOM (8u << 20)

static int Report(const char* what, int32_t result, const char* line) {
  int32_t reads, failures, corrected, substitutions, fills, mag_errors, flags;
  GetMICRVerifyCounters(&reads, &failures, &corrected, &substitutions, &fills, &mag_errors, &flags);
  printf("%-10s => %d [%s] status %d flags 0x%x fills %d substitutions %d\n", what, result, line,
         GetMICRVerifyStatus(), (unsigned)flags, fills, substitutions);
  return result == 0 ? 0 : 1;
}

int main(void) {
  VEXASetParamString(135, "NOINI");
  VEXASetParamString(159, "SCANNER");
  int32_t status = VEXAInit();
  const int32_t model = VEXAGetParam(167);
  printf("VEXAInit => %d, model %d\n", status, model);
  if (status < 0) return 1;
  VEXASetParam(109, 1000);
  VEXASetParam(107, 1); /* "MICR: Format": no blanks */
  int failed = 0;

  /* The own decoder's two methods and the KRM text, for the multi-source
   * merge; the generic merge reads only the magnetic line. */
  const char* kw = ":021000021: 123@56789< 1234";
  const char* kw_conf = "999999999999990999999999999";
  char ocr[256] = ":021000021: 123456789< 1234";
  char conf[256] = "444444444444444444444444444";
  if (model >= 618 && model <= 645) {
    TestMICRMultiSource(ocr, conf, kw, kw_conf, kw, kw_conf, ":021000021: 123456789< 1234");
    VEXASetParam(117, 0);
  }
  char mag[128] = ":021000021: 123@56789< 1234";
  char result[256];
  failed |= Report("verify", VerifyMICRWithOCR(mag, ocr, conf, result, 4), result);

  ImageRecord* front = (ImageRecord*)malloc(RECORD_ROOM);
  ImageRecord* rear = (ImageRecord*)malloc(RECORD_ROOM);
  if (!front || !rear) return 1;
  for (int verify_on = 1; verify_on >= 0; --verify_on) {
    char code_line[VEXA_CODE_LINE_SIZE];
    int32_t front_size = 0, rear_size = 0, length = 0;
    VEXASetParam(116, verify_on); /* "OCR MICR Verify" */
    status = VEXAScanMemoryGray(7, front, &front_size, rear, &rear_size, code_line, &length, 3);
    if (length == 0) code_line[0] = '\0';
    printf("scan, 116 = %d => %d, front %d bits at %d dpi, code line [%s]\n", verify_on, status, front->bits,
           front->resolution, code_line);
    if (status < 0) failed = 1;
    if (!verify_on) failed |= Report("gray front", VerifyMICRWithGrayImage(front, code_line), code_line);
  }
  free(front);
  free(rear);
  const int32_t exit_status = VEXAExit();
  printf("VEXAExit => %d\n", exit_status);
  return failed || exit_status < 0;
}
