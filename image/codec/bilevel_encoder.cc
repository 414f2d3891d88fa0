/*
 * Turns rows of 1-bit pixels into a coded strip. BilevelEncodeRow lists the colour changes of a
 * row (mode 7 packs the bytes directly), codes them alone or against the previous row's list, and
 * gathers the bits in outputBuffer, from which full 4096-byte blocks go to a file or to memory.
 * The record carries all state between calls; the coders work on a BitWriter copied from it, which
 * has to be stored back before blocks are flushed. Rows need a successful open before them, and
 * the close adds the end sequence and frees the buffers. Change lists end in repeated widths,
 * which the coders' loops rely on to stop.
 */
#include "image/codec/bilevel_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "image/codec/bilevel_codes.h"

namespace vexa {
namespace {

using bilevel::Code;

constexpr int32_t kBlockBytes = 4096;
// Extra entries of a change list beyond the width: a row of width pixels
// has at most width + 1 changes after the conversion (a change at the width
// stays), followed by the width six times; the rest is slack for readers
// that look a few entries ahead.
constexpr int32_t kListSlack = 32;

// Entry v holds v with its bits mirrored: 0x16 (00010110) gives 0x68 (01101000). Built at compile
// time.
constexpr std::array<uint8_t, 256> MakeReverseTable() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (v & (1 << b)) r |= 0x80 >> b;
    t[v] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr auto kReverse = MakeReverseTable();

inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The leftmost pixel lands in the top bit, so a count of leading zeros is a pixel offset. The byte
// swap presumes a little-endian host; memcpy allows unaligned rows.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The bit writer: codes go out most significant bit first through the
// accumulator; each completed 32-bit word is stored big-endian at pos.
struct BitWriter {
  uint8_t* buf;
  int32_t pos;
  // Only the low pending bits count. Bits above them may be left over from a code already stored,
  // and the cast to 32 bits in Put drops them. The 64-bit type also keeps the shift by 32 defined
  // when pending is 0.
  uint64_t acc;
  int32_t pending;

  // value must have no bits set above its low count bits, since it is ORed in unmasked and would
  // spoil earlier codes. count may be at most 32.
  inline void Put(uint32_t value, int32_t count) {
    if (pending + count < 32) {
      acc = (acc << count) | value;
      pending += count;
    } else {
      // With 30 bits pending and a 13-bit code, rest is 11: the top 2 bits of the code complete
      // the word and the low 11 stay pending.
      const int32_t rest = pending + count - 32;
      StoreBigEndian32(buf + pos, static_cast<uint32_t>((acc << (32 - pending)) | (value >> rest)));
      pos += 4;
      acc = value;
      pending = rest;
    }
  }
  inline void Put(Code c) { Put(c.bits, c.length); }
  // Zero bits, sixteen at a time.
  void Zeros(int32_t count) {
    for (; count > 16; count -= 16) Put(0, 16);
    if (count > 0) Put(0, count);
  }
  void Ones(int32_t count) {
    for (; count > 16; count -= 16) Put(0xFFFF, 16);
    if (count > 0) Put((1u << count) - 1, count);
  }
};

// This is a copy of the output state; what is written through it reaches the record only by Keep.
BitWriter Writer(BilevelEncoder* e) {
  return {e->outputBuffer, e->outputPosition, e->bitAccumulator, e->pendingBits};
}
void Keep(BilevelEncoder* e, const BitWriter& w) {
  e->outputPosition = w.pos;
  e->bitAccumulator = w.acc;
  e->pendingBits = w.pending;
}

// One run in one-dimensional code: make-up codes while the run is 64 or
// more (2560 repeated for long runs), then the terminating code.
inline void PutRun(BitWriter& w, const std::array<Code, bilevel::kCodeCount>& codes, int32_t run) {
  // A run of 2700 becomes the 2560 code, then make-up entry 2 (128), then the terminating code for
  // 12. A run of exactly 64 still needs the terminating code for 0.
  while (run >= 2560) {
    w.Put(codes[bilevel::kMakeUpIndexBase + 40]);
    run -= 2560;
  }
  if (run >= 64) {
    w.Put(codes[bilevel::kMakeUpIndexBase + run / 64]);
    run %= 64;
  }
  w.Put(codes[run]);
}

// Bits a one-dimensional row takes; written through w.
void Encode1D(BitWriter& w, const int32_t* c, int32_t width) {
  int32_t pos = 0;
  bool white = true;
  for (int32_t i = 0;; ++i) {
    // The first run is white by rule, so a row that starts black has a change at 0 and begins with
    // a white run of length 0.
    const int32_t next = std::min(c[i], width);
    PutRun(w, white ? bilevel::kWhiteCodes : bilevel::kBlackCodes, next - pos);
    pos = next;
    if (pos >= width) break;
    white = !white;
  }
}

// Horizontal mode: its code, then the run from a0 to a1 in the colour of
// change ia and the run from a1 to a2 in the other colour.
inline void PutHorizontal(BitWriter& w, int32_t ia, int32_t first, int32_t second) {
  w.Put(bilevel::kHorizontal);
  if ((ia & 1) == 0) {
    PutRun(w, bilevel::kWhiteCodes, first);
    PutRun(w, bilevel::kBlackCodes, second);
  } else {
    PutRun(w, bilevel::kBlackCodes, first);
    PutRun(w, bilevel::kWhiteCodes, second);
  }
}

// First change of the reference at or after index j with the parity of
// index p that lies beyond a0.
inline int32_t FindB1(const int32_t* ref, int32_t j, int32_t parity, int32_t a0) {
  if (j < 0) j = 0;
  if ((j & 1) != parity) ++j;
  while (ref[j] <= a0) j += 2;
  return j;
}

// Two-dimensional code of the row cur against ref (T.4 4.2.1.3, T.6).
// a0 starts before the row (-1) so that a reference change at 0 counts.
void Encode2D(BitWriter& w, const int32_t* ref, const int32_t* cur, int32_t width) {
  int32_t a0 = -1;
  int32_t ia = 0;  // index of a1 in cur; its parity is a0's colour
  int32_t jb = 0;  // index of b1 in ref
  for (;;) {
    const int32_t a1 = cur[ia];
    const int32_t b1 = ref[jb];
    const int32_t b2 = ref[jb + 1];
    // Both reference changes lie before a1, so a0 moves under b2 without a colour change. The next
    // pair has the same parity and already lies beyond b2, so no new search is needed.
    if (b2 < a1) {
      w.Put(bilevel::kPass);
      a0 = b2;
      jb += 2;
      continue;
    }
    // The table index is d + 3: a1 right under b1 takes entry 3, a1 two pixels to its left entry
    // 1.
    const int32_t d = a1 - b1;
    if (d >= -3 && d <= 3) {
      w.Put(bilevel::kVertical[d + 3]);
      a0 = a1;
      ++ia;
    } else {
      const int32_t a2 = cur[ia + 1];
      // The imaginary start at -1 must not lengthen the first run: a first change at 10 gives a
      // run of 10, not 11.
      const int32_t start = a0 < 0 ? 0 : a0;
      PutHorizontal(w, ia, a1 - start, a2 - a1);
      a0 = a2;
      ia += 2;
    }
    if (a0 >= width) break;
    // The search steps back one entry because a vertical code to the left can bring an earlier
    // change into play. With reference changes 3, 9, 10, b1 = 10 and a1 = 8, the new a0 is 8 and
    // the next b1 is 9, one entry before the old one.
    jb = FindB1(ref, jb - 1, ia & 1, a0);
  }
}

// The alternative two-dimensional code of mode 6: stricter pass and
// vertical choices, and uncompressed mode for stretches of short runs.
void Encode2DUncompressed(BitWriter& w, const int32_t* ref, const int32_t* cur, int32_t width) {
  int32_t a0 = -1;
  int32_t ia = 0;
  int32_t jb = 0;
  for (;;) {
    const int32_t start = a0 < 0 ? 0 : a0;
    const int32_t a1 = cur[ia];
    const int32_t b1 = ref[jb];
    const int32_t b2 = ref[jb + 1];
    const int32_t d = a1 - b1;
    // A pass is taken only when it covers at least 6 pixels; a shorter one falls through to
    // horizontal or uncompressed mode.
    if (b2 < a1 && b2 - start >= 6) {
      w.Put(bilevel::kPass);
      a0 = b2;
      jb += 2;
      continue;
    }
    if (d >= -1 && d <= 1) {
      w.Put(bilevel::kVertical[d + 3]);
      a0 = a1;
      ++ia;
    } else if (cur[ia + 1] - start > 8) {
      const int32_t a2 = cur[ia + 1];
      PutHorizontal(w, ia, a1 - start, a2 - a1);
      a0 = a2;
      ia += 2;
    } else {
      // Here a2 is at most 8 pixels from start, so the loop below takes at least one run and a0
      // moves on.
      w.Put(bilevel::kUncompressedEntry);
      int32_t pos = start;
      // Stays in uncompressed mode until the row ends or a run of 28 or more comes up, which is
      // left to the ordinary modes.
      while (pos < width && cur[ia] - pos < 28) {
        const int32_t run = std::min(cur[ia], width) - pos;
        if ((ia & 1) == 0) {
          for (int32_t n = run / 5; n > 0; --n) w.Put(0x01, 6);  // 000001: five white
          // The remaining 0 to 4 zeros get no code of their own: they merge with the next black 1
          // or with the zeros of the exit code. Seven white pixels give 000001 and then 00.
          w.Zeros(run % 5);
        } else {
          w.Ones(run);
        }
        pos += run;
        ++ia;
      }
      w.Put(0x02 | (ia & 1), 8);  // 0000001T, T = colour of the run at pos
      a0 = pos;
      if (a0 >= width) break;
      jb = FindB1(ref, jb - 1, ia & 1, a0);
      continue;
    }
    if (a0 >= width) break;
    jb = FindB1(ref, jb - 1, ia & 1, a0);
  }
}

// Writes bytes out to the target. A short write (or the end of the
// caller's memory room) sets the sticky error; nothing more is written.
void Emit(BilevelEncoder* e, uint8_t* data, int32_t count) {
  if (e->writeError || count <= 0) return;
  // The reversal happens in place, so each byte may pass through here only once; the callers drop
  // or move over the bytes afterwards.
  if (e->bitReversal) ReverseBitOrder(data, static_cast<size_t>(count));
  if (e->fileHandle == -1) {
    // The room is checked for the whole block before copying, so a block that does not fit is not
    // copied in part.
    if (e->memoryCapacity != 0 &&
        static_cast<uintptr_t>(e->byteCount) + static_cast<uintptr_t>(count) > e->memoryCapacity) {
      e->writeError = 1;
      return;
    }
    std::memcpy(reinterpret_cast<void*>(e->dataOffset), data, static_cast<size_t>(count));
    e->dataOffset += static_cast<uintptr_t>(count);
  } else if (BilevelWriteFile(e->fileHandle, data, count) != count) {
    e->writeError = 1;
    return;
  }
  e->byteCount += count;
}

// Moves the tail to the front after each block, leaving fewer than 4096 bytes. Bits still pending
// live in the accumulator and are not affected.
void FlushBlocks(BilevelEncoder* e) {
  while (e->outputPosition >= kBlockBytes) {
    Emit(e, e->outputBuffer, kBlockBytes);
    std::memmove(e->outputBuffer, e->outputBuffer + kBlockBytes,
                 static_cast<size_t>(e->outputPosition - kBlockBytes));
    e->outputPosition -= kBlockBytes;
  }
}

// Expects the list and buffer pointers to be null on entry, because every failure path frees
// whatever they hold. A file created by BilevelEncodeOpen is closed on failure but stays on disk.
int32_t OpenCommon(BilevelEncoder* e, bool ownHandle) {
  auto fail = [&](int32_t result) {
    BilevelEncodeFree(e);
    if (ownHandle && e->fileHandle != -1) {
      BilevelCloseFile(e->fileHandle);
      e->fileHandle = -1;
    }
    return result;
  };
  int32_t lists;
  switch (e->mode) {
    // These modes never look at the previous row, so both list pointers share one allocation and
    // the swap for each row changes nothing.
    case 0: case 5: case 7: lists = 1; break;
    case 1: case 2: case 4: case 6: case 9: lists = 2; break;
    default: return fail(kBilevelCannotCreate);
  }
  // The upper bound also keeps the buffer size far inside 32 bits: 1,581,344 bytes at the full
  // width of 1048576.
  if (e->width <= 0 || e->width > 1 << 20) return fail(kBilevelCannotCreate);
  if (e->mode == 2) {
    if (e->k <= 0) e->k = 4;
    e->rowInK = 0;
  }
  e->currentChanges = BilevelAllocChangeList(e->width);
  e->referenceChanges = lists == 2 ? BilevelAllocChangeList(e->width) : e->currentChanges;
  if (e->currentChanges == nullptr || e->referenceChanges == nullptr) return fail(kBilevelNoListMemory);
  // The block buffer of the format, plus room for the longest row any mode
  // can code (under 8 bits a pixel, with the mode 0 fill), so that a row
  // never runs past it.
  e->outputCapacity = (e->width / 8192 + 2) * kBlockBytes + 32 + e->width + 256;
  // For 1728 pixels the capacity is 2 * 4096 + 32 + 1728 + 256 = 10208 bytes.
  e->outputBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(e->outputCapacity), 1));
  if (e->outputBuffer == nullptr) return fail(kBilevelNoBufferMemory);
  if (e->mode == 6) {
    e->sideBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(e->outputCapacity), 1));
    if (e->sideBuffer == nullptr) return fail(kBilevelNoBufferMemory);
  }
  e->outputPosition = 0;
  e->bitAccumulator = 0;
  e->pendingBits = 0;
  e->rowCount = 0;
  e->byteCount = 0;
  e->lastRowLength = 0;
  e->lastRowKind = 0;
  e->writeError = 0;
  e->minRowBits = std::clamp(e->minRowBits, 0, 1024);
  return kBilevelEncodeOk;
}

}  // namespace

size_t BilevelChangeListCapacity(int32_t width) {
  return static_cast<size_t>(std::max(width, 0)) + kListSlack;
}

int32_t* BilevelAllocChangeList(int32_t width) {
  if (width < 0) return nullptr;
  // For 1728 pixels this is 1728 + 32 + 2 = 1762 entries, 7048 bytes. Only the two leading zeros
  // and six widths are set here.
  auto* block = static_cast<int32_t*>(std::malloc((BilevelChangeListCapacity(width) + 2) * sizeof(int32_t)));
  if (block == nullptr) return nullptr;
  block[0] = block[1] = 0;
  int32_t* list = block + 2;
  // A first change at the width means an all-white row, which is the reference the first
  // two-dimensional row is coded against.
  for (int i = 0; i < 6; ++i) list[i] = width;
  return list;
}

void BilevelFreeChangeList(int32_t* list) {
  if (list != nullptr) std::free(list - 2);
}

void BilevelEncodeFree(BilevelEncoder* e) {
  // Modes with a single list hold it under both pointers; the comparison prevents a double free.
  if (e->referenceChanges != e->currentChanges) BilevelFreeChangeList(e->referenceChanges);
  BilevelFreeChangeList(e->currentChanges);
  std::free(e->sideBuffer);
  std::free(e->outputBuffer);
  // Clearing makes a second call harmless, and a null outputBuffer tells BilevelEncodeRow and
  // BilevelEncodeClose that the record is not open.
  e->referenceChanges = e->currentChanges = nullptr;
  e->sideBuffer = e->outputBuffer = nullptr;
}

int32_t BilevelEncodeOpen(BilevelEncoder* e) {
  if (std::strncmp(e->targetName, kBilevelMemoryTarget, sizeof e->targetName) == 0) {
    e->fileHandle = -1;
  } else {
    if (e->dataOffset > static_cast<uintptr_t>(INT64_MAX)) return kBilevelCannotCreate;
    e->fileHandle = BilevelCreateOutputFile(e->targetName, static_cast<int64_t>(e->dataOffset));
    if (e->fileHandle == -1) return kBilevelCannotCreate;
  }
  return OpenCommon(e, true);
}

// Handle 0 of a zeroed record is a real descriptor, so memory output through this call needs -1
// set explicitly.
int32_t BilevelEncodeOpenFd(BilevelEncoder* e) {
  if (e->fileHandle != -1) {
    if (e->fileHandle < 0 || e->dataOffset > static_cast<uintptr_t>(INT64_MAX) ||
        BilevelSeekFile(e->fileHandle, static_cast<int64_t>(e->dataOffset)) !=
            static_cast<int64_t>(e->dataOffset))
      return kBilevelCannotCreate;
  }
  return OpenCommon(e, false);
}

void BilevelEncodeRow(BilevelEncoder* e, const uint8_t* row) {
  if (e->outputBuffer == nullptr) return;
  const int32_t mode = e->mode;
  if (mode != 0 && mode != 1 && mode != 2 && mode != 4 && mode != 5 && mode != 6 && mode != 7)
    return;
  // The last coded row becomes the reference and its predecessor's list is overwritten. On the
  // first row the all-white list from the open becomes the reference.
  std::swap(e->referenceChanges, e->currentChanges);
  const int32_t width = e->width;
  int32_t* cur = e->currentChanges;
  const int32_t* ref = e->referenceChanges;
  if (mode != 7) {
    BilevelRowToChanges(row, cur, width);
    e->lastRowKind = cur[0] >= width ? 1 : (cur[0] == 0 && cur[1] >= width ? 2 : 0);
  }
  BitWriter w = Writer(e);
  switch (mode) {
    case 0: {
      // Fill goes in 16-bit steps and may overshoot: with a minimum of 96, a row of 70 bits grows
      // to 86 and then 102.
      if (e->rowCount > 0) {
        // The fill stands between the previous row's code and this EOL.
        while (e->lastRowLength < e->minRowBits) {
          w.Put(0, 16);
          e->lastRowLength += 16;
        }
      }
      const int32_t before = w.pos * 8 + w.pending;
      w.Put(bilevel::kEol, bilevel::kEolLength);
      Encode1D(w, cur, width);
      e->lastRowLength = w.pos * 8 + w.pending - before;
      break;
    }
    case 1:
      Encode2D(w, ref, cur, width);
      break;
    case 2:
      if (e->rowInK == 0) {
        // The bit behind the EOL tells the reader how the row is coded: 1 for one-dimensional, 0
        // for two-dimensional. With K = 4, rows 0, 4 and 8 are one-dimensional.
        w.Put((bilevel::kEol << 1) | 1, 13);
        Encode1D(w, cur, width);
      } else {
        w.Put(bilevel::kEol << 1, 13);
        Encode2D(w, ref, cur, width);
      }
      if (++e->rowInK >= e->k) e->rowInK = 0;
      break;
    case 4:
      if (e->rowCount == 0) {
        w.Put((bilevel::kEol << 1) | 1, 13);
        Encode1D(w, cur, width);
      } else {
        if (e->rowCount == 1) w.Put(bilevel::kEol << 1, 13);
        Encode2D(w, ref, cur, width);
      }
      break;
    case 5:
      Encode1D(w, cur, width);
      // Stored words are whole bytes, so pending alone gives the place in the byte: 13 pending
      // bits take 3 zeros.
      if (w.pending % 8 != 0) w.Put(0, 8 - w.pending % 8);
      break;
    case 6: {
      const BitWriter start = w;
      Encode2D(w, ref, cur, width);
      const int32_t first = w.pos - start.pos;
      // Sizes count completed words only. The second coding is tried when the first exceeds a
      // quarter of the raw row, from 56 bytes at 1728 pixels, and on the second row in any case.
      if (first * 32 > width || e->rowCount == 1) {
        // The alternative starts from the same pending bits, so its words can replace those at
        // start.pos exactly. On a tie the first coding stays.
        BitWriter alt{e->sideBuffer, 0, start.acc, start.pending};
        Encode2DUncompressed(alt, ref, cur, width);
        if (alt.pos < first) {
          std::memcpy(e->outputBuffer + start.pos, e->sideBuffer, static_cast<size_t>(alt.pos));
          w = {e->outputBuffer, start.pos + alt.pos, alt.acc, alt.pending};
        }
      }
      break;
    }
    case 7:
      // Packed bytes go straight into the buffer; this mode leaves the accumulator empty
      // throughout.
      w.pos += BilevelPackByteRuns(row, width / 8, e->outputBuffer + w.pos);
      break;
  }
  // The copy has to be stored before the flush, which reads and lowers outputPosition in the
  // record.
  Keep(e, w);
  ++e->rowCount;
  FlushBlocks(e);
}

int32_t BilevelEncodeClose(BilevelEncoder* e) {
  // Covers a record whose open failed or that is already closed: nothing is written again, and an
  // earlier write error is still reported.
  if (e->outputBuffer == nullptr) return e->writeError ? kBilevelWriteFailed : kBilevelEncodeOk;
  BitWriter w = Writer(e);
  switch (e->mode) {
    case 0: case 5:
      for (int i = 0; i < 6; ++i) w.Put(bilevel::kEol, bilevel::kEolLength);
      break;
    case 1: case 6:
      for (int i = 0; i < 2; ++i) w.Put(bilevel::kEol, bilevel::kEolLength);
      break;
    case 2: case 4:
      for (int i = 0; i < 6; ++i) w.Put((bilevel::kEol << 1) | 1, 13);
      break;
    default:
      break;
  }
  if (w.pending > 0) {
    const int32_t pending = w.pending;
    const int32_t pos = w.pos;
    // Zeros complete the last word, but only bytes holding code bits are counted: with 13 pending,
    // 4 bytes are stored and pos grows by 2.
    w.Put(0, 32 - pending);
    w.pos = pos + (pending + 7) / 8;
  }
  Keep(e, w);
  FlushBlocks(e);
  Emit(e, e->outputBuffer, e->outputPosition);
  e->outputPosition = 0;
  BilevelEncodeFree(e);
  return e->writeError ? kBilevelWriteFailed : kBilevelEncodeOk;
}

int32_t BilevelLastRowKind(const BilevelEncoder* e) { return e->lastRowKind; }

// A row of 100 pixels, black from 10 to 20, gives the pairs 10, 10 and 80, 0. An all-white row
// gives one pair with a black run of 0. Row count and change lists are left alone.
void BilevelEncode2DHorizontal(const int32_t* changes, int32_t width, BilevelEncoder* e) {
  if (e->outputBuffer == nullptr) return;
  BitWriter w = Writer(e);
  int32_t pos = 0;
  for (int32_t i = 0;; i += 2) {
    const int32_t start = std::min(changes[i], width);
    const int32_t end = std::min(changes[i + 1], width);
    w.Put(bilevel::kHorizontal);
    PutRun(w, bilevel::kWhiteCodes, start - pos);
    PutRun(w, bilevel::kBlackCodes, end - start);
    pos = end;
    if (end >= width) break;
  }
  Keep(e, w);
}

void BilevelRowToChanges(const uint8_t* row, int32_t* changes, int32_t width) {
  const int32_t nbytes = (width + 7) / 8;
  int32_t n = 0;
  uint64_t mask = 0;
  int32_t i = 0;
  for (; i + 8 <= nbytes; i += 8) {
    // mask is all ones while the current colour is black, so the next set bit is the next change.
    // It carries over between words, and a run crossing a boundary makes no change there.
    uint64_t bits = LoadBigEndian64(row + i) ^ mask;
    while (bits != 0) {
      const int lz = __builtin_clzll(bits);
      changes[n++] = i * 8 + lz;
      mask = ~mask;
      // Flips the colour and keeps only the pixels right of the change. In eight bits, 00111000
      // gives change 2, then 00000111 gives change 5, then nothing. A change at bit 63 is handled
      // apart because a shift by 64 is undefined.
      bits = lz == 63 ? 0 : (~bits & (~0ULL >> (lz + 1)));
    }
  }
  uint32_t mask8 = static_cast<uint32_t>(mask & 0xFF);
  for (; i < nbytes; ++i) {
    uint32_t bits = (row[i] ^ mask8) & 0xFF;
    while (bits != 0) {
      const int lz = __builtin_clz(bits) - 24;
      changes[n++] = i * 8 + lz;
      mask8 ^= 0xFF;
      bits = ~bits & (0xFFu >> (lz + 1));
    }
  }
  while (n > 0 && changes[n - 1] > width) --n;
  // Before the trimming, pad bits can add a few entries past the width; the slack of the list has
  // room for them and for these six.
  for (int k = 0; k < 6; ++k) changes[n + k] = width;
}

void InvertBytes(uint8_t* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(~buffer[i]);
}

void ReverseBitOrder(uint8_t* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i) buffer[i] = kReverse[buffer[i]];
}

uint8_t ReverseBits(uint8_t value) { return kReverse[value]; }

int32_t BilevelPackByteRuns(const uint8_t* row, int32_t count, uint8_t* out) {
  int32_t o = 0;
  for (int32_t i = 0; i < count;) {
    const uint8_t v = static_cast<uint8_t>(~row[i]);
    int32_t n = 1;
    while (i + n < count && static_cast<uint8_t>(~row[i + n]) == v) ++n;
    i += n;
    // A single value of 0xC0 or more cannot stand alone, since it would read as a count; it
    // becomes 0xC1 and the value.
    if (n == 1 && v < 0xC0) {
      out[o++] = v;
      continue;
    }
    // A run of 130 gives two pairs of 63 and a last pair of 4 (0xC4). The loop stops at 63 or
    // less, so the last count is never 0.
    for (; n > 63; n -= 63) {
      out[o++] = 0xFF;
      out[o++] = v;
    }
    out[o++] = static_cast<uint8_t>(0xC0 + n);
    out[o++] = v;
  }
  return o;
}

int32_t BilevelCreateOutputFile(const char* name, int64_t offset) {
  char path[256];
  size_t n = 0;
  // The unsigned cast keeps name bytes of 128 and above, which would be negative where char is
  // signed and end the name early.
  while (n < 255 && static_cast<unsigned char>(name[n]) >= 32) {
    path[n] = name[n];
    ++n;
  }
  path[n] = '\0';
  if (n == 0 || offset < 0) return -1;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // Seeking past the end of the empty file leaves room for the header, which reads as zeros until
  // it is written.
  if (BilevelSeekFile(fd, offset) != offset) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int32_t BilevelWriteFile(int32_t handle, const void* data, int32_t count) {
  if (handle < 0 || count < 0) return -1;
  int32_t done = 0;
  const auto* p = static_cast<const uint8_t*>(data);
  while (done < count) {
    const ssize_t r = ::write(handle, p + done, static_cast<size_t>(count - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      // An error after some progress returns the shorter count, which Emit treats as a failure
      // just like -1.
      return done > 0 ? done : -1;
    }
    if (r == 0) break;
    done += static_cast<int32_t>(r);
  }
  return done;
}

int32_t BilevelCloseFile(int32_t handle) {
  if (handle == -1) return 0;
  return ::close(handle) == 0 ? 0 : -1;
}

int64_t BilevelSeekFile(int32_t handle, int64_t offset) {
  if (handle < 0 || offset < 0) return -1;
  return static_cast<int64_t>(::lseek(handle, static_cast<off_t>(offset), SEEK_SET));
}

}  // namespace vexa
