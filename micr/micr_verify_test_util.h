// A scripted optical reader for the tests of the verifiers and of their
// callers: it answers what the test says, writes the test's text and
// confidence digits, and keeps what it was given to read.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/params.h"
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

// The counters and flag word after a verification, as deltas from the
// counters before it.
struct Verdict {
  int32_t result = -99;
  std::string line;
  uint32_t flags = 0;
  int32_t status = -1;
  int32_t fills = 0, substitutions = 0, corrected = 0, mag_errors = 0;
};

// Runs each verification test in a fresh folder of its own (the trace goes
// to "./vexaapi.log"), with the settings the verifications read saved and
// put back, the flag word and counters reset, the log quiet and the model
// a plain QV610 unless the test says otherwise.
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("vexa-verify-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    for (int32_t id : kIds) saved_.push_back(funcQV810GetParam(id));
    level_ = LogLevel();
    SetLogLevel(0);
    ResetMicrVerifyStateForTest();
    for (int32_t id : kIds) funcQV810SetParam(id, 0);
    funcQV810SetParam(167, 610);
    funcQV810SetParam(107, 1);  // results without blanks or 'E'
    funcQV810SetParam(118, 96);  // "MICR Gray Threshold" at its settings default
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kIds); ++i) funcQV810SetParam(kIds[i], saved_[i]);
    SetLogLevel(level_);
    ResetMicrVerifyStateForTest();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  // VerifyMICRWithOCR on copies of the three texts (mag in a 128-byte work
  // buffer), with the counters' change.
  Verdict Verify(const std::string& mag, const std::string& ocr, const std::string& conf, int32_t max) {
    char m[256] = {}, o[256] = {}, c[256] = {}, r[256] = {};
    std::strncpy(m, mag.c_str(), 255);
    std::strncpy(o, ocr.c_str(), 255);
    std::strncpy(c, conf.c_str(), 255);
    const MicrVerifyCounters before = GetMicrVerifyCountersSnapshot();
    Verdict v;
    v.result = ::VerifyMICRWithOCR(m, o, c, r, max);
    const MicrVerifyCounters after = GetMicrVerifyCountersSnapshot();
    v.line = r;
    v.flags = GetMicrState().verify_flags.load();
    v.status = ::GetMICRVerifyStatus();
    v.fills = after.iFills - before.iFills;
    v.substitutions = after.iSubstitutions - before.iSubstitutions;
    v.corrected = after.iCorrected - before.iCorrected;
    v.mag_errors = after.iMagErrors - before.iMagErrors;
    work_ = m;
    ocr_after_ = o;
    conf_after_ = c;
    return v;
  }

  // The MICR verification log written so far.
  static std::string TraceText() {
    std::ifstream f("vexaapi.log", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // True when a line of the trace ends with suffix.
  static bool TraceHasLineEnding(const std::string& suffix) {
    return TraceText().find(suffix + "\r\n") != std::string::npos;
  }

  std::string work_, ocr_after_, conf_after_;

 private:
  static constexpr int32_t kIds[] = {107, 117, 118, 142, 157, 167, 187};
  std::vector<int32_t> saved_;
  uint32_t level_ = 2;
  std::filesystem::path old_, dir_;
};

}  // namespace vexa::micrtest
