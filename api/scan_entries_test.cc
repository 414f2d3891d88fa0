// The scan entry points on the simulated scanners, opened through VEXAInit
// with every default ("NOINI") on the fast clock: whole decks, the checks
// before a scan, the side parameters, the outputs of the file and memory
// entries, the statistics, the long and UV scans, compression, eject and
// clear by family and the status conversion of the SCSI-era families.
#include "api/scan_entries.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/api_init.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "pipeline/testing/qv6_sim_fixture.h"
#include "platform/clock.h"
#include "services/statistics.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using testing_qv6sim::Compact;
using testing_qv6sim::OwnReading;

constexpr size_t kRecordRoom = 4 << 20;

const std::vector<sim::qv6::SimDocument>& Deck() {
  static const std::vector<sim::qv6::SimDocument> deck = sim::qv6::DefaultDeck();
  return deck;
}

// One memory scan's outputs.
struct MemoryScan {
  int32_t result = 0;
  int32_t front_size = -1, rear_size = -1, length = -1;
  std::string code_line;
  int16_t front_bits = 0, front_width = 0, front_height = 0;
  int16_t rear_width = 0, rear_height = 0;
};

class ScanEntries : public testing_qv6sim::Qv6SimTest {
 protected:
  void SetUp() override {
    front_.assign(kRecordRoom, 0);
    rear_.assign(kRecordRoom, 0);
    Qv6SimTest::SetUp();
  }
  void TearDown() override {
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    internal::ResetStatistics();
    Qv6SimTest::TearDown();
  }
  // OpenModel with the deck given in the feeder (the simulator's default
  // deck when empty).
  void Open(int32_t model, const std::vector<sim::qv6::SimDocument>& deck = {}) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(model));
    if (!deck.empty()) sim::qv6::SetDeck(deck);
    model_ = model;
  }

  MemoryScan Memory(int32_t type, int32_t mode = 3) {
    MemoryScan s;
    char line[kCallerCodeLineSize + 16];
    std::memset(line, 'x', sizeof line);
    auto* f = reinterpret_cast<ImageRecord*>(front_.data());
    auto* r = reinterpret_cast<ImageRecord*>(rear_.data());
    f->width = r->width = 77;  // the entry zeroes them first
    s.result = VEXAScanMemoryGray(type, f, &s.front_size, r, &s.rear_size, line, &s.length, mode);
    line[kCallerCodeLineSize - 1] = '\0';
    s.code_line = line;
    s.front_bits = f->bits;
    s.front_width = f->width;
    s.front_height = f->height;
    s.rear_width = r->width;
    s.rear_height = r->height;
    return s;
  }

  // Checks a scan's code line against the document: the scanner's own
  // reading gives every line; on the QV640 the system's decoding, set to
  // E13B, reads an E13B line exactly and rejects a CMC7 line's characters
  // rather than giving it.
  void ExpectReading(const std::string& got, const sim::qv6::SimDocument& d) const {
    if (model_ == kQV640 && d.font != docgen::Font::kE13b) {
      EXPECT_NE(got, OwnReading(d.codeLine));
      EXPECT_NE(got.find('@'), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, OwnReading(d.codeLine));
    }
  }

  std::string Path(const std::string& name) const { return tmp_.path() + "/" + name; }

  std::vector<uint8_t> front_, rear_;
  int32_t model_ = 0;
};

// Reads a one-page bilevel TIFF with libtiff: its size, or {0, 0}.
std::pair<uint32_t, uint32_t> TiffSize(const std::string& path, uint16_t* compression = nullptr) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return {0, 0};
  uint32_t w = 0, h = 0;
  uint16_t c = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &c);
  // Every strip must decode.
  std::vector<uint8_t> strip(TIFFStripSize(t));
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s)
    if (TIFFReadEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0) w = h = 0;
  TIFFClose(t);
  if (compression) *compression = c;
  return {w, h};
}

TEST_F(ScanEntries, TwelveDocumentsOnEveryModelThenNothing) {
  for (int32_t model : {kPK15, kQV610, kQV615, kQV618, kQV620, kQV630, kQV640, kQV840}) {
    SCOPED_TRACE(model);
    Open(model);
    std::set<std::string> lines;
    for (size_t i = 0; i < Deck().size(); ++i) {
      SCOPED_TRACE(i);
      const MemoryScan s = Memory(7);
      ASSERT_EQ(s.result, 0);
      EXPECT_EQ(s.front_bits, 8);
      EXPECT_GT(s.front_width, 0);
      EXPECT_EQ(s.front_size, 8 + s.front_width * s.front_height);
      EXPECT_GT(s.rear_width, 0);
      EXPECT_EQ(s.rear_size, 8 + s.rear_width * s.rear_height);
      ExpectReading(s.code_line, Deck()[i]);
      EXPECT_EQ(s.length, static_cast<int32_t>(s.code_line.size()));
      lines.insert(s.code_line);
    }
    EXPECT_EQ(lines.size(), 12u);
    const MemoryScan last = Memory(7);
    EXPECT_EQ(last.result, -212);
    EXPECT_EQ(last.front_size, 0);
    EXPECT_EQ(last.length, 0);
    EXPECT_EQ(sim::qv6::DocumentsFed(), 12u);
  }
}

TEST_F(ScanEntries, ChecksBeforeTheScan) {
  int32_t fs = -1, rs = -1, len = -1;
  char line[kCallerCodeLineSize] = {};
  auto* f = reinterpret_cast<ImageRecord*>(front_.data());
  EXPECT_EQ(VEXAScanMemoryGray(7, f, &fs, nullptr, &rs, line, &len, 3), -100);
  EXPECT_EQ(VEXAScan(7, "f.tif", nullptr, nullptr, nullptr, nullptr, nullptr), -100);
  Open(kQV610);
  const int32_t p1 = VEXAGetParam(1), p42 = VEXAGetParam(42), p43 = VEXAGetParam(43);
  struct Case {
    int32_t type;
    int32_t status;
  } const cases[] = {{0, -101}, {8, -101}, {-1, -101}, {2, -102}, {4, -102}, {6, -102}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Memory(c.type).result, c.status);
    EXPECT_EQ(VEXAScanGray(c.type, Path("f.jpg").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 4),
              c.status);
    // Refused before the scan: no side changed, nothing fed.
    EXPECT_EQ(VEXAGetParam(1), p1);
    EXPECT_EQ(VEXAGetParam(42), p42);
    EXPECT_EQ(VEXAGetParam(43), p43);
    EXPECT_EQ(sim::qv6::DocumentsFed(), 0u);
  }
  // The HN3600 goes to its pipeline's scan loop (no longer -605); on this
  // single-document scanner its batch cannot start.
  SetCurrentScannerModel(kHN3600);
  const int32_t hn = Memory(7).result;
  EXPECT_NE(hn, -605);
  EXPECT_LT(hn, 0);
}

TEST_F(ScanEntries, SideParametersByTypeAndWhatEachTypeScans) {
  struct Case {
    int32_t type;
    int32_t micr, front_only, front_rear;
    bool rear, code_line;
  } const cases[] = {
      {1, 0, 1, 0, false, false},
      {3, 0, 0, 1, true, false},
      {5, 1, 1, 0, false, true},
      {7, 1, 0, 1, true, true},
  };
  Open(kQV610);
  size_t doc = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const MemoryScan s = Memory(c.type);
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(VEXAGetParam(1), c.micr);
    EXPECT_EQ(VEXAGetParam(42), c.front_only);
    EXPECT_EQ(VEXAGetParam(43), c.front_rear);
    EXPECT_GT(s.front_size, 0);
    EXPECT_EQ(s.rear_size > 0, c.rear);
    EXPECT_EQ(s.code_line, c.code_line ? OwnReading(Deck()[doc].codeLine) : "");
    ++doc;
  }
}

// Two sessions in one process: the device fed a document while no scan
// waited for it (as an early scan feeds the next one after the last call),
// and the program closed. That document and the library's bitmaps it points
// to end with the session; the next session's first scan gives its own
// first document.
TEST_F(ScanEntries, ADocumentNoScanTookEndsWithItsSession) {
  const std::vector<sim::qv6::SimDocument> first{Deck()[0]}, second{Deck()[5]};
  ASSERT_NE(Compact(first[0].codeLine), Compact(second[0].codeLine));
  Open(kQV610, first);
  ASSERT_GE(QV6EnableScan(GetQv6State().dwDevice.load()), 1);
  // The document has left the track once the feeder counts it; its front
  // is then delivered.
  auto fed = [] { return sim::qv6::DocumentsFed() == 1 && (NextDocumentParts() & kPartFront); };
  for (int i = 0; i < 20000 && !fed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(fed()) << "the device fed nothing";
  ASSERT_EQ(VEXAExit(), 0);
  EXPECT_EQ(GetQv6State().iDocumentStatus.load(), 0);
  {
    Qv6DocumentState& d = GetQv6DocumentState();
    std::lock_guard<std::mutex> g(d.mu);
    EXPECT_EQ(d.pDIBPtrFront, nullptr);
    EXPECT_EQ(d.pDIBPtrBack, nullptr);
    EXPECT_STREQ(d.szCodeLine, "");
    EXPECT_TRUE(d.earlier.empty());
    EXPECT_FALSE(d.held);
  }
  ASSERT_EQ(NextDocumentParts(), 0) << "the closed session's document is still there";

  Open(kQV610, second);
  const MemoryScan s = Memory(7);
  ASSERT_EQ(s.result, 0);
  EXPECT_EQ(s.code_line, OwnReading(second[0].codeLine));
  EXPECT_GT(s.front_size, 0);
  EXPECT_GT(s.rear_size, 0);
  EXPECT_EQ(Memory(7).result, -212);
  EXPECT_EQ(sim::qv6::DocumentsFed(), 1u);
}

TEST_F(ScanEntries, CodeLineHandedOverAtMost97CharactersAlwaysTerminated) {
  struct Case {
    int32_t length;
    size_t line_chars;
    std::string want;
  } const cases[] = {
      {0, 0, ""},
      {5, 5, "AAAAA"},
      {96, 96, std::string(96, 'A')},
      {97, 97, std::string(97, 'A')},
      {120, 120, std::string(97, 'A')},
      // A length that says more than the line holds stops at the line's end.
      {50, 10, std::string(10, 'A')},
      {-3, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string line(c.line_chars, 'A');
    char out[kCallerCodeLineSize + 8];
    std::memset(out, 'x', sizeof out);
    DeliverCodeLine(line.c_str(), c.length, out);
    EXPECT_EQ(std::string(out), c.want);
    EXPECT_EQ(out[kCallerCodeLineSize], 'x');  // nothing past the caller's 98 bytes
  }
  DeliverCodeLine("E123", 4, nullptr);  // no buffer: nothing written
}

TEST_F(ScanEntries, FileEntriesWriteDecimalSizesAndTheCodeLineOnlyWithItsLengthText) {
  Open(kQV610);
  char fs[16] = "x", rs[16] = "x", len[16] = "x";
  char line[kCallerCodeLineSize];
  const std::string front = Path("front.tif"), rear = Path("rear.tif");
  ASSERT_EQ(VEXAScan(7, front.c_str(), fs, rear.c_str(), rs, line, len), 0);
  EXPECT_EQ(std::string(fs), std::to_string(fs::file_size(front)));
  EXPECT_EQ(std::string(rs), std::to_string(fs::file_size(rear)));
  EXPECT_EQ(std::string(line), OwnReading(Deck()[0].codeLine));
  EXPECT_EQ(std::string(len), std::to_string(std::strlen(line)));
  uint16_t compression = 0;
  EXPECT_GT(TiffSize(front, &compression).first, 0u);
  EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
  // A code-line buffer without the length text stays as it was.
  std::strcpy(line, "untouched");
  ASSERT_EQ(VEXAScan(7, front.c_str(), fs, rear.c_str(), rs, line, nullptr), 0);
  EXPECT_STREQ(line, "untouched");
  // The gray file entry writes the mode the caller asks for: JPEG files.
  ASSERT_EQ(VEXAScanGray(7, Path("front.jpg").c_str(), fs, Path("rear.jpg").c_str(), rs, line, len, 4), 0);
  EXPECT_EQ(std::string(fs), std::to_string(fs::file_size(Path("front.jpg"))));
  EXPECT_EQ(std::string(line), OwnReading(Deck()[2].codeLine));
}

TEST_F(ScanEntries, FileNamesCutAtTheFirstBlankUnlessTerminated) {
  Open(kQV610);
  std::vector<uint8_t> bw(8 + 64 * 32, 0);
  auto* rec = reinterpret_cast<ImageRecord*>(bw.data());
  rec->width = 512;
  rec->height = 4;
  rec->bits = 1;
  rec->resolution = 200;
  const std::string long_name = Path("") + std::string(300, 'n');
  struct Case {
    int32_t terminated;
    std::string given, written;
  } const cases[] = {
      {0, Path("a b.tif"), Path("a")},
      {1, Path("c d.tif"), Path("c d.tif")},
      {1, long_name, long_name.substr(0, 255)},
      {0, long_name, long_name.substr(0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.substr(c.written.size() - 8));
    VEXASetParam(104, c.terminated);
    ASSERT_GE(VEXACompressImage(c.given.c_str(), rec), 0);
    EXPECT_TRUE(fs::exists(c.written));
    fs::remove(c.written);
  }
  VEXASetParam(104, 0);
}

TEST_F(ScanEntries, CompressImageStatusesAndAG4TheOutsideReaderDecodes) {
  Open(kQV610);
  std::vector<uint8_t> bw(8 + 25 * 100, 0);
  auto* rec = reinterpret_cast<ImageRecord*>(bw.data());
  rec->width = 200;
  rec->height = 100;
  rec->bits = 1;
  rec->resolution = 200;
  for (int y = 40; y < 60; ++y) bw[8 + y * 25 + 3] = 0xFF;
  EXPECT_EQ(VEXACompressImage(nullptr, rec), -103);
  EXPECT_EQ(VEXACompressImage(Path("no/such/folder/x.tif").c_str(), rec), -105);
  std::vector<uint8_t> gray(8 + 200 * 100, 128);
  auto* g = reinterpret_cast<ImageRecord*>(gray.data());
  *g = *rec;
  g->bits = 8;
  EXPECT_EQ(VEXACompressImage(Path("gray.tif").c_str(), g), -232);
  ASSERT_GE(VEXACompressImage(Path("bw.tif").c_str(), rec), 0);
  uint16_t compression = 0;
  EXPECT_EQ(TiffSize(Path("bw.tif"), &compression), std::make_pair(200u, 100u));
  EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
}

TEST_F(ScanEntries, DoubleFeedKeepsTheDocumentOnlyWhenTheScannerGoesOn) {
  struct Case {
    int32_t double_feed;
    bool kept;
  } const cases[] = {{2, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.double_feed);
    std::vector<sim::qv6::SimDocument> deck(Deck().begin(), Deck().begin() + 2);
    deck[0].faults.doubleFeed = true;
    Open(kQV630, deck);
    ASSERT_GE(VEXASetParam(7, c.double_feed), 0);
    ASSERT_EQ(VEXAGetParam(7), c.double_feed);
    const MemoryScan s = Memory(7);
    EXPECT_EQ(s.result, -217);
    if (c.kept) {
      EXPECT_GT(s.front_size, 0);
      EXPECT_GT(s.rear_size, 0);
      EXPECT_EQ(s.code_line, OwnReading(Deck()[0].codeLine));
      EXPECT_EQ(s.length, static_cast<int32_t>(s.code_line.size()));
    } else {
      EXPECT_EQ(s.front_size, 0);
      EXPECT_EQ(s.rear_size, 0);
      EXPECT_EQ(s.length, 0);
    }
    const MemoryScan next = Memory(7);
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.code_line, OwnReading(Deck()[1].codeLine));
  }
}

TEST_F(ScanEntries, StatisticsCountEachImageByDepth) {
  struct Case {
    int32_t gray_levels;  // 45
    int32_t front_colour;  // 119
    int32_t type;
    bool memory_gray;  // VEXAScanMemoryGray, else VEXAScanMemory
    int32_t depth_front, depth_rear;
  } const cases[] = {
      {1, 0, 7, true, 8, 8},
      {1, 0, 5, true, 8, 0},
      {1, 0, 7, false, 1, 1},
  };
  Open(kQV610);
  ASSERT_EQ(VEXASetParam(134, 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    internal::ResetStatistics();
    VEXASetParam(45, c.gray_levels);
    VEXASetParam(119, c.front_colour);
    int32_t result;
    if (c.memory_gray) {
      result = Memory(c.type).result;
    } else {
      int32_t fs = 0, rs = 0, len = 0;
      char line[kCallerCodeLineSize];
      result = VEXAScanMemory(c.type, reinterpret_cast<ImageRecord*>(front_.data()), &fs,
                              reinterpret_cast<ImageRecord*>(rear_.data()), &rs, line, &len);
      EXPECT_EQ(reinterpret_cast<ImageRecord*>(front_.data())->bits, 1);
    }
    ASSERT_EQ(result, 0);
    const StatisticsBlock run = internal::GetStatisticsSnapshot().run;
    int32_t want[25] = {};
    ++want[c.depth_front];
    if (c.depth_rear) ++want[c.depth_rear];
    EXPECT_EQ(run.Gray1Images, want[1]);
    EXPECT_EQ(run.Gray4Images, want[4]);
    EXPECT_EQ(run.Gray8Images, want[8]);
    EXPECT_EQ(run.ColorImages, want[24]);
    EXPECT_EQ(run.TotalImages, (c.depth_front ? 1 : 0) + (c.depth_rear ? 1 : 0));
    EXPECT_EQ(run.OtherErrors, 0);
  }
  // A failed scan is counted by its status, with no image; an empty feeder
  // is no failure.
  internal::ResetStatistics();
  sim::qv6::SetDeck({});
  EXPECT_EQ(Memory(7).result, -212);
  EXPECT_EQ(internal::GetStatisticsSnapshot().run.OtherErrors, 0);
  EXPECT_EQ(internal::GetStatisticsSnapshot().run.TotalImages, 0);
  std::vector<sim::qv6::SimDocument> deck(Deck().begin(), Deck().begin() + 1);
  deck[0].faults.doubleFeed = true;
  Open(kQV630, deck);
  ASSERT_EQ(VEXASetParam(134, 1), 0);
  ASSERT_GE(VEXASetParam(7, 1), 0);
  internal::ResetStatistics();
  EXPECT_EQ(Memory(7).result, -217);
  const StatisticsBlock after = internal::GetStatisticsSnapshot().run;
  EXPECT_EQ(after.DoubleFeedErrors, 1);
  EXPECT_EQ(after.OtherErrors, 0);
  EXPECT_EQ(after.TotalImages, 0);
}

TEST_F(ScanEntries, PadTopAndBottomGiveThePaddedSizes) {
  Open(kQV610, {Deck()[0], Deck()[0]});
  const MemoryScan plain = Memory(7);
  ASSERT_EQ(plain.result, 0);
  VEXASetParam(190, 10);
  VEXASetParam(189, 6);
  const MemoryScan padded = Memory(7);
  ASSERT_EQ(padded.result, 0);
  EXPECT_EQ(padded.front_size, 8 + padded.front_width * padded.front_height);
  EXPECT_EQ(padded.rear_size, 8 + padded.rear_width * padded.rear_height);
  // The same document again: 16 rows more than unpadded.
  EXPECT_EQ(padded.front_height, plain.front_height + 16);
  const uint8_t* rows = front_.data() + 8;
  for (int x = 0; x < padded.front_width; x += 97) EXPECT_EQ(rows[x], 255);  // a white top row
}

TEST_F(ScanEntries, LongAndUVScansByModeAndModel) {
  Open(kQV610);
  int32_t size = -1;
  auto* f = reinterpret_cast<ImageRecord*>(front_.data());
  EXPECT_EQ(OVXScanLong(nullptr, f, &size, 3), -104);
  EXPECT_EQ(OVXScanLong(nullptr, f, &size, 1), -125);
  for (int32_t mode : {0, 2, 3, 5, 8}) EXPECT_EQ(OVXScanUV(nullptr, f, &size, mode), -104) << mode;
  VEXASetParam(230, 0);
  EXPECT_EQ(OVXScanUV(nullptr, f, &size, 4), -125);

  sim::qv6::SimDocument long_doc = Deck()[0];
  long_doc.size = docgen::DocSize::kLong;
  long_doc.lengthInches = 20.0;
  // The long capture takes real time to render, which a fast device clock
  // would count against the wait: the long scan runs at the real pace.
  platform::SetClockSpeed(1);
  Open(kQV640, {long_doc});
  size = -1;
  EXPECT_EQ(OVXScanLong(nullptr, f, &size, 3), -104);
  EXPECT_GE(OVXScanLong(nullptr, f, &size, 7), 0);
  EXPECT_EQ(size, 8 + f->width * f->height);
  EXPECT_GT(f->width, 20 * 200 * 9 / 10);  // the whole length, at 200 dpi
}

TEST_F(ScanEntries, EjectClearAndPocketReachTheBackEndOfTheFamily) {
  Open(kQV610);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(VEXAEjectDocumentEx(1, 2), 0);
  std::vector<std::vector<int64_t>> ejects;
  for (const auto& c : sim::qv6::CallLog())
    if (c.name == "QV6EjectDocument") ejects.push_back(c.args);
  ASSERT_EQ(ejects.size(), 1u);
  EXPECT_EQ(ejects[0].at(0), 1);
  EXPECT_EQ(VEXAEjectDocument(), 0);
  // The QV610 has no clear of its own: no eject, error clear or command
  // reaches the device (the device thread's own status reads may still
  // land in the log meanwhile).
  sim::qv6::ClearCallLog();
  EXPECT_EQ(VEXAClearDocument(), 0);
  for (const auto& c : sim::qv6::CallLog())
    EXPECT_TRUE(c.name != "QV6EjectDocument" && c.name != "QV6ClearErrors" && c.name != "QV6SendCommand")
        << c.name;
  EXPECT_EQ(QV810SetPocket(2), 1);

  Open(kQV630);
  ASSERT_EQ(CurrentScannerModel(), kQV630);
  sim::qv6::ClearCallLog();
  VEXAClearDocument();
  EXPECT_FALSE(sim::qv6::CallLog().empty());

  // The second generation answers through its stand-ins; the sheet back
  // end, with no library bound, answers that no scanner is connected.
  SetCurrentScannerType(kQV910);
  SetCurrentScannerModel(kQV910);
  EXPECT_EQ(VEXAEjectDocument(), -619);
  EXPECT_EQ(VEXAEjectDocumentEx(1, 2), -619);
  EXPECT_EQ(VEXAClearDocument(), -619);
  SetCurrentScannerType(kLT150);
  SetCurrentScannerModel(kLT150);
  EXPECT_EQ(VEXAEjectDocument(), -619);
  EXPECT_EQ(VEXAClearDocument(), 0);
  SetCurrentScannerType(kQV610);
  SetCurrentScannerModel(kQV630);
}

TEST_F(ScanEntries, ConvertDeviceStatusForEveryPair) {
  const std::pair<int32_t, int32_t> pairs[] = {
      {62000, -212}, {62001, -217}, {62002, -216}, {62003, -521}, {62004, -219}, {62005, -215}, {62006, -522},
      {62007, -550}, {62008, -551}, {62009, -521}, {62010, -613}, {62020, -125}, {62021, -523}, {62022, -223},
      {62023, -224}, {62024, -524}, {62025, -105}, {62026, -606}, {62027, -102}, {62028, -607}, {62029, -601},
      {62030, -609}, {62031, -610}, {62040, -611}, {62041, -612}, {62042, -518}, {62043, -519}, {62044, -520},
      {62100, -548}, {62101, -203}, {62102, -543}, {62103, -545}, {62104, -516}, {62105, -546}, {62106, -547},
      {62107, -544}, {62108, -205}, {62109, -542}, {62110, -541}, {62111, -540}, {62112, -529}, {62113, -528},
      {62114, -527}, {62115, -526}, {62116, -207}, {62117, -517}, {62118, -206}, {62119, -602},
  };
  const int32_t saved = CurrentScannerType();
  for (int32_t family : {kQV810, kQV710, kQV710R}) {
    SCOPED_TRACE(family);
    SetCurrentScannerType(family);
    for (const auto& [device, api] : pairs) EXPECT_EQ(ConvertDeviceStatus(device), api) << device;
    for (int32_t unknown : {0, 61999, 62011, 62120, -1, 1}) EXPECT_EQ(ConvertDeviceStatus(unknown), -211);
  }
  SetCurrentScannerType(kQV610);
  for (int32_t code : {0, 1, 5, 12, 999999}) EXPECT_EQ(ConvertDeviceStatus(code), funcQV6ConvertKWStatus(code));
  for (int32_t family : {kQV910, kLT150, kNoScanner}) {
    SetCurrentScannerType(family);
    EXPECT_EQ(ConvertDeviceStatus(62000), -211);
  }
  SetCurrentScannerType(saved);
}

TEST_F(ScanEntries, SideSetUpAndFormatCode) {
  struct Format {
    int32_t mode, memory, bitonal, gray, rotate, code;
  } const formats[] = {
      {1, 0, 1, 1, 0, 3}, {1, 0, 0, 1, 0, 1}, {3, 0, 0, 0, 0, 1}, {3, 1, 0, 0, 0, 3},
      {4, 0, 0, 0, 2, 5}, {4, 0, 0, 1, 2, 3},
  };
  for (const Format& f : formats)
    EXPECT_EQ(ImageFormatCode(f.mode, f.memory, f.bitonal, f.gray, f.rotate), f.code)
        << f.mode << f.memory << f.bitonal << f.gray << f.rotate;
  Open(kQV610);
  GetParamStoreFlags().iUpdateCfg.store(0);
  ASSERT_EQ(SetScanSides(1, 7, 3, 0, 1), 0);
  GetParamStoreFlags().iUpdateCfg.store(0);
  // Nothing changes: no configuration send is asked for.
  EXPECT_EQ(SetScanSides(1, 7, 3, 0, 1), 0);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
  EXPECT_EQ(SetScanSides(1, 5, 3, 0, 1), 0);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
  EXPECT_EQ(GetParamStoreFlags().iCfgAutoWrite.load(), 1);
  EXPECT_EQ(SetScanSides(1, 4, 3, 0, 1), -102);
  EXPECT_EQ(GetParamStoreFlags().iCfgAutoWrite.load(), 1);
}

TEST_F(ScanEntries, SCSIRemainsAnswerAsTheyDid) {
  EXPECT_EQ(funcSCSIGetImage(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1), -125);
  EXPECT_EQ(funcSCSIGetImageLong(nullptr, nullptr, nullptr, 1), -125);
  EXPECT_EQ(funcSCSIEjectDocument(0, 1), -125);
  EXPECT_EQ(funcSCSIClearDocument(0, 1), -125);
  EXPECT_EQ(funcSCSIOpen(), 0);
  EXPECT_EQ(funcSCSIClose(), 0);
}

}  // namespace
}  // namespace vexa
