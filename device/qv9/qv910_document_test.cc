// The document parts of the second generation: the channel choice, the two
// code-line merges, the ring's find-or-claim walk and the image completions
// on records the tests fill themselves.
#include "device/qv9/qv910_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/testing/test_support.h"
#include "device/qv9/qv9_state.h"
#include "device/qv9/qv910_events.h"
#include "device/qv9/qv910_init.h"
#include "micr/micr_decode.h"
#include "vexa/types.h"
#include "pipeline/endorse/endorse.h"

namespace vexa {
namespace {

// A text in a heap block of exactly its size, so that a read before or
// past it is an error the address sanitizer reports.
std::unique_ptr<char[]> Exact(const std::string& s) {
  // The extra byte holds the terminator of c_str(), so the block ends right behind it and even an
  // empty text gets one readable byte.
  auto p = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

// The rejects '@' stand behind the good cells: Cells(3, 2) gives "111@@".
std::string Cells(int good, int rejects) { return std::string(good, '1') + std::string(rejects, '@'); }

// The rows sit in pairs on both sides of a limit. With 3 good cells in A, 11 good and 7 rejects in
// B are 8 more, so the rejects count as 4, below 6, and B wins. With 10 good the lead is 7, the 7
// rejects count in full, and A stays.
TEST(Qv910ChannelChoice, ByGoodCellsAndRejects) {
  struct Case {
    std::string a, b;
    bool b_chosen;
    const char* what;
  };
  const Case cases[] = {
      {Cells(3, 0), Cells(11, 7), true, "8 good more: the rejects count as 4"},
      {Cells(3, 0), Cells(10, 7), false, "7 good more: 7 rejects stay"},
      {Cells(10, 0), Cells(10, 0), false, "equal good cells keep A"},
      {Cells(5, 0), Cells(10, 5), true, "5 more, 10 good, 5 rejects"},
      {Cells(5, 0), Cells(10, 6), false, "6 rejects"},
      {Cells(7, 0), Cells(9, 0), false, "not more than 9 good"},
      {Cells(8, 0), Cells(10, 0), false, "only 2 good more"},
      {"12 34", "1234567890 1", true, "blanks are not cells"},
  };
  for (const Case& c : cases) EXPECT_EQ(QV910ChooseChannelB(c.a.c_str(), c.b.c_str()), c.b_chosen) << c.what;
}

// The number that opens most of the row texts is the merge rule the row exercises. The merge only
// counts changes and doubtful cells; whether a line is adopted is the caller's decision, so "@@@4"
// still comes back fully repaired although its 3 changes are too many for adoption.
TEST(Qv910E13BMerge, OneRowPerRule) {
  struct Case {
    const char* w;
    const char* k;
    const char* merged;
    int32_t changes, left;
    const char* what;
  };
  // In "12 45" against "12345" the third cells differ, blank against 3, while the neighbours 2 and
  // 4 agree on both sides. The blank therefore becomes 3 and counts as one change.
  const Case cases[] = {
      {"123", "123", "123", 0, 0, "1: equal cells"},
      {"1@3", "1@3", "1@3", 1, 0, "1: two rejects in the same cell are a change"},
      {"12", "123", "123", 1, 0, "2: W used up, K's cell taken"},
      {"12", "12@", "12", 1, 0, "8: a reject of K past W's end takes W's end: the line ends"},
      {"12;", "12:", "12;", 1, 0, "3: the last cells, one an amount symbol"},
      {"12 45", "12345", "12345", 1, 0, "4: a blank between agreeing neighbours"},
      {"1 2", "12", "1 2", 0, 0, "5: W's blank kept"},
      {"12", "1 2", "12", 0, 0, "6: K's blank skipped"},
      {"1@3", "123", "123", 1, 0, "7: W's reject repaired"},
      {"123", "1@3", "123", 1, 0, "8: K's reject, W's cell"},
      {"125", "122", "125", 0, 0, "9: 2 and 5 keep W"},
      {"1:3", "143", "143", 1, 0, "10: transit and 4 take K"},
      {"103", "163", "163", 1, 0, "11: 0, 5, 6, 9 take K"},
      {"173", "183", "173", 0, 1, "12: a cell left in doubt"},
      {"@@@4", "1234", "1234", 3, 0, "three changes"},
      {"12 3", "", "12 3", 0, 3, "4 with K used up: no cell before K's start is read"},
  };
  for (const Case& c : cases) {
    // The rules look at neighbouring cells, so the first and last cells are where an index could
    // leave the text. The exact blocks turn such a read into a sanitizer report.
    const auto w = Exact(c.w), k = Exact(c.k);
    const QV910MergeResult r = QV910MergeE13B(w.get(), k.get());
    EXPECT_EQ(r.merged, c.merged) << c.what;
    EXPECT_EQ(r.changes, c.changes) << c.what;
    EXPECT_EQ(r.left, c.left) << c.what;
  }
}

// Both lines are equal over all 200 cells, so no other rule ends the walk early and the length
// shows the limit alone.
TEST(Qv910E13BMerge, AtMost127Cells) {
  const std::string w(200, '1');
  const QV910MergeResult r = QV910MergeE13B(w.c_str(), w.c_str());
  EXPECT_EQ(r.merged.size(), 127u);
}

// There are no counts to check here, since this merge hands back only the line. A reject is filled
// only when the cells on both sides agree: "12@45" takes the 3 of "12345", but against "19345" the
// 2 meets a 9 and the reject stays.
TEST(Qv910Cmc7Merge, Rules) {
  struct Case {
    const char* w;
    const char* k;
    const char* merged;
    const char* what;
  };
  const Case cases[] = {
      {"12345", "12345", "12345", "1: equal"},
      {"12 45", "1245", "12 45", "2: W's blank kept"},
      {"1245", "12 45", "1245", "3: K's blank skipped"},
      {"@123456789", "123456789", "123456789", "4: W's leading reject dropped"},
      {"1234567890", "123456789", "123456789", "5: W's extra last cell dropped"},
      {"12@45", "12345", "12345", "6: a reject between agreeing neighbours"},
      {"@2345", "12345", "@2345", "6: a reject at the start stays"},
      {"12@45", "19345", "12@45", "6: neighbours disagree"},
      {"123", "12345", "123", "K longer than W adds nothing"},
  };
  for (const Case& c : cases) {
    const auto w = Exact(c.w), k = Exact(c.k);
    EXPECT_EQ(QV910MergeCMC7(w.get(), k.get()), c.merged) << c.what;
  }
}

// A packed 8-bit DIB of a light page with a dark frame.
std::vector<uint8_t> Dib(int32_t width, int32_t height) {
  // DIB rows are padded to a multiple of 4 bytes: a width of 599 gives 602 / 4 * 4 = 600, and 600
  // stays 600.
  const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
  // The block is a 40-byte header, 256 palette entries of 4 bytes and the rows. All of it starts
  // at 200 and the next line clears header and palette, so the pixels alone keep the light value.
  std::vector<uint8_t> d(40 + 1024 + stride * height, 200);
  std::memset(d.data(), 0, 40 + 1024);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));
  // Planes and bits per pixel are 16-bit fields; writing the low byte is enough because the high
  // byte is already zero.
  d[12] = 1;
  d[14] = 8;
  put32(32, 256);
  // A grey palette: entry i has blue, green and red equal to i, so pixel value 200 means grey 200.
  for (int i = 0; i < 256; ++i) d[40 + 4 * i] = d[41 + 4 * i] = d[42 + 4 * i] = static_cast<uint8_t>(i);
  return d;
}

// The tests hang pointers to their own local buffers into the shared ring, so the device state is
// reset both before and after each test.
class Qv910Records : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parameter guard is made first and released last, so the value stored below for parameter
    // 36 lies within its lifetime.
    reset_ = std::make_unique<testing_support::ParamStateReset>();
    internal::ResetQV910();
    SetStored(36, 0);  // no crop: the sizes stay as made
  }
  void TearDown() override {
    internal::ResetQV910();
    ResetMicrWaveformDecoderForTest();
    reset_.reset();
  }
  // Writes the stored value directly, without going through a parameter call. The entry is
  // dereferenced unchecked, so the id must exist in the table.
  static void SetStored(int32_t id, int32_t value) { FindParamEntry(id)->iValue.store(value); }
  QV910Doc& Record(int i = 0) { return GetQv9State().stQV910Docs[i]; }

 private:
  std::unique_ptr<testing_support::ParamStateReset> reset_;
};

TEST_F(Qv910Records, FrontSizesAtTheLimit) {
  struct Case {
    int32_t width, height, want;
  };
  for (const Case c : {Case{600, 132, 0}, Case{599, 132, -607}, Case{600, 131, -607}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Record 0 is used again in each pass. Without the clearing, the size and the done bit of the
    // accepted 600x132 case would fail the checks of the refused ones.
    ClearQV910Docs();
    std::vector<uint8_t> dib = Dib(c.width, c.height);
    // Room for an 8-byte record head and one byte per pixel, plus 64 spare. For 600x132 the
    // expected size is 8 + 79200 = 79208.
    std::vector<uint8_t> target(8 + static_cast<size_t>(c.width) * c.height + 64);
    QV910Doc& d = Record();
    d.DIBFrontPtr = dib.data();
    d.pFrontImagePtr = target.data();
    d.iCompressionType = 3;
    EXPECT_EQ(QV910FrontCmp(&d), c.want);
    if (c.want == 0) {
      EXPECT_EQ(d.lFrontFileSize, 8 + c.width * c.height);
      EXPECT_TRUE(d.iState.load() & kDocFrontDone);
      EXPECT_EQ(reinterpret_cast<ImageRecord*>(target.data())->width, c.width);
    } else {
      EXPECT_EQ(d.lFrontFileSize, 0);
      EXPECT_FALSE(d.iState.load() & kDocFrontDone);
    }
  }
}

TEST_F(Qv910Records, NeitherNameNorTarget) {
  // 800x300 is well above the size limits, so the result is -105 and not -607.
  std::vector<uint8_t> front = Dib(800, 300), rear = Dib(800, 300);
  QV910Doc& d = Record();
  d.DIBFrontPtr = front.data();
  d.DIBRearPtr = rear.data();
  EXPECT_EQ(QV910FrontCmp(&d), -105);
  EXPECT_EQ(d.iStatus.load(), -105);
  // Cleared so that the next -105 must come from the rear completion, which returns 0 bytes and
  // reports the error in iStatus alone.
  d.iStatus.store(0);
  EXPECT_EQ(QV910BackCmp(&d), 0);
  EXPECT_EQ(d.iStatus.load(), -105);
  EXPECT_EQ(QV910FrontCmp(nullptr), -626);
  EXPECT_EQ(QV910BackCmp(nullptr), -626);
  EXPECT_EQ(QV910PrintCmp(nullptr), -626);
}

TEST_F(Qv910Records, ANinthDocumentWhileEightAreBusyIsDropped) {
  for (int32_t id = 1; id <= 8; ++id) {
    cbQV910DocCompleted(EV_DOC_COMPLETED, id, 0, 0);
    ASSERT_NE(Record(id - 1).iState.load(), 0u);
  }
  // All records are taken by documents 1 to 8, so this event must change nothing; the loop checks
  // that each record still has its own id and only its own completion bit.
  cbQV910DocCompleted(EV_DOC_COMPLETED, 9, 0, 0);
  for (int i = 0; i < kQV910Docs; ++i) {
    EXPECT_EQ(Record(i).tQV9DocID.load(), i + 1);
    EXPECT_EQ(Record(i).iState.load(), kDocCompleted);
  }
  // Once the oldest is returned and cleared, the ninth finds its place.
  ClearQV910Doc(&Record(0));
  // Record 0 is empty now, and the oldest document left is number 2 in record 1, the index stored
  // here.
  GetQv9State().QV910FIFO.store(1);
  cbQV910DocCompleted(EV_DOC_COMPLETED, 9, 0, 0);
  EXPECT_EQ(Record(0).tQV9DocID.load(), 9);
}

TEST_F(Qv910Records, SamplesMissingForTheFontsChannels) {
  // A constant signal is enough, because the test looks at the result and the done bit and not at
  // any decoded text.
  std::vector<uint16_t> flat(4000, 0x7FFF);
  QV9MicrSamples m{flat.data(), static_cast<uint32_t>(flat.size())};
  struct Case {
    int32_t font;
    bool second;
    int32_t want;
  };
  // CMC7 decodes channel 1 only; the other fonts need both channels.
  for (const Case c : {Case{0, false, 1}, Case{1, false, 0}, Case{2, false, 0}, Case{1, true, 1}, Case{2, true, 1}}) {
    SetStored(2, c.font);
    QV910Doc& d = Record();
    // Removes the done bit a previous case may have set, which would otherwise be taken for the
    // result of this one.
    ClearQV910Doc(&d);
    d.pstMICR0 = &m;
    d.pstMICR1 = c.second ? &m : nullptr;
    // QV910MICRCmp expects its caller to hold the lock. The guard ends with each pass; std::mutex
    // is not recursive, so the lock taken after the loop relies on that.
    std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
    EXPECT_EQ(QV910MICRCmp(&d), c.want) << c.font << " " << c.second;
    EXPECT_EQ((d.iState.load() & kDocMicrDone) != 0, c.want == 1);
  }
  std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
  EXPECT_EQ(QV910MICRCmp(nullptr), 0);
}

TEST_F(Qv910Records, SampleCountsTheDeviceCannotHoldAreRefused) {
  std::vector<uint16_t> few(10, 0x7FFF);
  // A count far past the samples handed out: nothing is copied or decoded.
  QV9MicrSamples bad{few.data(), 0xFFFFFFFFu};
  // Font 0 is satisfied with pstMICR0 alone, so a missing channel cannot be what decides this
  // test.
  SetStored(2, 0);
  QV910Doc& d = Record();
  d.pstMICR0 = &bad;
  std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
  // The record still counts as finished: the result is 1 and the code line is simply empty.
  EXPECT_EQ(QV910MICRCmp(&d), 1);
  EXPECT_STREQ(d.szCodeLine1, "");
}

TEST_F(Qv910Records, EndorsementsRunAtMostThreeAhead) {
  BatchPrintResetForTest(1);
  Qv9State& st = GetQv9State();
  st.iPrintBase.store(5);
  st.iNextPrintId.store(5);
  // Six calls, three requests: ids 5, 6 and 7 go out, then the next id 8 is three ahead of the
  // base 5 and the remaining calls do nothing.
  for (int i = 0; i < 6; ++i) QV910PrintCmp(&Record());
  EXPECT_EQ(st.iNextPrintId.load(), 8);
  const std::vector<BatchPrintRequest> asked = BatchPrintRequestsForTest();
  ASSERT_EQ(asked.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(asked[i].docId, 5 + i);
  // With the base at 6, the next id 8 is only two ahead, so one more request goes out and the id
  // moves to 9.
  st.iPrintBase.fetch_add(1);  // one document returned: one more may go
  QV910PrintCmp(&Record());
  EXPECT_EQ(st.iNextPrintId.load(), 9);
  BatchPrintResetForTest(0);
}

}  // namespace
}  // namespace vexa
