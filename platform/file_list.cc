/*
 * Picks the root folder from the environment or, failing that, from the place of the running
 * program, and gives "" wherever the result would be "/".
 */
#include "platform/file_list.h"

#include <cstdlib>

#include "platform/dynlib.h"

namespace vexa::platform {
namespace {

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string FileListRoot() {
  std::string root;
  const char* set = std::getenv("VEXA_FILELIST_ROOT");
  if (set != nullptr && set[0] != '\0') {
    root = WithoutTrailingSlashes(set);
  } else {
    const std::string program = ProgramFolder();
    const size_t slash = program.rfind('/');
    // A program in "/opt/app/bin" gives "/opt/app". One in "/bin" has its only slash at 0, so its
    // parent is "/" and the result is empty.
    if (slash == std::string::npos || slash == 0) return "";
    root = program.substr(0, slash);
  }
  if (root.empty() || root == "/") return "";
  return root;
}

}  // namespace vexa::platform
