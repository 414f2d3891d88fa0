// The settings readers' two read functions and their writer.
//
// ReadIniInt and ReadIniString read through the whole-file cache
// (core/settings_cache.h) while VEXAGetParam(250) is non-zero, which
// includes the time before a scanner family is open (the call then answers
// -125); otherwise through the private-profile rules of platform/profile.h.
// File names are used as given: a bare name is a file of the current folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace vexa {

// True when the reads go through the whole-file cache.
bool IniReadsUseCache();

int32_t ReadIniInt(const char* section, const char* key, int32_t def, const char* file);

// Copies at most size - 1 characters and a terminator; the number copied.
int32_t ReadIniString(const char* section, const char* key, const char* def, char* buffer,
                      int32_t size, const char* file);

// True when [section] key is present in file (in the read mode in force).
bool IniKeyPresent(const char* section, const char* key, const char* file);

// Writes [section] key (a null value removes it); the whole-file cache of
// the file is dropped. False when the write was refused or failed.
bool WriteIniString(const char* section, const char* key, const char* value, const char* file);

// Many changes of one section in one rewrite (see WritePrivateProfileStrings).
bool WriteIniStrings(const char* section, const std::vector<platform::ProfileChange>& changes,
                     const char* file);

// 1 when file opens for reading as a regular file and is not empty, else 0.
int32_t FileExistsNonEmpty(const char* file);

// 1 when file opens for reading as a regular file, else 0.
int32_t FileOpensForReading(const char* file);

}  // namespace vexa
