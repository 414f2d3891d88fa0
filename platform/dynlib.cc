/*
 * Turns a system library name into a file name and tries candidate places for it in a fixed order
 * until dlopen accepts one. LoadLibrary maps the name first, then either opens a path directly or
 * walks the folders, and each attempt goes through Open, so a failed candidate is just a null that
 * lets the search go on. The handle returned is the one dlopen gave, and the caller closes it with
 * FreeLibrary.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace vexa::platform {
namespace {

bool EndsWithDll(const std::string& name) {
  // Without this check size() - 4 would wrap for a short name such as "dll", and substr would
  // throw.
  if (name.size() < 4) return false;
  const std::string tail = name.substr(name.size() - 4);
  return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'd' &&
         std::tolower(static_cast<unsigned char>(tail[2])) == 'l' &&
         std::tolower(static_cast<unsigned char>(tail[3])) == 'l';
}

LibraryHandle Open(const std::string& file) {
  // glibc's dlopen takes an empty name for the main program, so it is refused here.
  if (file.empty()) return nullptr;
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string Join(const std::string& folder, const std::string& file) {
  if (folder.empty()) return file;
  return folder.back() == '/' ? folder + file : folder + "/" + file;
}

}  // namespace

std::string LibraryFileName(const std::string& system_name) {
  if (!EndsWithDll(system_name)) return system_name;
  const size_t slash = system_name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  // For "/opt/Vendor/ZQN.DLL" start is 12 and the length is 19 - 4 - 12 = 3, giving "ZQN". Only
  // this part is put in lower case, since folder names are case-sensitive on Linux.
  std::string base = system_name.substr(start, system_name.size() - 4 - start);
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return system_name.substr(0, start) + "lib" + base + ".so";
}

LibraryHandle LoadLibrary(const std::string& system_name, const std::vector<std::string>& folders) {
  const std::string file = LibraryFileName(system_name);
  if (file.empty()) return nullptr;
  if (file.find('/') != std::string::npos) return Open(file);
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    if (LibraryHandle h = Open(Join(folder, file))) return h;
  }
  if (const char* path = std::getenv("VEXA_DEVICE_PATH")) {
    std::string list(path);
    size_t pos = 0;
    // The last entry has no colon after it, so colon becomes list.size() and pos then passes the
    // end, which stops the loop. "/a::/b" gives "/a", an empty entry that is skipped, and "/b".
    while (pos <= list.size()) {
      size_t colon = list.find(':', pos);
      if (colon == std::string::npos) colon = list.size();
      const std::string folder = list.substr(pos, colon - pos);
      if (!folder.empty()) {
        if (LibraryHandle h = Open(Join(folder, file))) return h;
      }
      pos = colon + 1;
    }
  }
  const std::string program = ProgramFolder();
  if (!program.empty()) {
    if (LibraryHandle h = Open(Join(program, file))) return h;
  }
  return Open(file);
}

LibraryHandle LoadLibraryAsGiven(const std::string& file) { return Open(file); }

void* GetProcAddress(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr || *name == '\0') return nullptr;
  return dlsym(library, name);
}

void FreeLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

std::string ProgramFolder() {
  char buffer[4096];
  // readlink writes no terminating zero, so the string is built from the returned count; -1 means
  // failure.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  std::string exe(buffer, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

}  // namespace vexa::platform
