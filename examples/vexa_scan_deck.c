/* vexa_scan_deck: a C program that scans the whole feeder into memory and
 * says what came back. It opens the attached scanner with every setting at
 * its default (no settings file), takes the code line from the MICR method
 * given (the scanner's own reader unless told "KW"), and calls
 * VEXAScanMemoryGray (front, rear and code line as 8-bit records) until the
 * scanner has nothing more: one line per call with its status, whether each
 * record's size is 8 + width x height, and the code line.
 *
 * Usage: vexa_scan_deck [MICR-METHOD]
 * Exit status: 0 when the last call found the feeder empty (-212), 1
 * otherwise. */
#include <vexa/vexa.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Room for the largest image record of a single document at 200 dpi. */
#define RECORD_ROOM (8u << 20)

/* Calls after which the program stops whatever the scanner says. */
#define MAX_CALLS 40

static const char* SizeWord(const ImageRecord* r, int32_t size) {
  if (size == 0) return "none";
  return size == 8 + (int32_t)r->width * r->height && r->bits == 8 ? "ok" : "BAD";
}

int main(int argc, char** argv) {
  VEXASetParamString(135, "NOINI");
  VEXASetParamString(159, argc > 1 ? argv[1] : "SCANNER");
  int32_t status = VEXAInit();
  printf("VEXAInit => %d, model %d\n", status, VEXAGetParam(167));
  if (status < 0) return 1;
  /* A second for the deadline of an empty feeder (default 10). */
  VEXASetParam(109, 1000);

  ImageRecord* front = (ImageRecord*)malloc(RECORD_ROOM);
  ImageRecord* rear = (ImageRecord*)malloc(RECORD_ROOM);
  if (!front || !rear) return 1;
  int calls = 0;
  status = 0;
  while (calls < MAX_CALLS) {
    char code_line[VEXA_CODE_LINE_SIZE];
    int32_t front_size = 0, rear_size = 0, length = 0;
    ++calls;
    status = VEXAScanMemoryGray(7, front, &front_size, rear, &rear_size, code_line, &length, 3);
    if (length == 0) code_line[0] = '\0';
    printf("%2d  %4d  front %-4s rear %-4s %s\n", calls, status, SizeWord(front, front_size),
           SizeWord(rear, rear_size), code_line);
    if (status == -212) break;
  }
  free(front);
  free(rear);
  int32_t exit_status = VEXAExit();
  printf("VEXAExit => %d\n", exit_status);
  return status == -212 && exit_status >= 0 ? 0 : 1;
}
