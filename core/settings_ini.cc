#include "core/settings_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "core/settings_cache.h"
#include "vexa/export.h"
#include "vexa/params.h"

namespace vexa {
namespace {

// Whether a regular file opens for reading, and its size. Opened without
// blocking so that a FIFO of the name cannot hang the reader.
bool OpenRegular(const char* file, off_t* size) {
  if (!file || !*file) return false;
  int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (ok && size) *size = st.st_size;
  return ok;
}

// Two defaults of one byte each. A value may begin with any byte (a value
// read by the private-profile rules can begin with a control byte), but not
// with both: a key is missing only when both reads answer their default.
constexpr char kAbsent[] = "\x01";
constexpr char kAbsentToo[] = "\x02";

}  // namespace

// "NOINI" names no file at all, even when a file of that name exists.
static bool NoFile(const char* file) { return !file || std::strcmp(file, "NOINI") == 0; }

bool IniReadsUseCache() { return VEXAGetParam(250) != 0; }

int32_t ReadIniInt(const char* section, const char* key, int32_t def, const char* file) {
  if (NoFile(file)) return def;
  if (IniReadsUseCache()) return ReadIniIntCached(section, key, def, file);
  return platform::GetPrivateProfileInt(section, key, def, file);
}

int32_t ReadIniString(const char* section, const char* key, const char* def, char* buffer,
                      int32_t size, const char* file) {
  if (NoFile(file)) file = "";
  if (IniReadsUseCache()) return ReadIniStringCached(section, key, def, buffer, size, file);
  if (size <= 0) return 0;
  return static_cast<int32_t>(platform::GetPrivateProfileString(
      section, key, def, buffer, static_cast<uint32_t>(size), file));
}

bool IniKeyPresent(const char* section, const char* key, const char* file) {
  for (const char* absent : {kAbsent, kAbsentToo}) {
    char buf[2];
    ReadIniString(section, key, absent, buf, sizeof buf, file);
    if (!(buf[0] == absent[0] && buf[1] == '\0')) return true;
  }
  return false;
}

bool WriteIniString(const char* section, const char* key, const char* value, const char* file) {
  bool ok = platform::WritePrivateProfileString(section, key, value, file);
  DropIniCache();
  return ok;
}

bool WriteIniStrings(const char* section, const std::vector<platform::ProfileChange>& changes,
                     const char* file) {
  bool ok = platform::WritePrivateProfileStrings(section, changes, file);
  DropIniCache();
  return ok;
}

int32_t FileExistsNonEmpty(const char* file) {
  off_t size = 0;
  return OpenRegular(file, &size) && size != 0 ? 1 : 0;
}

int32_t FileOpensForReading(const char* file) { return OpenRegular(file, nullptr) ? 1 : 0; }

}  // namespace vexa
