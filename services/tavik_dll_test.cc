/*
 * Checks the binding against simulated agent libraries, one complete and one lacking a name. The
 * tests load a library, call the forwarders and compare return codes and the simulator's call log
 * with what is expected. Binding and simulator are both reset around each test, because their
 * state belongs to the process and not to the fixture.
 */
#include "services/tavik_dll.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libgen.h>

#include <string>
#include <vector>

#include "platform/testing/test_env.h"
#include "sim/tavik/taviksim.h"

namespace vexa {
namespace {

using sim::tavik::CallLines;

class TavikDll : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::ResetTavikDll();
    sim::tavik::Reset();
  }
  void TearDown() override {
    internal::ResetTavikDll();
    sim::tavik::Reset();
  }
  // Calls every forwarder once.
  static void CallAll() {
    // The arguments differ from one another, so a swapped or dropped one shows in the logged line.
    TavikInitialize("v", "f", "m");
    TavikSetSerialNumber("s");
    TavikGetStatus();
    TavikBeginDocument();
    TavikWriteData("a", "b", "c");
    TavikEndDocument();
    TavikShutDown();
    TavikTrackIsIdle();
    TavikSetOptionsFile(5);
    TavikSetOption(6, 7);
  }
};

TEST_F(TavikDll, UnboundForwardersDoNothing) {
  EXPECT_EQ(TavikGetStatus(), 0);
  EXPECT_EQ(TavikTrackIsIdle(), 0);
  EXPECT_EQ(TavikSetOptionsFile(9), 0);
  CallAll();
  EXPECT_TRUE(sim::tavik::CallLog().empty());
  // After the reset there is no library handle, so no name is found.
  EXPECT_EQ(TavikDllResolve(), 0);
}

TEST_F(TavikDll, BoundForwardersReachTheObjectInSlotOrder) {
  ASSERT_EQ(TavikDllLoad(VEXA_TEST_TAVIK_LIBRARY), 0);
  EXPECT_TRUE(TavikDllReady());
  EXPECT_EQ(TavikDllResolve(), 11);
  CallAll();
  // CallLines leaves out the "Reserved1" call made by the load; the full CallLog still has it as
  // its first entry.
  EXPECT_EQ(CallLines(), (std::vector<std::string>{"Initialize|v|f|m", "SetSerialNumber|s", "GetStatus",
                                                   "BeginDocument", "WriteData|a|b|c", "EndDocument", "ShutDown",
                                                   "TrackIsIdle", "SetOptionsFile|5", "SetOption|6|7"}));
  // The simulator hands the argument back, which shows that the forwarder returns the agent's
  // result unchanged.
  EXPECT_EQ(TavikSetOptionsFile(42), 42);
  // "Reserved1" was given the layout of the object.
  EXPECT_EQ(sim::tavik::CallLog().front().Line(), "Reserved1|1");
}

// Only a non-zero low byte is true.
TEST_F(TavikDll, StatusAnswers) {
  ASSERT_EQ(TavikDllLoad(VEXA_TEST_TAVIK_LIBRARY), 0);
  const struct {
    sim::tavik::StatusAnswer answer;
    int32_t want;
  } cases[] = {
      {sim::tavik::StatusAnswer::kTrue, 1},
      {sim::tavik::StatusAnswer::kFalse, 0},
      {sim::tavik::StatusAnswer::kHighBitsOnly, 0},
  };
  // One load serves all the cases, as the answer is read afresh on each call. The high-bits case
  // would come out as 1 if the whole word were tested.
  for (const auto& c : cases) {
    sim::tavik::SetStatusAnswer(c.answer);
    EXPECT_EQ(TavikGetStatus(), c.want);
    EXPECT_EQ(TavikTrackIsIdle(), c.want);
  }
}

TEST_F(TavikDll, Refusals) {
  // The first three rows fail before "Reserved1" is called and give 2; only the last gets as far
  // as asking for the object, hence 1.
  const struct {
    const char* name;
    const char* file;
    bool no_object;
    int32_t want;
  } cases[] = {
      {"missing library", "/nonexistent/libtavikscannerdll.so", false, 2},
      {"not a library", "/dev/null", false, 2},
      {"ten of eleven names", VEXA_TEST_TAVIK_INCOMPLETE, false, 2},
      {"no object", VEXA_TEST_TAVIK_LIBRARY, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    internal::ResetTavikDll();
    sim::tavik::Reset();
    // Set after the simulator's reset, so that the reset cannot undo it.
    sim::tavik::SetNoObject(c.no_object);
    EXPECT_EQ(TavikDllLoad(c.file), c.want);
    EXPECT_FALSE(TavikDllReady());
    CallAll();
    EXPECT_TRUE(CallLines().empty());
    EXPECT_EQ(TavikGetStatus(), 0);
  }
}

// The incomplete library is refused but stays loaded; its ten names are
// found again.
TEST_F(TavikDll, IncompleteLibraryStaysLoaded) {
  EXPECT_EQ(TavikDllLoad(VEXA_TEST_TAVIK_INCOMPLETE), 2);
  EXPECT_EQ(TavikDllResolve(), 10);
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so a non-null result
  // proves that the refused load left it there. The handle counts as one more reference, which
  // dlclose gives back.
  void* h = dlopen(VEXA_TEST_TAVIK_INCOMPLETE, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(h, nullptr);
  if (h) dlclose(h);
}

// A second load clears the ready flag first: when it fails, the agent of
// the first load is no longer called.
TEST_F(TavikDll, SecondLoadClearsTheReadyFlagFirst) {
  const char* second[] = {"/nonexistent/libtavikscannerdll.so", VEXA_TEST_TAVIK_INCOMPLETE};
  for (const char* file : second) {
    SCOPED_TRACE(file);
    // Each round binds a working agent again, so the failing load has something to displace.
    ASSERT_EQ(TavikDllLoad(VEXA_TEST_TAVIK_LIBRARY), 0);
    EXPECT_NE(TavikDllLoad(file), 0);
    // Emptied after the second load, so that the log can hold only what the forwarders add.
    sim::tavik::ClearCallLog();
    CallAll();
    EXPECT_TRUE(CallLines().empty());
  }
  ASSERT_EQ(TavikDllLoad(VEXA_TEST_TAVIK_LIBRARY), 0);
  // The third way to fail: the same library loads and resolves in full but hands out no object.
  sim::tavik::SetNoObject(true);
  EXPECT_EQ(TavikDllLoad(VEXA_TEST_TAVIK_LIBRARY), 1);
  sim::tavik::ClearCallLog();
  CallAll();
  EXPECT_TRUE(CallLines().empty());
}

// No name: "TavikScannerDLL.dll" is libtavikscannerdll.so, found through the
// device path.
TEST_F(TavikDll, DefaultNameThroughTheLibrarySearch) {
  std::string file = VEXA_TEST_TAVIK_LIBRARY;
  const std::string folder = file.substr(0, file.rfind('/'));
  // The first folder does not exist, so the search has to go on to the second entry to find the
  // library.
  testing_env::EnvGuard path("VEXA_DEVICE_PATH", "/nonexistent:" + folder);
  EXPECT_EQ(TavikDllLoad(nullptr), 0);
  TavikShutDown();
  EXPECT_EQ(CallLines(), std::vector<std::string>{"ShutDown"});
  // An empty name takes the same branch as null.
  EXPECT_EQ(TavikDllLoad(""), 0);
}

}  // namespace
}  // namespace vexa
