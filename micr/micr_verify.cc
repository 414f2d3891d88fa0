/*
 * Checks a caller's code line against an optical reading of the document image. One-bit records go
 * straight to the reader, while gray ones are first cut down to a thresholded bottom strip in a
 * temporary block. Both routes end in the same read-and-verify step, which overwrites the caller's
 * line only on success.
 */
#include "micr/micr_verify.h"

#include <cstdlib>
#include <cstring>

#include "core/params.h"
#include "platform/globalmem.h"

namespace vexa {

namespace {

// Reads the record optically and verifies the line against the reading
// with max -4 (the generic merge only); the verified line replaces the
// caller's. A failed reading leaves the line and answers the reader's
// result.
int32_t ReadAndVerify(const ImageRecord* record, char* code_line, char* text, char* confidence, char* verified) {
  // The pointer is loaded once, so the null test and the call use the same reader even if another
  // is installed meanwhile.
  OpticalReader read = GetMicrState().reader.load();
  if (read == nullptr) read = &::ReadOCRMICRImage;
  const int32_t result = read(record, text, confidence);
  if (result != 0) return result;
  const int32_t verdict = ::VerifyMICRWithOCR(code_line, text, confidence, verified, -4);
  // The copy has no length check, so the caller's line needs room for the whole verified text and
  // its zero byte.
  if (verdict == 0) std::strcpy(code_line, verified);
  return verdict;
}

}  // namespace

int32_t MicrGrayBand(const ImageRecord* record, int32_t threshold, ImageRecord* band) {
  if (!record || !band || (record->bits != 4 && record->bits != 8)) return -102;
  if (record->resolution != 200 && record->resolution != 100) return -102;
  const int32_t w = record->width;
  const int32_t h = record->height;
  if (w <= 0 || h <= 0) return -102;
  const bool doubled = record->resolution == 100;
  const int32_t source_rows = doubled ? kMicrBandRows / 2 : kMicrBandRows;
  const int32_t first = h > source_rows ? h - source_rows : 0;
  // The last rows are taken: at 100 dpi a height of 300 gives first 220 and 80 rows, doubled to
  // 160.
  const int32_t taken = h - first;
  const int32_t out_w = doubled ? 2 * w : w;
  if (out_w > INT16_MAX) return -102;  // the band's width field would wrap
  const int32_t out_h = doubled ? 2 * taken : taken;
  const int32_t out_row = (out_w + 7) / 8;
  // Input rows are packed without padding beyond the last byte, so a 4-bit row of 5 pixels takes 3
  // bytes.
  const int32_t in_row = record->bits == 8 ? w : (w + 1) / 2;
  band->width = static_cast<int16_t>(out_w);
  band->height = static_cast<int16_t>(out_h);
  band->bits = 1;
  band->resolution = 200;
  uint8_t* out = ImageRecordRows(band);
  // The loop below only sets black bits, so the strip must start out all white.
  std::memset(out, 0, static_cast<size_t>(out_row) * out_h);
  const uint8_t* in = ImageRecordRowsConst(record);
  for (int32_t y = 0; y < taken; ++y) {
    const uint8_t* row = in + static_cast<size_t>(first + y) * in_row;
    uint8_t* o = out + static_cast<size_t>(doubled ? 2 * y : y) * out_row;
    for (int32_t x = 0; x < w; ++x) {
      // In 4-bit rows the even pixel sits in the high half of the byte. At threshold 96 a value of
      // 5 becomes 80 and is black, while 6 becomes 96 and stays white.
      int32_t v = record->bits == 8 ? row[x] : 16 * ((x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4));
      if (v >= threshold) continue;
      if (doubled) {
        o[(2 * x) >> 3] |= static_cast<uint8_t>(0x80 >> ((2 * x) & 7));
        o[(2 * x + 1) >> 3] |= static_cast<uint8_t>(0x80 >> ((2 * x + 1) & 7));
      } else {
        o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
    // The row below is copied once this one is complete, which doubles the strip downwards.
    if (doubled) std::memcpy(o + out_row, o, out_row);
  }
  return 0;
}

int32_t VerifyMICRGrayStrip(const ImageRecord* record, char* code_line, int32_t threshold, char* text,
                            char* confidence, char* verified) {
  if (!record || !code_line || !text || !confidence || !verified) return 1;
  if (record->bits != 4 && record->bits != 8) return 1;
  if (record->resolution != 200 && record->resolution != 100) return 1;
  int64_t width = record->resolution == 100 ? 2 * int64_t{record->width} : record->width;
  // A width of zero or less is refused before it can enter the size calculation. At width 1 the
  // block is exactly filled: 168 bytes for 160 rows of one byte and the 8 further bytes.
  if (width <= 0) return 1;
  BlockAllocator allocate = GetMicrState().strip_allocator.load();
  if (allocate == nullptr) allocate = &platform::GlobalAlloc;
  platform::HGLOBAL block = allocate(platform::GHND, static_cast<size_t>(MicrBandBlockBytes(width)));
  if (!block) return -106;
  auto* band = static_cast<ImageRecord*>(platform::GlobalLock(block));
  int32_t result = MicrGrayBand(record, threshold, band);
  if (result == 0) result = ReadAndVerify(band, code_line, text, confidence, verified);
  else result = 1;
  platform::GlobalUnlock(block);
  platform::GlobalFree(block);
  return result;
}

}  // namespace vexa

int32_t VerifyMICRWithImage(const ImageRecord* record, char* code_line) {
  if (!record || !code_line) return 1;
  // The reader writes up to 128 cells and a zero byte into each buffer.
  char text[256] = {}, confidence[256] = {}, verified[256] = {};
  return vexa::ReadAndVerify(record, code_line, text, confidence, verified);
}

int32_t VerifyMICRWithGrayImage(const ImageRecord* record, char* code_line) {
  char text[256] = {}, confidence[256] = {}, verified[256] = {};
  int32_t threshold = vexa::funcQV810GetParam(118);  // "MICR Gray Threshold"
  // Only a negative setting falls back to 96; zero is kept and makes no pixel black.
  if (threshold < 0) threshold = 96;
  return vexa::VerifyMICRGrayStrip(record, code_line, threshold, text, confidence, verified);
}

int32_t VerifyMICRWithGrayImageEx(const ImageRecord* record, char* code_line, char* text, char* confidence,
                                  char* verified, int32_t threshold, int32_t* word) {
  const int32_t result = vexa::VerifyMICRGrayStrip(record, code_line, threshold, text, confidence, verified);
  // The word is cleared whatever the result, even when the strip was refused.
  if (word) *word = 0;
  return result;
}
