// IniKeyPresent on keys whose values begin with a control byte: by the
// private-profile rules such a value is read as it stands, so it must not be
// taken for the missing key's answer.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>

#include "core/scanner_state.h"
#include "core/settings_cache.h"
#include "core/settings_ini.h"
#include "core/testing/test_support.h"
#include "platform/testing/test_env.h"
#include "vexa/params.h"

namespace vexa {
namespace {

TEST(IniKeyPresentControlBytes, AValueBeginningWithAControlByteIsPresent) {
  testing_env::TempDir dir;
  testing_support::ParamStateReset reset;
  SetCurrentScannerType(kQV610);
  SetCurrentScannerModel(kQV610);
  const std::string f = dir.File("present.ini");
  {
    std::ofstream out(f, std::ios::binary);
    out << "[A]\r\nk=\x01\x97\r\nj=\x02\r\nn=\x01\r\n";
  }
  for (int cache = 0; cache < 2; ++cache) {
    VEXASetParam(250, cache);
    ASSERT_EQ(IniReadsUseCache(), cache == 1);
    DropIniCache();
    for (const char* key : {"k", "j", "n"}) EXPECT_TRUE(IniKeyPresent("A", key, f.c_str())) << key << " " << cache;
    EXPECT_FALSE(IniKeyPresent("A", "z", f.c_str())) << cache;
    EXPECT_FALSE(IniKeyPresent("B", "k", f.c_str())) << cache;
  }
}

}  // namespace
}  // namespace vexa
