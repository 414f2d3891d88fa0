// Helpers for tests that touch the environment or the file system: a guard
// that puts an environment variable back as it was, and a private temporary
// folder removed with everything in it. Header-only: tests include it, the
// library never does.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace vexa::testing_env {

// True in the sanitizer builds (VEXA_SANITIZE=ON or thread, which define
// VEXA_SANITIZE_BUILD), where the code runs several times slower. A test with
// a long batch or a large deck runs a small count there, keeping CI inside
// its time; the full size belongs to the benchmarks in bench/.
#ifdef VEXA_SANITIZE_BUILD
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// full in the normal build, small in the sanitizer builds.
constexpr int SanitizerSized(int full, int small) { return kSanitizerBuild ? small : full; }

// Remembers an environment variable on construction (and sets it when given
// a value) and restores it, or removes it again, when destroyed.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  EnvGuard(const char* name, const std::string& value) : EnvGuard(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder /tmp/<prefix>-XXXXXX, removed with its contents when
// destroyed. path() is empty when the folder could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vexa-test") {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes text as the whole of file (bytes as given); false when that fails.
inline bool WriteText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

// The whole of file; "" when it cannot be read.
inline std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vexa::testing_env
