/*
 * Checks the numeric and the text parameter tables against values written out here, so that a
 * changed row, order or start value shows up as a failed test. Whole-table checks compare the ids
 * row by row and add up columns, while the sample rows tell which field of a row has moved. The
 * tests only read the tables and look rows up by id; they set nothing. The start values are read
 * from iValue, the live value that the setters overwrite, so these checks need a table that still
 * holds its start values.
 */
#include "core/param_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vexa {
namespace {

// Every numeric id, in table order.
const std::vector<int32_t> kNumericIds = {
    1, 2, 3, 4, 6, 7, 11, 12, 14, 19, 20, 21, 22, 23, 31, 32, 33, 36, 37, 39, 42, 43, 45, 47, 49, 51, 54, 55, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 160, 161, 162, 163, 164, 165, 166, 167, 168, 170, 171, 172, 173, 174, 175, 176, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 212, 213, 214, 216, 217, 218, 219, 220, 221, 223, 225, 226, 227, 228, 229, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246, 250, 310, 311, 312, 313, 314, 315, 316, 317, 318, 319, 320, 321};

TEST(ParamTable, HoldsEveryIdInOrderThenTheEndMarker) {
  // Fatal on purpose: the loop below indexes kNumericIds up to kParamEntries, and a shorter list
  // would be read past its end.
  ASSERT_EQ(kNumericIds.size(), static_cast<size_t>(kParamEntries));
  for (int i = 0; i < kParamEntries; ++i) EXPECT_EQ(stParamTable[i].id, kNumericIds[i]) << "row " << i;
  // The marker sits one place after the last counted row, so kParamEntries does not include it.
  EXPECT_EQ(stParamTable[kParamEntries].id, -1);
  EXPECT_EQ(kParamTableSize, 250);
}

// The id list is strictly ascending and the test above matches it row by row, which rules out
// duplicates; the loop here adds that a look-up by id returns a row carrying that id.
TEST(ParamTable, IdsAreUniqueAndFound) {
  for (int32_t id : kNumericIds) {
    const ParamEntry* e = FindParamEntry(id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_EQ(e->id, id);
  }
  // 24, 48, 50, 56 and 57 are aliases that the set and get primitives translate, so the bare
  // look-up must miss them. -1 is the id of the end marker, which must not be handed out as a row.
  for (int32_t id : {0, 5, 24, 48, 50, 56, 57, 165 + 1000, 204, 230, 322, 999, -1}) {
    EXPECT_EQ(FindParamEntry(id), nullptr) << id;
  }
}

TEST(ParamTable, TotalsOverAllRows) {
  int device = 0, empty_key = 0, empty_section = 0;
  long sum_default = 0, sum_start = 0;
  for (int i = 0; i < kParamEntries; ++i) {
    const ParamEntry& e = stParamTable[i];
    // A comparison adds 1 when true, so any non-zero device flag counts once, whatever its value.
    device += e.device != 0;
    // Key and section are counted apart: row 167 has a section but no key and adds to this count
    // alone, while row 172 adds to both.
    empty_key += e.key[0] == '\0';
    empty_section += e.section[0] == '\0';
    sum_default += e.iDefault.load();
    sum_start += e.iValue.load();
    EXPECT_LE(std::strlen(e.key), 40u) << e.id;
  }
  EXPECT_EQ(device, 92);
  EXPECT_EQ(empty_key, 14);
  EXPECT_EQ(empty_section, 8);
  // Default and start are separate columns, hence the different sums: row 21 adds 1000 here and 0
  // to the start sum, row 244 adds 241 to each.
  EXPECT_EQ(sum_default, 19131);
  EXPECT_EQ(sum_start, 895);
}

// The expected fields of one numeric row: def is compared with iDefault and start with iValue.
struct Row {
  int32_t id;
  const char* section;
  const char* key;
  int32_t def;
  int32_t start;
  int32_t device;
};

// The comparison is exact, including letter case and odd spelling: rows 162 and 166 share a
// section and differ only in "LOG" against "Log", and rows 78 and 96 share a key under different
// sections.
TEST(ParamTable, SampleRowsByValue) {
  const Row rows[] = {
      {1, "MICR", "Enable", 0, 0, 1},
      {6, "IMAGE", "Resolution", 1, 0, 1},
      {21, "CLIP AREA", "Img Left", 1000, 0, 1},
      {22, "CLIP AREA", "Img Top", 863, 0, 1},
      {36, "IMAGE CROPPING", "Enable", 0, 0, 0},
      {78, "AUX. READER", "Char lenght", 1, 0, 1},
      {96, "RS232", "Char lenght", 1, 0, 1},
      {115, "ACQ. SETUP", "EdgeMicrSetting", -1, -1, 0},
      {122, "QV610 CONFIG", "FRONT_IMG BLU Intensity", 100, 0, 1},
      {139, "QV610 CONFIG", "Reconnect Delay", 8000, 0, 0},
      {162, "ACQ. SETUP", "LOG Messages", 0, 0, 0},
      {164, "ACQ. SETUP", "Check Print Cartridge", 1, 1, 0},
      {165, "ACQ. SETUP", "Delay QV610", 0, 0, 0},
      {166, "ACQ. SETUP", "Log Messages", 0, 0, 0},
      {167, "ACQ. SETUP", "", 0, 0, 0},
      {172, "", "", 0, 0, 0},
      {193, "ACQ. SETUP", "MICR Gain (x0.01)", 100, 0, 0},
      {197, "ACQ. SETUP", "FrankerSmartModeBadQtyAllowed", 0, 0, 1},
      {201, "ACQ. SETUP", "FIRMW_LOAD_MODE", 2, 2, 1},
      {203, "ACQ. SETUP", "DIAG_DIALOG_MODE", 2, 6, 1},
      {216, "ACQ. SETUP", "CMC7 OCR Black", 96, 96, 0},
      {218, "ACQ. SETUP", "Sort Mode", 0, 0, 1},
      {225, "ACQ. SETUP", "Software Image too Long", 0, 0, 0},
      {244, "ACQ. SETUP", "Image Too Long", 241, 241, 1},
      {246, "ACQ. SETUP", "Image Too Short", 74, 74, 1},
      {250, "", "", 0, 0, 0},
      {312, "ACQ. SETUP", "SpecialMode", -1, 0, 1},
      {319, "ACQ. SETUP", "Smart Button 2", 3, 3, 0},
      {321, "ACQ. SETUP", "Smart Button 4", 1, 1, 0},
  };
  for (const Row& r : rows) {
    const ParamEntry* e = FindParamEntry(r.id);
    // Stops the test before a missing row is dereferenced.
    ASSERT_NE(e, nullptr) << r.id;
    EXPECT_STREQ(e->section, r.section) << r.id;
    EXPECT_STREQ(e->key, r.key) << r.id;
    EXPECT_EQ(e->iDefault.load(), r.def) << r.id;
    EXPECT_EQ(e->iValue.load(), r.start) << r.id;
    EXPECT_EQ(e->device, r.device) << r.id;
  }
}

TEST(StringParamTable, HoldsAllFourteenEntries) {
  // Default and start text are independent: 83 has a default but starts empty, 135 starts with a
  // text but has no default, and 159 has the same text in both.
  struct SRow {
    int32_t id;
    const char* section;
    const char* key;
    const char* def;
    const char* start;
  };
  const SRow rows[] = {
      {34, "IJ PRINTER", "PrintString", "", ""},
      {35, "IJ PRINTER", "BMP filename", "Logo.bmp", ""},
      {40, "SORTER", "String1", "", ""},
      {41, "SORTER", "String2", "", ""},
      {83, "IJ PRINTER", "Font filename", "Qv8ij_k.fnt", ""},
      {112, "IJ PRINTER", "BMP12 filename", "Logo.bmp", ""},
      {113, "IJ PRINTER", "Font12 filename", "qv8_ij12_k.fnt", ""},
      {135, "", "Ini Path", "", "vexascan.ini"},
      {136, "", "Cfg Path", "", "./"},
      {137, "", "DLL Path", "", ""},
      {138, "", "Firmware File", "", ""},
      {158, "SCANNER", "Type", "", ""},
      {159, "MICR", "MICR Method", "KW", "KW"},
      {177, "OVXSCAN", "Tavik Path", "", ""},
  };
  // Guards the indexing of rows in the loop below, as in the numeric test.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(kStringParamEntries));
  for (int i = 0; i < kStringParamEntries; ++i) {
    const StringParamEntry& e = stStringParamTable[i];
    EXPECT_EQ(e.id, rows[i].id);
    EXPECT_STREQ(e.section, rows[i].section) << e.id;
    EXPECT_STREQ(e.key, rows[i].key) << e.id;
    EXPECT_STREQ(e.szDefault, rows[i].def) << e.id;
    EXPECT_STREQ(e.szStart, rows[i].start) << e.id;
  }
  EXPECT_EQ(stStringParamTable[kStringParamEntries].id, -1);
  // The size is the table's capacity; 14 entries and the marker fill part of it, so a walk has to
  // stop at id -1.
  EXPECT_EQ(kStringParamTableSize, 20);
  // 36 is a numeric id. The text ids lie in the gaps of the numeric list, so an id belongs to one
  // table only.
  EXPECT_EQ(FindStringParamEntry(36), nullptr);
}

}  // namespace
}  // namespace vexa
