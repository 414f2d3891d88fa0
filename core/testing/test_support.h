// Helpers shared by the core and api tests: a private temporary folder set
// as $TMPDIR, and a capture of the lines that reach the debug sink.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/test_env.h"

namespace vexa::testing_support {

// Makes a fresh folder under /tmp, sets $TMPDIR to it (with a trailing '/'
// unless told otherwise) and restores $TMPDIR and removes the folder when
// destroyed.
class TempDirEnv {
 public:
  explicit TempDirEnv(bool trailing_slash = true);
  TempDirEnv(const TempDirEnv&) = delete;
  TempDirEnv& operator=(const TempDirEnv&) = delete;
  const std::string& path() const { return dir_.path(); }  // without a trailing '/'
  std::string Read(const std::string& name) const;         // whole file, "" when missing
  bool Exists(const std::string& name) const;

 private:
  testing_env::TempDir dir_;     // removed last
  testing_env::EnvGuard tmpdir_;  // $TMPDIR put back first
};

// Registers a callback for event -1 in entry 0 of the callback table that
// keeps every text it receives; clears the entry when destroyed.
class SinkCapture {
 public:
  SinkCapture();
  ~SinkCapture();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;  // some line contains text
  void Clear();
};

// Puts the parameter tables, the scanner state, the store's flags, the log
// level and the device calls back as they are at start, on construction and
// again on destruction.
class ParamStateReset {
 public:
  ParamStateReset();
  ~ParamStateReset();
  ParamStateReset(const ParamStateReset&) = delete;
  ParamStateReset& operator=(const ParamStateReset&) = delete;
};

// Closes the log file if open and sets the file-logging switch and level.
void ResetLog(int32_t file_switch, uint32_t level);

}  // namespace vexa::testing_support
