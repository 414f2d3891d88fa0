// The root of the application's installed-file list: the system's drive
// "c:\". Here it is $VEXA_FILELIST_ROOT when set and not empty, else the
// parent folder of the running program's folder (its installation); never
// the file-system root "/", which gives "" (no walk).
#pragma once

#include <string>

namespace vexa::platform {

std::string FileListRoot();

}  // namespace vexa::platform
