// Second-generation identification, sensors, eject, run mode, the stop
// request and the system report on the simulated QV910.
#include "device/qv9/qv910_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/params.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_events.h"
#include "device/qv9/qv910_status.h"
#include "device/qv9/qv9_test_fixture.h"
#include "vexa/scanner.h"

namespace vexa::testing_qv9 {
namespace {

TEST(Qv910SensorWord, Bits15And16ExchangedAndFrom18Dropped) {
  struct Case {
    uint32_t sens, word;
  };
  // The pair with all 32 bits set gives 0x3FFFF: bits 0 to 14 and 17 stay, 15 and 16 change
  // places, and the upper 14 bits are dropped. The pair with bits 15 and 0 shows that a moved bit
  // does not disturb its neighbours.
  const Case cases[] = {
      {1u << 15, 0x10000}, {1u << 16, 0x8000}, {1u << 18, 0},          {1u << 17, 1u << 17},
      {0x7FFF, 0x7FFF},    {0xFFFFFFFF, 0x3FFFF}, {(1u << 15) | 1, 0x10001}, {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(QV910SensorWord(c.sens), c.word) << std::hex << c.sens;
}

// Opens the simulated scanner for each test. The tests compare exact numbers of library calls, so
// anything added here that leaves calls in the log changes what they see.
class Qv910Info : public Qv9Backend {
 protected:
  void SetUp() override {
    Qv9Backend::SetUp();
    Open();
  }
  // The status reads the library answered since the log was cleared.
  static int Reads() { return Count("QV9GetStat"); }
};

TEST_F(Qv910Info, SensorsThroughTheLibrary) {
  // Bit 15 must come out as bit 16, and bit 18 must vanish.
  sim::SetRecordBits((1u << 15) | (1u << 18), 0, 0);
  uint32_t word = 0;
  // The print head (bit 8) is fitted on the simulated scanner.
  EXPECT_EQ(OVX_QV910_Sensors(&word), 0x10000 | 0x100);
  EXPECT_EQ(word, 0x10000u | 0x100u);
  // One read fails with -105, and the caller gets the converted code -100 instead of the library's
  // own.
  sim::FailCall("QV9GetStat", -105, 1);
  EXPECT_EQ(OVX_QV910_Sensors(&word), -100);
}

TEST_F(Qv910Info, IdentificationAndSerialNumber) {
  // Filled with values the scanner does not report, so an output that was never written fails the
  // comparison.
  uint8_t adapter = 9, target = 9;
  char vendor[256] = "x", product[256] = "x", release[256] = "x";
  EXPECT_EQ(QV910GetScannerInfo(&adapter, &target, vendor, product, release, 0), 910);
  EXPECT_STREQ(vendor, "OVX Corporation");
  EXPECT_STREQ(product, "QV910");
  EXPECT_STREQ(release, "FW version: 201");  // 16 bytes
  char serial[VEXA_SERIAL_SIZE];
  int32_t documents = -1, minutes = -1;
  EXPECT_EQ(QV910GetScannerSerialNumber(serial, &documents, &minutes), 910);
  EXPECT_STREQ(serial, "QV910-0001234");
  EXPECT_EQ(documents, 1234);
  EXPECT_EQ(minutes, 567);
  // The single failure hits the first number read, parameter 5. The documents go to 0 and the call
  // ends before the minutes are read.
  sim::FailCall("QV9GetPar_uint32", -102, 1);
  EXPECT_EQ(QV910GetScannerSerialNumber(serial, &documents, &minutes), -102);
  EXPECT_EQ(documents, 0);
  // The model name is the first text read, so the call fails there although the vendor is already
  // written.
  sim::FailCall("QV9GetPar_ptr", -102, 1);
  EXPECT_EQ(QV910GetScannerInfo(&adapter, &target, vendor, product, release, 0), -102);
}

// With no document in the track the first wait loop makes no pass, and the second leaves in its
// first round.
TEST_F(Qv910Info, EjectWithAnEmptyTrackReturnsAfterOneRead) {
  EXPECT_EQ(QV910EjectDocument(1, 0), 0);
  // One read, and the clear's own read.
  EXPECT_EQ(Reads(), 2);
  const std::vector<sim::CallRecord> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].name, "QV9EjectDocument");
  EXPECT_EQ(calls[0].args, (std::vector<int64_t>{1, 25}));
  // The eject leaves the configuration marked; the mark is taken back where the configuration is
  // sent, as in the system report.
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
}

TEST_F(Qv910Info, EjectWaitsWhileTheDocumentMoves) {
  // Keeps the simulated document moving for a while, so the first status read can't end the wait.
  sim::SetEjectTicks(300);
  EXPECT_EQ(QV910ClearDocument(-1, 0), 0);
  // An empty track takes two reads, so more than two show that the loops went round.
  EXPECT_GT(Reads(), 2);
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  ASSERT_EQ(QV9GetStat(&flag, device.bytes, kQV9DeviceRecordSize), 0);
  EXPECT_EQ(device.bytes[qv9_device::kCtl + 1] & 0x2, 0);  // bDoingEject is clear
}

TEST_F(Qv910Info, EjectRefusedOrDisconnected) {
  sim::FailCall("QV9EjectDocument", -1, 1);
  EXPECT_EQ(QV910EjectDocument(1, 0), 0);  // the status code of an idle scanner
  EXPECT_EQ(Reads(), 1);                   // and no wait for the track
  // Only the flag is cleared; the simulated library stays connected. The -619 therefore comes from
  // the check at the start of the eject, and the empty log below shows that no command was sent.
  GetQv9State().bQV910Connected.store(0);
  sim::ClearCallLog();
  EXPECT_EQ(QV910EjectDocument(1, 0), -619);
  EXPECT_EQ(Count("QV9EjectDocument"), 0);
}

TEST_F(Qv910Info, RunModes) {
  // Mode 0 with scanning off reads the operator word, finds no 3 in it and so writes nothing.
  EXPECT_EQ(QV910SetRunMode(0), 0);
  EXPECT_EQ(Count("QV9SetRunMode"), 0);
  EXPECT_EQ(Count("QV9SetPar_uint32"), 0);
  // With scanning enabled even mode 1 returns 0 without reaching the library, so the result alone
  // can't show whether the mode was set. The call count does.
  GetQv9State().iQV910DocsEnable.store(1);
  EXPECT_EQ(QV910SetRunMode(1), 0);
  EXPECT_EQ(Count("QV9SetRunMode"), 0);
  GetQv9State().iQV910DocsEnable.store(0);
  EXPECT_EQ(QV910SetRunMode(1), 0);
  const std::vector<sim::CallRecord> calls = Calls();
  bool sent = false;
  // The whole log is searched because the operator word is read before the mode is sent. The
  // argument must be 2, the library's number for mode 1.
  for (const sim::CallRecord& c : calls) sent = sent || (c.name == "QV9SetRunMode" && c.args[0] == 2);
  EXPECT_TRUE(sent);
  EXPECT_EQ(QV910CleaningActive(), 1);
}

TEST_F(Qv910Info, StopRequestWhileIdleOnlyReads) {
  // The result is 1 with nothing to stop and 1 again after a real stop, so the call count and
  // bQV910Halt tell the two apart.
  EXPECT_EQ(funcQV910Disable(), 1);
  EXPECT_EQ(Count("QV9DisableScan"), 0);
  EXPECT_EQ(GetQv9State().bQV910Halt.load(), 0);
  GetQv9State().iQV910DocsEnable.store(1);
  EXPECT_EQ(funcQV910Disable(), 1);
  EXPECT_EQ(Count("QV9DisableScan"), 1);
  EXPECT_EQ(GetQv9State().bQV910Halt.load(), 1);
  EXPECT_EQ(GetQv9State().iQV910DocsEnable.load(), 1);  // the run stays open
  // With the library disconnected the status is negative and is returned as it is.
  sim::Disconnect();
  EXPECT_EQ(funcQV910Disable(), -619);
}

TEST_F(Qv910Info, DocumentInTheTrackAndCapabilityBit) {
  // Starts at 5, so the 0 found later was written by the call.
  int32_t id = 5;
  SetStored(167, 910);
  EXPECT_EQ(QV910GetDocIdInTrack(&id), 0);
  EXPECT_EQ(id, 0);
  // Parameter 167 alone decides: the same idle scanner gives -1 once another model is stored.
  SetStored(167, 630);
  EXPECT_EQ(QV910GetDocIdInTrack(&id), -1);
  EXPECT_EQ(QV910GetCapabilityBit(), 0);
  EXPECT_EQ(QV910IsScanEnabled(), 0);
}

// Splits at newlines. A newline at the very end adds no empty entry, while a blank line inside the
// text does.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST_F(Qv910Info, SystemReportLineByLine) {
  const std::string firmware = tmp_.path() + "/fw.bin";
  // 1250 bytes, so the version shown is 1250 modulo 100, which is 50.
  std::ofstream(firmware) << std::string(1250, 'x');
  SetQV910FirmwarePath(firmware);
  // The report is appended to what the buffer holds, so it must start with a zero. This also makes
  // the returned length equal the length of the text.
  std::vector<char> buffer(16000, '\0');
  const int32_t n = QV910GetSystemReport(buffer.data(), static_cast<int32_t>(buffer.size()));
  const std::string text(buffer.data());
  ASSERT_EQ(n, static_cast<int32_t>(text.size()));
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GT(lines.size(), 30u);
  const std::vector<std::string> head = {
      "Scanner",
      "  Model: QV910.",
      "  Manufacturer: Orvanta Corp.",
      "  Running FW version: FW version: 2016.02.05.0.",
      "  Running QV9DLL version: QV9DLL version: 2016.01.27.0.",
  };
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]);
  char version[64];
  std::snprintf(version, sizeof version, "  VEXAAP32.DLL Version: %d.%02d.", GetApiVersion() / 100,
                GetApiVersion() % 100);
  EXPECT_EQ(lines[5], version);
  EXPECT_EQ(lines[7], "  Serial Number: QV910-0001234.");
  EXPECT_EQ(lines[8], "  Total Quantity of Documents Scanned:     1234.");
  EXPECT_EQ(lines[9], "  Total Scanner Run Time:      567 minutes.");
  EXPECT_EQ(lines[10], "  Total Run Counter:       89.");
  EXPECT_EQ(lines[11], " Total Documents Since Last Service:     1234.");
  EXPECT_EQ(lines[12], "  Total Time Since Last Service:       60 minutes.");
  EXPECT_EQ(lines[13], "  Total Run Counter Since Last Service:        3.");
  // The computer name follows the counters directly because no cleaning is required here; that
  // line would push it to index 15.
  EXPECT_EQ(lines[14].rfind("Computer Name : ", 0), 0u);
  EXPECT_NE(text.find("  Dynamic QV9DLL Linkage\n"), std::string::npos);
  EXPECT_NE(text.find("  FW  Location: " + firmware + " (Version 50)\n"), std::string::npos);
  EXPECT_NE(text.find("  Front Image Check Supports DPIs: 200 DPI, 300 DPI, 600 DPI, \n"), std::string::npos);
  EXPECT_NE(text.find("  Front Image ID Supports DPIs: 200 DPI, 300 DPI, \n"), std::string::npos);
  EXPECT_NE(text.find("  Print Cartridge Installed\n"), std::string::npos);
  EXPECT_NE(text.find("  Front Image Mode Supports: UV   \n"), std::string::npos);
  EXPECT_NE(text.find("  Rear Image Mode Supports: \n"), std::string::npos);
  EXPECT_NE(text.find("  Documents per Minute:       90\n"), std::string::npos);
  EXPECT_NE(text.find("  Printer Lines:        1\n\nConfiguration INI File\n"), std::string::npos);
  EXPECT_NE(text.find("  Double Feed Enable: : "), std::string::npos);
  EXPECT_EQ(text.find("Cleaning Required"), std::string::npos);
}

TEST_F(Qv910Info, SystemReportFirmwareMissingAndCleaning) {
  const std::string firmware = tmp_.path() + "/fw.bin";
  // 1200 modulo 100 is 0, which the report prints as Missing although the file exists.
  std::ofstream(firmware) << std::string(1200, 'x');
  SetQV910FirmwarePath(firmware);
  // Bit 17 of sens is the one that adds the cleaning line.
  sim::SetRecordBits(1u << 17, 0, 0);
  std::vector<char> buffer(16000, '\0');
  QV910GetSystemReport(buffer.data(), static_cast<int32_t>(buffer.size()));
  const std::string text(buffer.data());
  EXPECT_NE(text.find("  FW  Location: " + firmware + " (Missing)\n"), std::string::npos);
  EXPECT_NE(text.find("  Cleaning Required\n"), std::string::npos);
}

TEST_F(Qv910Info, SmallReportBufferGetsTheLinesThatFit) {
  std::vector<char> full(16000, '\0');
  QV910GetSystemReport(full.data(), static_cast<int32_t>(full.size()));
  const std::vector<std::string> all = Lines(full.data());
  // Size 1 has room for the terminator only. 9 is just too small for "Scanner\n" and 10 just large
  // enough; the larger sizes end somewhere inside the report.
  for (int32_t size : {1, 9, 10, 60, 200, 700}) {
    // The eight extra bytes lie past the size the call is told, so a write beyond it would replace
    // the '#'.
    std::vector<char> small(size + 8, '#');
    small[0] = '\0';
    const int32_t n = QV910GetSystemReport(small.data(), size);
    const std::string text(small.data());
    ASSERT_EQ(n, static_cast<int32_t>(text.size())) << size;
    EXPECT_LT(n, size) << size;
    EXPECT_EQ(small[size], '#') << size;  // nothing past the size
    // Every line it holds is a whole line of the full report.
    for (const std::string& l : Lines(text)) EXPECT_NE(std::find(all.begin(), all.end(), l), all.end()) << l;
  }
  // A null buffer or a size of 0 returns 0 before anything is written.
  EXPECT_EQ(QV910GetSystemReport(nullptr, 100), 0);
  char one[4] = "";
  EXPECT_EQ(QV910GetSystemReport(one, 0), 0);
}

TEST_F(Qv910Info, SystemReportStopsAtAFailingTextRead) {
  // The first text read is the model name, which comes after the heading, so the heading alone is
  // left in the buffer.
  sim::FailCall("QV9GetPar_ptr", -102, 1);
  std::vector<char> buffer(4000, '\0');
  EXPECT_EQ(QV910GetSystemReport(buffer.data(), 4000), -102);
  EXPECT_STREQ(buffer.data(), "Scanner\n");
}

// Cleaning through the library ends in the user event of its outcome.
std::atomic<int> g_done{0}, g_abort{0};
// Runs on the library's thread while the test's loop reads the counters, which is why they are
// atomic.
int32_t Done(uintptr_t) {
  ++g_done;
  return 0;
}
int32_t Abort(uintptr_t) {
  ++g_abort;
  return 0;
}

TEST_F(Qv910Info, CleaningEndsInDoneOrAbort) {
  for (bool done : {true, false}) {
    g_done = g_abort = 0;
    sim::SetCleaningDone(done);
    // Emptied first, so the two entries below are the only callbacks: event 5 counts a finished
    // cycle and event 6 an aborted one.
    ClearQV910CallBacks();
    GetQv9State().stQV910CallBack[0] = QV910CallBackEntry{5, 1, &Done};
    GetQv9State().stQV910CallBack[1] = QV910CallBackEntry{6, 1, &Abort};
    // The mask and the handler are in place before the run mode starts the cycle; a handler set
    // later could miss its end.
    ASSERT_EQ(QV9SetStatusMaskForCallback(kQV9StatusMaskChanges), 0);
    ASSERT_EQ(QV9SetASyncEventCallbackFunction(EV_STATUS_CHANGED, &cbQV910StatusChange, 3), 0);
    ASSERT_EQ(QV910SetRunMode(1), 0);
    // Up to ten seconds of real time: the outcome comes from the library's
    // thread, which a loaded machine may hold back.
    for (int i = 0; i < 2000 && g_done + g_abort == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Both counters are compared, so an outcome raised twice, or together with the other one,
    // fails as well.
    EXPECT_EQ(g_done.load(), done ? 1 : 0);
    EXPECT_EQ(g_abort.load(), done ? 0 : 1);
    // Removed at the end of each pass, so a late status change does not reach the counters of the
    // next one.
    QV9SetASyncEventCallbackFunction(EV_STATUS_CHANGED, nullptr, 0);
  }
}

}  // namespace
}  // namespace vexa::testing_qv9
