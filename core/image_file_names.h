// The file-name rule of the image-window and image-file functions.
#pragma once

#include <cstddef>

namespace vexa {

// Room of the file-name buffer, terminating zero included.
inline constexpr std::size_t kCutFileNameSize = 256;

// Copies name into out (kCutFileNameSize bytes): the whole name when
// terminated is true, else the characters up to the first blank; at most 255
// characters either way, then a terminating zero. A null name gives "".
void CutFileName(const char* name, bool terminated, char* out);

// CutFileName with terminated = VEXAGetParam(104 "FileNamesTerminated") not
// 0 (so names are used whole while no scanner family is open),
// into one buffer that each call overwrites (one per thread, so that threads
// never see each other's names). A caller that needs two names copies the
// first before cutting the second.
const char* CutFileNameStatic(const char* name);

}  // namespace vexa
