/* vexa_orient: a C program that scans documents fed upright, upside down
 * and with their sides swapped, and one special document, through the API
 * until the feeder is empty.
 *
 * The upside-down (option 0x400) and swapped-sides (option 0x4000) checks
 * are on, with the E13B font (parameter 2 = 1). A document the checks
 * corrected comes back with the optical reading as its code line, slot 30
 * of its DocStatus and parameter 228 set, and an upright front: the code
 * line read back from the front TIFF is the document's own. Documents of
 * the special entry's routing are binarised at its fixed threshold (step 8,
 * contrast 8). Each call's status, contrast, correction (slot 30 and
 * parameter 228), whether the front TIFF was written, the returned code
 * line and the line read back from the front TIFF are printed.
 *
 * Usage: vexa_orient [RESOLUTION [batch]]
 * RESOLUTION is parameter 6 (1 = 200 dpi, the default, 4 = 300 dpi); with
 * "batch", batch scanning (parameter 160) is on.
 * Exit status: 0 when the last call found the feeder empty (-212), 1
 * otherwise. */
#include <vexa/vexa.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Calls after which the program stops whatever the scanner says. */
#define MAX_CALLS 20

/* The text without its blanks, into out (size bytes). */
static void compact(const char* text, char* out, size_t size) {
  size_t n = 0;
  for (; *text && n + 1 < size; ++text)
    if (*text != ' ') out[n++] = *text;
  out[n] = '\0';
}

int main(int argc, char** argv) {
  const int32_t resolution = argc > 1 ? (int32_t)strtol(argv[1], NULL, 10) : 1;
  const int batch = argc > 2 && strcmp(argv[2], "batch") == 0;
  VEXASetParamString(135, "NOINI");
  VEXASetParamString(159, "SCANNER");
  int32_t status = VEXAInit();
  printf("VEXAInit => %d, model %d\n", status, VEXAGetParam(167));
  if (status < 0) return 1;
  /* A second for the deadline of an empty feeder (default 10). */
  VEXASetParam(109, 1000);
  /* The resolution, the E13B font, the upside-down and swapped-sides
   * checks, batch scanning; each read back as stored. */
  static const int32_t ids[] = {6, 2, 156, 160};
  const int32_t values[] = {resolution, 1, 0x400 | 0x4000, batch};
  for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
    const int32_t set = VEXASetParam(ids[i], values[i]);
    if (set < 0) printf("VEXASetParam(%d, %d) => %d\n", ids[i], values[i], set);
  }
  printf("parameters 6 = %d, 2 = %d, 156 = 0x%x, 160 = %d\n", VEXAGetParam(6), VEXAGetParam(2),
         (unsigned)VEXAGetParam(156), VEXAGetParam(160));
  printf("SetSpecialDocument => %d\n", SetSpecialDocument(1, 1, "021000021", "", 2, 0, 8, 0));

  int calls = 0;
  while (calls < MAX_CALLS) {
    char code_line[VEXA_PIPELINE_LINE_SIZE] = "";
    char returned[VEXA_PIPELINE_LINE_SIZE] = "";
    char text[256] = "", confidence[256] = "", read_back[256] = "";
    int32_t quality = 0, contrast = 0;
    DocStatus doc_status;
    char name[32];
    memset(&doc_status, 0, sizeof doc_status);
    ++calls;
    snprintf(name, sizeof name, "front%02d.tif", calls);
    status = OVXScan(name, NULL, NULL, NULL, code_line, &quality, &contrast, &doc_status);
    const int written = status == 0 && ImageFileSize(name) > 0;
    if (status == 0) compact(code_line, returned, sizeof returned);
    if (written) {
      const int32_t read = ReadOCRMICRFile(name, 1, 0, text, confidence);
      if (read == 0)
        compact(text, read_back, sizeof read_back);
      else
        snprintf(read_back, sizeof read_back, "(read %d)", read);
    }
    printf("%2d  %4d  contrast %4d  turned %d  228 %d  tiff %-3s  %-30s  %s\n", calls, status,
           status == 0 ? contrast : 0, status == 0 ? doc_status.slot[30] : 0, status == 0 ? VEXAGetParam(228) : 0,
           written ? "yes" : "no", returned, read_back);
    if (status == VEXA_ERR_FEEDER_EMPTY) break;
  }
  int32_t exit_status = VEXAExit();
  printf("VEXAExit => %d\n", exit_status);
  return status == VEXA_ERR_FEEDER_EMPTY && exit_status >= 0 ? 0 : 1;
}
