/*
 * Checks the language choice, the status-message table and the message box built from it. The
 * table is compared row by row with a second copy of its English texts, while the other languages
 * are checked for being filled and, in chosen rows, for their exact bytes. The last test goes
 * through ShowStatusError and reads what the recording prompter of the fixture received. A change
 * to a text or to the order of the rows therefore has to be made here as well.
 */
#include "app/texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "app/frame.h"
#include "app/testing/fake_api.h"

namespace vexa::app {
namespace {

using testing::FakeApiTest;

// The cases vary the bits above the low nine to show that they do not count: 0x0409 and 0x0809
// both reduce to 0x09, and 0x040C and 0x0C0C both to 0x0C. 0x0407, 0x0410 and 0x0000 have primary
// languages without texts of their own and fall back to English.
TEST(Languages, PrimaryLanguageOfTheIdentifier) {
  struct Case {
    uint16_t id;
    int language;
  } const cases[] = {
      {0x0409, kEnglish}, {0x0809, kEnglish}, {0x0407, kEnglish}, {0x040C, kFrench},  {0x0C0C, kFrench},
      {0x0C0A, kSpanish}, {0x040A, kSpanish}, {0x0416, kPortuguese}, {0x0816, kPortuguese},
      {0x0410, kEnglish}, {0x0000, kEnglish},
  };
  // std::hex prints the identifier of a failing case in the form used in the table above.
  for (const Case& c : cases) EXPECT_EQ(LanguageOfId(c.id), c.language) << std::hex << c.id;
}

// The English texts and their order, as the system defines the table.
const struct {
  // Rows are matched by position and not by code, so a row added to the table needs its
  // counterpart at the same index here.
  int32_t code;
  // Compared byte for byte, so the spelling and the double hyphens have to stay exactly as the
  // table has them.
  const char* text;
} kEnglishRows[] = {
    {-1, "General Scanner Error"},
    {-2, "No SCSI Scanner Device"},
    {-3, "Old SCSI ASPI Manager"},
    {-4, "SCSI ASPI Illegal Mode"},
    {-5, "No SCSI ASPI Manager"},
    {-100, "Error Initializing Scanner"},
    {-101, "Error Bad Job"},
    {-102, "Error Bad Parameter"},
    {-103, "Error Bad File Name"},
    {-104, "Error Unsupported Image Type -- Incompatiable DPI and Image Format"},
    {-105, "Error Opening File"},
    {-106, "Error Allocating Memory"},
    {-107, "Error Reading/Writing File"},
    {-108, "Invalid Window Specification"},
    {-109, "Error Opening Window"},
    {-110, "Error Creating Window"},
    {-111, "Error Closing Window"},
    {-112, "Error Displaying Image"},
    {-113, "Error Deallocating Memory"},
    {-120, "Error Opening BMP File"},
    {-122, "Error String Too Long"},
    {-123, "Error QV810 Not Initialized"},
    {-124, "Error Scanner Not Initialized"},
    {-125, "Error Scanner Missing"},
    {-126, "Error No OVX Scanner"},
    {-202, "Error during SCSI communication"},
    {-203, "Error during SCSI communication"},
    {-204, "Error during SCSI communication"},
    {-205, "Error during SCSI communication"},
    {-206, "Error during SCSI communication"},
    {-207, "Error during SCSI communication"},
    {-208, "Error during SCSI communication"},
    {-209, "Error during SCSI communication"},
    {-210, "Error End of Job"},
    {-211, "Error during SCSI communication"},
    {-212, "Please Load More Documents -- Input Feeder is Empty"},
    {-213, "Error General Communication"},
    {-214, "Error Configuration File is missing"},
    {-215, "Error Document Still In Paper Track"},
    {-216, "Error Feeding Current Document"},
    {-217, "Error Double Feed Detected"},
    {-218, "Error Temporary File Creation"},
    {-219, "Error Check Cover Interlock"},
    {-220, "Error Document Jam"},
    {-222, "Error Disk Read/Write"},
    {-223, "Error Memory Allocation"},
    {-224, "Error Memory Not Available"},
    {-227, "Error Routing or Amount Symbols uneven"},
    {-230, "Error GrayScale Image Format Not Support to Current File"},
    {-231, "Error Rotating Image"},
    {-232, "Error Compression or File Creation"},
    {-233, "Error Disk Read/Write"},
    {-234, "Error Rotating Image"},
    {-235, "Error Communication Error/Old Firmware"},
    {-236, "Error Special Document Handing Fraud Alert"},
    {-237, "Error Special Document Handing User 1 Alert"},
    {-238, "Error Special Document Handing User 2 Alert"},
    {-239, "Error Special Document Handing User 3 Alert"},
    {-240, "Error Special Document Handing User 4 Alert"},
    {-241, "Error Low Ink"},
    {-242, "Error Scanner Busy Cleaning"},
    {-315, "Error MICR Tag Not Found"},
    {-316, "Error Operation on Non-Tiff Image Not Supported"},
    {-317, "Error Setting MICR Tag In Tiff File"},
    {-318, "Error Copying File to Itself"},
    {-319, "Error Setting MICR Tag In Tiff File"},
    {-517, "Error SCSI Command Failure"},
    {-521, "Error MICR Read"},
    {-523, "Error No Print Head"},
    {-525, "Error Bad MICR"},
    {-526, "Error Clearing Printer"},
    {-527, "Error Loading Printer"},
    {-551, "Error MICR Time Out"},
    {-552, "Error Bad Parameter"},
    {-553, "Error No Ink Jet Printer Head"},
    {-554, "Error 100x100 DPI Scanning is Not Supported in B/W Mode"},
    {-555, "Error Bits per pixel Invalid"},
    {-556, "Error Lines exceeds 3600"},
    {-600, "Error Opening Font File"},
    {-601, "Error Reading Font File"},
    {-602, "Error Pocket Selection Timeout"},
    {-603, "Error Writing Flash Memory"},
    {-604, "Error Host Sort Timeout"},
    {-605, "Error Unsupported Function"},
    {-606, "Error Config Creation Problem"},
    {-607, "Error Document Too Long"},
    {-609, "Error Format Error"},
    {-610, "Error No Data Available"},
    {-611, "Error Unknown Calibration"},
    {-612, "Error Aborted Calibration"},
    {-613, "Error Feeder Stamp"},
    {-614, "Error Posting Message"},
    {-615, "Error Generic Type Error"},
    {-616, "Error Device Not Valid"},
    {-617, "Error No USB Port Available"},
    {-618, "Error No Open Device"},
    {-619, "Error No Connection"},
    {-620, "Error Too Many Callback Functions"},
    {-644, "Error Franker"},
    {-645, "Error Sorvex Scanner Software"},
    {-646, "Error User Halted"},
    {-647, "Error Pocket Full"},
    {-648, "Error Unknown QV6DLL Problem"}
};

TEST(StatusMessageTable, EnglishRowsInOrderAndEveryLanguageFilled) {
  // An ASSERT, because the loop indexes kEnglishRows by the table's size and would read past its
  // end if the table were longer.
  ASSERT_EQ(std::size(kEnglishRows), StatusMessageTable.size());
  std::set<int32_t> codes;
  for (size_t i = 0; i < StatusMessageTable.size(); ++i) {
    const StatusMessage& row = StatusMessageTable[i];
    EXPECT_EQ(row.code, kEnglishRows[i].code) << i;
    EXPECT_STREQ(row.text[kEnglish], kEnglishRows[i].text) << row.code;
    for (int l = 0; l < kLanguageCount; ++l) {
      // Stops the test on a null text, which strlen in the next check could not take.
      ASSERT_NE(row.text[l], nullptr) << row.code;
      EXPECT_GT(std::strlen(row.text[l]), 0u) << row.code << " language " << l;
    }
    // insert() reports false for a code already in the set. The lookup searches from the first
    // row, so a second row with the same code would never be reached.
    EXPECT_TRUE(codes.insert(row.code).second) << "code twice: " << row.code;
  }
}

// Pins single cells whose accents or foreign code-page characters are easily lost when the source
// is edited or converted. Code -212 is checked in three languages, which would also expose swapped
// columns. The accents are those stored in each row: -125 has "escàner" in Spanish, whereas the
// box test below expects "escáner" for -1.
TEST(StatusMessageTable, GivenTranslationsByteForByte) {
  struct Case {
    int32_t code;
    int language;
    const char* text;
  } const cases[] = {
      {-100, kFrench, "Erreur quand Initialisation Scanner"},
      {-125, kSpanish, "Error falta el escàner"},
      {-212, kFrench, "S'il vous plaît Charger Plus Documents - Chargeur d'entrée est vide"},
      {-212, kSpanish, "Por favor, cargar màs documentos - alimentador de entrada està vac¡a"},
      {-212, kPortuguese, "Por favor, coloque mais documentos - Alimentador de entrada està vazia"},
      {-217, kPortuguese, "Erro duplo alimentaçao detectado"},
      {-219, kFrench, "Erreur Vérification de couverture de verrouillage"},
      {-220, kSpanish, "Error documento de atasco"},
  };
  // EXPECT_STREQ accepts a null pointer, so a code missing from the table is reported as a failure
  // and does not crash the test.
  for (const Case& c : cases) EXPECT_STREQ(StatusMessageText(c.code, c.language), c.text) << c.code;
  // A code without a row gives null, not an empty text. The box test below shows the same code
  // -999 from the side of ShowStatusError, where a general status text takes its place.
  EXPECT_EQ(StatusMessageText(-999, kEnglish), nullptr);
  EXPECT_EQ(StatusMessageText(0, kEnglish), nullptr);
}

// Gives these tests their own suite name. The fixture installs a new fake and prompter for each
// test, and no frame exists because Start() is not called.
class ShowStatusErrorTest : public FakeApiTest {};

// A code with a row shows the number padded to four characters and then the text, so -1 becomes "(
// -1)" and -212 becomes "(-212)". A negative code without a row shows the language's general
// status text with the number.
TEST_F(ShowStatusErrorTest, BoxesByLanguage) {
  struct Case {
    int language;
    int32_t status;
    const char* caption;
    const char* text;
    // An empty or null caption is replaced by the default one of the language; a given caption
    // such as "X" is shown unchanged in every language tried here.
    const char* shownCaption;
  } const cases[] = {
      {kEnglish, -212, "", "(-212)  Please Load More Documents -- Input Feeder is Empty", "Stravolin Error Type"},
      {kEnglish, -212, nullptr, "(-212)  Please Load More Documents -- Input Feeder is Empty", "Stravolin Error Type"},
      {kEnglish, -999, "X", "Scanner Status -999", "X"},
      {kFrench, -999, "X", "Statut du scanner -999", "X"},
      {kSpanish, -999, "X", "Estado del escàner -999", "X"},
      {kPortuguese, -999, "X", "O status do scanner -999", "X"},
      {kFrench, -220, "", "(-220)  Erreur Bourrage document", "Type d'erreur Stravolin"},
      {kSpanish, -1, "", "(  -1)  Error general del escáner", "Stravolin tipo de error"},
      {kPortuguese, -5, "", "(  -5)  Nenhum gerenciador SCSI ASPI", "Stravolin tipo de erro"},
  };
  for (const Case& c : cases) {
    // The prompter lives for the whole test and collects boxes, so without this boxes[0] would
    // still be the one of the first case.
    prompter_->boxes.clear();
    // ShowStatusError takes no language argument; it is chosen through the application state.
    State().iLanguage = c.language;
    ShowStatusError(c.status, c.caption);
    // Must stop the test when no box came, since the checks below read boxes[0].
    ASSERT_EQ(prompter_->boxes.size(), 1u) << c.status;
    EXPECT_EQ(prompter_->boxes[0].text, c.text);
    EXPECT_EQ(prompter_->boxes[0].caption, c.shownCaption);
    // False means that the box was requested with a null owner.
    EXPECT_FALSE(prompter_->boxes[0].owned);
    EXPECT_EQ(prompter_->boxes[0].kind, 0u);  // OK only
  }
  // Drops the box of the last case, so that the final check sees just the two calls below. Zero
  // and positive values are not errors and must show nothing, even with a caption given.
  prompter_->boxes.clear();
  ShowStatusError(0, "X");
  ShowStatusError(5, "X");
  EXPECT_TRUE(prompter_->boxes.empty());
}

}  // namespace
}  // namespace vexa::app
