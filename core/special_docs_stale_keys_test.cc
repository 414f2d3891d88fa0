// The writer of enciphered special-document records on a file that holds
// "%dEncrypt" keys of an earlier set twice: the keys behind the new set go,
// duplicates included, so the new set reads back alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/scanner_state.h"
#include "core/settings_cache.h"
#include "core/special_docs.h"
#include "core/testing/test_support.h"
#include "platform/testing/test_env.h"
#include "vexa/params.h"

namespace vexa {
namespace {

TEST(SpecialDocumentsStaleKeys, DuplicateKeysOfAnEarlierSetDoNotFollowTheNewOne) {
  testing_env::TempDir dir;
  testing_support::ParamStateReset reset;
  SetCurrentScannerType(kQV610);
  SetCurrentScannerModel(kQV610);
  VEXASetParam(250, 0);
  DropIniCache();
  // Keys 2 to 6 of an earlier set stand twice; the second of each holds a
  // text that is not made of cipher symbols.
  std::string text = "[OVXSCAN EXCEPTION]\r\nCount=1\r\n1Routing=0210????\r\n1Account=555\r\n1Threshold=2\r\n"
                     "1Contrast=12\r\n";
  for (int k = 2; k <= 6; ++k) text += std::to_string(k) + "Encrypt=AssNjAssqjAsU56\r\n";
  for (int k = 2; k <= 6; ++k) text += std::to_string(k) + "Encrypt=d=350\r\n";
  const std::string f = dir.File("stale.ini");
  ASSERT_TRUE(testing_env::WriteText(f, text));

  SetSpecialDocuments({});
  ReadSpecialDocuments(f.c_str());
  const std::vector<SpecialDocumentEntry> plain = SpecialDocumentsSnapshot();
  ASSERT_EQ(plain.size(), 1u);

  ASSERT_EQ(EncryptSpecialDocuments(f.c_str(), 1), 1);
  SetSpecialDocuments({});
  EXPECT_EQ(ReadEncryptedSpecialDocuments(f.c_str()), 1);
  const std::vector<SpecialDocumentEntry> back = SpecialDocumentsSnapshot();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_STREQ(back[0].Routing, "0210????");
  EXPECT_STREQ(back[0].Account, "555");
  EXPECT_EQ(std::memcmp(&back[0], &plain[0], sizeof plain[0]), 0);
  SetSpecialDocuments({});
}

}  // namespace
}  // namespace vexa
