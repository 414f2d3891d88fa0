// The connection, status-change and operator-command events of the second
// generation, called directly and delivered by the simulated library on its
// own thread.
#include "device/qv9/qv910_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/testing/test_support.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_status.h"
#include "device/qv9/qv9_test_fixture.h"
#include "vexa/params.h"

namespace vexa {
namespace {

using testing_qv9::Qv9Backend;
namespace sim = vexa::sim::qv9;

std::atomic<int> g_calls[9];
std::atomic<uintptr_t> g_last_arg[9];
std::atomic<int> g_off_thread{0};
std::thread::id g_api_thread;

template <int E>
int32_t Recorder(uintptr_t argument) {
  ++g_calls[E];
  g_last_arg[E] = argument;
  if (std::this_thread::get_id() != g_api_thread) ++g_off_thread;
  return 0;
}

QV910UserCallback RecorderFor(int32_t event) {
  static const QV910UserCallback kRecorders[9] = {nullptr,      &Recorder<1>, &Recorder<2>, &Recorder<3>, &Recorder<4>,
                                                  &Recorder<5>, &Recorder<6>, &Recorder<7>, &Recorder<8>};
  return kRecorders[event];
}

class Qv910Events : public Qv9Backend {
 protected:
  void SetUp() override {
    Qv9Backend::SetUp();
    for (auto& c : g_calls) c = 0;
    for (auto& a : g_last_arg) a = 0;
    g_off_thread = 0;
    g_api_thread = std::this_thread::get_id();
    Open();
    ClearQV910CallBacks();
    for (int32_t e = 1; e <= 8; ++e) {
      QV910CallBackEntry& entry = GetQv9State().stQV910CallBack[e - 1];
      entry = QV910CallBackEntry{e, 1, RecorderFor(e)};
    }
  }
  // Waits (real time, at most 4 s) for the library's thread.
  static bool WaitFor(const std::atomic<int>& counter, int at_least) {
    for (int i = 0; i < 400 && counter.load() < at_least; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return counter.load() >= at_least;
  }
};

TEST_F(Qv910Events, ConnectionEventsSetTheFlagsAndRaiseUserEvents) {
  for (int32_t number : {1, 7}) {  // the handler's own number, and a wrong one
    SCOPED_TRACE(number);
    GetQv9State().bQV910Connected.store(0);
    GetParamStoreFlags().iUpdateCfg.store(0);
    const int before = g_calls[8].load();
    cbQV910DeviceConnected(number, 0, 0, 1);
    EXPECT_EQ(GetQv9State().bQV910Connected.load(), 1);
    EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
    EXPECT_EQ(g_calls[8].load(), before + 1);
    EXPECT_EQ(GetQv9State().stQV910CallBack[7].flag, 0);

    GetParamStoreFlags().iUpdateCfg.store(0);
    const int before7 = g_calls[7].load();
    cbQV910DeviceDisConnected(number == 1 ? 2 : 5, 0, 0, 2);
    EXPECT_EQ(GetQv9State().bQV910Connected.load(), 0);
    EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
    EXPECT_EQ(g_calls[7].load(), before7 + 1);
    EXPECT_EQ(QV910SetCONFIG(), -619);
  }
  EXPECT_EQ(g_off_thread.load(), 0);
}

// The same events from the library's thread.
TEST_F(Qv910Events, DeliveredByTheLibrary) {
  ASSERT_EQ(QV9SetASyncEventCallbackFunction(1, &cbQV910DeviceConnected, 1), 0);
  ASSERT_EQ(QV9SetASyncEventCallbackFunction(2, &cbQV910DeviceDisConnected, 2), 0);
  ASSERT_TRUE(WaitFor(g_calls[8], 1));  // registering event 1 reports the connection
  sim::Disconnect();
  ASSERT_TRUE(WaitFor(g_calls[7], 1));
  EXPECT_TRUE(sim::WaitIdle());
  EXPECT_EQ(GetQv9State().bQV910Connected.load(), 0);
  sim::Reconnect();
  ASSERT_TRUE(WaitFor(g_calls[8], 2));
  EXPECT_TRUE(sim::WaitIdle());
  EXPECT_EQ(GetQv9State().bQV910Connected.load(), 1);
  EXPECT_GT(g_off_thread.load(), 0);
  QV9SetASyncEventCallbackFunction(1, nullptr, 0);
  QV9SetASyncEventCallbackFunction(2, nullptr, 0);
}

TEST_F(Qv910Events, CleaningCycleEndsInDoneOrAbort) {
  // Done: the document counter equals the last service's.
  sim::SetRecordBits(0, 0, kCtlCleaning);
  cbQV910StatusChange(3, 0, 0, 3);
  EXPECT_EQ(GetQv9State().bQV910Cleaning.load(), 1);
  sim::SetRecordBits(0, 0, 0);
  cbQV910StatusChange(3, 0, 0, 3);
  EXPECT_EQ(GetQv9State().bQV910Cleaning.load(), 0);
  EXPECT_EQ(g_calls[5].load(), 1);
  EXPECT_EQ(g_calls[6].load(), 0);
  // Abort: the counters differ (the first read fails and stays 0).
  sim::SetRecordBits(0, 0, kCtlCleaning);
  cbQV910StatusChange(3, 0, 0, 3);
  sim::SetRecordBits(0, 0, 0);
  sim::FailCall("QV9GetPar_uint32", -102, 1);
  cbQV910StatusChange(3, 0, 0, 3);
  EXPECT_EQ(g_calls[6].load(), 1);
  // No cycle running: nothing raised.
  cbQV910StatusChange(3, 0, 0, 3);
  EXPECT_EQ(g_calls[5].load() + g_calls[6].load(), 2);
}

TEST_F(Qv910Events, NegativeStatusMarksTheConfiguration) {
  GetParamStoreFlags().iUpdateCfg.store(0);
  cbQV910StatusChange(3, 0, 0, 3);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
  sim::SetErrorBits(0x1);
  cbQV910StatusChange(3, 0, 0, 3);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
}

TEST_F(Qv910Events, OperatorButtons) {
  int32_t button = 1;
  const uintptr_t data = reinterpret_cast<uintptr_t>(&button);
  // Button 1 with its value 2: user event 1 with the status flag; the
  // operator state word 1 is put back to 0.
  SetStored(318, 2);
  ASSERT_EQ(QV9SetPar_uint32(9, 1), 0);
  cbQV910OperatorCommand(9, 0, data, 0);
  EXPECT_EQ(g_calls[1].load(), 1);
  EXPECT_EQ(g_last_arg[1].load() & 0x7, 0x7u);
  uint32_t word = 5;
  ASSERT_EQ(QV9GetPar_uint32(9, &word), 0);
  EXPECT_EQ(word, 0u);
  SetStored(318, 1);
  cbQV910OperatorCommand(9, 0, data, 0);
  EXPECT_EQ(g_calls[1].load(), 1);

  // Button 2 with 3: the feeder empty switches auto align; user event 2.
  button = 2;
  SetStored(319, 3);
  SetStored(315, 0);
  cbQV910OperatorCommand(9, 0, data, 0);
  EXPECT_EQ(funcQV810GetParam(315), 1);
  EXPECT_EQ(g_calls[2].load(), 1);
  sim::SetDocumentAtFeeder(true);
  cbQV910OperatorCommand(9, 0, data, 0);
  EXPECT_EQ(funcQV810GetParam(315), 1);  // a document waits: no switch
  EXPECT_EQ(g_calls[2].load(), 2);
  sim::SetDocumentAtFeeder(false);

  // Button 3: only with the status 0; starts watching a cleaning cycle.
  button = 3;
  SetStored(320, 3);
  cbQV910OperatorCommand(9, 0, data, 0);
  EXPECT_EQ(GetQv9State().bQV910Cleaning.load(), 1);
  EXPECT_EQ(g_calls[3].load(), 1);
  EXPECT_EQ(g_last_arg[3].load(), 0u);
  GetQv9State().bQV910Cleaning.store(0);
  sim::SetErrorBits(0x80);
  cbQV910OperatorCommand(9, 0, data, 0);
  EXPECT_EQ(GetQv9State().bQV910Cleaning.load(), 0);
  EXPECT_EQ(g_calls[3].load(), 1);
  sim::SetErrorBits(0);

  // Button 4 with 2.
  button = 4;
  SetStored(321, 2);
  cbQV910OperatorCommand(9, 0, data, 0);
  EXPECT_EQ(g_calls[4].load(), 1);
  SetStored(321, 0);
  cbQV910OperatorCommand(9, 0, data, 0);
  EXPECT_EQ(g_calls[4].load(), 1);

  // No event data and an unknown button do nothing.
  cbQV910OperatorCommand(9, 0, 0, 0);
  button = 7;
  cbQV910OperatorCommand(9, 0, data, 0);
  for (int e = 1; e <= 4; ++e) EXPECT_LE(g_calls[e].load(), 2);
}

// A button pressed on the scanner reaches the handler the push registered.
TEST_F(Qv910Events, ButtonPressThroughTheLibrary) {
  SetStored(318, 2);
  ASSERT_EQ(QV910SetCONFIG(), 0);
  sim::PressButton(1);
  ASSERT_TRUE(WaitFor(g_calls[1], 1));
  EXPECT_EQ(g_off_thread.load(), 1);
  SetStored(318, 0);
  SetStored(319, 0);
  SetStored(320, 0);
  SetStored(321, 0);
  ASSERT_EQ(QV910SetCONFIG(), 0);  // removes the handler
  sim::PressButton(1);
  EXPECT_TRUE(sim::WaitIdle());
  platform::Sleep(50);
  EXPECT_EQ(g_calls[1].load(), 1);
}

TEST_F(Qv910Events, DefaultCallbacksPassTheirTexts) {
  const char* const texts[9] = {nullptr,
                                "QV910 Button Pressed",
                                "QV910 Button Pressed2 Status Only",
                                "QV910 Button Pressed3 Status Only",
                                "QV910 Button Pressed4 Status Only",
                                "QV910 Button Pressed5, Really Clean Done Status Only",
                                "QV910 Button Pressed6, Really Clean Abort Status Only",
                                "QV910 Disconnect",
                                "QV910 Connect"};
  for (int32_t e = 1; e <= 8; ++e) {
    testing_support::SinkCapture sink;
    ASSERT_NE(QV910DefaultCallBack(e), nullptr);
    EXPECT_EQ(QV910DefaultCallBack(e)(0), 0);
    EXPECT_TRUE(sink.Contains(texts[e])) << e;
  }
  EXPECT_EQ(QV910DefaultCallBack(9), nullptr);
}

// The callbacks of one event are called in table order; a callback may
// change the table while it runs.
int g_order[3];
int g_order_n = 0;
int32_t First(uintptr_t) {
  g_order[g_order_n++] = 1;
  return 0;
}
int32_t Second(uintptr_t) {
  g_order[g_order_n++] = 2;
  funcQV910SetUpCallBack(5, nullptr);
  return 0;
}

TEST_F(Qv910Events, FiringInTableOrder) {
  ClearQV910CallBacks();
  GetQv9State().stQV910CallBack[0] = QV910CallBackEntry{4, 1, &First};
  GetQv9State().stQV910CallBack[1] = QV910CallBackEntry{5, 1, &Second};
  g_order_n = 0;
  FireQV910UserEvent(4, 0);
  FireQV910UserEvent(5, 0);
  ASSERT_EQ(g_order_n, 2);
  EXPECT_EQ(g_order[0], 1);
  EXPECT_EQ(g_order[1], 2);
  EXPECT_EQ(QV910CallBacks().size(), 1u);
  EXPECT_EQ(GetQv9State().stQV910CallBack[0].flag, 0);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// The default button-1 callback ejects a document left in the track, and
// only while no scan runs.
TEST_F(Qv910Events, DefaultButtonOneEjectsWhatTheTrackSensorsSee) {
  struct Case {
    uint32_t sens;
    int32_t enabled;
    bool ejects;
    const char* what;
  };
  const Case cases[] = {
      {0, 0, false, "an empty track"},
      {kSensMidTrack, 0, true, "paper in the middle of the track"},
      {kSensExit, 0, true, "paper at the exit"},
      {kSensSync0, 0, true, "paper at sync 0"},
      {kSensPocketBlock, 0, true, "the pocket blocked"},
      {kSensPreSync, 0, true, "paper before sync"},
      {kSensMidTrack, 1, false, "scanning enabled"},
      {kSensIdCard | kSensAAHome, 0, false, "sensors outside the track mask"},
  };
  for (const Case& c : cases) {
    sim::SetRecordBits(c.sens, 0, 0);
    GetQv9State().iQV910DocsEnable.store(c.enabled);
    sim::ClearCallLog();
    EXPECT_EQ(cbQV910DefaultButton1(0), 0) << c.what;
    EXPECT_EQ(Count("QV9EjectDocument"), c.ejects ? 1 : 0) << c.what;
  }
  GetQv9State().iQV910DocsEnable.store(0);
}

}  // namespace
}  // namespace vexa
