// ScriptSetOptions on the simulated QV640 (which can take every resolution)
// and the QV840 (sorter): each text against the result, the parameters, the
// option bits of parameter 156 and the interface's state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/scanner_state.h"
#include "core/special_docs.h"
#include "script/script_state.h"
#include "script/testing/script_sim.h"
#include "services/pocket_sort.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using script_testing::ScriptSimTest;

// Adds nothing to the shared fixture; it groups these tests under a name of their own. Open, tmp_
// and the other helpers come from ScriptSimTest.
class ScriptOptions : public ScriptSimTest {};

// One settings text with what must hold after it. Members left out of an initializer still assert
// something: with both option masks 0, the case requires that parameter 156 did not change at all.
struct Case {
  std::string text;
  int32_t result;
  std::vector<std::pair<int32_t, int32_t>> params;  // id, value after the text
  int32_t options_on = 0, options_off = 0;          // bits of parameter 156 set, cleared
  // Null when the result and the parameters tell enough; the loop tests it before calling.
  std::function<void(const ScriptState&)> check = nullptr;
};

// The cases pin down three ways of handling a bad value, which must not be mixed up. Some keep the
// old value and still return 0 (INDEX=0 leaves index 1), some are moved to the nearest limit
// (MINIMUMWIDTH=12 gives 40, 300 gives 90), and some are refused with -102 (RESOLUTION=250).
TEST_F(ScriptOptions, EachTextByResultParametersOptionBitsAndState) {
  // Where a setting is refused, the expected numbers are the ones ScriptInit sets, such as 10 and
  // 8 for parameters 11 and 12. Changing its table means changing these rows.
  const std::vector<Case> cases = {
      {"", 0, {}},
      {"no keyword here\r\nnor here", 0, {}},
      {"SCANFILE=1", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.scan_file, 1); }},
      {"scanfile=-3", -102, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.scan_file, 0); }},
      // Keywords are found anywhere in a line, in any case.
      {"MYINDEX=5", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.index, 5); }},
      {"  index==12\n", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.index, 12); }},
      {"INDEX=0", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.index, 1); }},
      {"INCREMENT=-1", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.increment, 1); }},
      {"INCREMENT=0", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.increment, 0); }},
      {"XMLFILEFORMAT=YES", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.xml, 1); }},
      {"XMLFILEFORMAT=2", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.xml, 0); }},
      // "NONE" starts with "NO".
      {"ENDORSEMENTENABLED=NONE", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.endorsement_enabled, 0); }},
      {"ENDORSEMENTENABLED=1\r\nENDORSEMENT=Paid %d", 0, {}, 0, 0,
       [](const ScriptState& s) {
         EXPECT_EQ(s.endorsement_enabled, 1);
         // The %d stays in the stored text; the index is put in when a document is scanned.
         EXPECT_EQ(s.endorsement, "Paid %d");
       }},
      {"ENDORSEMENT=Paid %s", -102, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.endorsement, ""); }},
      {"ENDORSEMENT=" + std::string(90, 'x'), 0, {}, 0, 0,
       [](const ScriptState& s) { EXPECT_EQ(s.endorsement, std::string(79, 'x')); }},
      // A bare line feed after a keyword without a value swallows the next line.
      {"SORTRESET\nINDEX=9\nINCREMENT=3", 0, {}, 0, 0,
       [](const ScriptState& s) {
         EXPECT_EQ(s.index, 1);
         EXPECT_EQ(s.increment, 3);
       }},
      {"RESOLUTION=250", -102, {{6, 1}}, 0, 0x200},
      {"RESOLUTION=240", 0, {{6, 4}}, 0x200, 0},
      {"RESOLUTION=300", 0, {{6, 4}}, 0, 0x200},
      {"RESOLUTION=240\nJPEGRESOLUTION=300", 0, {{150, 240}}, 0x200, 0},
      {"RESOLUTION=300\nJPEGRESOLUTION=120", 0, {{150, 120}}},
      {"RESOLUTION=300\nJPEGRESOLUTION=150", -102, {{150, 300}}},
      // Without a RESOLUTION in the text, the one set limits (200 after ScriptInit).
      {"JPEGRESOLUTION=300", 0, {{150, 200}}},
      {"SIMPLETHRESHOLDFRONT=13\nSIMPLETHRESHOLDBACK=2", 0, {{11, 13}, {12, 2}}},
      {"SIMPLETHRESHOLDFRONT=14\nSIMPLETHRESHOLDBACK=1", -102, {{11, 10}, {12, 8}}},
      {"OVXSCANSTARTCONTRAST=300\nOVXSCANENDCONTRAST=800\nOVXSCANINCCONTRAST=50", 0,
       {{147, 300}, {148, 800}, {149, 50}}},
      {"OVXSCANSTARTCONTRAST=199\nOVXSCANENDCONTRAST=901\nOVXSCANINCCONTRAST=501", -102,
       {{147, 450}, {148, 750}, {149, 150}}},
      // A refusal sets -102; the rest of the text still applies.
      {"SIMPLETHRESHOLDFRONT=99\nINDEX=44", -102, {{11, 10}}, 0, 0,
       [](const ScriptState& s) { EXPECT_EQ(s.index, 44); }},
      {"DESPECKLEEANBLE=1\nGROUP4FILTERENABLE=ON\nUPSIDEDOWNENABLE=1\nTWOPASSMICREANBLE=1", 0, {},
       0x4 | 0x10 | 0x400 | 0x800, 0},
      {"DESPECKLEEANBLE=1\nDESPECKLEEANBLE=0\nTWOPASSMICREANBLE=OFF", 0, {}, 0, 0x4 | 0x800},
      {"MINIMUMWIDTH=12", 0, {{192, 40}}},
      {"MINIMUMWIDTH=300", 0, {{192, 90}}},
      {"MINIMUMWIDTH=55", 0, {{192, 55}}},
      {"MICRFONT=CMC7", 0, {{2, 0}}},
      {"MICRFONT=e13b", 0, {{2, 1}}},
      {"MICRFONT=auto", 0, {{2, 2}}},
      {"DOUBLEFEED=0", 0, {{7, 0}}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.double_feed_mode, 0); }},
      {"DOUBLEFEED=3", -102, {{7, 2}}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.double_feed_mode, 2); }},
      {"FILEPATH=/tmp/Out\nPREFILENAME=A%s", 0, {}, 0, 0,
       [](const ScriptState& s) {
         // The missing slash at the end is added. The next case already has one and must not get a
         // second.
         EXPECT_EQ(s.folder, "/tmp/Out/");
         EXPECT_EQ(s.prefix, "A%s");  // taken literally, never formatted
       }},
      {"FILEPATH=/tmp/Out/", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.folder, "/tmp/Out/"); }},
      {"FRONTTIFF=F%05d.TIF\nBACKTIFF=\nFRONTJPEG=x.jpg\nBACKJPEG=%%%d.jpg\nMICRFILE=d%d.xml", 0, {}, 0, 0,
       [](const ScriptState& s) {
         EXPECT_EQ(s.front_tiff, "F%05d.TIF");  // as written
         // An empty pattern is valid and replaces the default, so it differs from a refused one,
         // which keeps b%07d.tif as the next case shows.
         EXPECT_EQ(s.rear_tiff, "");
         EXPECT_EQ(s.front_jpeg, "x.jpg");
         // Valid because %% is a plain percent sign, which leaves %d as the single number in the
         // pattern.
         EXPECT_EQ(s.rear_jpeg, "%%%d.jpg");
         EXPECT_EQ(s.data_file, "d%d.xml");
       }},
      {"FRONTTIFF=f%d%d.tif\nBACKTIFF=%s\nMICRFILE=%n", -102, {}, 0, 0,
       [](const ScriptState& s) {
         // Each of the three patterns is refused for its own reason: two numbers, a string
         // conversion, and %n. The defaults stay in place.
         EXPECT_EQ(s.front_tiff, "f%07d.tif");
         EXPECT_EQ(s.rear_tiff, "b%07d.tif");
         EXPECT_EQ(s.data_file, "m%07d.txt");
       }},
      {"ENDORSEOFFSET=250", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.endorse_offset, 250); }},
      {"SCANFILE=99999999999999", 0, {}, 0, 0, [](const ScriptState& s) { EXPECT_EQ(s.scan_file, INT32_MAX); }},
      {"SORTPATTERN=[2]123+456\nSORTPATTERN=5ABC\nSORTPATTERN=123+456\nSORTPATTERN=[0]7&8", 0, {}, 0, 0,
       [](const ScriptState&) {
         const internal::SortTableView t = internal::SortTable();
         ASSERT_EQ(t.script_count, 4);
         // Stops the test here if the table is too short, since the lines below index entries 0 to
         // 3.
         ASSERT_GE(t.entries.size(), 4u);
         EXPECT_EQ(t.capacity, 100);
         // In "[2]123+456" the brackets hold the pocket and the plus sign parts the two patterns.
         // The last text, "[0]7&8", shows that an ampersand parts them as well.
         EXPECT_EQ(t.entries[0].pocket, 2);
         EXPECT_STREQ(t.entries[0].pattern1, "123");
         EXPECT_STREQ(t.entries[0].pattern2, "456");
         // Without brackets the first character is the pocket, so "5ABC" gives pocket 5 and "ABC";
         // with no separator the second pattern is empty.
         EXPECT_EQ(t.entries[1].pocket, 5);
         EXPECT_STREQ(t.entries[1].pattern1, "ABC");
         EXPECT_STREQ(t.entries[1].pattern2, "");
         // The leading digit is the pocket.
         EXPECT_EQ(t.entries[2].pocket, 1);
         EXPECT_STREQ(t.entries[2].pattern1, "23");
         EXPECT_EQ(t.entries[3].pocket, 0);
         EXPECT_STREQ(t.entries[3].pattern1, "7");
         EXPECT_STREQ(t.entries[3].pattern2, "8");
       }},
      {"SORTPATTERN=[1]" + std::string(40, '9') + "+" + std::string(40, '8') + "\nSORTRESET=\nSORTPATTERN=4x", 0, {},
       0, 0,
       [](const ScriptState&) {
         const internal::SortTableView t = internal::SortTable();
         // SORTRESET dropped the long pattern before it, so "4x" is counted as the first one and
         // sits in entry 0.
         ASSERT_EQ(t.script_count, 1);
         EXPECT_EQ(t.entries[0].pocket, 4);
         EXPECT_STREQ(t.entries[0].pattern1, "X");  // from the upper-cased copy
       }},
      {"SPECIALDOCUMENTS=021000021,12??,1,100,500,0\nSPECIALDOCUMENTS=1?,,2,0,8,16", 0, {}, 0, 0,
       [](const ScriptState& s) {
         // Counts from 1 while the entries count from 0: with entries 0 and 1 filled, the next one
         // is 3.
         EXPECT_EQ(s.next_special, 3);
         SpecialDocumentEntry e{};
         ASSERT_TRUE(GetSpecialDocumentEntry(0, &e));
         EXPECT_STREQ(e.Routing, "021000021");
         EXPECT_STREQ(e.Account, "12??");
         EXPECT_EQ(e.Threshold, 1);
         // Contrast is the fifth value of the text, 500, and not the 100 before it.
         EXPECT_EQ(e.Contrast, 500);
         ASSERT_TRUE(GetSpecialDocumentEntry(1, &e));
         EXPECT_STREQ(e.Routing, "1?");
         // The empty account between two commas still takes up its place, so 16 remains the sixth
         // value.
         EXPECT_EQ(e.Options, 16);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The expectations count from a newly opened interface: INDEX=0 expects index 1 although an
    // earlier case set 12.
    Open(kQV640, {});
    // Read before the text is applied, as the base for the comparison of untouched bits below.
    const int32_t options = VEXAGetParam(156);
    EXPECT_EQ(ScriptSetOptions(c.text.c_str()), c.result);
    // Parameter values alone do not tell all texts apart: RESOLUTION=240 and RESOLUTION=300 both
    // leave parameter 6 at 4 and differ in option bit 0x200.
    for (const auto& [id, value] : c.params) EXPECT_EQ(VEXAGetParam(id), value) << "parameter " << id;
    const int32_t now = VEXAGetParam(156);
    EXPECT_EQ(now & c.options_on, c.options_on);
    EXPECT_EQ(now & c.options_off, 0);
    // Masks out the bits the case names and compares the rest with the earlier value. For
    // RESOLUTION=240 that is each bit except 0x200.
    EXPECT_EQ(now & ~(c.options_on | c.options_off), options & ~(c.options_on | c.options_off))
        << "no other option bit changes";
    if (c.check) c.check(GetScriptState());
  }
}

// Running over the limit is no error: the call still returns 0. The patterns run from 1000 to
// 1100, so the last one kept, entry 99, is 1099 and 1100 is dropped.
TEST_F(ScriptOptions, TheHundredAndFirstSortPatternIsIgnored) {
  Open(kQV640, {});
  std::string text;
  // The brackets are needed: without them the leading 1 of "1000" would be taken as the pocket and
  // the pattern would be "000".
  for (int i = 0; i < 101; ++i) text += "SORTPATTERN=[1]" + std::to_string(1000 + i) + "\r\n";
  EXPECT_EQ(ScriptSetOptions(text.c_str()), 0);
  const internal::SortTableView t = internal::SortTable();
  EXPECT_EQ(t.script_count, 100);
  EXPECT_STREQ(t.entries[99].pattern1, "1099");
}

// The sort table keeps both users within its size: a smaller table from
// OVXSetSortTable releases the sort patterns, and a new pattern grows the
// table back to 100 entries.
TEST_F(ScriptOptions, SortPatternsAndTheSortTableShareOneTableWithinItsSize) {
  Open(kQV840, {});
  // Three patterns, one more than the table of two entries set next can hold.
  ASSERT_EQ(ScriptSetOptions("SORTPATTERN=[1]11\nSORTPATTERN=[1]22\nSORTPATTERN=[1]33"), 0);
  // The text holds two entries of pocket, first pattern and second pattern: 1 with "44" and 0 with
  // "55", both with an empty second pattern. Its length is 12.
  ASSERT_EQ(OVXSetSortTable(1, 0, 2, 2, "1,44,,0,55,,", 12), 0);
  internal::SortTableView t = internal::SortTable();
  EXPECT_EQ(t.capacity, 2);
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.script_count, 0);
  ASSERT_EQ(ScriptSetOptions("SORTPATTERN=[3]66"), 0);
  t = internal::SortTable();
  EXPECT_EQ(t.capacity, 100);
  // The two counts overlap and do not add up. The new pattern took entry 0, where "44" was, and
  // "55" is still in entry 1, so count stays 2 while script_count is 1.
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.script_count, 1);
  EXPECT_STREQ(t.entries[0].pattern1, "66");
  EXPECT_STREQ(t.entries[1].pattern1, "55");
}

// On the QV630 the setting is accepted with 0 but has no effect, so a caller cannot tell from the
// result whether sorting is on.
TEST_F(ScriptOptions, SortEnableInstallsTheCallbackOnTheQV840Only) {
  for (int32_t model : {kQV840, kQV630}) {
    SCOPED_TRACE(model);
    Open(model, {});
    EXPECT_EQ(ScriptSetOptions("SORTENABLE=1"), 0);
    EXPECT_EQ(VEXAGetParam(32), model == kQV840 ? 1 : 0);
    EXPECT_EQ(ScriptSetOptions("SORTENABLE=0"), 0);
    EXPECT_EQ(VEXAGetParam(32), 0);
    // Switched on again so that the refused value below has something to switch off.
    ASSERT_EQ(ScriptSetOptions("SORTENABLE=1"), 0);
    // Unlike a refused threshold or pattern, this refusal changes the setting: on the QV840
    // parameter 32 goes from 1 to 0.
    EXPECT_EQ(ScriptSetOptions("SORTENABLE=-1"), -102);
    EXPECT_EQ(VEXAGetParam(32), 0);
  }
}

// A null pointer is an error, whereas the empty text in the first case above is a valid text that
// changes nothing.
TEST_F(ScriptOptions, NullTextIsRefused) { EXPECT_EQ(ScriptSetOptions(nullptr), -102); }

}  // namespace
}  // namespace vexa
