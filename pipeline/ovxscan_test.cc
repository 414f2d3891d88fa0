// The pipeline frame with scripted neighbours: the set-up, the
// missing-endorsement gate, the capture-error policy as a function and
// through OVXScan, the QV910 UV adjustment, the results and the helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "image/memory_name.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "platform/testing/test_env.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

// What the scripted neighbours were asked and answer.
struct Capture {
  // A default capture is a good document: code 0 and two 600-pixel sides. A jam is scripted with a
  // negative code and widths of 0, which leaves FakeCapture no rows to write.
  int32_t code = 0;
  std::string line;
  int16_t front_width = 600, rear_width = 600;
};
// Holds copies of the arguments of one ReportDocument call, so a test can compare them after the
// pipeline has returned and reused its own line buffers.
struct DocumentReport {
  DocStatus status;
  int32_t quality, threshold;
  std::string ocr, conf, device, final_line;
  int32_t endorsement, flags;
};
// The hooks are plain function pointers with no context argument, so the fakes reach this record
// through the global g. Tests put answers in before the scan and read the counts and lists
// afterwards. SetUp assigns a fresh Script, so nothing carries over from the test before.
struct Script {
  std::deque<Capture> captures;
  int captured = 0;
  std::vector<std::pair<int32_t, std::string>> errors;  // "(null)" for no text
  std::vector<DocumentReport> documents;
  int ejects = 0;
  std::vector<std::pair<int32_t, int32_t>> counter;
  int aligned = 0;
  // A negative value makes FakeUV fail with that code before it touches the target; otherwise the
  // fetch succeeds with 0.
  int32_t uv_result = 0;
  int uv_fetches = 0;
  // The rear quality test: the slots it reports, and its calls.
  int32_t rear_black = 0, rear_chars = 0;
  struct FileTest {
    std::string name;
    int32_t page, type;
    std::string target;
    int32_t tests, speckle, micr, corner, e, f, g, h;
  };
  std::vector<FileTest> file_tests;
  // Parameters 193 and 191 as they stood at the moment of each capture. The two-pass scan changes
  // them between captures and again before it returns, so reading them after the call would not
  // show what each pass used.
  std::vector<int32_t> gain_at_capture, mode_at_capture;
};
Script g;

// Stands in for the scanner: it takes the next scripted capture, writes both image records and the
// code line into the pipeline's buffers, and returns the scripted code. The expectations inside it
// fail the running test if the pipeline asks for another type or mode or offers too little room.
int32_t FakeCapture(int32_t type, ImageRecord* front, size_t front_room, int32_t* front_size, ImageRecord* rear,
                    size_t rear_room, int32_t* rear_size, char* code_line, int32_t* length, int32_t mode) {
  EXPECT_EQ(type, 7);
  EXPECT_EQ(mode, 3);
  // The smallest room that holds the default capture: an 8-byte record header and 100 rows of 600
  // gray bytes, 60,008 bytes in total.
  EXPECT_GE(front_room, 8u + 600 * 100);
  EXPECT_GE(rear_room, 8u + 600 * 100);
  ++g.captured;
  g.gain_at_capture.push_back(funcQV810GetParam(193));
  g.mode_at_capture.push_back(funcQV810GetParam(191));
  Capture c;
  // A script that has run out acts as an empty feeder: -212 with zero-sized images. Tests can
  // therefore scan past their last document without scripting the end of the deck.
  if (!g.captures.empty()) {
    c = g.captures.front();
    g.captures.pop_front();
  } else {
    c.code = -212;
    c.front_width = c.rear_width = 0;
  }
  // Both sides get the same treatment: a uniform light gray of 100 rows at 8 bits. With a width of
  // 0 the height is 0 too and memset writes nothing, so pixels of an earlier document stay behind
  // a header that declares none.
  for (auto [r, w] : {std::pair{front, c.front_width}, std::pair{rear, c.rear_width}}) {
    r->width = w;
    r->height = w ? 100 : 0;
    r->bits = 8;
    r->resolution = 200;
    std::memset(ImageRecordRows(r), 200, static_cast<size_t>(w) * 100);
  }
  *front_size = *rear_size = c.code >= 0 || c.code == -217 ? 8 + c.front_width * 100 : 0;
  std::strcpy(code_line, c.line.c_str());
  *length = static_cast<int32_t>(c.line.size());
  return c.code;
}
int32_t FakeEject() { return ++g.ejects, 0; }
int32_t FakeUV(ImageRecord* target, size_t room, int32_t* size) {
  ++g.uv_fetches;
  EXPECT_GE(room, 3600000u);
  // The failing path leaves target and size untouched, so a test can tell that the pipeline relies
  // on the returned code and not on a filled record.
  if (g.uv_result < 0) return g.uv_result;
  target->width = 300;
  target->height = 200;
  target->bits = 8;
  target->resolution = 200;
  std::memset(ImageRecordRows(target), 77, 300 * 200);
  *size = 8 + 300 * 200;
  return 0;
}
int32_t FakeError(int32_t code, const char* line) {
  // A null text is stored as "(null)", which keeps a report without a line distinct from one with
  // an empty line.
  g.errors.emplace_back(code, line ? line : "(null)");
  return 0;
}
int32_t FakeDocument(const DocStatus* st, int32_t quality, int32_t threshold, const char* ocr, const char* conf,
                     const char* device, const char* final_line, int32_t endorsement, int32_t flags) {
  // The status is copied by value and the texts become strings, since the pointers are not kept
  // beyond this call.
  g.documents.push_back({*st, quality, threshold, ocr, conf, device, final_line, endorsement, flags});
  return 0;
}
int32_t FakeCounter(int32_t how, int32_t value) {
  g.counter.emplace_back(how, value);
  return 0;
}
int32_t FakeAlign(ImageRecord*) { return ++g.aligned, 0; }
int32_t FakeIQAFile(const char* name, int32_t page, int32_t type, const char* target, int32_t tests,
                    int32_t speckle, int32_t micr, int32_t corner, char*, char*, char*, int32_t e, int32_t f,
                    int32_t gg, int32_t h, int32_t* results) {
  // A null target becomes "(null)" while a null name becomes an empty string, so the two are told
  // apart differently in the record.
  g.file_tests.push_back({name ? name : "", page, type, target ? target : "(null)", tests, speckle, micr, corner, e,
                          f, gg, h});
  // Slot 10 carries the black value and slot 27 the character count. The pipeline passes them on
  // as document status slots 31 and 27, as ResultsWithRearBlackAndEndorsement checks.
  results[10] = g.rear_black;
  results[27] = g.rear_chars;
  return 0;
}

// Runs the real OVXScan, ScanSetup and OVXScanFront with the device, reports and quality test
// replaced by the fakes above. A test sets parameters with Set, queues captures, calls Scan, and
// then compares the outputs with what g recorded.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script, the pipeline state and the image buffers are cleared together, because each of
    // them outlives a single scan. Buffers left from another test would keep the size chosen for
    // that test's model.
    g = Script{};
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
    SetCurrentScannerType(610);
    Model(kQV630);
    PipelineCalls& c = GetPipelineState().calls;
    c.ScanMemoryGray = &FakeCapture;
    c.EjectDocument = &FakeEject;
    c.GetImageUV = &FakeUV;
    c.ReportError = &FakeError;
    c.ReportDocument = &FakeDocument;
    c.BatchCounterAdjust = &FakeCounter;
    c.AlignVertical = &FakeAlign;
    c.IQAStatusFile = &FakeIQAFile;
    // These parameters steer the options, gate, double-feed and colour branches under test.
    // Starting them at 0 means a test has to set just the ones it is about.
    for (int32_t id : {7, 31, 119, 146, 147, 148, 149, 156, 160, 191, 223, 228, 232, 234, 235, 242}) Set(id, 0);
    Set(2, 1);
  }
  void TearDown() override {
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
    // SetUp does not restore the allocator, so the override is dropped here; otherwise a test that
    // installed NoMemory could leave later tests without buffers.
    SetScanAllocatorForTest(nullptr);
  }
  static void Set(int32_t id, int32_t value) {
    // Writes straight into the parameter table, past VEXASetParam, so a test can store values such
    // as a contrast start of 0. If the id is unknown, the ASSERT ends this helper but not the test
    // that called it.
    ParamEntry* e = FindParamEntry(id);
    ASSERT_NE(e, nullptr) << id;
    e->iValue.store(value);
  }
  static int32_t Get(int32_t id) { return funcQV810GetParam(id); }
  static void Model(int32_t model) {
    // The model is held in two places, the scanner state and parameter 167; both are set so that
    // code reading either one sees the same scanner.
    SetCurrentScannerModel(model);
    Set(167, model);
  }

  // One OVXScan with every output.
  int32_t Scan(const char* front_tiff = nullptr) {
    // The line starts full of x characters, so a test that expects an empty line proves that the
    // call really emptied it. The final zero keeps string comparisons inside the array if the call
    // writes nothing.
    std::memset(line_, 'x', sizeof line_);
    line_[sizeof line_ - 1] = '\0';
    return OVXScan(front_tiff, nullptr, nullptr, nullptr, line_, &quality_, &contrast_, &status_);
  }
  void AddCaptures(int n, int32_t code = 0) {
    // The name comes from the queue length at that moment: from an empty queue, three captures are
    // line0, line1 and line2. Calling this again after some were consumed can repeat earlier
    // names.
    for (int i = 0; i < n; ++i) g.captures.push_back({code, "line" + std::to_string(g.captures.size()), 600, 600});
  }

  testing_support::ParamStateReset params_;
  char line_[kPipelineLineSize];
  int32_t quality_ = 12345, contrast_ = 12345;
  DocStatus status_{};
};

// Values outside the limits are replaced by defaults, not moved to the nearest limit: a start of
// 199 becomes 450, not 200, and an end of 1001 becomes 1000 because that is its default. Steps of
// 49 or less become 150. A start above the end, such as 1000 to 200, is kept.
TEST_F(Pipeline, SetupClampsTheContrastLimits) {
  struct Case {
    int32_t start, end, step;
    int32_t want_start, want_end, want_step;
  } cases[] = {
      {150, 1200, 40, 450, 1000, 150}, {200, 1000, 50, 200, 1000, 50}, {1000, 200, 149, 1000, 200, 149},
      {199, 1001, 49, 450, 1000, 150}, {0, 0, 0, 450, 1000, 150},       {900, 300, 300, 900, 300, 300},
  };
  for (const Case& c : cases) {
    Set(147, c.start);
    Set(148, c.end);
    Set(149, c.step);
    ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
    const PipelineState& s = GetPipelineState();
    EXPECT_EQ(s.iStartContrast, c.want_start) << c.start;
    EXPECT_EQ(s.iEndContrast, c.want_end) << c.end;
    EXPECT_EQ(s.iIncContrast, c.want_step) << c.step;
    EXPECT_EQ(s.iMICRVerify, 3);
  }
}

TEST_F(Pipeline, SetupResetsTheDocumentAndReadsTheOptions) {
  PipelineState& s = GetPipelineState();
  // The state is made dirty first, so the zeros and empty strings checked after ScanSetup can come
  // from nowhere but the set-up.
  s.docStatus.slot[5] = 9;
  s.bCarriedDoubleFeed = s.bTurnedOrSwapped = s.iCmc7Penalty = 1;
  std::strcpy(s.szFinalLine, "old");
  std::strcpy(s.szLastOcrLine, "old");
  Set(228, 1);
  Set(156, 0x54);
  Set(146, 0x801AE5);
  Set(119, 2);
  char line[16] = "previous";
  int32_t quality = 7;
  ASSERT_EQ(ScanSetup(line, &quality, nullptr, nullptr), 0);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(quality, -1);
  EXPECT_EQ(Get(228), 0);
  EXPECT_EQ(s.docStatus.slot[5], 0);
  EXPECT_EQ(s.bCarriedDoubleFeed + s.bTurnedOrSwapped + s.iCmc7Penalty, 0);
  EXPECT_STREQ(s.szFinalLine, "");
  EXPECT_STREQ(s.szLastOcrLine, "");
  EXPECT_EQ(s.iScanOptions, 0x54);
  EXPECT_EQ(s.IQATests, 0x801AE5);
  EXPECT_EQ(s.bIQAUpdate, 1);
  EXPECT_EQ(s.iEdgeOption512, 512);
  EXPECT_EQ(s.iEdgeOption1024, 1024);
  EXPECT_EQ(s.DocCorrectionFlags, kCorrectEdge512);
  EXPECT_EQ(s.bGrayOnly, 1) << "colour capture";
  for (int32_t colour : {0, 1, 5}) {
    Set(119, colour);
    ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s.bGrayOnly, colour == 1 ? 1 : 0) << colour;
  }
}

// Option bit 0x8 raises parameter 45 from 0 to 1 and leaves a 1 alone. It is tested as a bit, so
// 0x9 works as well, and without it a 0 stays 0.
TEST_F(Pipeline, OptionBmpSetsGrayLevelsOnlyWhenZero) {
  struct Case {
    int32_t options, p45, want;
  } cases[] = {{0x8, 0, 1}, {0x8, 1, 1}, {0x0, 0, 0}, {0x9, 0, 1}};
  for (const Case& c : cases) {
    Set(156, c.options);
    Set(45, c.p45);
    ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Get(45), c.want) << c.options << " " << c.p45;
  }
}

// Buffers are allocated once and then reused whatever the model is. Switching from the QV910 to
// the QV630 keeps 108,000,000 bytes until OVXScanReleaseMemory; the next set-up then allocates
// 4,500,000.
TEST_F(Pipeline, SetupAllocatesByTheModelAtTheFirstScan) {
  Model(kQV910);
  Set(244, 600);
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ScanGetBuffers().front.room, 108000000u);
  // The model of the first allocation holds until the buffers are released.
  Model(kQV630);
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ScanGetBuffers().front.room, 108000000u);
  OVXScanReleaseMemory();
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ScanGetBuffers().front.room, 4500000u);
  EXPECT_EQ(ScanGetBuffers().work.room, ScanWorkRoom(kQV630, 4500000));
}

void* NoMemory(size_t) { return nullptr; }

// SetUp released the buffers and no ScanSetup has run, so OVXScanFront finds no image records. It
// returns -106 before any processing and makes no error report.
TEST_F(Pipeline, FrontProcessingBeforeAnyScanHasNoImages) {
  EXPECT_EQ(OVXScanFront("x.tif", nullptr, nullptr, nullptr, line_, &quality_, &contrast_, &status_), -106);
  EXPECT_TRUE(g.errors.empty());
}

// The failure has to stop the scan before the device is asked for a document: a sheet fed with
// nowhere to put its image would be lost. Hence the check that no capture took place.
TEST_F(Pipeline, SetupWithoutMemoryReturns106) {
  SetScanAllocatorForTest(&NoMemory);
  EXPECT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), -106);
  EXPECT_EQ(Scan(), -106);
  EXPECT_EQ(g.captured, 0);
}

// Two passes need the PK15, option bit 0x800, parameter 191 at 0 or 1, and a colour setting other
// than 1. Breaking a single condition in a row is enough to leave 191 and 193 as they were. When
// the mode applies, the set-up already prepares the first pass: 191 is 2, 193 is 100 and 194 is 0.
TEST_F(Pipeline, TwoPassModeOnlyOnThePK15) {
  struct Case {
    int32_t model, options, p191, colour;
    bool two_pass;
  } cases[] = {
      {kPK15, 0x800, 0, 0, true},   {kPK15, 0x800, 1, 0, true},  {kPK15, 0x800, 2, 0, false},
      {kPK15, 0x800, 0, 1, false},  {kPK15, 0x000, 0, 0, false}, {kQV630, 0x800, 0, 0, false},
      {kQV640, 0x800, 0, 0, false},
  };
  for (const Case& c : cases) {
    Model(c.model);
    Set(156, c.options);
    Set(191, c.p191);
    Set(119, c.colour);
    Set(193, 150);
    Set(194, 1);
    ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
    const PipelineState& s = GetPipelineState();
    EXPECT_EQ(s.bTwoPassMICR, c.two_pass ? 1 : 0) << c.model << " " << c.options << " " << c.p191;
    EXPECT_EQ((s.DocCorrectionFlags & kCorrectTwoPass) != 0, c.two_pass);
    if (c.two_pass) {
      EXPECT_EQ(Get(191), 2);
      EXPECT_EQ(Get(193), 100);
      EXPECT_EQ(Get(194), 0);
    } else {
      EXPECT_EQ(Get(191), c.p191);
      EXPECT_EQ(Get(193), 150);
    }
  }
}

// One Scan call consumes both captures. The first is taken at mode 2 and gain 100, the second at
// mode 1 and gain 200, and gain 100 is put back before the call returns. SelectMICRPass is
// scripted to choose the second line, so the output shows which pass was used.
TEST_F(Pipeline, TwoPassStepCapturesAgainAtGain200) {
  Model(kPK15);
  Set(156, 0x800);
  Set(152, 7);
  Set(191, 0);
  g.captures = {{0, "first", 600, 600}, {0, "second", 600, 600}};
  PipelineCalls& c = GetPipelineState().calls;
  c.SelectMICRPass = [](const char*, const char* second, char* result) -> int32_t {
    std::strcpy(result, second);
    return 1;
  };
  // The scripted quality of 9 is above the 7 stored in parameter 152. It also comes back unchanged
  // in status slot 9.
  c.VerifyMICRQuality = [](const char*, const char*, const char*) -> int32_t { return 9; };
  ASSERT_EQ(Scan(), 0);
  ASSERT_EQ(g.captured, 2);
  EXPECT_EQ(g.gain_at_capture, (std::vector<int32_t>{100, 200}));
  EXPECT_EQ(g.mode_at_capture, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Get(193), 100);
  EXPECT_EQ(Get(191), 1);
  EXPECT_STREQ(line_, "second") << "the second pass was chosen";
  EXPECT_EQ(status_.slot[9], 9);
  EXPECT_EQ(quality_, -256) << "the code-line quality reached parameter 152";
  EXPECT_TRUE(GetPipelineState().DocCorrectionFlags & kCorrectTwoPass);
}

TEST_F(Pipeline, TwoPassModeSetsScanModeBackOnEveryPath) {
  Model(kPK15);
  Set(156, 0x800);
  // A document (captured twice), a carried double feed, a jam and the
  // empty feeder.
  Set(7, 2);
  // The first call uses two entries because a good document is read twice. The carried double feed
  // must use just one; a second pass there would swallow the jam that the third call expects. The
  // fourth call finds the queue empty.
  g.captures = {{0, "a", 600, 600}, {0, "a", 600, 600}, {-217, "b", 600, 600}, {-220, "", 0, 0}};
  for (int32_t want : {0, -217, -220, -212}) {
    // Parameter 191 is put back to 0 before each call, so the 1 seen afterwards was written during
    // that call and is not left from the previous one.
    Set(191, 0);
    EXPECT_EQ(Scan(), want);
    EXPECT_EQ(Get(191), 1) << want;
  }
}

// The gate counts documents whose rear shows fewer than 8 endorsement
// characters; the scripted documents show none.
TEST_F(Pipeline, GateRefusesTheSixthSingleScan) {
  Set(31, 1);
  Set(156, 0x200000);
  AddCaptures(7);
  // Each of these documents adds one to iMissingEndorsements, since g.rear_chars is 0. With the
  // count at 5, the next call is refused.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Scan(), 0) << i;
    EXPECT_STREQ(line_, ("line" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(GetPipelineState().iMissingEndorsements, 5);
  EXPECT_EQ(g.errors.size(), 0u);
  quality_ = 4321;
  // The refusal also clears the count, which is why the following call goes through and leaves it
  // at 1, not 6. The queued sixth capture is untouched, so no document is lost.
  EXPECT_EQ(Scan(), -241);
  EXPECT_EQ(g.captured, 5) << "refused without capturing";
  EXPECT_STREQ(line_, "") << "the code line is emptied before the gate";
  EXPECT_EQ(quality_, 4321) << "the gate returns before the quality output is set";
  ASSERT_EQ(g.errors.size(), 1u);
  EXPECT_EQ(g.errors[0], std::make_pair(-241, std::string("(null)")));
  // The next call returns the sixth document.
  EXPECT_EQ(Scan(), 0);
  EXPECT_STREQ(line_, "line5");
  EXPECT_EQ(GetPipelineState().iMissingEndorsements, 1);
}

// Bit 0x400000 alone gives -553 and bit 0x200000 gives -241. With both set, as in 0x600000, -241
// wins.
TEST_F(Pipeline, GateCodeByOption) {
  struct Case {
    int32_t options, code;
  } cases[] = {{0x400000, -553}, {0x200000, -241}, {0x600000, -241}};
  for (const Case& c : cases) {
    ResetPipelineStateForTest();
    // The framework runs SetUp once per test, so it is repeated by hand for each case; otherwise
    // the captures, error list and missing-endorsement count of one case would run into the next.
    SetUp();
    Set(31, 1);
    Set(156, c.options);
    AddCaptures(6);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Scan(), c.code) << c.options;
    ASSERT_EQ(g.errors.size(), 1u);
    EXPECT_EQ(g.errors[0].first, c.code);
  }
}

// With parameter 160 set, the fifth missing endorsement does not stop the batch: all seven
// documents come through and the gate just raises iLowInkEvent. The eighth call meets the empty
// feeder, reports -241 in its place and clears both the event and the count, so the ninth returns
// the plain -212.
TEST_F(Pipeline, GateWaitsForTheEmptyFeederWhileBatchScanning) {
  Set(31, 1);
  Set(156, 0x200000);
  Set(160, 1);
  AddCaptures(7);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Scan(), 0) << i;
  EXPECT_EQ(GetPipelineState().iLowInkEvent, 1);
  EXPECT_EQ(Scan(), -241) << "the empty feeder instead of -212";
  ASSERT_EQ(g.errors.size(), 1u);
  EXPECT_EQ(g.errors[0], std::make_pair(-241, std::string("(null)")));
  EXPECT_EQ(GetPipelineState().iLowInkEvent, 0);
  EXPECT_EQ(GetPipelineState().iMissingEndorsements, 0);
  EXPECT_EQ(Scan(), -212);
}

// The count is cleared by a set-up that finds the gate off, either because the option bits are
// gone or because parameter 31 is 0. Turning the gate on again therefore starts from zero: four
// documents before, one after, and the count is 1.
TEST_F(Pipeline, GateOffClearsTheCount) {
  Set(31, 1);
  Set(156, 0x200000);
  AddCaptures(6);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(GetPipelineState().iMissingEndorsements, 4);
  Set(156, 0);
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(GetPipelineState().iMissingEndorsements, 0);
  Set(156, 0x200000);
  ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(GetPipelineState().iMissingEndorsements, 1);
  // Without a printer the gate is off too.
  Set(31, 0);
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(GetPipelineState().iMissingEndorsements, 0);
}

// The gate depends on the endorsement characters found on the rear, so the set-up adds bit 0x100
// to the working options: 0x400000 becomes 0x400100. With parameter 31 at 0 the gate is off and
// the bit is not added.
TEST_F(Pipeline, GateForcesTheRearQualityTest) {
  Set(31, 1);
  Set(156, 0x400000);
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(GetPipelineState().iScanOptions, 0x400100);
  Set(31, 0);
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(GetPipelineState().iScanOptions, 0x400000);
}

// Exercises DecideCapture without a scanner or pipeline state. In these rows carry and report
// exclude each other: a carried feed is reported by the pipeline once its line is known, so the
// decision must not report it as well.
TEST(CapturePolicy, ByModelCodeParametersAndWidths) {
  struct Case {
    int32_t model, code, p7, p223, p232, low_ink, front_width, rear_width;
    bool eject, report, carry, counter_back;
    int32_t result;
  } cases[] = {
      // Jam: ejected with 232 bit 0x1 on the ejecting models, then returned.
      {kQV630, -220, 1, 0, 0x1, 0, 0, 0, true, true, false, false, -220},
      {kQV630, -220, 1, 0, 0x2, 0, 0, 0, false, true, false, false, -220},
      {kQV610, -220, 1, 0, 0x3, 0, 0, 0, false, true, false, false, -220},
      {kQV840, -220, 1, 0, 0x1, 0, 0, 0, true, true, false, false, -220},
      {kHN3600, -220, 1, 0, 0x1, 0, 0, 0, false, true, false, false, -220},
      // Double feed with detection that stops: ejected with bit 0x2.
      {kQV630, -217, 1, 0, 0x2, 0, 0, 0, true, true, false, false, -217},
      {kQV618, -217, 1, 0, 0x2, 0, 0, 0, true, true, false, false, -217},
      {kQV640, -217, 1, 0, 0x1, 0, 0, 0, false, true, false, false, -217},
      {kQV620, -217, 1, 0, 0x2, 0, 0, 0, false, true, false, false, -217},
      // Detection without stopping: carried, never ejected.
      {kQV630, -217, 2, 0, 0x3, 0, 600, 600, false, false, true, false, -217},
      {kQV620, -217, 2, 0, 0x3, 0, 600, 600, false, false, true, false, -217},
      // QV910: a narrow image under 400 pixels returns at once.
      {kQV910, -217, 2, 0, 0, 0, 1600, 350, false, true, false, false, -217},
      {kQV910, -217, 2, 0, 0, 0, 399, 1600, false, true, false, false, -217},
      {kQV910, -217, 2, 0, 0, 0, 400, 1600, false, false, true, false, -217},
      {kQV910, -217, 1, 0, 0x2, 0, 1600, 1600, true, true, false, false, -217},
      // HN3600: parameter 223, not 7; a carried feed steps the counter back.
      {kHN3600, -217, 1, 1, 0, 0, 900, 900, false, true, false, false, -217},
      {kHN3600, -217, 1, 0, 0, 0, 900, 900, false, false, true, true, -217},
      {kHN3600, -217, 2, 1, 0, 0, 900, 900, false, true, false, false, -217},
      // Other codes are reported and returned.
      {kQV630, -219, 1, 0, 0x3, 0, 0, 0, false, true, false, false, -219},
      {kQV630, -212, 1, 0, 0x3, 0, 0, 0, false, true, false, false, -212},
      {kQV630, -607, 2, 0, 0x3, 0, 0, 0, false, true, false, false, -607},
  };
  for (const Case& c : cases) {
    const CaptureDecision d =
        DecideCapture(c.model, c.code, c.p7, c.p223, c.p232, 0, c.low_ink, c.front_width, c.rear_width);
    SCOPED_TRACE(::testing::Message() << c.model << " " << c.code << " p7=" << c.p7 << " p223=" << c.p223
                                      << " p232=" << c.p232 << " " << c.front_width << "x" << c.rear_width);
    EXPECT_EQ(d.eject, c.eject);
    EXPECT_EQ(d.report, c.report);
    EXPECT_EQ(d.carry, c.carry);
    EXPECT_EQ(d.counter_back, c.counter_back);
    EXPECT_EQ(d.result, c.result);
    // The low-ink flag is 0 in each row above, so a plain -212 keeps its code and the gate is left
    // alone.
    EXPECT_FALSE(d.clear_gate);
  }
  // The empty feeder while the low-ink event is raised.
  for (auto [options, code] : {std::pair{0x200000, -241}, std::pair{0x400000, -553}}) {
    // A raised event turns -212 into the gate's own code, chosen by the option bit, and asks the
    // caller to clear the gate. If it were not cleared, the next empty feeder would be answered in
    // the same way.
    const CaptureDecision d = DecideCapture(kQV630, -212, 1, 0, 0, options, 1, 0, 0);
    EXPECT_TRUE(d.report && d.clear_gate);
    EXPECT_EQ(d.result, code);
  }
}

TEST_F(Pipeline, EjectedJamIsReportedWithNoText) {
  Set(232, 1);
  g.captures = {{-220, "", 0, 0}};
  EXPECT_EQ(Scan(), -220);
  EXPECT_EQ(g.ejects, 1);
  ASSERT_EQ(g.errors.size(), 1u);
  EXPECT_EQ(g.errors[0], std::make_pair(-220, std::string("(null)")));
  EXPECT_TRUE(g.documents.empty());
  EXPECT_STREQ(line_, "");
}

// The report carries the text "carried" and not a null, so it is made after processing, when the
// line is known. Exactly one entry shows that the capture step did not report it as well.
TEST_F(Pipeline, CarriedDoubleFeedIsProcessedAndReportedOnce) {
  Set(7, 2);
  g.captures = {{-217, "carried", 600, 600}};
  EXPECT_EQ(Scan(), -217);
  EXPECT_STREQ(line_, "carried");
  ASSERT_EQ(g.errors.size(), 1u);
  EXPECT_EQ(g.errors[0], std::make_pair(-217, std::string("carried")));
  EXPECT_TRUE(g.documents.empty()) << "a carried double feed makes no document report";
  EXPECT_EQ(quality_, 256) << "the MICR part gains 256";
  EXPECT_EQ(g.ejects, 0);
  EXPECT_TRUE(g.counter.empty());
}

// Parameter 7 is 1, which would stop the feed on a QV630, but the HN3600 goes by parameter 223.
// With that at 0 the double feed is carried, and the batch counter is adjusted once with the
// arguments 5 and 0.
TEST_F(Pipeline, CarriedDoubleFeedOnTheHN3600StepsTheCounterBack) {
  Model(kHN3600);
  Set(7, 1);
  Set(223, 0);
  g.captures = {{-217, "hn", 900, 900}};
  EXPECT_EQ(Scan(), -217);
  EXPECT_STREQ(line_, "hn");
  ASSERT_EQ(g.counter.size(), 1u);
  EXPECT_EQ(g.counter[0], std::make_pair(5, 0));
}

// Two good documents bring the count to 2. The double feed that follows shows no endorsement
// either, yet the count stays at 2, so it does not bring the gate nearer.
TEST_F(Pipeline, CarriedDoubleFeedCountsNoEndorsement) {
  Set(31, 1);
  Set(156, 0x200000);
  Set(7, 2);
  AddCaptures(2);
  g.captures.push_back({-217, "df", 600, 600});
  for (int i = 0; i < 3; ++i) (void)Scan();
  EXPECT_EQ(GetPipelineState().iMissingEndorsements, 2);
}

// Two calls are expected, one for the front and one for the rear, and they need both the LT165M
// and bit 0x80000. The buffers are released after each case because they keep the size chosen for
// the model that first allocated them.
TEST_F(Pipeline, LT165MAlignsBothImagesWithTheOption) {
  for (auto [model, options, want] : {std::tuple{kLT165M, 0x80000, 2}, std::tuple{kLT165M, 0, 0},
                                      std::tuple{kQV630, 0x80000, 0}}) {
    g.aligned = 0;
    Model(model);
    Set(156, options);
    AddCaptures(1);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(g.aligned, want) << model << " " << options;
    OVXScanReleaseMemory();
  }
}

TEST_F(Pipeline, UVFetchOnFirstGenerationModels) {
  Set(119, 5);
  AddCaptures(2);
  ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(g.uv_fetches, 1);
  const ScanBuffer uv = ScanGetBuffers().uv;
  ASSERT_NE(uv.image, nullptr);
  EXPECT_GE(uv.room, 3600000u);
  EXPECT_EQ(uv.image->width, 300);
  // A fetch error is returned without a report.
  g.uv_result = -101;
  EXPECT_EQ(Scan(), -101);
  EXPECT_TRUE(g.errors.empty());
  EXPECT_EQ(g.documents.size(), 1u);
}

TEST_F(Pipeline, NoUVFetchWithoutUVCapture) {
  AddCaptures(1);
  ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(g.uv_fetches, 0);
  EXPECT_EQ(ScanGetBuffers().uv.image, nullptr);
}

TEST_F(Pipeline, QV910AdjustsTheUVBufferTheBackEndFilled) {
  Model(kQV910);
  Set(119, 5);
  Set(234, 2);
  // Asking for the UV buffer before the scan allocates it, which lets the test fill it as the back
  // end would. The scan must then adjust that same record in place and must not fetch over it.
  ImageRecord* uv = ScanGetUVBuffer();
  ASSERT_NE(uv, nullptr);
  uv->width = 100;
  uv->height = 10;
  uv->bits = 8;
  std::memset(ImageRecordRows(uv), 100, 1000);
  AddCaptures(1);
  ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(g.uv_fetches, 0);
  // Gain 2 doubles the level from 100 to 200. Parameters 236 and 237 describe the pixels before
  // the gain: none is at 128 or above, so 0 percent, and the top level is one below 100.
  EXPECT_EQ(ImageRecordRows(uv)[0], 200);
  EXPECT_EQ(Get(236), 0);
  EXPECT_EQ(Get(237), 99);
}

// Histograms of n pixels for the UV adjustment.
std::vector<uint8_t> Pixels(std::initializer_list<std::pair<int, int>> levels) {
  std::vector<uint8_t> p;
  // Pixels are laid down in list order, so index 0 belongs to the first level named. The tests
  // that look at a fixed index depend on this.
  for (auto [value, count] : levels) p.insert(p.end(), static_cast<size_t>(count), static_cast<uint8_t>(value));
  return p;
}

TEST(QV910UV, StatisticsFromAKnownHistogram) {
  // 1000 pixels: 300 at 200, 5 at 250, the rest at 50. 305 at 128 or
  // above; from 255 down, the sum reaches 1 % (10) only at 200, so L ends
  // one below it.
  std::vector<uint8_t> p = Pixels({{50, 695}, {200, 300}, {250, 5}});
  const UVStatistics st = AdjustQV910UV(p.data(), p.size(), {0, 0, 1});
  EXPECT_EQ(st.bright_percent, 30);
  EXPECT_EQ(st.top_level, 199);
  EXPECT_EQ(p[0], 50) << "gain 1 leaves the pixels";
}

// Gain 10 stands for a factor of 2 scaled by the offset in tenths. Offset 5 gives 2 x 1.5 = 3, so
// 20 becomes 60; offset 40 is held at 9 and gives 3.8, so 10 becomes 38; offset -5 gives 1. The
// plain gains 1 to 8 multiply directly and ignore the offset.
TEST(QV910UV, BlackeningAndGains) {
  struct Case {
    const char* what;
    UVAdjustParams p;
    std::vector<std::pair<int, int>> levels;
    int in, out;  // one pixel of level `in` comes out as `out`
  } cases[] = {
      {"black 60: at or below becomes 0", {60, 0, 1}, {{60, 50}, {61, 50}}, 60, 0},
      {"black 60 keeps 61", {60, 0, 1}, {{60, 50}, {61, 50}}, 61, 61},
      {"black 250 is off", {250, 0, 1}, {{60, 100}}, 60, 60},
      {"gain 2", {0, 0, 2}, {{100, 100}}, 100, 200},
      {"gain 2 clips", {0, 0, 2}, {{200, 100}}, 200, 255},
      {"gain 8", {0, 0, 8}, {{20, 100}}, 20, 160},
      {"gain 9 leaves", {0, 0, 9}, {{20, 100}}, 20, 20},
      {"offset ignored with gain 3", {0, 5, 3}, {{20, 100}}, 20, 60},
      {"gain 10 is 2 with the offset", {0, 5, 10}, {{20, 100}}, 20, 60},
      {"offset clamped to 9", {0, 40, 10}, {{10, 100}}, 10, 38},
      {"negative offset", {0, -5, 10}, {{20, 100}}, 20, 20},
      {"gain 0 becomes 1", {0, 0, 0}, {{20, 100}}, 20, 20},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> p;
    for (auto [v, n] : c.levels) p.insert(p.end(), static_cast<size_t>(n), static_cast<uint8_t>(v));
    (void)AdjustQV910UV(p.data(), p.size(), c.p);
    const auto it = std::find(p.begin(), p.end(), static_cast<uint8_t>(c.out));
    EXPECT_NE(it, p.end()) << c.what;
    // Every pixel of level `in` became `out`.
    size_t want = 0;
    for (auto [v, n] : c.levels) if (v == c.in) want += static_cast<size_t>(n);
    // At least as many, not exactly as many: pixels of another level may end at the same value as
    // the one being followed.
    EXPECT_EQ(static_cast<size_t>(std::count(p.begin(), p.end(), static_cast<uint8_t>(c.out))) >= want, true) << c.what;
  }
}

// Gain 20 takes 5 off each level and then multiplies by a factor chosen from the histogram. For
// level 40 that leaves 35, so factors 2, 3 and 4 give 70, 105 and 140. An offset of 5 scales
// factor 4 to 6 and gives 210.
TEST(QV910UV, Gain20FactorByDarkness) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> levels;
    int32_t offset;
    int in, out;
  } cases[] = {
      // 1 % level below 128 and fewer than 64 pixels above 230: x 4.
      {"dark: factor 4", {{40, 990}, {100, 10}}, 0, 40, 140},
      {"dark with offset 5: 4 x 1.5", {{40, 990}, {100, 10}}, 5, 40, 210},
      // 1 % level from 128 to 143: x 3/2 of 2 = 3.
      {"1 % level 139: factor 3", {{40, 990}, {140, 10}}, 0, 40, 105},
      // Bright: factor 2.
      {"bright: factor 2", {{40, 900}, {200, 100}}, 0, 40, 70},
      // 64 pixels above 230 keep factor 2 with a 1 % level of 109.
      {"64 above 230: factor 2", {{40, 9900}, {110, 36}, {240, 64}}, 0, 40, 70},
      {"63 above 230: factor 4", {{40, 9900}, {110, 37}, {240, 63}}, 0, 40, 140},
      // A 1 % level below 96 gives 3 / 2 whatever the bright count.
      {"1 % level 30: factor 3", {{40, 9936}, {240, 64}}, 0, 40, 105},
      // Levels below 5 go to 0.
      {"below 5 to 0", {{4, 990}, {100, 10}}, 0, 4, 0},
      {"level 5 to 0 as well", {{5, 990}, {100, 10}}, 0, 5, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> p;
    for (auto [v, n] : c.levels) p.insert(p.end(), static_cast<size_t>(n), static_cast<uint8_t>(v));
    (void)AdjustQV910UV(p.data(), p.size(), {0, c.offset, 20});
    // The first level in each list is the one under test, so the first pixel shows its result.
    EXPECT_EQ(p[0], c.out) << c.what;
  }
}

TEST(QV910UV, Gain20UsesTheHistogramBeforeTheBlackening) {
  // The blackening at 120 would leave every pixel at 0 but the 10 bright
  // ones; the factor still comes from the histogram taken before it.
  std::vector<uint8_t> p = Pixels({{100, 990}, {125, 10}});
  (void)AdjustQV910UV(p.data(), p.size(), {120, 0, 20});
  EXPECT_EQ(p[0], 0);
  // Index 995 lies among the last ten pixels, which start at 125. The factor is 4 because the 1 %
  // level taken beforehand is 124, below 128, with no pixel above 230.
  EXPECT_EQ(p[995], 255) << "factor 4: (125 - 5) x 4 clips";
}

TEST(QV910UV, LargeImagesDoNotOverflow) {
  // 25,000,000 pixels: s x 100 would pass 32 bits. One pixel in 100 at 255
  // (250,000 of them) makes the 1 % level 254.
  std::vector<uint8_t> p(25000000, 10);
  // The pixels at 255 number exactly 1 % of the image, and reaching the limit is enough, so the
  // top level is one below 255. The total times 100 is 2,500,000,000, more than a signed 32-bit
  // integer holds.
  for (size_t i = 0; i < p.size(); i += 100) p[i] = 255;
  const UVStatistics st = AdjustQV910UV(p.data(), p.size(), {0, 0, 1});
  EXPECT_EQ(st.top_level, 254);
  EXPECT_EQ(st.bright_percent, 1);
}

// A gray rear image in the pipeline's rear buffer.
void FillRear(int16_t width, int16_t height) {
  // The record exists after a successful ScanSetup, so callers run that first. The squares of 16
  // pixels give the rear both dark and light areas.
  ImageRecord* rear = ScanGetBuffers().rear.image;
  *rear = {width, height, 8, 200};
  uint8_t* rows = ImageRecordRows(rear);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) rows[y * width + x] = ((x / 16 + y / 16) % 2) ? 230 : 40;
}

// A black value of 50 or more adds 1024 to the quality. The endorsement score is ten times the
// character count, held at 99: 7 gives 70, while 10 and 30 both give 99. Fewer than 8 characters
// raise the missing count from 2 to 3; 8 or more set it to 0.
TEST_F(Pipeline, ResultsWithRearBlackAndEndorsement) {
  struct Case {
    int32_t black, chars;
    int32_t quality, endorsement, missing_after;
  } cases[] = {
      {49, 0, 0, 0, 3}, {50, 0, 1024, 0, 3}, {80, 7, 1024, 70, 3}, {0, 8, 0, 80, 0}, {0, 9, 0, 90, 0},
      {0, 10, 0, 99, 0}, {0, 30, 0, 99, 0},
  };
  testing_support::TempDirEnv tmp;
  const std::string rear_tiff = tmp.path() + "/rear.tif";
  Set(156, 0x100);  // the rear quality test runs in the TIFF worker
  for (const Case& c : cases) {
    g.documents.clear();
    g.rear_black = c.black;
    g.rear_chars = c.chars;
    // The set-up comes first in each round because it wipes the document state. The gate is off
    // here, so it would also clear the missing count; the image, the count and the device line are
    // therefore put in after it.
    ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
    FillRear(400, 200);
    PipelineState& s = GetPipelineState();
    s.iMissingEndorsements = 2;
    std::strcpy(s.szDeviceLine, "T021000021T 1234");
    status_ = DocStatus{};
    ASSERT_EQ(OVXScanFront(nullptr, rear_tiff.c_str(), nullptr, nullptr, line_, &quality_, &contrast_, &status_), 0);
    EXPECT_EQ(quality_, c.quality) << c.black;
    EXPECT_STREQ(line_, "T021000021T 1234");
    EXPECT_EQ(status_.slot[31], c.black);
    EXPECT_EQ(status_.slot[27], c.chars);
    EXPECT_EQ(s.iMissingEndorsements, c.missing_after) << c.chars;
    ASSERT_EQ(g.documents.size(), 1u);
    const DocumentReport& d = g.documents[0];
    EXPECT_EQ(d.endorsement, c.endorsement) << c.chars;
    EXPECT_EQ(d.status.slot[31], c.black);
    EXPECT_EQ(d.status.slot[27], c.chars);
    EXPECT_EQ(d.quality, c.quality);
    EXPECT_EQ(d.device, "T021000021T 1234");
    EXPECT_EQ(d.final_line, "T021000021T 1234");
  }
}

TEST_F(Pipeline, ReportCarriesTheDocumentInOrder) {
  Set(156, 0x10);
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  PipelineState& s = GetPipelineState();
  std::strcpy(s.szDeviceLine, "device");
  s.iBestImageScore = 512;
  s.iBestMicrScore = 8192;
  s.iBestContrast = 600;
  s.iCmc7Penalty = 512;
  s.docStatus.slot[3] = 4;
  ASSERT_EQ(OVXScanFront(nullptr, nullptr, nullptr, nullptr, line_, &quality_, &contrast_, &status_), 0);
  // The quality is the sum of the image score, the MICR score and the CMC7 penalty: 512 + 8192 +
  // 512 = 9216. The caller's output and the document report must receive the same figure.
  EXPECT_EQ(quality_, 512 + 8192 + 512);
  EXPECT_EQ(contrast_, 600);
  EXPECT_EQ(status_.slot[3], 4);
  ASSERT_EQ(g.documents.size(), 1u);
  const DocumentReport& d = g.documents[0];
  EXPECT_EQ(d.quality, quality_);
  EXPECT_EQ(d.threshold, 600);
  EXPECT_EQ(d.status.slot[3], 4);
  EXPECT_EQ(d.ocr, "");
  EXPECT_EQ(d.device, "device");
  EXPECT_EQ(d.final_line, "device");
  EXPECT_EQ(d.flags, kCorrectEdge512);
}

TEST_F(Pipeline, TurnedDocumentReturnsTheOpticalLine) {
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  PipelineState& s = GetPipelineState();
  std::strcpy(s.szDeviceLine, "magnetic");
  s.bTurnedOrSwapped = 1;
  // The optical reading of the turned document, left by the orientation
  // check (stage 7 clears szOcrLine, so it is put back by the compare
  // stand-in here).
  s.calls.CodeLineCompare = [](const char*, const char*) -> int32_t {
    std::strcpy(GetPipelineState().szOcrLine, "optical");
    std::strcpy(GetPipelineState().szOcrConf, "4444444");
    return 0;
  };
  // With bTurnedOrSwapped set, the optical line wins over the magnetic one. The turn shows in
  // parameter 228, status slot 30 and a quality of 256. ScanGetLastOCR then returns the length of
  // the text, 7, and accepts null buffers when just the length is wanted.
  ASSERT_EQ(OVXScanFront(nullptr, nullptr, nullptr, nullptr, line_, &quality_, &contrast_, &status_), 0);
  EXPECT_STREQ(line_, "optical");
  EXPECT_EQ(Get(228), 1);
  EXPECT_EQ(quality_, 256);
  EXPECT_EQ(status_.slot[30], 1);
  char text[kPipelineLineSize], conf[kPipelineLineSize];
  EXPECT_EQ(ScanGetLastOCR(text, conf), 7);
  EXPECT_STREQ(text, "optical");
  EXPECT_STREQ(conf, "4444444");
  EXPECT_EQ(ScanGetLastOCR(nullptr, nullptr), 7);
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ScanGetLastOCR(text, conf), 0) << "cleared by the next set-up";
}

TEST_F(Pipeline, LogsTheResultsAndTheScan) {
  SetLogLevel(2);
  Set(31, 1);
  Set(156, 0x200000);
  AddCaptures(1);
  testing_support::SinkCapture sink;
  ASSERT_EQ(Scan(), 0);
  SetLogLevel(0);
  std::vector<std::string> want = {"Printer 1, iScanOptions 200100, iMissingEndorsements 0, iLowInkEvent 0",
                                    "OVXScan(NO FRONT TIFF IMAGE) Opt 2097408, MICRVerify 3",
                                    "Setting Final Image Quality",
                                    "Setting Final MICR",
                                    "Setting Final Contrast",
                                    "Setting DocStatus",
                                    "OVXScan MICR line0, IQA 0, Contrast 0"};
  // The expected texts must appear in this order, but other log lines may stand between them. The
  // index moves on at a match, so at the end it names the first text that was not found.
  size_t at = 0;
  for (const std::string& line : sink.Lines())
    if (at < want.size() && line.find(want[at]) != std::string::npos) ++at;
  EXPECT_EQ(at, want.size()) << "missing in order: " << (at < want.size() ? want[at] : "");
}

// With no front TIFF name there is no optical reading to compare with, so parameter 2 makes no
// difference at 0, 1 or 2: the line read by the device is returned, with quality and contrast 0.
TEST_F(Pipeline, FinalLineWithoutAFrontTiffIsTheCapturedLine) {
  for (int32_t font : {0, 1, 2}) {
    Set(2, font);
    AddCaptures(1);
    ASSERT_EQ(Scan(), 0);
    EXPECT_STREQ(line_, GetPipelineState().szDeviceLine) << font;
    EXPECT_EQ(quality_, 0);
    EXPECT_EQ(contrast_, 0);
  }
}

TEST_F(Pipeline, LongDeviceLineIsCutToTheOutput) {
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  PipelineState& s = GetPipelineState();
  // The whole array is filled, so a copy that looked for the terminator would run past its end.
  // The result must stop one short of the output size and leave the last byte for the zero. Null
  // quality, contrast and status pointers are accepted as well.
  std::memset(s.szDeviceLine, '7', sizeof s.szDeviceLine);  // no terminator
  ASSERT_EQ(OVXScanFront(nullptr, nullptr, nullptr, nullptr, line_, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::strlen(line_), kPipelineLineSize - 1);
}

// Rows are rounded up to whole bytes and the 8-byte header is added: 9 pixels at 1 bit need 2
// bytes, 5 pixels at 4 bits need 3. A depth of 2 or 16, or a size that is zero or negative, gives
// the header alone. At 24 bits the largest image needs 3,221,028,867 bytes of rows, too many for
// an int32_t, so -607 is returned.
TEST(ImageRecordBytes, ByDepth) {
  struct Case {
    int16_t width, height, bits;
    int32_t bytes;
  } cases[] = {
      {9, 3, 1, 8 + 3 * 2},   {8, 3, 1, 8 + 3},     {5, 2, 4, 8 + 2 * 3},   {10, 4, 8, 48},
      {10, 4, 24, 8 + 120},   {10, 4, 16, 8},       {10, 4, 2, 8},          {0, 4, 8, 8},
      {10, -4, 8, 8},         {32767, 32767, 1, 8 + 32767 * 4096},
      {32767, 32767, 24, -607},
  };
  for (const Case& c : cases) {
    // The record is a bare header with no rows behind it, so the size has to come from the fields
    // alone.
    ImageRecord r{c.width, c.height, c.bits, 200};
    EXPECT_EQ(ImageRecordBytes(&r), c.bytes) << c.width << "x" << c.height << "x" << c.bits;
  }
  EXPECT_EQ(ImageRecordBytes(nullptr), -102);
}

class ImageFileSizeTest : public ::testing::Test {
 protected:
  testing_support::TempDirEnv tmp_;
};

TEST_F(ImageFileSizeTest, FilesAndMemoryImages) {
  // A gray record written as a JPEG and the same as a bitonal G4 TIFF, to
  // files and to memory: the memory sizes are the file sizes.
  std::vector<uint8_t> gray(8 + 64 * 40);
  auto* g8 = reinterpret_cast<ImageRecord*>(gray.data());
  *g8 = {64, 40, 8, 200};
  for (size_t i = 8; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> bw(8 + 8 * 40);
  auto* b1 = reinterpret_cast<ImageRecord*>(bw.data());
  *b1 = {64, 40, 1, 200};
  for (size_t i = 8; i < bw.size(); ++i) bw[i] = static_cast<uint8_t>(i % 3 ? 0xF0 : 0x0F);

  const std::string jpeg_file = tmp_.path() + "/a.jpg", tiff_file = tmp_.path() + "/a.tif";
  ASSERT_GE(VEXACompressImageGray(jpeg_file.c_str(), g8, 4), 0);
  ASSERT_GE(VEXACompressImage(tiff_file.c_str(), b1), 0);
  const int32_t jpeg_size = ImageFileSize(jpeg_file.c_str());
  const int32_t tiff_size = ImageFileSize(tiff_file.c_str());
  EXPECT_EQ(jpeg_size, static_cast<int32_t>(std::filesystem::file_size(jpeg_file)));
  EXPECT_EQ(tiff_size, static_cast<int32_t>(std::filesystem::file_size(tiff_file)));

  std::vector<uint8_t> memory(1 << 20, 0);
  // The name is made from the address alone and carries no length. ImageFileSize therefore has to
  // work out the size from the image's own structure.
  const std::string md = FormatMemoryName(memory.data());
  ASSERT_GE(VEXACompressImageGray(md.c_str(), g8, 4), 0);
  EXPECT_EQ(ImageFileSize(md.c_str()), jpeg_size);
  // Zeroing between formats removes the JPEG, so its bytes cannot be taken for part of the shorter
  // or longer TIFF that follows.
  std::fill(memory.begin(), memory.end(), 0);
  ASSERT_GE(VEXACompressImage(md.c_str(), b1), 0);
  EXPECT_EQ(ImageFileSize(md.c_str()), tiff_size);

  // A BMP in memory: 14-byte file header with its size, 40-byte info header.
  std::fill(memory.begin(), memory.end(), 0);
  // The total is 150 bytes. A row of 8 pixels at 3 bytes takes 24, already a multiple of 4, so the
  // row padding that BMP requires adds nothing.
  const uint32_t bmp_size = 14 + 40 + 8 * 4 * 3;
  uint8_t* m = memory.data();
  m[0] = 'B';
  m[1] = 'M';
  std::memcpy(m + 2, &bmp_size, 4);
  const uint32_t offset = 54, info = 40;
  std::memcpy(m + 10, &offset, 4);
  std::memcpy(m + 14, &info, 4);
  const int32_t w = 8, h = 4;
  std::memcpy(m + 18, &w, 4);
  std::memcpy(m + 22, &h, 4);
  m[26] = 1;
  m[28] = 24;
  EXPECT_EQ(ImageFileSize(md.c_str()), static_cast<int32_t>(bmp_size));

  // Neither a file nor an image.
  std::fill(memory.begin(), memory.end(), 0);
  // Zeroed memory matches no known format and gives -1, as do a missing file, a folder, a null
  // name and a memory name without an address.
  EXPECT_EQ(ImageFileSize(md.c_str()), -1);
  EXPECT_EQ(ImageFileSize((tmp_.path() + "/missing.tif").c_str()), -1);
  EXPECT_EQ(ImageFileSize(tmp_.path().c_str()), -1) << "a folder is no image file";
  EXPECT_EQ(ImageFileSize(nullptr), -1);
  EXPECT_EQ(ImageFileSize("MD:"), -1);
  {
    // The temporary stream creates the file and closes it at the end of the statement, so it
    // exists with no content before its size is asked for.
    std::ofstream(tmp_.path() + "/empty.tif");
  }
  // An existing empty file is not an error: it has size 0, which callers can tell from the -1 of a
  // missing one.
  EXPECT_EQ(ImageFileSize((tmp_.path() + "/empty.tif").c_str()), 0);
}

}  // namespace
}  // namespace vexa
