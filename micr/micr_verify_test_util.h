// A scripted optical reader for the tests of the verifiers and of their
// callers: it answers what the test says, writes the test's text and
// confidence digits, and keeps what it was given to read.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "micr/micr_verify.h"

namespace vexa::micrtest {

// What one call of the reader saw.
struct ReaderCall {
  const ImageRecord* record;
  int32_t width, height, bits, resolution;
};

// Puts itself in place of the optical reader for its lifetime (one at a
// time), then puts back the reader it found.
class ScriptedReader {
 public:
  ScriptedReader(int32_t answer, std::string text, std::string confidence)
      : answer_(answer), text_(std::move(text)), confidence_(std::move(confidence)) {
    current_ = this;
    previous_ = GetMicrState().reader.exchange(&Read);
  }
  ~ScriptedReader() {
    GetMicrState().reader.store(previous_);
    current_ = nullptr;
  }
  ScriptedReader(const ScriptedReader&) = delete;
  ScriptedReader& operator=(const ScriptedReader&) = delete;

  const std::vector<ReaderCall>& calls() const { return calls_; }

 private:
  static int32_t Read(const ImageRecord* record, char* text, char* confidence) {
    ScriptedReader* self = current_;
    self->calls_.push_back({record, record->width, record->height, record->bits, record->resolution});
    std::strncpy(text, self->text_.c_str(), 127);
    text[127] = '\0';
    std::strncpy(confidence, self->confidence_.c_str(), 127);
    confidence[127] = '\0';
    return self->answer_;
  }

  static inline ScriptedReader* current_ = nullptr;
  OpticalReader previous_ = nullptr;
  int32_t answer_;
  std::string text_, confidence_;
  std::vector<ReaderCall> calls_;
};

}  // namespace vexa::micrtest
