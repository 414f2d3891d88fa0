#include "app/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vexa::app {
namespace {

constexpr const char* kPatterns[] = {"vexaap32.dll", "qv6dll.dll",   "qv9dll.dll",  "pthreadvc2.dll", "vexascan.ini",
                                     "qv*.bin",      "pk15*.bin",    "qvusb2.sys",  "ovxfirmware.bin"};

// The folders of one walk: a depth far beyond any installation keeps a
// hostile tree from exhausting the stack.
constexpr int kMaxDepth = 64;

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::vector<std::string> SplitDeviceText(const char* text, size_t size) {
  std::vector<std::string> lines;
  if (text == nullptr) return lines;
  std::string piece;
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
    if (static_cast<signed char>(text[i]) < 32) {
      if (!piece.empty()) lines.push_back(piece);
      piece.clear();
    } else {
      piece += text[i];
    }
  }
  if (!piece.empty()) lines.push_back(piece);
  return lines;
}

std::string ClipboardText(const std::vector<std::string>& lines) {
  size_t size = 1;
  for (const std::string& l : lines) size += l.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

int MatchFilePattern(const char* pattern, const char* name) {
  const size_t p = std::strlen(pattern), n = std::strlen(name);
  size_t i = 0;
  while (i < p && pattern[i] != '*' && i < n && Fold(pattern[i]) == Fold(name[i])) ++i;
  if (i == p) return 1;                // the whole pattern begins the name
  if (pattern[i] != '*') return 0;     // a difference before any star
  // After the star: the pattern's tail against the name's end, backwards.
  size_t a = p, b = n;
  while (a > i + 1 && b > 0 && Fold(pattern[a - 1]) == Fold(name[b - 1])) --a, --b;
  return a == i + 1 ? 1 : 0;
}

int64_t FileLength(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  int64_t length = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  std::fclose(f);
  return length < 0 ? 0 : length;
}

void FileList::Walk(const std::string& root) {
  buffer_.clear();
  lines_ = 0;
  if (root.empty()) return;
  struct stat st;
  if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  device_ = st.st_dev;
  ScanFolder(root, 0);
}

int FileList::ScanFolder(std::string folder, int depth) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  if (folder.size() + 3 > 250 || lines_ > kMaxLines || depth > kMaxDepth) return 1;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    // lstat: a symbolic link is never a folder here, so no loop.
    if (S_ISDIR(st.st_mode) && name[0] != '.' && st.st_dev == device_) ScanFolder(path, depth + 1);
    for (const char* pattern : kPatterns) {
      if (MatchFilePattern(pattern, name.c_str())) {
        if (S_ISREG(st.st_mode)) AddFileLine(path);
        break;
      }
    }
  }
  closedir(dir);
  return 1;
}

void FileList::AddFileLine(const std::string& path) {
  if (path.size() > 255 || lines_ > kMaxLines) return;
  // Open without following a link and only a regular file, as the system's
  // open of an existing file for shared reading keeps folders out.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  const bool dated = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!dated) return;
  std::tm local{};
  const time_t written = st.st_mtime;
  if (localtime_r(&written, &local) == nullptr) return;
  char line[400];
  const int n = std::snprintf(line, sizeof line, "%7d %02d/%02d/%d  %02d:%02d %s\n",
                              static_cast<int>(FileLength(path)), local.tm_mon + 1, local.tm_mday,
                              local.tm_year + 1900, local.tm_hour, local.tm_min, path.c_str());
  if (n <= 0 || buffer_.size() + static_cast<size_t>(n) >= kBufferBytes) return;
  buffer_.append(line, static_cast<size_t>(n));
  ++lines_;
}

}  // namespace vexa::app
