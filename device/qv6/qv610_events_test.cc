// The device events of the single-document models: the merge of the two
// magnetic readings, the raw-samples road with scripted decoders, the status
// event against the simulated scanner, and the image events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_micr_merge.h"
#include "device/qv6/qv6_test_fixture.h"
#include "micr/micr_decode.h"
#include "platform/messages.h"

namespace vexa {
namespace {

using testing_qv6::Qv6Backend;

// ----------------------------------------------------------- raw samples

// Scripted decoders: the readings to give, and what the decoders were given.
class Script : public MicrDecoderSeam {
 public:
  void DecodeWaveform(const uint16_t* samples, uint32_t count, std::string* text, std::string* conf) override {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back("KW");
    kw_samples.assign(samples, samples + count + 2048);  // the zero tail of the copy too
    bit1_during_decode = (GetQv6State().iDocumentStatus.load() & 1) != 0;
    *text = kw;
    *conf = std::string(kw.size(), '9');
  }
  void KrmSetup(int32_t, int32_t rate) override {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back("setup");
    rates.push_back(rate);
  }
  std::string KrmDecode(const uint16_t* samples, int32_t count, int32_t kind) override {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back("KRM" + std::to_string(kind));
    krm_samples.emplace_back(samples, samples + count + 2048);
    const size_t n = krm_samples.size() - 1;
    return n < krm.size() ? krm[n] : std::string();
  }
  std::mutex mu;
  std::string kw;
  std::vector<std::string> krm;  // per KRM decoding
  std::vector<std::string> calls;
  std::vector<int32_t> rates;
  std::vector<uint16_t> kw_samples;
  std::vector<std::vector<uint16_t>> krm_samples;
  bool bit1_during_decode = false;
};

std::atomic<int> g_micr_fired{0};
std::string g_line_at_callback;
int32_t g_bits_at_callback = 0;
int32_t OnCodeLine(uintptr_t v) {
  EXPECT_EQ(v, static_cast<uintptr_t>(STAT_MICRRDY));
  std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
  g_line_at_callback = GetQv6DocumentState().szCodeLine;
  g_bits_at_callback = GetQv6State().iDocumentStatus.load();
  g_micr_fired.fetch_add(1);
  return 0;
}

void ClearTable() {
  for (ImageCallBackEntry& e : stImageCallBack) {
    e.CB.store(nullptr);
    e.dwEvent.store(0);
    e.dwCalled.store(0);
  }
}

class Qv6Events : public Qv6Backend {
 protected:
  void SetUp() override {
    Qv6Backend::SetUp();
    ClearTable();
    for (auto [id, value] : {std::pair{2, 1}, {219, 0}, {117, 0}, {32, 0}, {107, 1}, {184, 0}, {7, 1}, {181, 0},
                             {183, 0}, {160, 0}, {119, 0}, {245, 0}})
      SetStored(id, value);
    GetQv6IdentState().iDualMICR.store(0);
    Qv6DocumentState& d = GetQv6DocumentState();
    ClearDocumentParts();
    d.iRearReadyTick.store(0);
    d.dwFeederEmptyTick.store(0);
    d.iPocketPending.store(0);
    SetMicrDecoderSeam(&script_);
    g_micr_fired = 0;
    g_line_at_callback.clear();
  }
  void TearDown() override {
    SetMicrDecoderSeam(nullptr);
    ClearTable();
    GetQv6IdentState().iDualMICR.store(0);
    platform::SetMessageBeepHook(nullptr);
    Qv6Backend::TearDown();
  }
  // Samples of n words, word i = base + i.
  static std::vector<uint16_t> Samples(size_t n, uint16_t base = 0x8000) {
    std::vector<uint16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint16_t>(base + i);
    return s;
  }
  void Raw(const std::vector<uint16_t>& samples) {
    MicrSamples rec{samples.data(), static_cast<uint32_t>(samples.size() * 2)};
    cbMICRRaw(h_, reinterpret_cast<uintptr_t>(&rec));
  }
  static std::string CodeLine() {
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    return GetQv6DocumentState().szCodeLine;
  }
  static std::string KrmLine() {
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    return GetQv6DocumentState().szKRMCodeLine;
  }
  Script script_;
};

// ------------------------------------------------------------------ merge

TEST_F(Qv6Events, MergeRules) {
  const struct {
    const char* kw;
    const char* krm;
    bool first;
    const char* want;
    int32_t corrections, disagreements;
  } cases[] = {
      {"123@5", "12345", true, "12345", 1, 0},          // 6: a reject filled
      {"12 4", "1234", true, "1234", 1, 0},             // 3: a blank between matching neighbours
      {"1 3", "123", true, "1 33", 0, 1},               // 3 needs i >= 2: 4, 11, 2
      {" 12", "312", true, " 122", 0, 2},               // a blank at 0 is no repair
      {"12 4", "", true, "12 4", 0, 3},                 // rule 3 at j = 0 never reads before the KRM text
      {"1:3", "143", true, "143", 1, 0},                // 9: transit against 4, the KRM character
      {"143", "1:3", true, "1:3", 1, 0},
      {"1@3", "1@3", true, "1@3", 1, 0},                // 1: two rejects, one correction in the first pass
      {"1@3", "1@3", false, "1@3", 0, 0},               // ... none in the second
      {"123", "1@3", true, "123", 1, 0},                // 7: a KRM reject corrects in the first pass only
      {"123", "1@3", false, "123", 0, 0},
      {"125", "122", true, "125", 0, 0},                // 8: 2 against 5 keeps the KW character
      {"152", "155", true, "152", 0, 0},
      {"106", "109", true, "109", 1, 0},                // 10: among 0, 5, 6, 9 the KRM character
      {"150", "155", true, "155", 1, 0},
      {"183", "173", true, "183", 0, 1},                // 11: a disagreement, KW kept
      {"12", "1234", true, "1234", 0, 0},               // 2: KW exhausted, KRM runs on
      {"1 2", "12", true, "1 2", 0, 0},                 // 4 writes the KW blank
      {"12", "1 2", true, "12", 0, 0},                  // 5 skips the KRM blank
      {"1234", "12", true, "1234", 0, 2},               // 11 with the KRM text exhausted
      // With the KRM text exhausted, rule 6 writes its NUL and the merged text
      // ends there: the trailing reject vanishes from a line counted repaired.
      {"123@", "123", true, "123", 1, 0},
      {"12@45", "12", true, "12", 1, 2},
      // Rule 3 with the KRM text exhausted after the neighbour writes its NUL.
      {"12 ", "12", true, "12", 1, 0},
      {"", "", true, "", 0, 0},
  };
  for (const auto& c : cases) {
    const MicrMergeResult m = MergeMicrReadings(c.kw, c.krm, c.first);
    EXPECT_STREQ(m.text, c.want) << '"' << c.kw << "\" / \"" << c.krm << '"' << (c.first ? " first" : " second");
    EXPECT_EQ(m.corrections, c.corrections) << c.kw << " / " << c.krm;
    EXPECT_EQ(m.disagreements, c.disagreements) << c.kw << " / " << c.krm;
  }
}

TEST_F(Qv6Events, MergeStopsAtEightyCharacters) {
  const std::string kw(120, '1'), krm(100, '1');
  const MicrMergeResult m = MergeMicrReadings(kw.c_str(), krm.c_str(), true);
  EXPECT_EQ(std::strlen(m.text), 80u);
  EXPECT_EQ(m.corrections, 0);
  EXPECT_EQ(m.disagreements, 0);
  EXPECT_EQ(MergeMicrReadings(nullptr, "12", true).text, std::string("12"));
}

TEST_F(Qv6Events, RawSamplesDecodeMergeAndStoreTheCodeLine) {
  script_.kw = "<123@5< 1";
  script_.krm = {"<12345< 1"};
  const auto s = Samples(400);
  Raw(s);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"KW", "setup", "KRM2"}));
  EXPECT_EQ(CodeLine(), "<12345<1");  // merged, then formatted (107 = 1)
  EXPECT_EQ(KrmLine(), "<12345< 1");
  EXPECT_EQ(GetQv6State().iDocumentStatus.load() & 1, 1);
  EXPECT_FALSE(script_.bit1_during_decode);
  EXPECT_EQ(GetQv6State().iMICRPending.load(), 1);
  // size / 2 samples, copied whole with a zero tail.
  ASSERT_EQ(script_.kw_samples.size(), 400u + 2048u);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), script_.kw_samples.begin()));
  EXPECT_TRUE(std::all_of(script_.kw_samples.begin() + 400, script_.kw_samples.end(), [](uint16_t v) { return v == 0; }));
}

TEST_F(Qv6Events, KrmRateByModelAndReversedSamplesOnTheQV840) {
  const struct {
    int32_t model, rate;
    bool reversed;
  } cases[] = {{15, 74000, false},  {640, 70866, false}, {655, 70866, false}, {610, 63200, false},
               {630, 63200, false}, {618, 63200, false}, {840, 63200, true}};
  const auto s = Samples(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    SetCurrentScannerModel(c.model);
    script_.calls.clear();
    script_.rates.clear();
    script_.krm_samples.clear();
    Raw(s);
    ASSERT_EQ(script_.rates, std::vector<int32_t>{c.rate});
    ASSERT_EQ(script_.krm_samples.size(), 1u);
    const auto& k = script_.krm_samples[0];
    EXPECT_TRUE(std::equal(s.begin(), s.end(), script_.kw_samples.begin()));  // KW: the device's order
    if (c.reversed) {
      EXPECT_TRUE(std::equal(s.rbegin(), s.rend(), k.begin()));
    } else {
      EXPECT_TRUE(std::equal(s.begin(), s.end(), k.begin()));
    }
  }
}

// Fewer than 3 corrections and no disagreement: the merged text; else KW.
TEST_F(Qv6Events, MergedTextReplacesOnlyAFewCorrectionsWithoutDisagreement) {
  const struct {
    const char* kw;
    const char* krm;
    const char* want;
  } cases[] = {
      {"1@3@5", "12345", "12345"},      // 2 corrections
      {"1@3@5@7", "1234567", "1@3@5@7"},  // 3 corrections: KW kept
      {"1@345", "12385", "1@345"},      // a disagreement: KW kept
  };
  for (const auto& c : cases) {
    script_.kw = c.kw;
    script_.krm = {c.krm};
    script_.krm_samples.clear();
    Raw(Samples(50));
    EXPECT_EQ(CodeLine(), c.want) << c.kw;
  }
}

TEST_F(Qv6Events, AutomaticFontTakesTheKrmCmc7Reading) {
  SetStored(2, 2);
  const struct {
    const char* kw;
    const char* krm;
    const char* want;
    int32_t e13b;
    std::vector<std::string> calls;
  } cases[] = {
      // 3 recognised: the KRM reading of 12 and no more rejects replaces it.
      {"12@", "123456789012", "123456789012", 0, {"KW", "setup", "KRM0"}},
      // KRM with 8 recognised only: not taken as CMC7; the E13B merge then
      // fills the reject and runs on with the KRM text (one correction).
      {"12@", "12345678", "12345678", 1, {"KW", "setup", "KRM0"}},
      // 5 or more rejects: the KRM reading with fewer rejects is taken.
      {"1@@@@@2", "123456789", "123456789", 0, {"KW", "setup", "KRM0"}},
      // A good KW reading: the KRM line in mode 1, merged as E13B.
      {"1234567", "1234567", "1234567", 1, {"KW", "setup", "KRM0"}},
  };
  for (const auto& c : cases) {
    script_.kw = c.kw;
    script_.krm = {c.krm};
    script_.calls.clear();
    script_.krm_samples.clear();
    Raw(Samples(50));
    EXPECT_EQ(CodeLine(), c.want) << c.kw;
    EXPECT_EQ(GetQv6DocumentState().iAutoFontE13B.load(), c.e13b) << c.kw;
    EXPECT_EQ(script_.calls, c.calls);
  }
}

// The second pass rescales the KRM copy truncating toward zero: a high byte
// of 0x7F stays 0x7F00 (floor would give 0x7E00).
TEST_F(Qv6Events, SecondPassRescalesAndDecodesAgain) {
  SetStored(219, 1);
  script_.kw = "1@34567890";
  script_.krm = {"1@34567890", "1234567890"};
  std::vector<uint16_t> s = {0x7F12, 0x8000, 0x0000, 0xFFFF, 0x9034, 0x7E00, 0x2000};
  Raw(s);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"KW", "setup", "KRM2", "setup", "KRM2"}));
  ASSERT_EQ(script_.krm_samples.size(), 2u);
  const std::vector<uint16_t> want = {0x7F00, 0x8000, 0x0000, 0xFF00, 0x9800, 0x7D00, 0x0000};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), script_.krm_samples[1].begin()));
  EXPECT_EQ(KrmLine(), "1234567890");
  EXPECT_EQ(CodeLine(), "1234567890");  // KW has fewer recognised, KRM no reject
  // At most three decoder runs.
  EXPECT_EQ(std::count_if(script_.calls.begin(), script_.calls.end(),
                          [](const std::string& c) { return c != "setup"; }),
            3);
}

TEST_F(Qv6Events, SecondPassOnBoardWithDualMicr) {
  SetStored(219, 1);
  GetQv6IdentState().iDualMICR.store(1);
  Open(640);
  sim::qv6::SetDualMicr(true);
  sim::qv6::SetDeck({sim::qv6::DefaultDeck()[0]});
  ASSERT_EQ(QV6EnableScan(h_), 1);
  ASSERT_TRUE(sim::qv6::WaitIdle());
  sim::qv6::ClearCallLog();
  script_.kw = "1@3";
  script_.krm = {"1@3"};
  Raw(Samples(20));
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"KW", "setup", "KRM2"}));  // no third decoding
  std::vector<std::pair<int32_t, int64_t>> calls;
  for (const auto& c : sim::qv6::CallLog())
    if (c.ordinal == 70 || c.ordinal == 14) calls.push_back({c.ordinal, c.args.empty() ? -1 : c.args[0]});
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int64_t>>{{70, 1}, {14, -1}, {70, 0}}));
  // The on-board reading has more recognised characters: it replaces the KRM line.
  EXPECT_NE(KrmLine(), "1@3");
}

TEST_F(Qv6Events, CodeLineCallbacksAndThePendingPocket) {
  const struct {
    int32_t enable_ok, sorter;
    uint32_t error_bits;
    int fired;
    int32_t pending;
  } cases[] = {{1, 1, 0, 1, 0}, {0, 1, 0, 0, 1}, {0, 1, 0x40, 1, 0}, {0, 1, 0x41, 0, 1}, {1, 0, 0, 1, 0}};
  stImageCallBack[0].dwEvent.store(STAT_MICRRDY);
  stImageCallBack[0].CB.store(&OnCodeLine);
  script_.kw = "<1234<";
  script_.krm = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ok " << c.enable_ok << " err " << c.error_bits);
    g_micr_fired = 0;
    GetQv6State().iEnableOK.store(c.enable_ok);
    GetQv6State().iDocumentStatus.store(0);
    SetStored(32, c.sorter);
    sim::qv6::SetErrorBits(c.error_bits, 0);
    script_.krm_samples.clear();
    Raw(Samples(10));
    EXPECT_EQ(g_micr_fired.load(), c.fired);
    EXPECT_EQ(GetQv6DocumentState().iPocketPending.load(), c.fired ? 0 : c.sorter);
    if (c.fired) {
      EXPECT_EQ(g_line_at_callback, "<1234<");  // complete when the callback runs
      EXPECT_EQ(g_bits_at_callback & 1, 1);
    }
    sim::qv6::SetErrorBits(0, c.error_bits);
  }
}

TEST_F(Qv6Events, NoSamplesRecordOrEmptySamples) {
  cbMICRRaw(h_, 0);
  EXPECT_EQ(GetQv6State().iDocumentStatus.load(), 0);
  EXPECT_TRUE(script_.calls.empty());
  MicrSamples empty{nullptr, 100};
  cbMICRRaw(h_, reinterpret_cast<uintptr_t>(&empty));
  EXPECT_TRUE(script_.calls.empty());  // size 0: no decoding
  EXPECT_EQ(GetQv6State().iDocumentStatus.load() & 1, 1);
  EXPECT_EQ(GetQv6State().iMICRPending.load(), 2);
}

// The device's own code line: stored, formatted within the buffer, fired.
TEST_F(Qv6Events, DeviceCodeLine) {
  SetStored(107, 0);
  sim::qv6::SetDeck({sim::qv6::DefaultDeck()[0]});
  ASSERT_EQ(QV6InitDeviceFromMem(h_, "[Scanner]\nMICR Enable=1\n", "Scanner", 0), 1);
  ASSERT_EQ(QV6EnableScan(h_), 1);
  ASSERT_TRUE(sim::qv6::WaitIdle());
  stImageCallBack[0].dwEvent.store(STAT_MICRRDY);
  stImageCallBack[0].CB.store(&OnCodeLine);
  cbMICR(h_, 0);
  EXPECT_EQ(g_micr_fired.load(), 1);
  const std::string line = CodeLine();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line[0], 'E');
  EXPECT_EQ(line.find(' '), std::string::npos);
  EXPECT_EQ(GetQv6State().iDocumentStatus.load() & 1, 1);
  // No code line: emptied, the mapped error kept, no part bit.
  sim::qv6::SimDocument none = sim::qv6::DefaultDeck()[0];
  none.faults.missingParts = docgen::kPartCodeLine;
  sim::qv6::SetDeck({none});
  ASSERT_EQ(QV6EnableScan(h_), 1);
  ASSERT_TRUE(sim::qv6::WaitIdle());
  GetQv6State().iDocumentStatus.store(0);
  cbMICR(h_, 0);
  EXPECT_EQ(CodeLine(), "");
  EXPECT_EQ(GetQv6State().iErrorStatus.load(), funcQV6ConvertKWStatus(QV6_ERR_NO_DATA));
  EXPECT_EQ(GetQv6State().iDocumentStatus.load(), 0);
}

// ------------------------------------------------------------------ status

std::atomic<int> g_mask_fired{0};
std::atomic<uint32_t> g_mask_word{0};
int32_t OnMask(uintptr_t v) {
  g_mask_fired.fetch_add(1);
  g_mask_word.store(static_cast<uint32_t>(v));
  return 0;
}

TEST_F(Qv6Events, StatusErrorsByModel) {
  const struct {
    int32_t model;
    uint32_t error;
    int32_t p7, p184;
    int32_t scanner_status, df_status, p245, clears;
  } cases[] = {
      // Double feed reported and going on: held back, no clear.
      {630, 0x40, 2, 0, 0, -217, 1, 0},
      {640, 0x40, 2, 0, 0, -217, 1, 0},
      // Force Eject with a jam.
      {840, 0x80, 1, 1, -220, 0, 0, 0},
      {630, 0x80, 1, 1, -220, 0, 0, 0},
      {640, 0x80, 1, 1, -220, 0, 0, 0},
      {655, 0x80, 1, 1, -220, 0, 0, 0},
      // Force Eject on the QV620 does not hold the jam: cleared.
      {620, 0x80, 1, 1, -220, -220, 0, 2},
      // Any other error: two clears, -220 held back, the mapped code.
      {630, 0x80, 1, 0, -220, -220, 0, 2},
      {620, 0x40, 1, 0, -217, -220, 0, 2},
      {840, 0x4, 1, 0, -607, -220, 0, 2},
      {655, 0x2, 1, 0, -216, -220, 0, 2},
      // First matching bit wins.
      {640, 0x41, 1, 0, -614, -220, 0, 2},
      {640, 0x44, 1, 0, -607, -220, 0, 2},
      // The QV610 and QV615 only map.
      {610, 0x80, 1, 0, -220, 0, 0, 0},
      {615, 0x41, 1, 0, -614, 0, 0, 0},
      {610, 0x100, 1, 0, -644, 0, 0, 0},
      {610, 0x40, 2, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.model << " err 0x" << std::hex << c.error);
    Open(c.model);
    ResetState();
    SetStored(7, c.p7);
    SetStored(184, c.p184);
    SetStored(245, 0);
    sim::qv6::SetErrorBits(c.error, 0);
    sim::qv6::ClearCallLog();
    cbStatusChange(h_, 0);
    EXPECT_EQ(GetQv6State().iScannerStatus.load(), c.scanner_status);
    EXPECT_EQ(GetQv6State().DFStatus.load(), c.df_status);
    EXPECT_EQ(VEXAGetParam(245), c.p245);
    auto calls = sim::qv6::CallOrdinals();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 29), c.clears);
    if (c.scanner_status) {
      EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
    }
    GetParamStoreFlags().iUpdateCfg.store(0);
    sim::qv6::SetErrorBits(0, c.error);
  }
}

TEST_F(Qv6Events, StatusTrackRearTickAndStatError) {
  Qv6State& st = GetQv6State();
  st.iEnableOK.store(1);
  sim::qv6::SetStatusBits(0x4 | 0x400000 | 0x20, 0);
  cbStatusChange(h_, 0);
  EXPECT_EQ(st.iDocumentStatus.load() & 8, 8);
  EXPECT_EQ(st.iPhotoSync.load(), 1);
  const uint32_t tick = GetQv6DocumentState().iRearReadyTick.load();
  EXPECT_NE(tick, 0u);
  platform::Sleep(5);
  cbStatusChange(h_, 0);
  EXPECT_EQ(GetQv6DocumentState().iRearReadyTick.load(), tick);  // the first sight kept
  sim::qv6::SetStatusBits(0x8, 0x400000);
  cbStatusChange(h_, 0);
  EXPECT_EQ(GetQv6DocumentState().iRearReadyTick.load(), 0u);
  EXPECT_EQ(st.iEnableOK.load(), 0);  // STAT_ERROR
  sim::qv6::SetStatusBits(0, 0x8 | 0x4 | 0x20);
}

TEST_F(Qv6Events, FeederBeepAfterMoreThan200msEmpty) {
  std::atomic<int> beeps{0};
  std::atomic<uint32_t> kind{0};
  platform::SetMessageBeepHook([&](uint32_t k) {
    beeps.fetch_add(1);
    kind.store(k);
  });
  const struct {
    int32_t p183;
    uint32_t empty_ms;
    int want;
  } cases[] = {{1, 400, 1}, {1, 0, 0}, {0, 400, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p183 << " " << c.empty_ms);
    beeps = 0;
    SetStored(183, c.p183);
    GetQv6DocumentState().dwFeederEmptyTick.store(0);
    sim::qv6::SetDeck({});
    cbStatusChange(h_, 0);  // empty: the tick is stored
    if (c.p183) {
      EXPECT_NE(GetQv6DocumentState().dwFeederEmptyTick.load(), 0u);
    }
    // The feeder has been empty for empty_ms.
    GetQv6DocumentState().dwFeederEmptyTick.store(platform::TickCount() - c.empty_ms);
    sim::qv6::SetDeck({sim::qv6::DefaultDeck()[0]});
    cbStatusChange(h_, 0);  // a document at the feeder
    EXPECT_EQ(beeps.load(), c.want);
    if (c.want) {
      EXPECT_EQ(kind.load(), 1u);
    }
    if (c.p183) {
      EXPECT_EQ(GetQv6DocumentState().dwFeederEmptyTick.load(), 0u);
    }
  }
}

TEST_F(Qv6Events, MaskCallbackFiresOnceWhileScanningAndReArms) {
  g_mask_fired = 0;
  stImageCallBack[0].dwEvent.store(STAT_MICRRDY);
  stImageCallBack[0].CB.store(&OnCodeLine);
  stImageCallBack[0].dwCalled.store(5);
  stImageCallBack[1].dwEvent.store(0x2000 | 0x40);
  stImageCallBack[1].CB.store(&OnMask);
  Qv6State& st = GetQv6State();
  sim::qv6::SetStatusBits(0x2000, 0);
  cbStatusChange(h_, 0);
  EXPECT_EQ(stImageCallBack[0].dwCalled.load(), 0u);  // the code-line entry only re-armed
  EXPECT_EQ(g_micr_fired.load(), 0);
  EXPECT_EQ(g_mask_fired.load(), 0);  // scanning not enabled: stays armed
  st.iEnableScan.store(1);
  cbStatusChange(h_, 0);
  cbStatusChange(h_, 0);
  EXPECT_EQ(g_mask_fired.load(), 1);
  EXPECT_EQ(g_mask_word.load() & 0x2040u, 0x2040u);
  sim::qv6::SetStatusBits(0, 0x2000);
  cbStatusChange(h_, 0);  // a bit drops: re-armed
  EXPECT_EQ(stImageCallBack[1].dwCalled.load(), 0u);
  sim::qv6::SetStatusBits(0x2000, 0);
  cbStatusChange(h_, 0);
  EXPECT_EQ(g_mask_fired.load(), 2);
  sim::qv6::SetStatusBits(0, 0x2000);
}

TEST_F(Qv6Events, EarlyScanOnTheQV630AndQV840AtMostOneOutstanding) {
  for (int32_t model : {630, 840, 640}) {
    SCOPED_TRACE(model);
    Open(model);
    ResetState();
    SetStored(160, 1);
    sim::qv6::SetDeck({sim::qv6::DefaultDeck()[0], sim::qv6::DefaultDeck()[1], sim::qv6::DefaultDeck()[2]});
    ASSERT_EQ(QV6EnableScan(h_), 1);  // scanning enabled, documents at the feeder
    ASSERT_TRUE(sim::qv6::WaitIdle());
    Qv6State& st = GetQv6State();
    st.iEnableScan.store(1);
    st.iEnableOK.store(1);
    sim::qv6::SetStatusBits(0x1000000, 0);
    sim::qv6::ClearCallLog();
    cbStatusChange(h_, 0);
    cbStatusChange(h_, 0);
    auto calls = sim::qv6::CallOrdinals();
    const bool early = model != 640;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 30), early ? 1 : 0);
    EXPECT_EQ(st.iScanEarly2.load(), early ? 1 : 0);
    sim::qv6::SetStatusBits(0, 0x1000000);
    QV6DisableScan(h_);
    ASSERT_TRUE(sim::qv6::WaitIdle());
  }
}

// ------------------------------------------------------------------ images

TEST_F(Qv6Events, NullImagesStillSetTheirBits) {
  sim::qv6::SetDeck({});
  cbFrontImage(h_, 0);
  cbRearImage(h_, 0);
  Qv6State& st = GetQv6State();
  EXPECT_EQ(st.iDocumentStatus.load() & 6, 6);
  EXPECT_EQ(st.iErrorStatus.load(), funcQV6ConvertKWStatus(QV6_ERR_NO_DATA));
  std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
  EXPECT_EQ(GetQv6DocumentState().pDIBPtrFront, nullptr);
  EXPECT_EQ(GetQv6DocumentState().pDIBPtrBack, nullptr);
}

TEST_F(Qv6Events, ImagesOfAFedDocument) {
  sim::qv6::SetDeck({sim::qv6::DefaultDeck()[0]});
  ASSERT_EQ(QV6EnableScan(h_), 1);
  ASSERT_TRUE(sim::qv6::WaitIdle());
  cbFrontImage(h_, 0);
  cbRearImage(h_, 0);
  EXPECT_EQ(GetQv6State().iDocumentStatus.load() & 6, 6);
  EXPECT_EQ(GetQv6State().iErrorStatus.load(), 0);
  std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
  EXPECT_EQ(GetQv6DocumentState().pDIBPtrFront, QV6GetFrontImage(h_));
  EXPECT_EQ(GetQv6DocumentState().pDIBPtrBack, QV6GetRearImage(h_));
}

TEST_F(Qv6Events, UltravioletCaptureIsCopied) {
  SetStored(119, 5);
  ASSERT_TRUE(AllocateUVImage());
  sim::qv6::SetOptionWord(2);
  Open(640);
  ASSERT_EQ(QV6InitDeviceFromMem(h_, "[Scanner]\nFRONT_IMG Color=5\n", "Scanner", 0), 1);
  sim::qv6::SetDeck({sim::qv6::DefaultDeck()[0]});
  ASSERT_EQ(QV6EnableScan(h_), 1);
  ASSERT_TRUE(sim::qv6::WaitIdle());
  sim::qv6::ClearCallLog();
  cbFrontImage(h_, 0);
  std::vector<std::pair<int32_t, int64_t>> calls;
  for (const auto& c : sim::qv6::CallLog())
    if (c.ordinal == 71 || c.ordinal == 12) calls.push_back({c.ordinal, c.args.empty() ? -1 : c.args[0]});
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int64_t>>{{71, 0}, {12, -1}, {71, 1}, {12, -1}}));
  const uint8_t* uv = static_cast<const uint8_t*>(QV6GetFrontImage(h_));
  ASSERT_NE(uv, nullptr);
  int32_t w = 0, hgt = 0;
  uint16_t bits = 0;
  std::memcpy(&w, uv + 4, 4);
  std::memcpy(&hgt, uv + 8, 4);
  std::memcpy(&bits, uv + 14, 2);
  const size_t total = 40 + 256 * 4 + static_cast<size_t>((bits * w + 31) / 32 * 4) * hgt;
  std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
  EXPECT_EQ(std::memcmp(GetQv6DocumentState().pUVImage.get(), uv, total), 0);
  // The gray front stays the document's front bitmap.
  EXPECT_NE(GetQv6DocumentState().pDIBPtrFront, uv);
}

// No data race: the callbacks write the code line and the bitmap pointers
// on the library's thread while the caller clears them.
TEST_F(Qv6Events, CallbacksAndClearingRunSideBySide) {
  script_.kw = "<123456789<";
  sim::qv6::SetDeck({sim::qv6::DefaultDeck()[0]});
  ASSERT_EQ(QV6EnableScan(h_), 1);
  ASSERT_TRUE(sim::qv6::WaitIdle());
  std::atomic<bool> stop{false};
  std::thread library([&] {
    const auto s = Samples(20);
    for (int i = 0; i < 300; ++i) {
      Raw(s);
      cbFrontImage(h_, 0);
      cbRearImage(h_, 0);
    }
    stop.store(true);
  });
  int seen = 0;
  while (!stop.load()) {
    ClearDocumentParts();
    const std::string line = CodeLine();
    if (!line.empty()) {
      EXPECT_EQ(line, "<123456789<");
      ++seen;
    }
  }
  library.join();
  (void)seen;
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// ------------------------------------------------- deck faults end to end

enum class Fault { kNone, kDoubleFeedGoOn, kDoubleFeedStop, kJam, kCoverOpen, kMissingRear, kMissingCodeLine, kLate };
enum class Capture { kGray8, kGray4, kColour, kUV };

const char* Name(Fault f) {
  switch (f) {
    case Fault::kNone: return "none";
    case Fault::kDoubleFeedGoOn: return "doublefeed/2";
    case Fault::kDoubleFeedStop: return "doublefeed/1";
    case Fault::kJam: return "jam";
    case Fault::kCoverOpen: return "coveropen";
    case Fault::kMissingRear: return "missingpart=rear";
    case Fault::kMissingCodeLine: return "missingpart=codeline";
    case Fault::kLate: return "latepart=rear";
  }
  return "?";
}

bool HoldsErrors(int32_t model) { return model == 630 || model == 620 || model == 840 || model == 640 || model == 655; }

// The document's stage in the back end's words after the simulated scanner
// delivered it through the back end's own callbacks.
TEST_F(Qv6Events, DeckFaultsShowInTheStatusWords) {
  platform::SetClockSpeed(20);
  script_.kw = "<123456789<";
  const struct {
    int32_t model;
    Capture capture;
  } models[] = {{610, Capture::kGray4}, {615, Capture::kGray4}, {618, Capture::kGray4}, {620, Capture::kGray8},
                {630, Capture::kGray8}, {655, Capture::kGray8}, {840, Capture::kGray8}, {640, Capture::kColour},
                {640, Capture::kUV},    {15, Capture::kColour},  {15, Capture::kUV}};
  const Fault faults[] = {Fault::kNone,        Fault::kDoubleFeedGoOn, Fault::kDoubleFeedStop,  Fault::kJam,
                          Fault::kCoverOpen,   Fault::kMissingRear,    Fault::kMissingCodeLine, Fault::kLate};
  ASSERT_TRUE(AllocateUVImage());
  for (const auto& m : models) {
    for (Fault f : faults) {
      SCOPED_TRACE(::testing::Message() << m.model << " capture " << static_cast<int>(m.capture) << " " << Name(f));
      sim::qv6::Reset();
      sim::qv6::FollowPlatformClock();
      sim::qv6::SetPowerOnAtOpen(false);
      if (m.capture == Capture::kUV) sim::qv6::SetOptionWord(2);
      Open(m.model);
      ResetState();
      ClearDocumentParts();
      {
        std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
        GetQv6DocumentState().pUVImage[0] = GetQv6DocumentState().pUVImage[1] = 0;
      }
      const bool go_on = f == Fault::kDoubleFeedGoOn;
      SetStored(7, go_on ? 2 : 1);
      SetStored(245, 0);
      SetStored(119, m.capture == Capture::kUV ? 5 : m.capture == Capture::kColour ? 1 : 0);
      std::string config = "[Scanner]\nMICR Enable=1\nDOUBLE FEED Enable=" + std::string(go_on ? "2" : "1") + "\n";
      config += m.capture == Capture::kGray4 ? "FRONT_IMG GrayLevels=16\nREAR_IMG GrayLevels=16\n"
                                             : "FRONT_IMG GrayLevels=256\nREAR_IMG GrayLevels=256\n";
      if (m.capture == Capture::kColour) config += "FRONT_IMG Color=1\nREAR_IMG Color=1\n";
      if (m.capture == Capture::kUV) config += "FRONT_IMG Color=5\n";
      ASSERT_EQ(QV6InitDeviceFromMem(h_, config.c_str(), "Scanner", 0), 1);
      sim::qv6::SimDocument doc = sim::qv6::DefaultDeck()[0];
      switch (f) {
        case Fault::kDoubleFeedGoOn:
        case Fault::kDoubleFeedStop: doc.faults.doubleFeed = true; break;
        case Fault::kJam: doc.faults.jam = true; break;
        case Fault::kCoverOpen: doc.faults.coverOpen = true; break;
        case Fault::kMissingRear: doc.faults.missingParts = docgen::kPartRear; break;
        case Fault::kMissingCodeLine: doc.faults.missingParts = docgen::kPartCodeLine; break;
        case Fault::kLate: doc.faults.lateParts = docgen::kPartRear; break;
        case Fault::kNone: break;
      }
      sim::qv6::SetDeck({doc});
      QV6SetEventFunctions(h_, QV6_EV_STATUS_CHANGED, &cbStatusChange);
      QV6SetEventFunctions(h_, QV6_EV_MICR_RAW, &cbMICRRaw);
      QV6SetEventFunctions(h_, QV6_EV_FRONT_IMAGE, &cbFrontImage);
      QV6SetEventFunctions(h_, QV6_EV_REAR_IMAGE, &cbRearImage);
      Qv6State& st = GetQv6State();
      st.iEnableOK.store(1);
      ASSERT_EQ(QV6EnableScan(h_), 1);
      st.iEnableScan.store(1);
      ASSERT_TRUE(sim::qv6::WaitIdle(20000));
      QV6SetEventFunctions(h_, QV6_EV_STATUS_CHANGED, nullptr);
      QV6SetEventFunctions(h_, QV6_EV_MICR_RAW, nullptr);
      QV6SetEventFunctions(h_, QV6_EV_FRONT_IMAGE, nullptr);
      QV6SetEventFunctions(h_, QV6_EV_REAR_IMAGE, nullptr);

      // What the Parts say each fault leaves.
      int32_t parts = 1 | 2 | 4 | 8, scanner = 0, df = 0, p245 = 0;
      const bool holds = HoldsErrors(m.model);
      switch (f) {
        case Fault::kNone:
        case Fault::kLate: break;
        case Fault::kDoubleFeedGoOn:
          if (holds) df = -217, p245 = 1;
          break;
        case Fault::kDoubleFeedStop:
          parts = 1 | 8;  // the document runs out without images
          scanner = -217;
          if (holds) df = -220;
          break;
        case Fault::kJam:
          parts = 8;  // stuck before the code line
          scanner = -220;
          if (holds) df = -220;
          break;
        case Fault::kCoverOpen: parts = 0; break;
        case Fault::kMissingRear: parts = 1 | 2 | 8; break;
        case Fault::kMissingCodeLine: parts = 2 | 4 | 8; break;
      }
      EXPECT_EQ(st.iDocumentStatus.load(), parts);
      EXPECT_EQ(st.iScannerStatus.load(), scanner);
      EXPECT_EQ(st.DFStatus.load(), df);
      EXPECT_EQ(VEXAGetParam(245), p245);
      EXPECT_EQ(st.iErrorStatus.load(), 0);
      if (f == Fault::kCoverOpen) {
        EXPECT_EQ(st.iEnableOK.load(), 0);  // STAT_ERROR
      }
      if (parts & 1) {
        EXPECT_EQ(CodeLine(), "<123456789<");
      }
      if (parts & 2) {
        std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
        const auto* front = static_cast<const uint8_t*>(GetQv6DocumentState().pDIBPtrFront);
        ASSERT_NE(front, nullptr);
        const int want_bits = m.capture == Capture::kGray4 ? 4 : m.capture == Capture::kColour ? 24 : 8;
        EXPECT_EQ(front[14], want_bits);
        const uint8_t* uv = GetQv6DocumentState().pUVImage.get();
        if (m.capture == Capture::kUV) {
          EXPECT_EQ(uv[0], 40);  // the UV capture was copied
          EXPECT_EQ(uv[14], 8);
        } else {
          EXPECT_EQ(uv[0] | uv[1], 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// A UV frame that does not fit the 4,000,000-byte UV buffer (a 12-inch
// document at 300 dpi) is not copied: the buffer stays empty.
TEST_F(Qv6Events, UltravioletFrameTooLargeForTheBufferIsNotCopied) {
  SetStored(119, 5);
  ASSERT_TRUE(AllocateUVImage());
  {
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    GetQv6DocumentState().pUVImage[0] = 40;  // a former capture
    GetQv6DocumentState().pUVImage[1] = 0;
  }
  sim::qv6::SetOptionWord(2);
  Open(640);
  ASSERT_EQ(QV6InitDeviceFromMem(h_, "[Scanner]\nFRONT_IMG Color=5\nFRONT_IMG Resolution=300\n", "Scanner", 0), 1);
  sim::qv6::SimDocument doc = sim::qv6::DefaultDeck()[0];
  doc.size = docgen::DocSize::kLong;
  doc.lengthInches = 12;
  sim::qv6::SetDeck({doc});
  ASSERT_EQ(QV6EnableScan(h_), 1);
  ASSERT_TRUE(sim::qv6::WaitIdle(20000));
  cbFrontImage(h_, 0);
  ASSERT_EQ(QV6SelectUVImage(h_, 1), 1);
  const auto* uv = static_cast<const uint8_t*>(QV6GetFrontImage(h_));
  ASSERT_NE(uv, nullptr);
  int32_t w = 0, hgt = 0;
  std::memcpy(&w, uv + 4, 4);
  std::memcpy(&hgt, uv + 8, 4);
  ASSERT_GT(40 + 1024 + static_cast<int64_t>((w + 3) / 4 * 4) * hgt, 4000000);
  std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
  EXPECT_EQ(GetQv6DocumentState().pUVImage[0], 0);
  EXPECT_EQ(GetQv6DocumentState().pUVImage[1], 0);
  EXPECT_EQ(GetQv6State().iDocumentStatus.load() & 2, 2);
}

// Any other error on the QV630 waits out parameter 181 before its clears.
TEST_F(Qv6Events, ErrorClearWaitsTheBlinkTime) {
  platform::SetClockSpeed(10);
  Open(630);
  ResetState();
  SetStored(181, 300);
  sim::qv6::SetErrorBits(0x80, 0);
  sim::qv6::ClearCallLog();
  const uint32_t t0 = platform::TickCount();
  cbStatusChange(h_, 0);
  EXPECT_GE(platform::TickCount() - t0, 300u);
  auto log = sim::qv6::CallLog();
  std::vector<uint32_t> clear_ticks;
  uint32_t read_tick = 0;
  for (const auto& c : log) {
    if (c.ordinal == 6 && read_tick == 0) read_tick = c.tick;
    if (c.ordinal == 29) clear_ticks.push_back(c.tick);
  }
  ASSERT_EQ(clear_ticks.size(), 2u);
  EXPECT_GE(clear_ticks[0] - read_tick, 300u);
  sim::qv6::SetErrorBits(0, 0x80);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

std::atomic<int> g_debug_reads{0};
int32_t DebugReadsCodeLine(uintptr_t) {
  // As a reader of the document state does (funcQV610GetMICR would log
  // again, into this callback).
  std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
  g_debug_reads.fetch_add(1);
  return 0;
}

// The log's debug callback may read the document state: no lock of it is
// held while the events log.
TEST_F(Qv6Events, DebugCallbackMayReadTheCodeLineWhileEventsLog) {
  const uint32_t level = LogLevel();
  SetLogLevel(2);
  stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
  stImageCallBack[0].CB.store(&DebugReadsCodeLine);
  script_.kw = "<1234<";
  Raw(Samples(10));
  cbFrontImage(h_, 0);
  SetLogLevel(level);
  EXPECT_GT(g_debug_reads.load(), 0);
  EXPECT_EQ(CodeLine(), "<1234<");
}

}  // namespace
}  // namespace vexa
