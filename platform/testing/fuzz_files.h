// Helpers for the fuzz targets that feed their input through a file: write
// the input out, read a file back whole, and stop on a broken promise (the
// fuzzer reports an abort as a finding). Header-only: fuzz targets include
// it, the library never does.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vexa::fuzz_files {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Writes size bytes to name (created or emptied, owner-only); false when the
// file cannot be written whole.
inline bool WriteFile(const char* name, const uint8_t* data, size_t size) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  return written;
}

// The bytes of name, empty when it cannot be opened.
inline std::vector<uint8_t> ReadFile(const char* name) {
  std::vector<uint8_t> bytes;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  uint8_t chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  close(fd);
  return bytes;
}

}  // namespace vexa::fuzz_files
