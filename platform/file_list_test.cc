/*
 * Checks FileListRoot with the variable set, then with it empty, where the program's own folder
 * decides. The test changes the process environment and puts it back at the end.
 */
#include "platform/file_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/dynlib.h"

namespace vexa::platform {
namespace {

TEST(FileListRoot, FromTheVariableElseTheProgramsInstallation) {
  const char* v = getenv("VEXA_FILELIST_ROOT");
  // Copies the value, because the later setenv calls may invalidate the pointer from getenv. The
  // optional keeps unset apart from empty, so that the right one is restored.
  const std::optional<std::string> saved = v ? std::optional<std::string>(v) : std::nullopt;
  struct Case {
    const char* value;
    const char* root;
  } const cases[] = {{"/opt/kelvane", "/opt/kelvane"}, {"/opt/kelvane//", "/opt/kelvane"}, {"/", ""}, {"///", ""}};
  for (const Case& c : cases) {
    setenv("VEXA_FILELIST_ROOT", c.value, 1);
    EXPECT_EQ(FileListRoot(), c.root) << c.value;
  }
  setenv("VEXA_FILELIST_ROOT", "", 1);
  const std::string program = ProgramFolder();
  EXPECT_EQ(FileListRoot(), program.substr(0, program.rfind('/')));
  EXPECT_NE(FileListRoot(), "/");
  if (saved) setenv("VEXA_FILELIST_ROOT", saved->c_str(), 1);
  else unsetenv("VEXA_FILELIST_ROOT");
}

}  // namespace
}  // namespace vexa::platform
