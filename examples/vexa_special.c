/* vexa_special: a C program that defines special documents through the API
 * and scans the attached scanner until its feeder is empty: documents of
 * the first entry's routing are binarised at its fixed threshold (step 8,
 * contrast 8), those of the second entry's are refused with its reject code
 * (Options 0x800, -237), the others go through the contrast search. Each
 * call's status, contrast, whether the front TIFF was written, and code
 * line are printed.
 *
 * Usage: vexa_special
 * Exit status: 0 when the last call found the feeder empty (-212), 1
 * otherwise. */
#include <vexa/vexa.h>

#include <stdio.h>
#include <string.h>

/* Calls after which the program stops whatever the scanner says. */
#define MAX_CALLS 20

int main(void) {
  VEXASetParamString(135, "NOINI");
  VEXASetParamString(159, "SCANNER");
  int32_t status = VEXAInit();
  printf("VEXAInit => %d, model %d\n", status, VEXAGetParam(167));
  if (status < 0) return 1;
  /* A second for the deadline of an empty feeder (default 10). */
  VEXASetParam(109, 1000);

  printf("SetSpecialDocument => %d\n", SetSpecialDocument(2, 1, "021000021", "", 2, 0, 8, 0));
  printf("OVXSSDE => %d\n", OVXSSDE(2, 2, "267084131", "", 2, 0, 8, 0x800, 0, 0, 0, 0, 0, 0));
  /* A corrected field is stored and answered with -102: T 5 becomes 1. */
  printf("OVXSSDE corrected => %d\n", OVXSSDE(2, 2, "267084131", "", 5, 0, 600, 0x800, 0, 0, 0, 0, 0, 0));

  int calls = 0;
  while (calls < MAX_CALLS) {
    char code_line[VEXA_PIPELINE_LINE_SIZE];
    int32_t quality = 0, contrast = 0;
    DocStatus doc_status;
    char name[32];
    ++calls;
    snprintf(name, sizeof name, "front%02d.tif", calls);
    status = OVXScan(name, NULL, NULL, NULL, code_line, &quality, &contrast, &doc_status);
    printf("%2d  %4d  contrast %4d  tiff %-3s  %s\n", calls, status, status == 0 ? contrast : 0,
           ImageFileSize(name) > 0 ? "yes" : "no", code_line);
    if (status == VEXA_ERR_FEEDER_EMPTY) break;
  }
  int32_t exit_status = VEXAExit();
  printf("VEXAExit => %d\n", exit_status);
  return status == VEXA_ERR_FEEDER_EMPTY && exit_status >= 0 ? 0 : 1;
}
