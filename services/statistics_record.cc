/*
 * Converts statistics headers and blocks between their structs and their packed file bytes,
 * independent of the host's byte order and struct padding. HeaderFields and BlockFields hand each
 * member in turn to a visitor: Writer stores it, Reader loads it, Counter adds up its size. Each
 * visitor starts at zero and advances by the field's size, so a field's offset is the sum of the
 * sizes listed before it.
 */
#include "services/statistics_record.h"

#include <cstring>

namespace vexa {
namespace {

// Walks the fields of a record in file order. One list of fields serves
// both directions, so the writer and the reader cannot disagree.
class Writer {
 public:
  explicit Writer(uint8_t* out) : out_(out) {}
  void operator()(const int32_t& v) {
    const uint32_t u = static_cast<uint32_t>(v);
    // Low byte first: 7987 (0x1F33) is stored as 33 1F 00 00.
    for (int i = 0; i < 4; ++i) out_[pos_++] = static_cast<uint8_t>(u >> (8 * i));
  }
  template <size_t N>
  void operator()(const int32_t (&a)[N]) {
    for (const int32_t& v : a) (*this)(v);
  }
  template <size_t N>
  void operator()(const char (&a)[N]) {
    std::memcpy(out_ + pos_, a, N);
    pos_ += N;
  }
  template <size_t N>
  void operator()(const uint8_t (&a)[N]) {
    std::memcpy(out_ + pos_, a, N);
    pos_ += N;
  }
  size_t pos() const { return pos_; }

 private:
  uint8_t* out_;
  // Never checked against a buffer end; the caller must supply the full header or block length.
  size_t pos_ = 0;
};

class Reader {
 public:
  explicit Reader(const uint8_t* in) : in_(in) {}
  void operator()(int32_t& v) {
    uint32_t u = 0;
    // Widened before the shift, since a byte of 0x80 or more moved up by 24 would not fit a signed
    // int.
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in_[pos_++]) << (8 * i);
    v = static_cast<int32_t>(u);
  }
  template <size_t N>
  void operator()(int32_t (&a)[N]) {
    for (int32_t& v : a) (*this)(v);
  }
  template <size_t N>
  void operator()(char (&a)[N]) {
    // The whole width is copied and no terminator is added, so a damaged file can leave the text
    // without one.
    std::memcpy(a, in_ + pos_, N);
    pos_ += N;
  }
  template <size_t N>
  void operator()(uint8_t (&a)[N]) {
    std::memcpy(a, in_ + pos_, N);
    pos_ += N;
  }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* in_;
  size_t pos_ = 0;
};

// H is deduced const for Writer and Counter, and mutable for Reader. The order of these calls is
// the file format.
template <class H, class F>
constexpr void HeaderFields(H& h, F& f) {
  f(h.StatisticsLength);
  f(h.CurrentStatistics);
  f(h.ScannerType);
  f(h.OVXAPIVersion);
  f(h.APIDate);
  f(h.Vendor);
  f(h.Product);
  f(h.Release);
  f(h.InitDate);
  f(h.SerialNumber);
  f(h.DocumentNumber);
  f(h.RunTime);
  f(h.reserved);
}

template <class B, class F>
constexpr void BlockFields(B& b, F& f) {
  f(b.InitTime);
  f(b.ExitTime);
  f(b.ColorImages);
  f(b.Gray8Images);
  f(b.Gray4Images);
  f(b.Gray1Images);
  f(b.TotalImages);
  f(b.EndorsePrints);
  f(b.reserved1);
  f(b.NoFeedErrors);
  f(b.DoubleFeedErrors);
  f(b.PaperJamErrors);
  f(b.ImageTooLongErrors);
  f(b.OtherErrors);
  f(b.Errors);
  f(b.reserved2);
  f(b.MICR3);
  f(b.MICR2);
  f(b.MICR1);
  f(b.MICR0);
  f(b.reserved3);
  f(b.Density);
  f(b.ImageQual);
}

// The byte count of a field list, so that the lists are held to the record
// lengths at compile time.
struct Counter {
  size_t n = 0;
  constexpr void operator()(const int32_t&) { n += 4; }
  template <size_t N>
  constexpr void operator()(const int32_t (&)[N]) { n += 4 * N; }
  template <size_t N>
  constexpr void operator()(const char (&)[N]) { n += N; }
  template <size_t N>
  constexpr void operator()(const uint8_t (&)[N]) { n += N; }
};

// 16 bytes of numbers, 195 of text, 8 of counters and 8 reserved give 227.
constexpr size_t HeaderBytes() {
  const StatisticsHeader h{};
  Counter c;
  HeaderFields(h, c);
  return c.n;
}

constexpr size_t BlockBytes() {
  const StatisticsBlock b{};
  Counter c;
  BlockFields(b, c);
  return c.n;
}

// Catches a forgotten or resized field, but not two fields of equal size swapped.
static_assert(HeaderBytes() == kStatisticsHeaderLength);
static_assert(BlockBytes() == kStatisticsBlockLength);

}  // namespace

void EncodeStatisticsHeader(const StatisticsHeader& h, uint8_t* out) {
  Writer w(out);
  HeaderFields(h, w);
}

void EncodeStatisticsBlock(const StatisticsBlock& b, uint8_t* out) {
  Writer w(out);
  BlockFields(b, w);
}

// Values come back as read; judging StatisticsLength is left to the caller.
StatisticsHeader DecodeStatisticsHeader(const uint8_t* in) {
  StatisticsHeader h;
  Reader r(in);
  HeaderFields(h, r);
  return h;
}

StatisticsBlock DecodeStatisticsBlock(const uint8_t* in) {
  StatisticsBlock b;
  Reader r(in);
  BlockFields(b, r);
  return b;
}

}  // namespace vexa
