// Opening and closing the second generation on the simulated library, on
// the fast clock: the order of the calls, the retries, the waits and the
// firmware passes.
#include "device/qv9/qv910_init.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "core/testing/test_support.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_events.h"
#include "device/qv9/qv9_test_fixture.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using testing_qv9::Qv9Backend;
namespace sim = vexa::sim::qv9;

class Qv910Init : public Qv9Backend {
 protected:
  // The calls up to (not including) the first of name after position from.
  static size_t Find(const std::vector<sim::CallRecord>& calls, const std::string& name, size_t from = 0) {
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].name == name) return i;
    return calls.size();
  }
  static std::vector<std::string> Names(const std::vector<sim::CallRecord>& calls, size_t from, size_t to) {
    std::vector<std::string> out;
    for (size_t i = from; i < to && i < calls.size(); ++i) {
      std::string n = calls[i].name;
      if (n == "QV9SetASyncEventCallbackFunction" || n == "QV9SetPar_uint32" || n == "QV9SetStatusMaskForCallback")
        n += "(" + std::to_string(calls[i].args[0]) + ")";
      out.push_back(n);
    }
    return out;
  }
  // Waits (real time, at most 2 s) until the library delivered the event.
  static bool Delivered(int32_t event) {
    for (int i = 0; i < 200; ++i) {
      for (const sim::EventRecord& e : sim::EventLog())
        if (e.event == event) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static int CountLines(const testing_support::SinkCapture& sink, const std::string& text) {
    int n = 0;
    for (const std::string& line : sink.Lines()) n += line.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(Qv910Init, OpensInOrderAndInstallsTheDefaults) {
  ASSERT_EQ(QV910Init("NOINI", ""), 910);
  EXPECT_EQ(GetQv9State().iQV910InitStatus.load(), 1);
  EXPECT_EQ(GetQv9State().bQV910Connected.load(), 1);
  const auto calls = Calls();
  // Up to the wait (whose power-on clear may come from the status event).
  const size_t wait = 10;
  ASSERT_GE(calls.size(), wait);
  EXPECT_EQ(Names(calls, 0, wait),
            (std::vector<std::string>{"QV9Open", "QV9SetPar_uint32(8)", "QV9SetASyncEventCallbackFunction(1)",
                                      "QV9SetASyncEventCallbackFunction(2)", "QV9SetASyncEventCallbackFunction(3)",
                                      "QV9SetStatusMaskForCallback(256)", "QV9SetASyncEventCallbackFunction(7)",
                                      "QV9SetASyncEventCallbackFunction(5)", "QV9SetASyncEventCallbackFunction(6)",
                                      "QV9SetASyncEventCallbackFunction(10)"}));
  for (size_t i : {2u, 3u, 4u, 6u, 7u, 8u, 9u}) ASSERT_EQ(calls[i].args.size(), 3u) << i;
  EXPECT_EQ(calls[1].args, (std::vector<int64_t>{8, 0}));
  EXPECT_EQ(calls[5].args, (std::vector<int64_t>{256}));
  EXPECT_GE(calls[2].tick - calls[1].tick, 250u);  // the wait after the open
  // The handlers carry their context values.
  const int64_t contexts[] = {1, 2, 3, 0, 4, 6, 7, 7};
  for (size_t i : {2u, 3u, 4u, 6u, 7u, 8u, 9u}) EXPECT_EQ(calls[i].args[2], contexts[i - 2]) << i;
  // The eight default callbacks, each with a push that registers event 9.
  int pushes = 0;
  for (size_t i = wait; i < calls.size(); ++i) {
    if (calls[i].name != "QV9DownloadNewConfig") continue;
    ++pushes;
  }
  EXPECT_EQ(pushes, 8);
  int registrations9 = 0;
  for (const sim::CallRecord& c : calls)
    if (c.name == "QV9SetASyncEventCallbackFunction" && c.args[0] == 9) registrations9 += c.args[1] == 1;
  EXPECT_EQ(registrations9, 8);
  std::vector<int32_t> events;
  for (const QV910CallBackEntry& e : QV910CallBacks()) {
    events.push_back(e.event);
    EXPECT_EQ(e.callback, QV910DefaultCallBack(e.event));
  }
  EXPECT_EQ(events, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 8, 7}));
  for (int32_t id : {318, 319, 320, 321}) EXPECT_EQ(funcQV810GetParam(id), id == 318 || id == 321 ? 2 : 3) << id;
  EXPECT_EQ(sim::Applied(15), 2);
  EXPECT_EQ(sim::Applied(16), 3);
  EXPECT_EQ(Count("QV9CheckAutoFirmwareUpgrade"), 0);
  // Events 1 and 3 come on the library's thread.
  EXPECT_TRUE(Delivered(1));
  EXPECT_TRUE(Delivered(3));
  for (const sim::EventRecord& e : sim::EventLog()) EXPECT_NE(e.thread, std::this_thread::get_id());
}

TEST_F(Qv910Init, MicrMethodOtherThanKWTakesTheCodeLineEvent) {
  funcQV810SetString(159, "SCANNER");
  ASSERT_EQ(QV910Init("NOINI", ""), 910);
  const auto calls = Calls();
  ASSERT_GE(calls.size(), 7u);
  ASSERT_EQ(calls[6].name, "QV9SetASyncEventCallbackFunction");
  EXPECT_EQ(calls[6].args[0], 4);
  EXPECT_EQ(calls[6].args[2], 5);
}

TEST_F(Qv910Init, OpenFailingOnceIsRetriedAfter250ms) {
  sim::FailOpen(1);
  ASSERT_EQ(QV910Init("NOINI", ""), 910);
  const auto calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "QV9Open");
  EXPECT_EQ(calls[0].result, -1);
  EXPECT_EQ(calls[1].name, "QV9Open");
  EXPECT_EQ(calls[1].result, 0);
  EXPECT_GE(calls[1].tick - calls[0].tick, 250u);
}

TEST_F(Qv910Init, OpenFailingTwice) {
  sim::FailOpen(2);
  testing_support::SinkCapture sink;
  EXPECT_EQ(QV910Init("NOINI", ""), -124);
  EXPECT_EQ(Count("QV9Open"), 2);
  EXPECT_EQ(CountLines(sink, "QV9Open: iStatus = -1"), 2);
  EXPECT_EQ(Count("QV9SetASyncEventCallbackFunction"), 0);
}

TEST_F(Qv910Init, FailingRegistrationNamesTheEvent) {
  const struct {
    int32_t event;
    const char* name;
  } cases[] = {{1, "EV_DEVICECONNECTED"}, {2, "EV_DEVICEDISCONNECTED"}, {3, "EV_STATUS_CHANGED"},
               {7, "EV_MICRSAMPLES_READY"}, {5, "EV_FRONT_IMAGE"}, {6, "EV_REAR_IMAGE"}, {10, "EV_DOC_COMPLETED"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    internal::ResetQV910();
    sim::Reset();
    sim::FollowPlatformClock();
    sim::FailRegistration(c.event, -3);
    testing_support::SinkCapture sink;
    EXPECT_EQ(QV910Init("NOINI", ""), -124);
    EXPECT_TRUE(sink.Contains(std::string("QV9SetASyncEventCallbackFunction: ") + c.name + ": iStatus = -3"));
    // No wait for the scanner: nothing cleared the power-on flag. Once the
    // status event is registered, the library thread's status reads may
    // clear it on their own, so only the earlier rows can tell.
    if (c.event == 1 || c.event == 2 || c.event == 3) {
      EXPECT_EQ(Count("QV9ClearPowerOnFlag"), 0);
    }
  }
}

TEST_F(Qv910Init, NeverReadyClosesAfter25Seconds) {
  sim::SetNeverReady(true);
  EXPECT_EQ(QV910Init("NOINI", ""), -125);
  const auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().name, "QV9Close");
  const uint32_t waited = calls.back().tick - calls[Find(calls, "QV9SetASyncEventCallbackFunction")].tick;
  EXPECT_GE(waited, 25000u);
  EXPECT_EQ(GetQv9State().iQV910InitStatus.load(), 0);
  EXPECT_TRUE(QV9LibraryLoaded());  // a failed initialisation leaves the library loaded
  // The next initialisation loads it again and opens.
  sim::SetNeverReady(false);
  EXPECT_EQ(QV910Init("NOINI", ""), 910);
}

TEST_F(Qv910Init, FirmwareFaultMakesOneAttemptAndWaits5Seconds) {
  sim::SetFirmwareFault(true);
  testing_support::SinkCapture sink;
  EXPECT_EQ(QV910Init("NOINI", ""), -125);
  EXPECT_EQ(CountLines(sink, "Attemptings Firmware Download"), 1);
  EXPECT_EQ(CountLines(sink, "Could not find firmware File"), 1);
  const auto calls = Calls();
  ASSERT_EQ(calls.back().name, "QV9Close");
  const uint32_t waited = calls.back().tick - calls[Find(calls, "QV9SetASyncEventCallbackFunction")].tick;
  EXPECT_GE(waited, 5500u);
  EXPECT_LT(waited, 25000u);
}

TEST_F(Qv910Init, LoadModeZeroTakesOnePassAndLooksForNoFile) {
  const std::string fw = tmp_.File("QV910.BIN");
  ASSERT_TRUE(testing_env::WriteText(fw, "firmware"));
  funcQV810SetString(138, fw.c_str());
  SetStored(201, 0);
  testing_support::SinkCapture sink;
  ASSERT_EQ(QV910Init("NOINI", ""), 910);
  EXPECT_EQ(Count("QV9Open"), 1);
  EXPECT_EQ(Count("QV9CheckAutoFirmwareUpgrade"), 0);
  EXPECT_FALSE(sink.Contains("Could not find firmware File"));
  EXPECT_EQ(QV910FirmwarePath(), "OVXFIRMWARE.BIN");
}

TEST_F(Qv910Init, FirmwareFileFoundCostsASecondPass) {
  const std::string fw = tmp_.File("QV910.BIN");
  ASSERT_TRUE(testing_env::WriteText(fw, "firmware"));
  funcQV810SetString(138, fw.c_str());
  SetStored(201, 3);
  ASSERT_EQ(QV910Init("NOINI", ""), 910);
  EXPECT_EQ(Count("QV9Open"), 2);
  EXPECT_EQ(Count("QV9CheckAutoFirmwareUpgrade"), 1);
  const auto calls = Calls();
  const size_t check = Find(calls, "QV9CheckAutoFirmwareUpgrade");
  ASSERT_LT(check, calls.size());
  EXPECT_EQ(calls[check].text, fw);
  EXPECT_EQ(calls[check].args[1], 0);
  EXPECT_EQ(calls[check].args[2], 1);  // mode 3 is sent as 1
  // Closed and opened again after the hand-over.
  const size_t close = Find(calls, "QV9Close", check);
  const size_t reopen = Find(calls, "QV9Open", check);
  EXPECT_LT(close, reopen);
  EXPECT_LT(reopen, calls.size());
  EXPECT_EQ(QV910FirmwarePath(), fw);
  EXPECT_EQ(sim::FirmwareFile(), fw);
}

// The folder candidate: a name without '/' after its first character gets
// "OVXFIRMWARE.BIN" appended whole; one with a folder, in that folder.
TEST_F(Qv910Init, FirmwareFolderCandidate) {
  Open();
  const std::string fw = tmp_.File("OVXFIRMWARE.BIN");
  ASSERT_TRUE(testing_env::WriteText(fw, "firmware"));
  SetStored(201, 1);
  funcQV810SetString(138, (tmp_.path() + "/missing.bin").c_str());
  EXPECT_EQ(QV910SetScannerFirmware(nullptr, "NOINI"), 1);
  EXPECT_EQ(QV910FirmwarePath(), fw);
  // No folder in the name: the name itself with the file name appended.
  const std::string whole = tmp_.path() + "/fwOVXFIRMWARE.BIN";
  ASSERT_TRUE(testing_env::WriteText(whole, "firmware"));
  const fs::path old = fs::current_path();
  fs::current_path(tmp_.path());
  funcQV810SetString(138, "fw");
  EXPECT_EQ(QV910SetScannerFirmware(nullptr, "NOINI"), 1);
  EXPECT_EQ(QV910FirmwarePath(), "fwOVXFIRMWARE.BIN");
  fs::current_path(old);
  // The file argument goes first.
  EXPECT_EQ(QV910SetScannerFirmware(whole.c_str(), "NOINI"), 1);
  EXPECT_EQ(QV910FirmwarePath(), whole);
}

TEST_F(Qv910Init, ExitWithoutInitialisationCallsNothing) {
  EXPECT_EQ(QV910Exit(), 0);
  EXPECT_TRUE(sim::CallLog().empty());
}

TEST_F(Qv910Init, ExitInOrderThenOpensAgain) {
  ASSERT_EQ(QV910Init("NOINI", ""), 910);
  sim::ClearCallLog();
  EXPECT_EQ(QV910Exit(), 0);
  const auto calls = Calls();
  // Eight removals with a push each (the last ones remove event 9 too), the
  // push of the exit, the handlers removed, the close.
  int pushes = 0;
  for (const sim::CallRecord& c : calls) pushes += c.name == "QV9DownloadNewConfig";
  EXPECT_EQ(pushes, 9);
  const size_t last_push = [&] {
    size_t at = 0;
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].name == "QV9DownloadNewConfig") at = i;
    return at;
  }();
  std::vector<int64_t> removed;
  for (size_t i = last_push + 1; i + 1 < calls.size(); ++i) {
    ASSERT_EQ(calls[i].name, "QV9SetASyncEventCallbackFunction");
    EXPECT_EQ(calls[i].args[1], 0);
    removed.push_back(calls[i].args[0]);
  }
  EXPECT_EQ(removed, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 9, 10}));
  EXPECT_EQ(calls.back().name, "QV9Close");
  EXPECT_FALSE(QV9LibraryLoaded());
  EXPECT_EQ(GetQv9State().bQV910LibLoaded.load(), 0);
  EXPECT_TRUE(QV910CallBacks().empty());
  EXPECT_EQ(sim::HandlerCount(), 0);
  EXPECT_EQ(QV910Exit(), 0);
  // Again.
  ASSERT_EQ(QV910Init("NOINI", ""), 910);
  EXPECT_TRUE(sim::IsOpen());
}

// A device that enumerates again once ready: events 2 and 1 on the
// library's thread while initialisation waits.
TEST_F(Qv910Init, ReconnectDuringTheWait) {
  sim::SetReconnectAtReady(true);
  sim::SetReadyDelay(1000);  // ready after the handlers are registered
  ASSERT_EQ(QV910Init("NOINI", ""), 910);
  EXPECT_TRUE(Delivered(2));
  // Connected again, by the second event 1.
  for (int i = 0; i < 200; ++i) {
    int connects = 0;
    for (const sim::EventRecord& e : sim::EventLog()) connects += e.event == 1;
    if (connects >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(sim::WaitIdle());
  EXPECT_EQ(GetQv9State().bQV910Connected.load(), 1);
}

TEST_F(Qv910Init, NotAQV910) {
  testing_env::TempDir usb("vexa-qv9-usb");
  testing_env::EnvGuard root("VEXA_USB_ROOT", usb.path());
  EXPECT_EQ(QV910Init("NOINI", ""), -124);
  EXPECT_FALSE(QV9LibraryLoaded());
}

TEST_F(Qv910Init, BothUsbIds) {
  for (int variant : {0, 1}) {
    testing_env::TempDir usb("vexa-qv9-usb");
    ASSERT_TRUE(sim::WriteUsbTree(usb.path(), variant));
    testing_env::EnvGuard root("VEXA_USB_ROOT", usb.path());
    EXPECT_EQ(QV910Init("NOINI", ""), 910) << variant;
    EXPECT_EQ(QV910Exit(), 0);
  }
}

TEST_F(Qv910Init, StrippedLibrary) {
  testing_env::EnvGuard path("VEXA_DEVICE_PATH", sim::FolderWithoutFirmwareCheck());
  EXPECT_EQ(QV910Init("NOINI", ""), -651);
  EXPECT_FALSE(QV9LibraryLoaded());
  EXPECT_EQ(GetQv9State().bQV910LibLoaded.load(), 0);
}

// "DLL Path": more than 2 characters names the folder; 2 or fewer are ignored.
TEST_F(Qv910Init, DllPathOfTwoCharactersIsIgnored) {
  testing_env::EnvGuard path("VEXA_DEVICE_PATH", "");
  const fs::path old = fs::current_path();
  fs::current_path(tmp_.path());
  fs::create_directory("q9");
  fs::create_symlink(sim::LibraryFolder() + "/libqv9dll.so", "q9/libqv9dll.so");
  funcQV810SetString(137, "q9");
  EXPECT_EQ(QV910Init("NOINI", ""), -651);
  funcQV810SetString(137, "q9/");
  EXPECT_EQ(QV910Init("NOINI", ""), 910);
  EXPECT_EQ(QV9LibraryPath(), "q9/libqv9dll.so");
  EXPECT_EQ(QV910Exit(), 0);
  fs::current_path(old);
}

}  // namespace
}  // namespace vexa
