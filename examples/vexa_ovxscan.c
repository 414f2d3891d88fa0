/* vexa_ovxscan: a C program that runs the scan pipeline, OVXScan, on the
 * attached scanner until its feeder is empty, with the missing-endorsement
 * gate on (an ink-jet printer configured, option 0x200000) and double feeds
 * detected without stopping (parameter 7 = 2), and says what each call gave:
 * its status, the quality score and the code line.
 *
 * Usage: vexa_ovxscan [batch]
 * With "batch", batch scanning (parameter 160) is on: the gate then lets
 * the batch go on and refuses only when the feeder runs empty.
 * Exit status: 0 when the last call found the feeder empty (-212), 1
 * otherwise. */
#include <vexa/vexa.h>

#include <stdio.h>
#include <string.h>

/* Calls after which the program stops whatever the scanner says. */
#define MAX_CALLS 40

static const char* Meaning(int32_t status) {
  switch (status) {
    case 0: return "document";
    case VEXA_ERR_LOW_INK: return "refused: endorsements missing";
    case VEXA_ERR_DOUBLE_FEED: return "double feed, processed";
    case VEXA_ERR_FEEDER_EMPTY: return "feeder empty";
    case VEXA_ERR_JAM: return "jam";
    default: return "error";
  }
}

int main(int argc, char** argv) {
  const int batch = argc > 1 && strcmp(argv[1], "batch") == 0;
  VEXASetParamString(135, "NOINI");
  VEXASetParamString(159, "SCANNER");
  int32_t status = VEXAInit();
  printf("VEXAInit => %d, model %d%s\n", status, VEXAGetParam(167), batch ? ", batch" : "");
  if (status < 0) return 1;
  /* A second for the deadline of an empty feeder (default 10). */
  VEXASetParam(109, 1000);
  VEXASetParam(31, 1);
  VEXASetParam(156, 0x200000);
  VEXASetParam(7, 2);
  VEXASetParam(160, batch);

  int calls = 0;
  while (calls < MAX_CALLS) {
    char code_line[VEXA_PIPELINE_LINE_SIZE];
    int32_t quality = 0, contrast = 0;
    DocStatus doc_status;
    ++calls;
    status = OVXScan(NULL, NULL, NULL, NULL, code_line, &quality, &contrast, &doc_status);
    printf("%2d  %4d  %-30s quality %5d  %s\n", calls, status, Meaning(status), quality, code_line);
    if (status == VEXA_ERR_FEEDER_EMPTY) break;
  }
  int32_t exit_status = VEXAExit();
  printf("VEXAExit => %d\n", exit_status);
  return status == VEXA_ERR_FEEDER_EMPTY && exit_status >= 0 ? 0 : 1;
}
