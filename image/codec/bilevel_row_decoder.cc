#include "image/codec/bilevel_row_decoder.h"

#include <cstring>

#include "image/codec/bilevel_codes.h"
#include "image/codec/bilevel_encoder.h"

namespace vexa {
namespace {

using bilevel::Mode2D;

// The bit reader in locals; written back by Store().
class Bits {
 public:
  explicit Bits(BilevelBitReader* r)
      : r_(r), win_(r->window), size_(r->windowBytes), pos_(r->position), acc_(r->accumulator),
        pending_(r->pending) {}
  void Store() {
    r_->position = pos_;
    r_->accumulator = acc_;
    r_->pending = pending_;
  }

  // At least 32 bits are pending afterwards (every code is shorter).
  inline void Fill() {
    if (pending_ >= 32) return;
    if (pos_ >= 0 && pos_ + 8 <= size_) {
      uint64_t w;
      std::memcpy(&w, win_ + pos_, 8);
      w = __builtin_bswap64(w);
      const int32_t n = (64 - pending_) >> 3;  // whole bytes that fit
      acc_ |= (n == 8 ? w : (w >> (64 - 8 * n))) << (64 - pending_ - 8 * n);
      pos_ += n;
      pending_ += 8 * n;
      return;
    }
    while (pending_ <= 56) {
      acc_ |= static_cast<uint64_t>(Byte(pos_)) << (56 - pending_);
      ++pos_;
      pending_ += 8;
    }
  }
  // The next n bits (1..32); Fill() first.
  inline uint32_t Peek(int n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
  inline void Drop(int n) {
    acc_ <<= n;
    pending_ -= n;
  }
  inline uint32_t Take(int n) {
    Fill();
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  // Drops the pending bits down to a multiple of 8 (next byte boundary).
  void AlignToByte() { Drop(pending_ % 8); }

 private:
  // Bytes beyond the window read as EOL patterns 0x00, 0x01.
  inline uint8_t Byte(int32_t i) const {
    if (i >= 0 && i < size_) return win_[i];
    return static_cast<uint8_t>((i - size_) & 1);
  }

  BilevelBitReader* r_;
  const uint8_t* win_;
  int32_t size_;
  int32_t pos_;
  uint64_t acc_;
  int32_t pending_;
};

// Ends a list: the width six times behind the last change.
inline void EndList(int32_t* out, int32_t n, int32_t width) {
  for (int k = 0; k < 6; ++k) out[n + k] = width;
}

// Stores a change at pos: a change at the position of the last one (a run
// of no pixels) takes that one back instead, so that the list stays
// strictly ascending and its parity gives the colour.
inline void PutChange(int32_t* out, int32_t& n, int32_t pos) {
  if (n > 0 && out[n - 1] == pos)
    --n;
  else
    out[n++] = pos;
}

// One run of a colour: make-up codes and a terminating code. Returns the
// run length, or -1 for a pattern that is no code of the colour.
__attribute__((always_inline)) inline int32_t ReadRun(Bits& b, const std::array<bilevel::RunEntry, 1 << bilevel::kRunLookupBits>& t,
                       int32_t limit) {
  int32_t run = 0;
  for (;;) {
    b.Fill();
    const bilevel::RunEntry e = t[b.Peek(bilevel::kRunLookupBits)];
    if (e.run < 0) return -1;
    b.Drop(e.length);
    run += e.run;
    if (e.run < 64) return run;
    if (run > limit) return -1;  // make-up codes beyond the row
  }
}

int32_t Decode1D(Bits& in, int32_t* out, int32_t width) {
  // The reader in a local of its own, so that it lives in registers.
  Bits b = in;
  struct Back {
    Bits& to;
    Bits& from;
    ~Back() { to = from; }
  } back{in, b};
  int32_t pos = 0;
  int32_t n = 0;
  for (;;) {
    const bool white = (n & 1) == 0;
    const int32_t run = ReadRun(b, white ? bilevel::kWhiteRuns : bilevel::kBlackRuns, width - pos);
    if (run < 0) {
      EndList(out, n, width);
      return pos == width ? kBilevelRowOk : kBilevelRowBad;
    }
    pos += run;
    if (pos >= width) {
      EndList(out, n, width);
      return pos == width ? kBilevelRowOk : kBilevelRowBad;
    }
    PutChange(out, n, pos);
  }
}

// First change of the reference at or after index j with the given parity
// that lies beyond a0.
inline int32_t FindB1(const int32_t* ref, int32_t j, int32_t parity, int32_t a0) {
  if (j < 0) j = 0;
  if ((j & 1) != parity) ++j;
  while (ref[j] <= a0) j += 2;
  return j;
}

// Uncompressed mode (T.4 / T.6): entered behind 0000001111. 1 is a black
// pixel; z zero bits (z <= 4) and a 1 are z white pixels and a black one;
// 000001 five white pixels; 0^z 1 T with z from 6 to 10 leaves the mode
// after z - 6 white pixels, T the colour of the next run. Returns the new
// position, or -1 for bad data.
int32_t DecodeUncompressed(Bits& b, int32_t* out, int32_t& n, int32_t pos, int32_t width) {
  auto emit = [&](bool black, int32_t count) {
    if (count <= 0) return;
    if (black != ((n & 1) == 1)) PutChange(out, n, pos);
    pos += count;
  };
  for (;;) {
    int32_t z = 0;
    while (b.Take(1) == 0)
      if (++z > 10) return -1;
    if (z <= 4) {
      emit(false, z);
      emit(true, 1);
    } else if (z == 5) {
      emit(false, 5);
    } else {
      emit(false, z - 6);
      const bool nextBlack = b.Take(1) == 1;
      if (pos > width) return -1;
      if (pos < width && nextBlack != ((n & 1) == 1)) PutChange(out, n, pos);
      return pos;
    }
    if (pos > width) return -1;
  }
}

template <bool kPlain>
int32_t Decode2D(Bits& in, const int32_t* ref, int32_t* out, int32_t width) {
  // The reader in a local of its own, so that it lives in registers.
  Bits b = in;
  int32_t a0 = -1;  // before the row: a reference change at 0 counts
  int32_t n = 0;
  int32_t jb = 0;
  int32_t result = kBilevelRowOk;
  for (;;) {
    b.Fill();
    const bilevel::Entry2D e = bilevel::k2DCodes[b.Peek(bilevel::k2DLookupBits)];
    switch (e.mode) {
      case Mode2D::kPass: {
        b.Drop(4);
        const int32_t b2 = ref[jb + 1];
        a0 = b2;
        jb += 2;
        if (a0 >= width) {
          result = (a0 == width || kPlain) ? kBilevelRowOk : kBilevelRowBad;
          goto done;
        }
        continue;
      }
      case Mode2D::kVertical: {
        b.Drop(e.length);
        const int32_t a1 = ref[jb] + e.offset;
        if (a1 < 0 || a1 < a0) {
          result = kBilevelRowBad;
          goto done;
        }
        if (a1 >= width) {
          result = (a1 == width || kPlain) ? kBilevelRowOk : kBilevelRowBad;
          goto done;
        }
        PutChange(out, n, a1);
        a0 = a1;
        break;
      }
      case Mode2D::kHorizontal: {
        b.Drop(3);
        const int32_t start = a0 < 0 ? 0 : a0;
        const bool white = (n & 1) == 0;
        int32_t r1 = ReadRun(b, white ? bilevel::kWhiteRuns : bilevel::kBlackRuns, width - start);
        int32_t r2 = r1 < 0 ? -1 : ReadRun(b, white ? bilevel::kBlackRuns : bilevel::kWhiteRuns,
                                           width - start - r1);
        if (r1 < 0 || r2 < 0) {
          if (!kPlain) {
            result = kBilevelRowBad;
            goto done;
          }
          // The plain decoder lets an undecodable run end far beyond the
          // row, which ends it.
          if (r1 >= 0 && start + r1 < width) PutChange(out, n, start + r1);
          goto done;
        }
        const int32_t a1 = start + r1, a2 = a1 + r2;
        if (a1 >= width || a2 >= width) {
          if (a1 < width) PutChange(out, n, a1);
          result = ((a1 <= width && a2 == width) || kPlain) ? kBilevelRowOk : kBilevelRowBad;
          goto done;
        }
        PutChange(out, n, a1);
        PutChange(out, n, a2);
        a0 = a2;
        break;
      }
      case Mode2D::kExtension: {
        if (kPlain || b.Peek(10) != bilevel::kUncompressedEntry.bits) {
          result = kBilevelRowBad;
          goto done;
        }
        b.Drop(10);
        Bits u = b;
        const int32_t pos = DecodeUncompressed(u, out, n, a0 < 0 ? 0 : a0, width);
        b = u;
        if (pos < 0) {
          result = kBilevelRowBad;
          goto done;
        }
        if (pos >= width) goto done;
        a0 = pos;
        break;
      }
      case Mode2D::kZeros:
      default: {
        const bool startOfRow = kPlain ? (n == 0 && a0 < 0) : (n == 0 || (n == 1 && out[0] == 0));
        result = (b.Peek(8) == 0 && startOfRow) ? kBilevelRowEnd : kBilevelRowBad;
        goto done;
      }
    }
    jb = FindB1(ref, jb - 1, n & 1, a0);
  }
done:
  EndList(out, n, width);
  in = b;
  return result;
}

// Reads a byte of a byte mode at the input position (0 beyond the window).
inline uint8_t NextByte(BilevelBitReader* r) {
  const int32_t i = r->position++;
  return (i >= 0 && i < r->windowBytes) ? r->window[i] : 0;
}

}  // namespace

int32_t BilevelReadEol(bool tagged, BilevelBitReader* reader) {
  Bits b(reader);
  int32_t eols = 0;
  int32_t tag = 0;
  auto countEol = [&]() {
    ++eols;
    if (tagged) tag = static_cast<int32_t>(b.Take(1));
  };
  for (;;) {
    if (eols >= 6) {
      b.Store();
      return kBilevelRowEnd;
    }
    b.Fill();
    const uint32_t next = b.Peek(12);
    if (next == bilevel::kEol) {
      b.Drop(12);
      countEol();
    } else if (next == 0) {
      // Fill before an EOL: zero bits up to and including the next 1.
      b.Drop(12);
      while (b.Take(1) == 0) {
      }
      countEol();
    } else if (eols == 1) {
      b.Store();
      return tagged ? tag : 0;
    } else {
      // Not at an EOL: skip to just behind the next one (eleven or more
      // zero bits and a 1), which counts as the first.
      int32_t zeros = 0;
      for (;;) {
        if (b.Take(1) == 0) {
          ++zeros;
        } else if (zeros >= 11) {
          break;
        } else {
          zeros = 0;
        }
      }
      eols = 0;
      countEol();
    }
  }
}

int32_t BilevelDecode1D(int32_t* output, int32_t width, BilevelBitReader* reader) {
  Bits b(reader);
  const int32_t r = Decode1D(b, output, width);
  b.Store();
  return r;
}

int32_t BilevelDecode2D(const int32_t* reference, int32_t* output, int32_t width,
                        BilevelBitReader* reader) {
  Bits b(reader);
  const int32_t r = Decode2D<false>(b, reference, output, width);
  b.Store();
  return r;
}

int32_t BilevelDecode2DPlain(const int32_t* reference, int32_t* output, int32_t width,
                             BilevelBitReader* reader) {
  Bits b(reader);
  const int32_t r = Decode2D<true>(b, reference, output, width);
  b.Store();
  return r;
}

int32_t BilevelUnpackByteRuns(uint8_t* scratch, int32_t scratchBytes, int32_t count,
                              BilevelBitReader* reader) {
  const int32_t start = reader->position;
  for (int32_t o = 0; o < count;) {
    const uint8_t c = NextByte(reader);
    int32_t times = 1;
    uint8_t value = c;
    if (c >= 0xC0) {
      times = c & 0x3F;
      value = NextByte(reader);
    }
    for (; times > 0 && o < count; --times, ++o)
      if (o < scratchBytes) scratch[o] = static_cast<uint8_t>(~value);
  }
  return reader->position - start;
}

int32_t BilevelUnpackBits(uint8_t* scratch, int32_t scratchBytes, int32_t width,
                          BilevelBitReader* reader) {
  const int32_t start = reader->position;
  const int32_t need = (width + 7) / 8;
  for (int32_t o = 0; o < need;) {
    const uint8_t h = NextByte(reader);
    if (h < 128) {
      for (int32_t k = 0; k <= h; ++k, ++o) {
        const uint8_t v = NextByte(reader);
        if (o < scratchBytes) scratch[o] = v;
      }
    } else if (h > 128) {
      const uint8_t v = NextByte(reader);
      for (int32_t k = 0; k < 257 - h; ++k, ++o)
        if (o < scratchBytes) scratch[o] = v;
    }
  }
  return reader->position - start;
}

int32_t BilevelDecodeRow(int32_t mode, int32_t* reference, int32_t* output, int32_t width,
                         int32_t rowNumber, BilevelBitReader* reader) {
  if (width <= 0) return kBilevelRowBad;
  const int32_t rowBytes = (width + 7) / 8;
  auto* scratch = reinterpret_cast<uint8_t*>(reference);
  const int32_t scratchBytes = static_cast<int32_t>(BilevelChangeListCapacity(width) * sizeof(int32_t));
  switch (mode & 0xFF) {
    case kBilevelDecodeT4OneD:
      for (;;) {
        if (BilevelReadEol(false, reader) == kBilevelRowEnd) {
          EndList(output, 0, width);
          return kBilevelRowEnd;
        }
        if (BilevelDecode1D(output, width, reader) == kBilevelRowOk) return kBilevelRowOk;
      }
    case kBilevelDecodeT6:
      return BilevelDecode2D(reference, output, width, reader);
    case kBilevelDecodeT4TwoD: {
      int32_t tag = BilevelReadEol(true, reader);
      if (tag == kBilevelRowEnd) {
        EndList(output, 0, width);
        return kBilevelRowEnd;
      }
      const int32_t r = tag == 1 ? BilevelDecode1D(output, width, reader)
                                 : BilevelDecode2D(reference, output, width, reader);
      if (r == kBilevelRowOk) return r;
      // Resynchronise on the next one-dimensional row.
      for (;;) {
        tag = BilevelReadEol(true, reader);
        if (tag == kBilevelRowEnd) {
          EndList(output, 0, width);
          return kBilevelRowEnd;
        }
        if (tag == 1 && BilevelDecode1D(output, width, reader) == kBilevelRowOk) return kBilevelRowOk;
      }
    }
    case kBilevelDecodeUncompressed: {
      uint8_t* row = scratch;
      for (int32_t i = 0; i < rowBytes; ++i) row[i] = NextByte(reader);
      BilevelRowToChanges(row, output, width);
      return kBilevelRowOk;
    }
    case kBilevelDecodeHybrid: {
      if (rowNumber <= 1) {
        const int32_t tag = BilevelReadEol(true, reader);
        if (tag == kBilevelRowEnd) {
          EndList(output, 0, width);
          return kBilevelRowEnd;
        }
        if (rowNumber == 0 && tag == 1) return BilevelDecode1D(output, width, reader);
      }
      return BilevelDecode2D(reference, output, width, reader);
    }
    case kBilevelDecodeByteAligned: {
      Bits b(reader);
      const int32_t r = Decode1D(b, output, width);
      b.AlignToByte();
      b.Store();
      return r;
    }
    case kBilevelDecodeByteRuns: {
      const int32_t count = width / 8;
      BilevelUnpackByteRuns(scratch, scratchBytes, count, reader);
      if (count < rowBytes) scratch[count] = 0;  // the partial last byte is not coded
      BilevelRowToChanges(scratch, output, width);
      return kBilevelRowOk;
    }
    case kBilevelDecodePackBits:
      BilevelUnpackBits(scratch, scratchBytes, width, reader);
      BilevelRowToChanges(scratch, output, width);
      return kBilevelRowOk;
    case kBilevelDecodeT6Plain:
      return BilevelDecode2DPlain(reference, output, width, reader);
    default:
      EndList(output, 0, width);
      return kBilevelRowBad;
  }
}

}  // namespace vexa
