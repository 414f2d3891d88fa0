/* vexa_iqa: a C program that judges the quality of scanned documents
 * through libvexa.so. It scans the whole feeder into gray memory and, for
 * each document:
 *   - IQAStatusGray measures the gray front's contrast and focus, and
 *     IQAStatusGrayFile the same front written as a JPEG;
 *   - IQAStatusCombTopEdge asks whether the front, as a packed 8-bit DIB,
 *     shows two documents, and (without that sign) verifies the scanned
 *     code line against an optical read of it;
 *   - IQAStatusMem runs the geometric tests (crop, speckles, standard size,
 *     skew, corners, solid line, top edge) on the front, thresholded by the
 *     library, and leaves the cleaned bitonal image in the record;
 *   - IQAStatus runs the same tests on that image written as a G4 TIFF and
 *     IQAGetStatus reads the results back.
 * The standard size table holds the personal, business and deposit sizes.
 *
 * Usage: vexa_iqa (in a folder it may write front.tif and front.jpg to)
 * Exit status: 0 when every document was judged and the feeder ran empty,
 * 1 otherwise. */
#include <vexa/vexa.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Room for the largest image record of a single document at 200 dpi. */
#define RECORD_ROOM (8u << 20)

/* Calls after which the program stops whatever the scanner says. */
#define MAX_CALLS 20

/* The tests: auto-crop, speckles up to 2 x 2, standard size, skew, corners,
 * solid line, double top edge. */
#define GEOMETRY_TESTS 0x20001E5

/* A packed 8-bit DIB (information header, gray palette, bottom-up rows
 * padded to 4 bytes) of an 8-bit record, as a scanner hands a capture
 * over; NULL without memory. The caller frees it. */
static uint8_t* GrayDib(const ImageRecord* image) {
  const int32_t w = image->width, h = image->height;
  const size_t stride = ((size_t)w + 3) / 4 * 4;
  const size_t table = 256 * 4;
  uint8_t* dib = (uint8_t*)calloc(1, sizeof(DibInfoHeader) + table + stride * (size_t)h);
  if (!dib) return NULL;
  DibInfoHeader header;
  memset(&header, 0, sizeof header);
  header.size = sizeof header;
  header.width = w;
  header.height = h;
  header.planes = 1;
  header.bits = 8;
  header.image_size = (uint32_t)(stride * (size_t)h);
  memcpy(dib, &header, sizeof header);
  uint8_t* palette = dib + sizeof header;
  for (int i = 0; i < 256; ++i) palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = (uint8_t)i;
  uint8_t* rows = palette + table;
  const uint8_t* src = ImageRecordRowsConst(image);
  for (int32_t y = 0; y < h; ++y) memcpy(rows + (size_t)(h - 1 - y) * stride, src + (size_t)y * w, (size_t)w);
  return dib;
}

static void PrintSlots(const char* what, int32_t result, const int32_t* s) {
  printf("  %-13s => 0x%x crop %d speckles %d size %d skew %d angle %d corners %d,%d,%d,%d solid %d black %d "
         "topedge %d\n",
         what, (unsigned)result, s[0], s[1], s[2], s[3], s[25], s[4], s[5], s[6], s[7], s[8], s[10], s[26]);
}

static int JudgeDocument(ImageRecord* front, const char* code_line, ImageRecord* work) {
  int failed = 0;
  int32_t slots[32];

  int32_t result = IQAStatusGray(NULL, front, 0x400000, 0, 0, 0, NULL, NULL, NULL, 0, 0, 0, 0, slots);
  printf("  IQAStatusGray => %d contrast %d focus %d\n", result, slots[21], slots[22]);
  failed |= result != 0;
  const int32_t written = VEXACompressImageGray("front.jpg", front, 4);
  result = IQAStatusGrayFile("front.jpg", 1, 0, NULL, 0x400000, 0, 0, 0, NULL, NULL, NULL, 0, 0, 0, 0);
  printf("  IQAStatusGrayFile => %d (JPEG %d) contrast %d focus %d\n", result, written, IQAGetStatus(21),
         IQAGetStatus(22));
  failed |= written < 0 || result != 0;

  uint8_t* dib = GrayDib(front);
  if (!dib) return 1;
  result = IQAStatusCombTopEdge(dib, code_line);
  printf("  IQAStatusCombTopEdge => %d\n", result);
  failed |= result < 0;
  free(dib);

  /* The tests on a copy: with update the record receives the cleaned
   * bitonal image. */
  memcpy(work, front, 8 + (size_t)front->width * front->height);
  result = IQAStatusMem(work, 1, GEOMETRY_TESTS, 1200, 0, 60, NULL, NULL, NULL, 0, 0, 0, 0, slots);
  PrintSlots("IQAStatusMem", result, slots);
  printf("  cleaned: %d x %d, %d bit\n", work->width, work->height, work->bits);
  failed |= result < 0;

  const int32_t tiff = VEXACompressImage("front.tif", work);
  result = IQAStatus("front.tif", 1, 0, NULL, GEOMETRY_TESTS, 1200, 0, 60, NULL, NULL, NULL, 0, 0, 0, 0);
  for (int32_t i = 0; i < 32; ++i) slots[i] = IQAGetStatus(i);
  PrintSlots("IQAStatus", result, slots);
  failed |= tiff < 1 || result < 0;
  return failed;
}

int main(void) {
  VEXASetParamString(135, "NOINI");
  int32_t status = VEXAInit();
  printf("VEXAInit => %d, model %d\n", status, VEXAGetParam(167));
  if (status < 0) return 1;
  /* A second for the deadline of an empty feeder (default 10). */
  VEXASetParam(109, 1000);

  /* Personal 6 x 2.75, business 8.5 x 3.5 and deposit 6.25 x 3 inches,
   * built one entry at a time, 0.1 inch either way. */
  static const int32_t widths[] = {60, 85, 63}, heights[] = {28, 35, 30};
  for (int32_t i = 0; i < 3; ++i) {
    status = SetStandardCheckSizes(3, i, widths[i], heights[i], 1);
    if (status != 0) printf("SetStandardCheckSizes(%d) => %d\n", i, status);
  }

  ImageRecord* front = (ImageRecord*)malloc(RECORD_ROOM);
  ImageRecord* rear = (ImageRecord*)malloc(RECORD_ROOM);
  ImageRecord* work = (ImageRecord*)malloc(RECORD_ROOM);
  if (!front || !rear || !work) return 1;
  int failed = 0, calls = 0;
  while (calls < MAX_CALLS) {
    char code_line[VEXA_CODE_LINE_SIZE];
    int32_t front_size = 0, rear_size = 0, length = 0;
    ++calls;
    status = VEXAScanMemoryGray(7, front, &front_size, rear, &rear_size, code_line, &length, 3);
    if (length == 0) code_line[0] = '\0';
    if (status == -212) {
      printf("%d: feeder empty\n", calls);
      break;
    }
    printf("%d: scan => %d, front %d x %d, %d bit, %d dpi, code line [%s]\n", calls, status, front->width,
           front->height, front->bits, front->resolution, code_line);
    if (status < 0 || front_size == 0 || front->bits != 8) {
      failed = 1;
      continue;
    }
    failed |= JudgeDocument(front, code_line, work);
  }
  free(front);
  free(rear);
  free(work);
  const int32_t exit_status = VEXAExit();
  printf("VEXAExit => %d\n", exit_status);
  return failed || status != -212 || exit_status < 0;
}
