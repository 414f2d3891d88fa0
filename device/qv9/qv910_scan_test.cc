// The second-generation scan loop on the simulated QV910 fed from decks:
// one document per call, batches across the ring's wrap, the staged
// faults, the refusals at the start of a run, and the long-document scan.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_document.h"
#include "device/qv9/qv9_test_fixture.h"
#include "micr/micr_decode.h"
#include "pipeline/endorse/endorse.h"
#include "platform/clock.h"
#include "sim/docgen/deck.h"
#include "vexa/params.h"
#include "core/testing/test_support.h"
#include "platform/testing/test_env.h"
#include <fstream>
#include <sstream>

namespace vexa::testing_qv9 {
namespace {

constexpr int kSpeed = testing_env::SanitizerSized(10, 3);

// Room for a gray record of a business check at 200 dpi with margins.
constexpr size_t kRecordBytes = 8 + 2000 * 1000;

struct Scan {
  int32_t result = 0;
  std::string line;
  int32_t front_size = 0, rear_size = 0;
  int32_t front_width = 0, front_height = 0, rear_width = 0;
};

class Qv910Scan : public Qv9Backend {
 protected:
  void SetUp() override {
    Qv9Backend::SetUp();
    // The simulator renders each document when it feeds it, and that real
    // time runs on the device's clock: at ten times the speed (three in the
    // slower sanitizer builds) the deadlines of 16 s and more leave the
    // rendering a second and more.
    platform::SetClockSpeed(kSpeed);
    // The waveform decoder sets itself up for the scanner of its first
    // decode in the process: here, the QV910.
    ResetMicrWaveformDecoderForTest();
    front_.assign(kRecordBytes, 0);
    rear_.assign(kRecordBytes, 0);
  }

  // Opens the scanner as VEXAInit does, with the method and font given.
  void Init(const char* method = "KW", int32_t font = 1) {
    funcQV810SetString(159, method);
    SetStored(2, font);
    ASSERT_EQ(QV910Init("NOINI", ""), 910);
    SetStored(1, 1);    // code line
    SetStored(42, 0);
    SetStored(43, 1);   // front and rear
    SetStored(36, 1);   // crop
    SetStored(160, 1);  // batch
    sim::ClearCallLog();
  }

  // One call of the scan into the memory records.
  Scan Memory(int32_t option = 3) {
    Scan s;
    char line[128] = {};
    int32_t length = -1;
    auto* f = reinterpret_cast<ImageRecord*>(front_.data());
    auto* r = reinterpret_cast<ImageRecord*>(rear_.data());
    std::memset(f, 0, sizeof *f);
    std::memset(r, 0, sizeof *r);
    s.result = QV910GetImage(nullptr, nullptr, f, r, &s.front_size, &s.rear_size, line, &length, option);
    s.line = line;
    EXPECT_EQ(length, static_cast<int32_t>(s.line.size()));
    s.front_width = f->width;
    s.front_height = f->height;
    s.rear_width = r->width;
    return s;
  }

  std::vector<uint8_t> front_, rear_;
};

// The code lines of a deck's documents.
std::string Deck(const std::vector<std::string>& lines) {
  std::string text = "deck seed=5\n";
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST_F(Qv910Scan, OnBoardLinesOfABatchComeBackOncePerCallThenTheFeederIsEmpty) {
  ASSERT_TRUE(sim::SetDeck(Deck({"routing=021000021 account=123456789 serial=1001",
                                 "routing=011000015 account=4455 serial=77 size=business",
                                 "routing=122000661 account=987 serial=5 size=deposit"})));
  Init("SCANNER");
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    const Scan s = Memory();
    ASSERT_GE(s.result, 0) << i;
    EXPECT_GT(s.front_width, 0);
    EXPECT_GT(s.rear_width, 0);
    lines.push_back(s.line);
  }
  EXPECT_EQ(Memory().result, -212);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0], lines[1]);
  for (const std::string& l : lines) EXPECT_FALSE(l.empty());
}


// The twelve checks of the batch tests: personal, business and deposit
// sizes, E13B.
const std::vector<std::string>& TwelveChecks() {
  static const std::vector<std::string> lines = {
      "routing=021000021 account=123456789 serial=1001 amount=1250",
      "routing=011000015 account=4455 serial=77 size=business",
      "routing=122000661 account=987 serial=5 size=deposit",
      "routing=026009593 account=5550123 serial=2301 amount=99",
      "routing=071000013 account=12121212 serial=88 size=business amount=450000",
      "routing=111000025 account=3030 serial=404 size=deposit",
      "routing=053000196 account=778899 serial=1200",
      "routing=091000019 account=60606 serial=17 size=business",
      "routing=031000053 account=24681357 serial=9 size=deposit amount=31415",
      "routing=044000037 account=1122 serial=3333",
      "routing=061000104 account=90909090 serial=61 size=business",
      "routing=081000210 account=4242 serial=700 size=deposit amount=100",
  };
  return lines;
}

// The code line a deck line's document carries, formatted as the caller
// gets it.
std::vector<std::string> Expected(const std::string& deck_text) {
  docgen::Deck deck;
  docgen::DeckError error;
  EXPECT_TRUE(docgen::ParseDeck(deck_text, &deck, &error)) << error.message;
  std::vector<std::string> out;
  for (const docgen::DocumentSpec& d : deck.documents) {
    char line[128] = {};
    std::snprintf(line, sizeof line, "%s", d.codeLine.c_str());
    FormatFinalMICR(line, sizeof line);
    out.push_back(line);
  }
  return out;
}

TEST_F(Qv910Scan, TwelveChecksOfABatchWithTheScannersLinesAcrossTheRingsWrap) {
  const std::string deck = Deck(TwelveChecks());
  ASSERT_TRUE(sim::SetDeck(deck));
  Init("SCANNER");
  const std::vector<std::string> want = Expected(deck);
  for (size_t i = 0; i < want.size(); ++i) {
    const Scan s = Memory();
    ASSERT_TRUE(s.result == 0 || s.result == 1) << i << ": " << s.result;
    EXPECT_EQ(s.line, want[i]) << i;
    EXPECT_GT(s.front_size, 0) << i;
    EXPECT_GT(s.rear_size, 0) << i;
    // Cropped to the document: a personal check is 6 inches, 1,200 pixels.
    EXPECT_GE(s.front_width, 1150) << i;
    EXPECT_LE(s.front_width, 1750) << i;
  }
  EXPECT_EQ(Memory().result, -212);
  // One enable for the whole batch.
  EXPECT_EQ(Count("QV9EnableScan"), 1);
}

TEST_F(Qv910Scan, TwelveChecksDecodedFromTheSamplesAndMerged) {
  const std::string deck = Deck(TwelveChecks());
  ASSERT_TRUE(sim::SetDeck(deck));
  Init("KW");
  const std::vector<std::string> want = Expected(deck);
  int right = 0, cells_right = 0, cells = 0, rejects = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const Scan s = Memory();
    ASSERT_TRUE(s.result == 0 || s.result == 1) << i << ": " << s.result;
    right += s.line == want[i];
    for (size_t c = 0; c < want[i].size(); ++c) {
      ++cells;
      cells_right += c < s.line.size() && s.line[c] == want[i][c];
    }
    for (char c : s.line) rejects += c == '@';
  }
  std::printf("KW merge: %d of 12 lines right, %d of %d cells right, %d rejects\n", right, cells_right, cells,
              rejects);
  EXPECT_GE(right, 11);
  EXPECT_EQ(Memory().result, -212);
}

TEST_F(Qv910Scan, Cmc7ChecksReadOnChannelOne) {
  const std::string deck = Deck({"codeline=\"<0012345< 00012345678> 123456789012:\" font=cmc7 size=business",
                                 "codeline=\"<0099887< 00055544433> 000111222333:\" font=cmc7"});
  ASSERT_TRUE(sim::SetDeck(deck));
  Init("KW", 0);
  const std::vector<std::string> want = Expected(deck);
  for (size_t i = 0; i < want.size(); ++i) {
    const Scan s = Memory();
    ASSERT_GE(s.result, 0) << i;
    EXPECT_EQ(s.line, want[i]) << i;
  }
  for (const sim::CallRecord& c : sim::CallLog()) {
    if (c.name != "QV9GetMicrPtr") continue;
    ASSERT_EQ(c.args.size(), 2u);
  }
  // Only the KRM line of channel 1 was read first: the first samples asked
  // for each document are channel 1's.
  bool first_is_channel_1 = false;
  for (const sim::CallRecord& c : sim::CallLog()) {
    if (c.name == "QV9GetMicrPtr") {
      first_is_channel_1 = c.args[1] == 1;
      break;
    }
  }
  EXPECT_TRUE(first_is_channel_1);
}

TEST_F(Qv910Scan, FaultsBetweenGoodDocumentsEndInTheirStatusAndNothingIsLostOrRepeated) {
  const std::vector<std::string> good = TwelveChecks();
  const std::string deck = Deck({good[0], good[1], good[2] + " jam", good[3], good[4] + " doublefeed", good[5],
                                 good[6], good[7] + " coveropen", good[8], good[9] + " emptyafter", good[10],
                                 good[11]});
  ASSERT_TRUE(sim::SetDeck(deck));
  Init("SCANNER");
  const std::vector<std::string> want = Expected(deck);
  std::vector<std::string> delivered;
  std::vector<int32_t> faults;
  for (int call = 0; call < 30; ++call) {
    const Scan s = Memory();
    if (s.result == 0 || s.result == 1) {
      delivered.push_back(s.line);
      continue;
    }
    faults.push_back(s.result);
    if (s.result == -217) {
      EXPECT_EQ(funcQV810GetParam(245), 1);
      EXPECT_GT(s.front_size, 0);  // the outputs are written before the status
      EXPECT_EQ(s.line, want[4]);
    }
    if (s.result == -212 && sim::DocumentsLeft() == 0) break;
  }
  const std::vector<int32_t> want_faults = {-220, -217, -219, -212, -212};
  EXPECT_EQ(faults, want_faults);
  const std::vector<std::string> want_good = {want[0], want[1], want[3], want[5], want[6],
                                              want[8], want[9], want[10], want[11]};
  EXPECT_EQ(delivered, want_good);
}

TEST_F(Qv910Scan, SingleModeEnablesForEachDocumentAndAnswersOneWhileAnotherWaits) {
  const std::vector<std::string> good = TwelveChecks();
  ASSERT_TRUE(sim::SetDeck(Deck({good[0], good[1]})));
  Init("SCANNER");
  SetStored(160, 0);
  EXPECT_EQ(Memory().result, 1);
  EXPECT_EQ(Memory().result, 0);
  EXPECT_EQ(Memory().result, -212);
  int one = 0;
  for (const sim::CallRecord& c : sim::CallLog())
    if (c.name == "QV9EnableScan") one += c.args.size() == 2 && c.args[1] == 1;
  EXPECT_EQ(one, 2);
}

TEST_F(Qv910Scan, G4FilesAtTheResolutionAsked) {
  // The document is rendered when it is fed, at up to 600 dpi, in real time
  // that the device's clock sees: on the real clock the deadlines leave a
  // loaded machine the 16 s and more they give a scanner.
  platform::SetClockSpeed(1);
  const std::vector<std::string> good = TwelveChecks();
  struct Case {
    int32_t param6;
    uint16_t dpi;
  };
  for (const Case c : {Case{1, 200}, Case{4, 300}, Case{5, 600}}) {
    SCOPED_TRACE(c.dpi);
    // A 600 dpi document takes the sanitizer builds longer to render than
    // the deadlines allow; it runs in the normal build.
    if (testing_env::kSanitizerBuild && c.dpi == 600) continue;
    ASSERT_TRUE(sim::SetDeck(Deck({good[0]})));
    Init("SCANNER");
    SetStored(6, c.param6);
    GetParamStoreFlags().iUpdateCfg.store(1);  // the resolution goes to the device at the run's start
    const std::string front = tmp_.path() + "/f" + std::to_string(c.dpi) + ".tif";
    const std::string rear = tmp_.path() + "/r" + std::to_string(c.dpi) + ".tif";
    char line[128] = {};
    int32_t length = 0, fs = 0, rs = 0;
    const int32_t r = QV910GetImage(front.c_str(), rear.c_str(), nullptr, nullptr, &fs, &rs, line, &length, 1);
    ASSERT_GE(r, 0);
    EXPECT_GT(fs, 0);
    for (const std::string& name : {front, rear}) {
      TIFF* t = TIFFOpen(name.c_str(), "r");
      ASSERT_NE(t, nullptr) << name;
      uint16_t compression = 0, bits = 0;
      float xres = 0;
      uint32_t width = 0;
      TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
      TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
      TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
      EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
      EXPECT_EQ(bits, 1);
      EXPECT_NEAR(xres, c.dpi, 0.5);
      EXPECT_NEAR(width, 6.0 * c.dpi, 0.15 * c.dpi);
      std::vector<uint8_t> row(TIFFScanlineSize(t));
      uint32_t rows = 0;
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &rows);
      for (uint32_t y = 0; y < rows; ++y) ASSERT_EQ(TIFFReadScanline(t, row.data(), y), 1) << name << " " << y;
      TIFFClose(t);
    }
    QV910Exit();
    internal::ResetQV910();
    sim::Reset();
    sim::FollowPlatformClock();
  }
}


TEST_F(Qv910Scan, EnableRefusedByTheLibrary) {
  const std::vector<std::string> good = TwelveChecks();
  struct Case {
    int32_t code, want;
  };
  for (const Case c : {Case{-100, -615}, Case{-101, -615}, Case{-102, -553}, Case{-7, -609}}) {
    ASSERT_TRUE(sim::SetDeck(Deck({good[0]})));
    Init("SCANNER");
    sim::FailCall("QV9EnableScan", c.code, 1);
    EXPECT_EQ(Memory().result, c.want) << c.code;
    EXPECT_EQ(GetQv9State().iQV910DocsEnable.load(), 0);
    EXPECT_EQ(GetQv9State().iQV910ScanRunning.load(), 0);
    // The next call enables again and scans.
    EXPECT_GE(Memory().result, 0) << c.code;
    QV910Exit();
    internal::ResetQV910();
    sim::Reset();
    sim::FollowPlatformClock();
  }
}

TEST_F(Qv910Scan, RefusedAtTheStartOfARun) {
  const std::vector<std::string> good = TwelveChecks();
  struct Case {
    uint32_t sens, ctl;
    int32_t want;
    const char* what;
  };
  const Case cases[] = {
      {kSensMidTrack, 0, -650, "a document in the middle of the track"},
      {kSensExit, 0, -650, "a document at the exit"},
      {kSensSync1, 0, -650, "a document at sync 1"},
      {kSensPocketBlock, 0, -647, "the pocket blocked"},
      {0, kCtlCleaning, -242, "a cleaning cycle"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sim::SetDeck(Deck({good[0]})));
    Init("SCANNER");
    sim::SetRecordBits(c.sens, 0, c.ctl);
    EXPECT_EQ(Memory().result, c.want) << c.what;
    EXPECT_EQ(Count("QV9EnableScan"), 0) << c.what;
    EXPECT_EQ(GetQv9State().iQV910ScanRunning.load(), 0) << c.what;
    QV910Exit();
    internal::ResetQV910();
    sim::Reset();
    sim::FollowPlatformClock();
  }
}

TEST_F(Qv910Scan, DisconnectedAndNestedCalls) {
  ASSERT_TRUE(sim::SetDeck(Deck({TwelveChecks()[0]})));
  Init("SCANNER");
  GetQv9State().iQV910ScanRunning.store(1);
  char line[128] = "untouched";
  int32_t length = 9, fs = 5, rs = 6;
  EXPECT_EQ(QV910GetImage(nullptr, nullptr, nullptr, nullptr, &fs, &rs, line, &length, 3), -212);
  EXPECT_STREQ(line, "untouched");
  EXPECT_EQ(length, 9);
  EXPECT_EQ(fs, 5);
  EXPECT_EQ(rs, 6);
  EXPECT_EQ(GetQv9State().iQV910ScanRunning.load(), 1);  // the running call's, untouched
  GetQv9State().iQV910ScanRunning.store(0);
  GetQv9State().bQV910Connected.store(0);
  EXPECT_EQ(Memory().result, -619);
  EXPECT_EQ(GetQv9State().iQV910ScanRunning.load(), 0);
  EXPECT_EQ(Count("QV9EnableScan"), 0);
}

TEST_F(Qv910Scan, ACompletionThatNeverComesEndsInAJamStatusAndItsLogLine) {
  testing_env::EnvGuard tmpdir("TMPDIR", tmp_.path() + "/");
  testing_support::ResetLog(1, 2);
  ASSERT_TRUE(sim::SetDeck(Deck({TwelveChecks()[0]})));
  Init("SCANNER");
  sim::SetWithholdCompletion(true);
  EXPECT_EQ(Memory().result, -220);
  EXPECT_EQ(GetQv9State().iQV910DocsEnable.load(), 0);
  testing_support::ResetLog(0, 0);
  std::ifstream in(tmp_.path() + "/vexaapi.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Never Received DOCCOMP on item 1 gErrBits 0"), std::string::npos);
}

TEST_F(Qv910Scan, AnEmptyFeederEndsTheWaitAfterNinePollsWellBeforeTheDeadline) {
  ASSERT_TRUE(sim::SetDeck(Deck({TwelveChecks()[0]})));
  Init("SCANNER");
  ASSERT_GE(Memory().result, 0);
  const uint32_t start = platform::TickCount();
  EXPECT_EQ(Memory().result, -212);
  // The deadline of a second call is 16,000 ms.
  EXPECT_LT(platform::TickCount() - start, 8000u);
  EXPECT_EQ(GetQv9State().iQV910DocsEnable.load(), 0);
  EXPECT_EQ(Memory().result, -212);  // and at the start of the next run
}

TEST_F(Qv910Scan, AStopRequestHaltsTheBatchAndTheNextCallCollectsTheDocumentInTheTrack) {
  const std::vector<std::string> good = TwelveChecks();
  const std::string deck = Deck({good[0], good[1], good[2]});
  ASSERT_TRUE(sim::SetDeck(deck));
  Init("SCANNER");
  const std::vector<std::string> want = Expected(deck);
  Scan s = Memory();
  ASSERT_GE(s.result, 0);
  EXPECT_EQ(s.line, want[0]);
  // Until the second document is in the track and its parts are made (the
  // short deadline after a stop leaves no room for the rendering).
  // The limit is real time: the rendering does not follow the device clock.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((sim::DocumentsFed() < 2 || sim::LiveDocuments() < 1) && std::chrono::steady_clock::now() < until)
    platform::Sleep(1);
  ASSERT_EQ(sim::DocumentsFed(), 2);
  ASSERT_EQ(sim::LiveDocuments(), 1);
  EXPECT_EQ(VEXASetParam(178, 1), 1);
  EXPECT_EQ(GetQv9State().bQV910Halt.load(), 1);
  s = Memory();
  ASSERT_GE(s.result, 0);
  EXPECT_EQ(s.line, want[1]);
  EXPECT_EQ(Memory().result, -212);  // nothing fed after the stop
  EXPECT_EQ(sim::DocumentsFed(), 2);
}

TEST_F(Qv910Scan, LongDocumentScanWithNothingFedLeavesTheParameters) {
  ASSERT_TRUE(sim::SetDeck(Deck({})));
  Init("SCANNER");
  const int32_t ids[] = {1, 2, 6, 31, 42, 43};
  const int32_t values[] = {1, 1, 4, 1, 0, 1};
  for (int i = 0; i < 6; ++i) SetStored(ids[i], values[i]);
  std::vector<uint8_t> target(kRecordBytes);
  int32_t size = 7;
  EXPECT_EQ(QV910GetImageLong(nullptr, reinterpret_cast<ImageRecord*>(target.data()), &size, 3), -212);
  EXPECT_EQ(size, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(funcQV810GetParam(ids[i]), values[i]) << ids[i];
  EXPECT_EQ(funcQV810GetParam(312), 0);
  EXPECT_EQ(GetQv9State().iQV910ScanRunning.load(), 0);
  EXPECT_EQ(QV910GetImageLong(nullptr, nullptr, &size, 3), -102);
}

TEST_F(Qv910Scan, LongDocumentScanWritesOneFrontInTapeMode) {
  ASSERT_TRUE(sim::SetDeck(Deck({"routing=021000021 account=1 serial=2 size=long length=20"})));
  Init("SCANNER");
  const std::string name = tmp_.path() + "/long.tif";
  int32_t size = 0;
  EXPECT_EQ(QV910GetImageLong(name.c_str(), nullptr, &size, 1), 0);
  EXPECT_GT(size, 0);
  EXPECT_EQ(sim::Applied(112), 0);  // back to the regular mode at the end
  bool tape = false;
  for (const sim::CallRecord& c : sim::CallLog())
    tape = tape || (c.name == "QV9SetPar_uint32" && c.args.size() == 2 && c.args[0] == 112 && c.args[1] == 1);
  EXPECT_TRUE(tape);
  TIFF* t = TIFFOpen(name.c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint32_t width = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  EXPECT_NEAR(width, 20 * 200, 60);
  EXPECT_EQ(TIFFReadDirectory(t), 0);  // one page: the front
  TIFFClose(t);
  for (const sim::EventRecord& e : sim::EventLog()) EXPECT_NE(e.event, EV_REAR_IMAGE);
}

TEST_F(Qv910Scan, AFrontNarrowerThan600PixelsFailsTheDocument) {
  ASSERT_TRUE(sim::SetDeck(Deck({TwelveChecks()[0], TwelveChecks()[1], TwelveChecks()[2]})));
  Init("SCANNER");
  sim::SetFrontWidth(599);
  EXPECT_EQ(Memory().result, -607);
  EXPECT_EQ(GetQv9State().iQV910DocsEnable.load(), 0);
  // Scanning is off now; a document the feeder took before it stopped was
  // captured narrow as well and fails the same way.
  const int32_t fed = sim::DocumentsFed();
  sim::SetFrontWidth(600);
  if (fed > 1) {
    EXPECT_EQ(Memory().result, -607);
  }
  const Scan s = Memory();
  EXPECT_GE(s.result, 0);
  EXPECT_GT(s.front_size, 0);
}

TEST_F(Qv910Scan, WithoutNamesOrTargetsTheImagesAreNeverFinishedAndTheCallEndsAtItsDeadline) {
  ASSERT_TRUE(sim::SetDeck(Deck({TwelveChecks()[0]})));
  Init("SCANNER");
  char line[128] = {};
  int32_t length = 0, fs = 0, rs = 0;
  const uint32_t start = platform::TickCount();
  EXPECT_EQ(QV910GetImage(nullptr, nullptr, nullptr, nullptr, &fs, &rs, line, &length, 3), -220);
  EXPECT_GE(platform::TickCount() - start, 16000u);  // the first deadline of a run
  EXPECT_EQ(Count("QV9ImageAck"), 0);                // nothing was delivered
}

}  // namespace
}  // namespace vexa::testing_qv9
