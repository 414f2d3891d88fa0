/* The endorsement entry points from a C program that knows only
 * libvexa.so and vexa/vexa.h: a printer-font bitmap as a DIB and as a BMP
 * in memory, and a virtual endorsement in an 8-bit image. Exits 0 when
 * every check holds. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexa/vexa.h"

static int failed = 0, passed = 0;

static void check(int ok, const char* what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAILED: %s\n", what);
  }
}

static uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int main(void) {
  /* A 16-row bitmap with printer-font digits, handed out as a DIB. */
  check(CheckEndorsementStart(610, 224) == 1, "start");
  check(CheckEndorsementStart(610, 224) == -702, "second start refused");
  check(CheckEndorsementStaticText(610, 12, "123") == 1, "static text");
  void* dib = CheckEndorsementEndhDIB(610);
  check(dib != NULL, "DIB");
  if (dib) {
    const uint8_t* p = (const uint8_t*)VEXALockEndorsementDIB(dib);
    check(get32(p) == 40 && get32(p + 4) == 224 && get32(p + 8) == 16, "DIB 224 x 16");
    int ink = 0, i;
    for (i = 0; i < 28 * 16; ++i) ink += p[48 + (i / 28) * 28 + i % 28] != 0xFF;
    check(ink > 0, "DIB has ink (0 bits)");
    VEXAFreeEndorsementDIB(dib);
  }
  check(CheckEndorsementStart(611, 224) == -701, "unknown type");

  /* The same as a BMP in caller memory. */
  {
    static uint8_t bmp[62 + 28 * 16];
    char name[64];
    snprintf(name, sizeof name, "MD:%lu", (unsigned long)(uintptr_t)bmp);
    check(CheckEndorsementStart(610, 224) == 1, "start again");
    check(CheckEndorsementText(610, -14, 0, 0, 1, 0, "DejaVu Sans", "PAID") == 1, "system-font text");
    check(CheckEndorsementEnd(610, name) == 1, "end to memory");
    check(bmp[0] == 'B' && bmp[1] == 'M' && get32(bmp + 10) == 62 && get32(bmp + 2) == 62 + 28 * 16, "BMP header");
  }

  /* A virtual endorsement into an 8-bit image. */
  {
    const int w = 400, h = 60;
    uint8_t* rec = (uint8_t*)malloc(sizeof(ImageRecord) + (size_t)w * h);
    ImageRecord* image = (ImageRecord*)rec;
    int dark = 0, i;
    image->width = (int16_t)w;
    image->height = (int16_t)h;
    image->bits = 8;
    image->resolution = 200;
    memset(ImageRecordRows(image), 255, (size_t)w * h);
    check(OVXVirtualEndorsement(image, "No 000041", -24, -10, 5, 0, 0, 0, 0, 0, 0, 0, "") == 0, "virtual");
    for (i = 0; i < w * h; ++i) dark += ImageRecordRows(image)[i] == 0;
    check(dark > 100, "virtual ink");
    check(OVXVirtualEndorsement(image, "", -24, 0, 0, 0, 0, 0, 0, 0, 0, 0, "") == -102, "empty text");
    check(SetVirtualEndorsement("%s", 0, 1, 0, 1, -24, 0, 0, 0, 0, 0, 0, 0, 0, 0, "") == -102, "string format refused");
    check(SetVirtualEndorsement("No %06d", 0, 1, 41, 1, -24, 0, 0, 0, 0, 0, 0, 0, 0, 0, "") == 1, "format kept");
    free(rec);
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
