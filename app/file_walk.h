// The list of the program's installed files and the splitting of a device
// text into lines, for the diagnostics and file-list dialogs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa::app {

// The pieces of text between bytes that, read as signed 8-bit values, are
// below 32 (the control characters and every byte from 0x80 up); empty
// pieces are dropped. Reads at most size bytes, and stops at a zero.
std::vector<std::string> SplitDeviceText(const char* text, size_t size);

// The clipboard text of the lines: each followed by CR LF.
std::string ClipboardText(const std::vector<std::string>& lines);

// MatchFilePattern(pattern, name): 1 or 0, case-insensitive. The
// characters up to the pattern's first '*' must begin the name; with a
// star, the characters after it must end the name. Without a star it is a
// prefix test ("vexascan.ini" matches "vexascan.ini.bak").
int MatchFilePattern(const char* pattern, const char* name);

// The walk over the file-list root: every regular file whose name matches
// one of the installed-file patterns becomes a line
// "%7d %02d/%02d/%d  %02d:%02d %s\n" (size, month/day/year hour:minute of
// its last write in local time, path). Folders whose names begin with '.'
// are not entered; no symbolic link is followed; the walk stays on the
// root's file system. At most 513 lines, 1,048,576 bytes.
class FileList {
 public:
  static constexpr size_t kBufferBytes = 1048576;
  static constexpr int kMaxLines = 512;

  // Walks root (no walk for an empty root); the buffer holds the lines.
  void Walk(const std::string& root);
  const std::string& buffer() const { return buffer_; }
  int lines() const { return lines_; }

  // ScanFolder(folder, depth): 1, or 0 when the folder cannot be read.
  int ScanFolder(std::string folder, int depth);
  void AddFileLine(const std::string& path);

 private:
  std::string buffer_;
  int lines_ = 0;
  uint64_t device_ = 0;  // the root's file system
};

// FileLength(path): the file's length in bytes, 0 when it does not open.
int64_t FileLength(const std::string& path);

}  // namespace vexa::app
