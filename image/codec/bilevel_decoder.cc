/*
 * Decodes a bilevel image, row by row, into bands of packed pixels, scaled and turned as the view
 * asks. BilevelDecodeBand drives it: on the start flag it calls BilevelDecodeStart, then for each
 * source row it refills the input window, decodes the row into a change list, scales that list and
 * draws it into the band. A change list holds the columns where black runs start and end, in turn,
 * and is closed by entries equal to the row width. All state lives in the BilevelDecoder, so a
 * call resumes where the last one stopped. The caller asks for bands until kBilevelBandsDone,
 * which also frees the buffers.
 */
#include "image/codec/bilevel_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "image/codec/bilevel_encoder.h"
#include "image/codec/bilevel_view.h"
#include "image/codec/rotate_bitonal.h"

namespace vexa {
namespace {

constexpr int32_t kDefaultChunk = 8192;
constexpr int32_t kMaxChunk = 16384;
constexpr uint32_t kMaxWidth = 128000;
constexpr int32_t kTailBytes = 16;  // EOL patterns behind the window

// The low byte of mode selects the coding; values from kBilevelStripMode upwards also say that the
// data comes in strips. In that case source holds the address of a strip table and not a position
// in the data.
int32_t CodingMode(const BilevelDecoder* d) { return d->mode & 0xFF; }
bool StripMode(const BilevelDecoder* d) { return d->mode >= kBilevelStripMode; }
BilevelStripTable* Strips(const BilevelDecoder* d) {
  return reinterpret_cast<BilevelStripTable*>(d->source);
}

// Byte pairs 0x00, 0x01 behind a short read: an EOL pattern that stops a
// row decoder at the end of the data.
void PadEol(uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i & 1);
}

// Returns fewer bytes than asked at the end of the file or when an error follows some data; -1
// means that the error came before the first byte. Interrupted reads are repeated.
int32_t ReadFully(int32_t fd, uint8_t* dest, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const ssize_t r = ::read(fd, dest + done, static_cast<size_t>(count - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (r == 0) break;
    done += static_cast<int32_t>(r);
  }
  return done;
}

// Reads count bytes of the source (cut to the byte bound) into dest; the
// first read starts at the source. Returns the count read, -1 on a read
// error. Behind a short read up to 16 bytes of EOL patterns follow, within
// the count asked.
int32_t ReadInput(BilevelDecoder* d, uint8_t* dest, int32_t count, bool first) {
  // The count asked is kept because the byte bound may cut it, and the padding has to cover what
  // the caller expected. With 8192 asked and a bound of 100, 100 bytes are read and 16 bytes of
  // padding follow them.
  const int32_t asked = count;
  count = std::max(0, std::min(count, d->byteBound));
  d->byteBound -= count;
  int32_t got;
  if (d->fileHandle == -1) {
    if (first) d->memoryReadPosition = d->source;
    if (count > 0) std::memcpy(dest, reinterpret_cast<const void*>(d->memoryReadPosition), static_cast<size_t>(count));
    d->memoryReadPosition += static_cast<uintptr_t>(count);
    got = count;
  } else {
    if (first && ::lseek(d->fileHandle, static_cast<off_t>(d->source), SEEK_SET) != static_cast<off_t>(d->source))
      count = 0;
    got = count > 0 ? ReadFully(d->fileHandle, dest, count) : 0;
  }
  // The bits are reversed before the padding is laid down, since the padding is already in the
  // decoder's bit order.
  if (got > 0 && d->bitReversal) ReverseBitOrder(dest, static_cast<size_t>(got));
  if (got >= 0 && got < asked) PadEol(dest + got, std::min(kTailBytes, asked - got));
  return got;
}

// Reads the next piece of the current strip (strip mode).
int32_t ReadStrip(BilevelDecoder* d, uint8_t* dest, int32_t count, bool restart) {
  // pendingBytes counts what is still unread of currentStrip. As soon as it reaches zero
  // currentStrip moves on, so a call with nothing pending opens the next strip. The byte bound of
  // ReadInput plays no part here.
  BilevelStripTable* t = Strips(d);
  if (restart) t->pendingBytes = 0;
  uintptr_t from;
  if (t->pendingBytes <= 0) {
    if (t->currentStrip > t->lastStrip || t->currentStrip < 0) {
      PadEol(dest, std::min(kTailBytes, count));
      return kTailBytes;
    }
    t->pendingBytes = std::max(0, t->byteCounts[t->currentStrip]);
    from = t->offsets[t->currentStrip];
  } else {
    // The read position is derived from what is left: if 12288 bytes of a 20000-byte strip have
    // been read, 7712 are pending and the next piece starts at the strip's offset + 12288.
    from = t->offsets[t->currentStrip] + static_cast<uintptr_t>(t->byteCounts[t->currentStrip] - t->pendingBytes);
  }
  const int32_t n = std::min(t->pendingBytes, count);
  t->pendingBytes -= n;
  if (t->pendingBytes == 0) ++t->currentStrip;
  int32_t got;
  if (t->memory) {
    if (n > 0) std::memcpy(dest, reinterpret_cast<const void*>(from), static_cast<size_t>(n));
    t->readPosition = from + static_cast<uintptr_t>(n);
    got = n;
  } else {
    got = ::lseek(d->fileHandle, static_cast<off_t>(from), SEEK_SET) == static_cast<off_t>(from)
              ? ReadFully(d->fileHandle, dest, n)
              : 0;
  }
  if (got > 0 && d->bitReversal) ReverseBitOrder(dest, static_cast<size_t>(got));
  if (got >= 0 && got < count) PadEol(dest + got, std::min(kTailBytes, count - got));
  return got;
}

// Makes the list of an all-white row: its first run already starts at the width, where the loops
// over a list stop.
void ResetList(int32_t* list, uint32_t width) {
  for (int k = 0; k < 6; ++k) list[k] = static_cast<int32_t>(width);
}

// Moves the window on by one chunk, reading the next chunk behind it.
void ShiftWindow(BilevelDecoder* d) {
  const int32_t chunk = d->chunkSize;
  const int32_t keep = static_cast<int32_t>(d->inputSize) - chunk;
  // The kept part can be longer than the chunk, so source and destination may overlap and memmove
  // is required.
  std::memmove(d->inputBuffer, d->inputBuffer + chunk, static_cast<size_t>(keep));
  uint8_t* end = d->inputBuffer + keep;
  // In strip mode reading stops at the end of the current strip, because ReadStrip would otherwise
  // open the next one before its first row is due. Elsewhere a last read shorter than a chunk
  // means that the source has ended.
  const bool more = StripMode(d) ? Strips(d)->pendingBytes > 0 : d->lastRead == chunk;
  if (more) {
    d->lastRead = StripMode(d) ? ReadStrip(d, end, chunk, false) : ReadInput(d, end, chunk, false);
  } else {
    PadEol(end, chunk);  // the source has ended: only EOL patterns follow
  }
  // The position follows the moved bytes: with a chunk of 8192, the byte that was at 8200 is now
  // at 8.
  d->inputPosition -= chunk;
}

// Draws the black runs [start, end) of a list into a row, by whole bytes.
inline void SetRun(uint8_t* row, int32_t a, int32_t b) {
  // The leftmost pixel is the top bit of a byte. For the run [3, 13) the first byte gets 0x1F and
  // the last 0xF8. Bits are only ever added, which lets several source rows be combined in one
  // output row.
  if (a >= b) return;
  int32_t i = a >> 3;
  const int32_t last = (b - 1) >> 3;
  const uint8_t first = static_cast<uint8_t>(0xFF >> (a & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((b - 1) & 7)));
  if (i == last) {
    // Start and end share a byte, so only the bits in both masks belong to the run: [2, 5) gives
    // 0x3F & 0xF8 = 0x38.
    row[i] |= first & tail;
    return;
  }
  row[i++] |= first;
  if (last > i) std::memset(row + i, 0xFF, static_cast<size_t>(last - i));
  row[last] |= tail;
}

// A 1:1 view from column 0 draws the decoded list as it is: its column map
// is the identity (an output a few pixels wider than the page, for whole
// bytes, included).
bool Unscaled(const BilevelDecoder* d) {
  return d->originX == 0 && d->xScale == 2048 && d->unrotatedOutputWidth >= d->width;
}

// The list of the row just decoded, scaled when the view asks for it (into
// the previous list, which is free by then).
const int32_t* ScaledRow(BilevelDecoder* d) {
  if (Unscaled(d)) return d->currentChanges;
  // The result must not replace currentChanges, which the next row needs as its reference.
  // previousChanges can be overwritten, as the next swap makes it the list to be decoded into.
  BilevelScaleChanges(d->currentChanges, d->previousChanges, d->columnMap, d->width,
                      d->unrotatedOutputWidth, d->originX, (d->options & kBilevelOptionKeepThin) != 0);
  return d->previousChanges;
}

// Turns the finished band and copies it back, so that callers find the pixels in bandBuffer
// whatever the rotation. bandRows must already be a multiple of 16 here, as the number of bytes is
// taken from it.
void Turn(BilevelDecoder* d) {
  if (d->rotation == 0) return;
  const size_t bytes = static_cast<size_t>(d->rowBytes) * d->bandRows;
  BilevelRotateBand(d, d->bandBuffer, d->rotationBuffer, bytes);
  std::memcpy(d->bandBuffer, d->rotationBuffer, bytes);
}

// A row error that the band loop forgives: any in strip mode, and in coding
// mode 0 one among the first 8 rows once the first chunk is consumed.
bool Forgiven(const BilevelDecoder* d) {
  return StripMode(d) ||
         (CodingMode(d) == kBilevelDecodeT4OneD && d->inputPosition >= d->chunkSize && d->sourceRow < 8);
}

// The row is recorded before sourceRow is moved to the height, which ends the decoding loop. What
// remains of the output is then filled as if the source had run out.
void StopAt(BilevelDecoder* d, int32_t result) {
  d->errorCode = result;
  d->errorRow = static_cast<int32_t>(d->sourceRow);
  d->sourceRow = d->height;
}

}  // namespace

// The pointers are cleared so that a second call does no harm, and because a null bandBuffer tells
// BilevelDecodeBand that there is nothing to continue. BilevelDecodeStart calls this first, so a
// new decoder must come with null pointers.
void BilevelDecodeFree(BilevelDecoder* d) {
  BilevelFreeChangeList(d->currentChanges);
  BilevelFreeChangeList(d->previousChanges);
  std::free(d->columnMap);
  std::free(d->inputBuffer);
  std::free(d->bandBuffer);
  std::free(d->rotationBuffer);
  d->currentChanges = d->previousChanges = d->columnMap = nullptr;
  d->inputBuffer = d->bandBuffer = d->rotationBuffer = nullptr;
}

// Fills width + 1 entries, since a run may end at the width itself. The scale is in units of
// 1/2048, and 1024 is added to round: at scale 1024 (half size), column 4 maps to 2 and column 5
// to 3. Columns left of the origin map to 0, and results are capped at the output width. A
// non-zero result tells which argument is out of range.
int32_t BilevelBuildColumnMap(int32_t* map, uint32_t width, uint32_t outputWidth, uint32_t scale,
                              uint32_t originX) {
  if (width > kMaxWidth) return 1;
  if (originX >= width) return 2;
  if (scale < 1 || scale > 1048575) return 3;
  if (outputWidth > kMaxWidth) return 4;
  for (uint32_t i = 0; i <= width; ++i) {
    if (i < originX) {
      map[i] = 0;
      continue;
    }
    // The product needs 64 bits: the largest width times the largest scale is about 1.3e11.
    const uint64_t v = (1024 + static_cast<uint64_t>(i - originX) * scale) / 2048;
    map[i] = static_cast<int32_t>(std::min<uint64_t>(v, outputWidth));
  }
  return 0;
}

// Maps both ends of each run and drops runs that end at or before the origin or shrink to nothing.
// At half size the run [5, 6) maps to 3 and 3 and vanishes; with keepThin it becomes [3, 4). A
// following run [7, 9) maps to [4, 5), touches it, and the two are stored as [3, 5).
void BilevelScaleChanges(const int32_t* in, int32_t* out, const int32_t* map, uint32_t width,
                         uint32_t outputWidth, uint32_t originX, bool keepThin) {
  const int32_t w = static_cast<int32_t>(width);
  const int32_t ow = static_cast<int32_t>(outputWidth);
  int32_t n = 0;
  for (int32_t i = 0; in[i] < w; i += 2) {
    const int32_t s = in[i];
    const int32_t e = std::min(in[i + 1], w);
    if (e <= static_cast<int32_t>(originX)) continue;
    const int32_t ms = map[s];
    int32_t me = map[e];
    if (keepThin && me == ms && ms < ow) me = ms + 1;
    if (me > ms) {
      if (n > 0 && out[n - 1] >= ms)
        out[n - 1] = std::max(out[n - 1], me);  // a gap of no width: the runs merge
      else {
        out[n++] = ms;
        out[n++] = me;
      }
    }
    // Runs are in ascending order, so once one reaches the end of the page or of the output, later
    // ones have nothing to add.
    if (e >= w || me >= ow) break;
  }
  // The scaled list is closed with the output width, not the page width, so it must be drawn with
  // that width as the limit.
  for (int k = 0; k < 6; ++k) out[n + k] = ow;
}

// Draws up to the first run that starts at or beyond n and clips the one that crosses it. The row
// is not cleared, so it has to be blank beforehand unless rows are meant to be combined.
void BilevelChangesToRow(uint8_t* row, const int32_t* list, int32_t n) {
  for (int32_t i = 0; list[i] < n; i += 2) SetRun(row, list[i], std::min(list[i + 1], n));
}

// Has to run before each BilevelDecodeNextRow, so that the row starts within the first chunk of
// the window and has the rest of the window ahead of it.
void BilevelRefillInput(BilevelDecoder* d) {
  if (StripMode(d)) {
    BilevelStripTable* t = Strips(d);
    const uint32_t rps = static_cast<uint32_t>(t->rowsPerStrip);
    // stripFirstRow names the strip that is already loaded. With 64 rows per strip and a start at
    // row 64, BilevelDecodeStart has read that strip itself, and the test keeps it from being
    // skipped here.
    const bool boundary = d->sourceRow != 0 && d->sourceRow % rps == 0 && d->sourceRow != d->stripFirstRow;
    if (boundary) {
      // Each strip is decoded on its own, from white reference rows; what
      // is left unread of the previous strip is passed over.
      if (t->pendingBytes > 0) {
        t->pendingBytes = 0;
        // ReadStrip moves on only when a strip has been read to its end, so a strip left early
        // must be stepped over by hand.
        ++t->currentStrip;
      }
      d->lastRead = ReadStrip(d, d->inputBuffer, static_cast<int32_t>(d->inputSize), false);
      d->inputPosition = 0;
      d->stripFirstRow = d->sourceRow;
      ResetList(d->currentChanges, d->width);
      ResetList(d->previousChanges, d->width);
      // Bits left over from the previous strip must not run into the new one, which begins on a
      // byte of its own.
      d->bitAccumulator = 0;
      d->pendingBits = 0;
      return;
    }
    if (d->inputPosition >= d->chunkSize) ShiftWindow(d);
    return;
  }
  // Normally one shift; a row that ran far ahead may need more.
  for (int guard = 0; d->inputPosition >= d->chunkSize && guard < 64; ++guard) ShiftWindow(d);
}

int32_t BilevelDecodeNextRow(BilevelDecoder* d) {
  // The row decoded last becomes the reference for this one, and the older list is reused for the
  // result.
  std::swap(d->currentChanges, d->previousChanges);
  BilevelBitReader r{d->inputBuffer, static_cast<int32_t>(d->inputSize) + kTailBytes, d->inputPosition,
                     d->bitAccumulator, d->pendingBits};
  const int32_t result = BilevelDecodeRow(d->mode, d->previousChanges, d->currentChanges,
                                          static_cast<int32_t>(d->width), static_cast<int32_t>(d->sourceRow), &r);
  // The reader works on copies of the input state. They are stored back even after an error, so a
  // forgiven row continues from the point that was reached.
  d->inputPosition = r.position;
  d->bitAccumulator = r.accumulator;
  d->pendingBits = r.pending;
  return result;
}

// Prepares a decoder for its first band: frees earlier buffers, derives limits and sizes, checks
// the view, allocates, and fills the input window. Flags mark a byte bound, chunk size or view
// that the caller has set and that must be kept. They are cleared only on success, so after a
// failure the next BilevelDecodeBand tries to start again.
int32_t BilevelDecodeStart(BilevelDecoder* d) {
  BilevelDecodeFree(d);
  const int32_t coding = CodingMode(d);
  if (!(d->flags & kBilevelFlagByteBound)) {
    if (coding == kBilevelDecodeUncompressed) {
      // The rounding is generous but never falls below whole-byte rows: 1728 x 2200 pixels give
      // 477125, while the rows take 475200. The sum is done in 64 bits and capped because
      // byteBound is a signed 32-bit value.
      const uint64_t bound = (static_cast<uint64_t>(d->width) + 7) * d->height / 8;
      d->byteBound = static_cast<int32_t>(std::min<uint64_t>(bound, INT32_MAX));
    } else {
      d->byteBound = INT32_MAX;
    }
    // A memory source has no end of its own: its strip size bounds it.
    if (d->fileHandle == -1 && d->compressedSize > 0 && !StripMode(d))
      d->byteBound = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(d->byteBound), d->compressedSize));
  }
  if (!(d->flags & kBilevelFlagChunkSize)) d->chunkSize = kDefaultChunk;
  d->outputRowsDone = d->sourceRow = d->bandRows = 0;
  d->verticalAccumulator = 0;
  d->bitAccumulator = 0;
  d->pendingBits = 0;
  d->done = 0;
  d->rowsSkipped = 0;
  d->errorCode = 0;
  // Without an error this stays at the height, the row after the last.
  d->errorRow = static_cast<int32_t>(std::min<uint32_t>(d->height, INT32_MAX));
  d->stripFirstRow = 0;

  // Nothing is allocated yet, so these checks can return without cleaning up. The output width
  // must fill whole bytes.
  if (coding == 12 || d->width == 0 || d->height == 0 || d->width > kMaxWidth ||
      d->height > INT32_MAX || d->outputWidth == 0 || d->outputWidth % 8 != 0 ||
      d->outputHeight == 0 || d->rotation > 3)
    return kBilevelCannotStart;
  if (d->rotation != 0) {
    // Turned bands need whole bytes down the output.
    if (d->outputHeight > 0xFFFF) return kBilevelCannotStart;
    d->outputHeight &= ~7u;
    if (d->outputHeight == 0) return kBilevelCannotStart;
  }
  if (StripMode(d)) {
    const BilevelStripTable* t = Strips(d);
    if (t == nullptr || t->rowsPerStrip <= 0 || t->offsets == nullptr || t->byteCounts == nullptr ||
        t->lastStrip < 0)
      return kBilevelCannotStart;
  }
  if (!(d->flags & kBilevelFlagKeepView)) BilevelUpdateView(d);
  if (d->originY >= d->height) return kBilevelCannotStart;
  // Bands are decoded upright and turned afterwards, so for a quarter turn the rows run along the
  // output's height and the two sides change places.
  const bool quarter = d->rotation == 1 || d->rotation == 3;
  d->unrotatedOutputWidth = quarter ? d->outputHeight : d->outputWidth;
  d->unrotatedOutputHeight = quarter ? d->outputWidth : d->outputHeight;
  if (d->unrotatedOutputWidth % 8 != 0) return kBilevelCannotStart;

  // The window holds one chunk plus a reserve that grows with the page width: 1728 pixels give 2 *
  // 2048 + 8192 = 12288 bytes.
  int64_t inputSize = (static_cast<int64_t>(d->width) / 4096 + 2) * 2048 + d->chunkSize;
  if (d->flags & kBilevelFlagChunkSize) {
    if (d->chunkSize > kMaxChunk || d->chunkSize <= 0) return kBilevelCannotStart;
    // A chunk size set by the caller makes the window a whole number of chunks, at least two. A
    // chunk of 1000 at width 1728 gives 5096 / 1000 = 5 chunks, or 5000 bytes.
    inputSize = static_cast<int64_t>(d->chunkSize) * std::max<int64_t>(2, inputSize / d->chunkSize);
  }
  d->inputSize = static_cast<uint32_t>(inputSize);

  d->rowBytes = d->unrotatedOutputWidth / 8;
  // A band aims at 8192 bytes and has a multiple of 16 rows, at least 16. For 640 pixels (80 bytes
  // a row) 102 rows would fit: a turned band gets 96, an upright one is limited to 32.
  uint32_t rows = 8192 / d->rowBytes;
  if (d->rotation == 0) rows = std::min<uint32_t>(rows, 32);
  d->rowsPerBand = rows < 16 ? 16 : rows / 16 * 16;
  d->bandBytes = d->rowBytes * d->rowsPerBand;
  // When reducing, the first source row must already produce output. At yScale 1024 the sum goes
  // 3071 (draw, 1023 left), 2047 (no output), 3071, so rows 0, 2, 4 and so on complete an output
  // row.
  d->verticalAccumulator = d->yScale < 2048 ? 2047 : 0;

  d->currentChanges = BilevelAllocChangeList(static_cast<int32_t>(d->width));
  d->previousChanges = BilevelAllocChangeList(static_cast<int32_t>(d->width));
  d->columnMap = static_cast<int32_t*>(std::malloc((static_cast<size_t>(d->width) + 1) * sizeof(int32_t)));
  d->inputBuffer = static_cast<uint8_t*>(std::calloc(d->inputSize + 18, 1));
  d->bandBuffer = static_cast<uint8_t*>(std::calloc(d->bandBytes + 32, 1));
  if (d->rotation != 0) d->rotationBuffer = static_cast<uint8_t*>(std::calloc(d->bandBytes + 32, 1));
  if (d->currentChanges == nullptr || d->previousChanges == nullptr || d->columnMap == nullptr ||
      d->inputBuffer == nullptr || d->bandBuffer == nullptr ||
      (d->rotation != 0 && d->rotationBuffer == nullptr)) {
    BilevelDecodeFree(d);
    return kBilevelCannotStart;
  }
  // EOL (or EOL + 1) patterns behind the window.
  const uint8_t second = (coding == 0 || coding == 1 || coding == 11) ? 0x01 : 0x03;
  for (int32_t i = 0; i < kTailBytes; i += 2) {
    d->inputBuffer[d->inputSize + i] = 0x00;
    d->inputBuffer[d->inputSize + i + 1] = second;
  }
  if (BilevelBuildColumnMap(d->columnMap, d->width, d->unrotatedOutputWidth, d->xScale, d->originX) != 0) {
    BilevelDecodeFree(d);
    return kBilevelCannotStart;
  }

  int32_t first;
  if (StripMode(d)) {
    BilevelStripTable* t = Strips(d);
    // Decoding begins at the strip that contains the view's first row. With 64 rows per strip and
    // originY 150 that is strip 2, so rows 0 to 127 are not decoded at all and rows 128 to 149 are
    // decoded but not drawn.
    t->currentStrip = static_cast<int32_t>(d->originY / static_cast<uint32_t>(t->rowsPerStrip));
    d->sourceRow = d->rowsSkipped = static_cast<uint32_t>(t->currentStrip) * static_cast<uint32_t>(t->rowsPerStrip);
    d->stripFirstRow = d->sourceRow;
    d->inputPosition = 0;
    first = ReadStrip(d, d->inputBuffer, static_cast<int32_t>(d->inputSize), true);
  } else if (!(d->flags & kBilevelFlagChunkSize)) {
    // The data lands at the offset within a 4096-byte block it has in the source.
    d->inputPosition = static_cast<int32_t>(d->source & 4095);
    // For source 5000 the offset is 904. With a window of 12288 bytes the first read then ends at
    // 5000 + 11384 = 16384, a multiple of 4096, and the chunks of 8192 that follow keep that
    // alignment.
    first = ReadInput(d, d->inputBuffer + d->inputPosition, static_cast<int32_t>(d->inputSize) - d->inputPosition, true);
  } else {
    int32_t at = 0;
    first = ReadInput(d, d->inputBuffer, d->chunkSize, true);
    int32_t last = first;
    // The window is filled chunk by chunk, up to the first short read.
    for (at = d->chunkSize; at + d->chunkSize <= static_cast<int32_t>(d->inputSize) && last == d->chunkSize; at += d->chunkSize)
      last = ReadInput(d, d->inputBuffer + at, d->chunkSize, false);
    d->inputPosition = 0;
  }
  if (first <= 0) {
    BilevelDecodeFree(d);
    return kBilevelCannotStart;
  }
  // Lets the first ShiftWindow ask the source for more. If it has already ended, that read comes
  // back short and later shifts only lay down padding.
  d->lastRead = d->chunkSize;
  d->flags = 0;
  return 0;
}

// Delivers one band per call: kBilevelBandReady with bandRows rows in bandBuffer, or
// kBilevelBandsDone once the full output height has been handed out. The latter comes in a call of
// its own, without pixels, and frees the buffers; a further call without the start flag then gives
// kBilevelCannotStart.
int32_t BilevelDecodeBand(BilevelDecoder* d) {
  if (d->flags & kBilevelFlagStart) {
    if (BilevelDecodeStart(d) != 0) return kBilevelCannotStart;
  }
  if (d->bandBuffer == nullptr) return kBilevelCannotStart;
  d->bandRows = 0;

  // Rows above the view are decoded, not drawn.
  while (d->rowsSkipped < d->originY) {
    ++d->rowsSkipped;
    BilevelRefillInput(d);
    const int32_t r = BilevelDecodeNextRow(d);
    if (r != kBilevelRowOk && !Forgiven(d)) {
      StopAt(d, r);
      d->rowsSkipped = d->originY;
      d->done = 1;
      break;
    }
    // A forgiven row counts as white, which also gives the next row a defined reference.
    if (r != kBilevelRowOk) ResetList(d->currentChanges, d->width);
    ++d->sourceRow;
  }

  // Drawing only adds black bits, so the pixels of the previous band have to go first. The blank
  // bands at the end rely on this too.
  std::memset(d->bandBuffer, 0, d->bandBytes);
  uint8_t* out = d->bandBuffer;
  // An unscaled list ends at the page width, a scaled one at the output's.
  const int32_t drawWidth = static_cast<int32_t>(Unscaled(d) ? d->width : d->unrotatedOutputWidth);
  const int32_t* drawn = nullptr;
  auto advance = [&]() {
    d->verticalAccumulator -= 2048;
    ++d->bandRows;
    ++d->outputRowsDone;
    out += d->rowBytes;
  };
  while (d->sourceRow < d->height && d->outputRowsDone < d->unrotatedOutputHeight) {
    // The band is handed out before another row is decoded. Repeats still owed to an enlarged row
    // stay in verticalAccumulator and are drawn by the next call.
    if (d->bandRows == d->rowsPerBand) {
      Turn(d);
      return kBilevelBandReady;
    }
    bool errored = false;
    if (d->verticalAccumulator < 2048) {
      BilevelRefillInput(d);
      d->verticalAccumulator += d->yScale;
      int32_t r = BilevelDecodeNextRow(d);
      if (r != kBilevelRowOk && Forgiven(d)) {
        ResetList(d->currentChanges, d->width);
        r = kBilevelRowOk;
      }
      if (r != kBilevelRowOk) {
        StopAt(d, r);
        errored = true;
      } else {
        ++d->sourceRow;
        // Normally only the source row that brings the sum to 2048 is drawn. With the OR option
        // the rows before it are drawn into the same output row as well, so thin lines survive a
        // reduction.
        if ((d->options & kBilevelOptionOrRows) || d->verticalAccumulator >= 2048) {
          drawn = ScaledRow(d);
          BilevelChangesToRow(out, drawn, drawWidth);
          if (d->verticalAccumulator >= 2048) advance();
        }
      }
    }
    // Enlargement repeats a source row, once per pass.
    if (!errored && d->verticalAccumulator >= 2048 && d->sourceRow <= d->height &&
        d->bandRows < d->rowsPerBand && d->outputRowsDone < d->unrotatedOutputHeight) {
      // A repeat may open a new band, before anything has been decoded in this call. The list of
      // the last row is then still in the decoder: in previousChanges if it was scaled, otherwise
      // in currentChanges.
      if (drawn == nullptr) drawn = Unscaled(d) ? d->currentChanges : d->previousChanges;
      BilevelChangesToRow(out, drawn, drawWidth);
      advance();
    }
  }

  // This runs once, when the source or the output has ended, and hands out the band that was being
  // filled.
  if (!d->done) {
    d->done = 1;
    if ((d->options & kBilevelOptionOrRows) && d->bandRows < d->rowsPerBand &&
        d->outputRowsDone < d->unrotatedOutputHeight) {
      ++d->bandRows;  // the row into which the last source rows were ORed
      ++d->outputRowsDone;
    }
    if (d->bandRows > 0) {
      if (d->rotation != 0) {
        // The added rows are counted before bandRows is rounded, as the sum needs the old value:
        // 21 rows add 11 and become 32. The buffer can hold them because rowsPerBand is itself a
        // multiple of 16.
        d->outputRowsDone += (16 - d->bandRows % 16) % 16;
        d->bandRows = (d->bandRows + 15) / 16 * 16;
        Turn(d);
      } else if (d->outputRowsDone < d->unrotatedOutputHeight) {
        // An upright band is filled up with blank rows only while the output still has rows to
        // come; the last band keeps its exact count.
        d->outputRowsDone += (16 - d->bandRows % 16) % 16;
        d->bandRows = (d->bandRows + 15) / 16 * 16;
      }
      return kBilevelBandReady;
    }
  }
  if (d->outputRowsDone >= d->unrotatedOutputHeight) {
    BilevelDecodeFree(d);
    return kBilevelBandsDone;
  }
  // The source has ended: blank bands fill the rest of the output.
  const uint32_t missing = d->unrotatedOutputHeight - d->outputRowsDone;
  // One blank band is given per call, the last one cut to the rows still missing.
  if (missing >= d->rowsPerBand) {
    d->bandRows = d->rowsPerBand;
    d->outputRowsDone += d->rowsPerBand;
  } else {
    d->bandRows = missing;
    d->outputRowsDone = d->unrotatedOutputHeight;
  }
  return kBilevelBandReady;
}

// Tells where the band just delivered belongs in the output, so it must be called before the next
// BilevelDecodeBand changes the counts. With an output width of 1728, 32 rows in the band and 64
// done, an upright band lies at row 32. Under rotation 1 the bands move from the right edge to the
// left, this one at column 1664; under rotation 2 they go from the bottom up, under rotation 3
// from left to right.
void BilevelBandPlacement(const BilevelDecoder* d, BilevelBand* band) {
  const int32_t W = static_cast<int32_t>(d->outputWidth), H = static_cast<int32_t>(d->outputHeight);
  const int32_t rows = static_cast<int32_t>(d->bandRows), done = static_cast<int32_t>(d->outputRowsDone);
  band->rotation = static_cast<int32_t>(d->rotation);
  switch (d->rotation) {
    case 1: *band = {1, rows, H, W - done, 0}; break;
    case 2: *band = {2, W, rows, 0, H - done}; break;
    case 3: *band = {3, rows, H, done - rows, 0}; break;
    default: *band = {0, W, rows, 0, done - rows}; break;
  }
}

}  // namespace vexa
