// The output stage the binarisers share: a finished 1-bit bitmap into the
// caller's record, or as a G4 TIFF into a file or an "MD:" memory name.
//
// Open (before the work memory is taken, so that a bad target fails first),
// then Finish with the bitmap; a call that fails between the two lets the
// target go out of scope, which closes the encoder and its file.
#pragma once

#include <cstdint>
#include <memory>

#include "vexa/types.h"

namespace vexa {

struct BilevelEncoder;

class BitonalTarget {
 public:
  BitonalTarget();
  ~BitonalTarget();
  BitonalTarget(const BitonalTarget&) = delete;
  BitonalTarget& operator=(const BitonalTarget&) = delete;

  // With an output record nothing is opened. Otherwise opens a T.6 encoder
  // of the given width and resolution on the name: a file, or the memory of
  // an "MD:" name, the strip behind room for the header (512 bytes, or 138
  // when parameter 105 "TIFF Micr Tag" is 2). 0, or -105 when there is no
  // name, the memory name is unusable or the encoder does not open.
  int32_t Open(ImageRecord* output, const char* name, int32_t width, int32_t dpi);

  // Delivers rows of (width+7)/8 bytes (their pad bits are cleared): into the record (head
  // width, height, 1 bit, dpi; result 0) or encoded behind the header with
  // the rows' checksum (result 1; -233 when a write falls short).
  int32_t Finish(uint8_t* bitmap, int32_t width, int32_t height, int32_t dpi);

 private:
  void Close();
  ImageRecord* output_ = nullptr;
  std::unique_ptr<BilevelEncoder> encoder_;
  uintptr_t address_ = 0;  // memory target: start of the image
  bool memory_ = false;
};

}  // namespace vexa
