/* vexa_hn3600: a C program that scans a batch on an HN3600 through
 * libvexa.so. The HN3600 keeps several documents in its track; each call
 * of VEXAScanMemoryGray (front, rear and code line as 8-bit records)
 * returns the oldest one while the scanner goes on feeding. The batch runs
 * across calls (parameter 160 "SCANBATCH Enable" 1) with double-feed
 * detection on (parameter 7). A failed call ends the batch; the program
 * then does what an operator does: after a double feed or a jam it runs
 * the track out (VEXAEjectDocument), and it scans on. The next call
 * enables the scanner again, and the documents the stopped batch did not
 * return are fed again.
 *
 * Output: one line per document returned (its number, whether each
 * record's size is 8 + width x height, the code line), one line per failed
 * call naming what it was, and the counts at the end.
 *
 * Usage: vexa_hn3600
 * Exit status: 0 when the feeder ran empty (-212 twice in a row) and every
 * failure was a double feed, a jam or a document that did not complete; 1
 * otherwise. */
#include <vexa/vexa.h>

#include <stdio.h>
#include <stdlib.h>

/* Room for the largest image record of a document at 200 dpi. */
#define RECORD_ROOM (8u << 20)

/* Calls after which the program stops whatever the scanner says. */
#define MAX_CALLS 200

static const char* SizeWord(const ImageRecord* r, int32_t size) {
  if (size == 0) return "none";
  return size == 8 + (int32_t)r->width * r->height && r->bits == 8 ? "ok" : "BAD";
}

/* What a failed call of the batch was. */
static const char* FailureWord(int32_t status) {
  switch (status) {
    case -217: return "double feed";
    case -220:
    case -607: return "jam";
    case -207:
    case -216:
    case -615: return "not completed";
    default: return NULL;
  }
}

int main(void) {
  VEXASetParamString(135, "NOINI");
  int32_t status = VEXAInit();
  printf("VEXAInit => %d, model %d\n", status, VEXAGetParam(167));
  if (status < 0) return 1;
  VEXASetParam(160, 1);
  VEXASetParam(7, 1);

  ImageRecord* front = (ImageRecord*)malloc(RECORD_ROOM);
  ImageRecord* rear = (ImageRecord*)malloc(RECORD_ROOM);
  if (!front || !rear) return 1;
  int calls = 0, returned = 0, failed = 0, unexpected = 0;
  int32_t previous = 0;
  status = 0;
  while (calls < MAX_CALLS) {
    char code_line[VEXA_CODE_LINE_SIZE];
    int32_t front_size = 0, rear_size = 0, length = 0;
    ++calls;
    status = VEXAScanMemoryGray(7, front, &front_size, rear, &rear_size, code_line, &length, 3);
    /* -212 twice: the feeder is empty. Once, and then more: the head
     * document did not complete before the track ran empty. */
    if (status == -212 && previous == -212) break;
    if (previous == -212) {
      ++failed;
      printf("      failed: not completed\n");
    }
    previous = status;
    if (status == -212) continue;
    if (status < 0) {
      const char* what = FailureWord(status);
      ++failed;
      if (!what) {
        ++unexpected;
        printf("      failed: status %d\n", status);
        break;
      }
      printf("      failed: %s\n", what);
      if (status == -217 || status == -220 || status == -607) VEXAEjectDocument();
      continue;
    }
    if (length <= 0) code_line[0] = '\0';
    ++returned;
    printf("%4d  front %-4s rear %-4s %s\n", returned, SizeWord(front, front_size), SizeWord(rear, rear_size),
           code_line);
  }
  printf("returned %d, failed %d, then %d\n", returned, failed, status);
  free(front);
  free(rear);
  int32_t exit_status = VEXAExit();
  printf("VEXAExit => %d\n", exit_status);
  return status == -212 && unexpected == 0 && exit_status >= 0 ? 0 : 1;
}
