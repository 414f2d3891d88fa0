/*
 * Keeps the process's one SheetState and turns a library name into the path of the first candidate
 * file that opens. The search only builds and probes paths: it neither loads a library nor touches
 * the state, so loading is left to the caller.
 */
#include "device/sheet/sheet_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/folders.h"

namespace vexa {

SheetState& GetSheetState() {
  static SheetState state;
  return state;
}

namespace {

std::string Join(const std::string& folder, const std::string& file) {
  if (folder.empty()) return file;
  return folder.back() == '/' ? folder + file : folder + "/" + file;
}

bool OpensForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

std::string FindSheetLibrary(const std::string& dll_name, const char* folder, bool trace) {
  const std::string file = platform::LibraryFileName(dll_name);
  std::vector<std::string> candidates;
  // The leading "./" gives the path a slash, so it is not a bare name that a loader would look for
  // elsewhere.
  candidates.push_back(folder && *folder ? Join(folder, file) : "./" + file);
  const std::string windows = platform::WindowsFolder();
  if (!windows.empty()) {
    candidates.push_back(Join(windows, file));  // the Windows folder
    candidates.push_back(Join(windows, file));  // the system folder is the same folder
  }
  if (const char* path = std::getenv("VEXA_DEVICE_PATH")) {
    std::string list = path;
    size_t start = 0;
    // Empty entries are skipped: "a::b" gives a and b. After a trailing colon start equals the
    // size, find returns npos and the last pass adds nothing.
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) candidates.push_back(Join(list.substr(start, end - start), file));
      start = end + 1;
    }
  }
  const std::string program = platform::ProgramFolder();
  if (!program.empty()) candidates.push_back(Join(program, file));
  for (const std::string& c : candidates) {
    if (trace) platform::OutputDebugString(c.c_str());
    if (OpensForReading(c)) return c;
  }
  return "";
}

}  // namespace vexa
