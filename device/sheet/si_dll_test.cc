/*
 * Drives the SI binding against simulated libraries: loading, failed loads, release, and the
 * exported calls with and without a library bound. The simulation runs in the same process, so a
 * test can set its answers and read back its load counts and call log. Checks of the binding's own
 * state are paired with a check of whether the file is still resident, since a cleared handle
 * alone would not show that the library was released.
 */
#include "device/sheet/si_dll.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "device/sheet/sorvel_params.h"
#include "device/sheet/sorvel_test_support.h"
#include "vexa/si.h"

namespace vexa {
namespace {

using sheet_test::SheetTest;
using sheet_test::SimLibrary;

class SiDll : public SheetTest {};

// True while the file is loaded in the process.
bool Resident(const std::string& path) {
  // RTLD_NOLOAD returns a handle only if the file is already loaded, but it still takes a
  // reference. Without the dlclose below, this check itself would keep the library resident.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  ::dlclose(h);
  return true;
}

TEST(SorvelLibraryName, NamesByNumber) {
  const struct {
    int32_t number;
    const char* name;
  } cases[] = {
      {150, "OVLT150.DLL"}, {160, "OVLT160.DLL"}, {165, "OVLT165.DLL"},
      {760, "SRVL760.DLL"}, {770, "SRVL770.DLL"}, {7, "OVLT  7.DLL"},
  };
  for (const auto& c : cases) EXPECT_EQ(SorvelLibraryName(c.number), c.name) << c.number;
}

TEST_F(SiDll, LoadsBindsAndReleases) {
  ASSERT_EQ(funcLoadSorvelDLL(160, nullptr), 1);
  EXPECT_TRUE(SorvelDllLoaded());
  EXPECT_EQ(SorvelDllName(), "OVLT160.DLL");
  EXPECT_TRUE(Resident(SimLibrary(160)));
  EXPECT_EQ(sim::si::LoadCount(160), 1);
  EXPECT_EQ(funcUnLoadSorvelDLL(7), 1);
  EXPECT_FALSE(SorvelDllLoaded());
  EXPECT_FALSE(Resident(SimLibrary(160)));
  EXPECT_EQ(sim::si::UnloadCount(160), 1);
}

// A second load keeps the library that is loaded, whatever the number.
TEST_F(SiDll, SecondLoadKeepsTheLoadedLibrary) {
  ASSERT_EQ(funcLoadSorvelDLL(150, nullptr), 1);
  EXPECT_EQ(funcLoadSorvelDLL(760, nullptr), 1);
  // The name follows the latest request, while the load count and the call log below show that 150
  // is still the library in use.
  EXPECT_EQ(SorvelDllName(), "SRVL760.DLL");
  EXPECT_EQ(sim::si::LoadCount(760), 0);
  sim::si::SetAcceptedNames(150, {"X"});
  EXPECT_EQ(SI_OpenInterface("X"), 0);
  EXPECT_EQ(sim::si::CallLog().back().library, 150);
}

// The two codes tell the stages apart: -645 when the search finds no file, -5 when a file opens
// for reading but the loader refuses it. The SI_CloseInterface call shows that the table is empty
// too, not just the handle.
TEST_F(SiDll, FailuresLeaveNothingBound) {
  const struct {
    const char* what;
    std::vector<int32_t> present, broken;
    int32_t want;
  } cases[] = {
      {"missing", {150}, {}, -645},
      {"not a library", {150}, {160}, -5},
  };
  for (const auto& c : cases) {
    UseLibraries(c.present, c.broken);
    EXPECT_EQ(funcLoadSorvelDLL(160, nullptr), c.want) << c.what;
    EXPECT_FALSE(SorvelDllLoaded()) << c.what;
    EXPECT_EQ(SI_CloseInterface(), kSiUnbound) << c.what;
  }
}

// The last name is resolved at index 19, so nineteen slots are already filled when the lookup
// fails. All of them must be emptied and the library released, and the result is the same -645 as
// for a missing file.
TEST_F(SiDll, LibraryWithoutTheLastEntryPointIsReleased) {
  ::setenv("VEXA_DEVICE_PATH", VEXA_TEST_SHEET_NO_EVENT_DIR, 1);
  EXPECT_EQ(funcLoadSorvelDLL(150, nullptr), -645);
  EXPECT_FALSE(SorvelDllLoaded());
  EXPECT_FALSE(Resident(std::string(VEXA_TEST_SHEET_NO_EVENT_DIR) + "/libovlt150.so"));
  EXPECT_EQ(SI_GetEvent(1), kSiUnbound);
}

// The file found in the Windows folder is the one loaded, not a copy the
// loader's own search would find.
TEST_F(SiDll, LoadsTheFileTheSearchFound) {
  UseLibraries({});
  const std::string copy = tmp_.path() + "/win/libovlt150.so";
  // The same library under a second path lets the two Resident checks below tell which file was
  // loaded.
  sheet_test::fs::copy_file(SimLibrary(150), copy);
  ASSERT_EQ(funcLoadSorvelDLL(150, nullptr), 1);
  EXPECT_TRUE(Resident(copy));
  EXPECT_FALSE(Resident(SimLibrary(150)));
}

TEST_F(SiDll, UnloadWithoutBitFourChangesNothing) {
  ASSERT_EQ(funcLoadSorvelDLL(150, nullptr), 1);
  // 3 is bits 1 and 2 without bit 4, so the call reports 1 and releases nothing.
  EXPECT_EQ(funcUnLoadSorvelDLL(3), 1);
  EXPECT_TRUE(SorvelDllLoaded());
  EXPECT_TRUE(Resident(SimLibrary(150)));
  EXPECT_EQ(funcUnLoadSorvelDLL(7), 1);
  // With nothing loaded any more, both a repeated release and one without bit 4 still return 1.
  EXPECT_EQ(funcUnLoadSorvelDLL(7), 1);
  EXPECT_EQ(funcUnLoadSorvelDLL(3), 1);
}

TEST_F(SiDll, UnboundExportsAnswerNotConnected) {
  int32_t v = 0;
  SIProperty p{};
  // One call for each of the twenty entry points. The null destination is never used, because a
  // forwarder returns before calling anything when its slot is empty.
  const int32_t results[] = {
      SI_Calibrate(0, 0),     SI_Clean(0),          SI_CloseInterface(),     SI_Diagnostic(0, 0),
      SI_EndScan(),           SI_Feed(),            SI_FeedPaperOut(),       SI_GetButtonStatus(0, 0),
      SI_GetEvent(0),         SI_GetLastError(),    SI_GetLastErrorText(0),  SI_GetPaperStatus(&v),
      SI_GetProperty(&p),     SI_GetScannerStatus(&v), SI_IsCalibrated(&v), SI_OpenInterface("LT150"),
      SI_ReadImageData(nullptr, 8, 0, &v), SI_Reset(), SI_SetProperty(&p), SI_StartScan(),
  };
  for (int32_t r : results) EXPECT_EQ(r, kSiUnbound);
  EXPECT_TRUE(sim::si::CallLog().empty());
}

// Each export reaches the library's entry point of its name with the same
// arguments and returns its result.
TEST_F(SiDll, ExportsForwardArgumentsAndResults) {
  ASSERT_EQ(funcLoadSorvelDLL(150, nullptr), 1);
  sim::si::SetModel(150);
  ASSERT_EQ(SI_OpenInterface("LT150"), 0);
  EXPECT_EQ(SI_OpenInterface("LT999"), 10);
  // Starts at a value the library is not expected to write, so the 1 below must have come through
  // the pointer.
  int32_t v = -1;
  EXPECT_EQ(SI_IsCalibrated(&v), 0);
  EXPECT_EQ(v, 1);
  sim::si::SetScannerState(2);
  EXPECT_EQ(SI_GetScannerStatus(&v), 0);
  EXPECT_EQ(v, 2);
  // A failure code set in the simulation must come back as it is: the exports do not translate
  // library codes.
  sim::si::FailCall("SI_Diagnostic", 2306, 1);
  EXPECT_EQ(SI_Diagnostic(3, 4), 2306);
  EXPECT_EQ(SI_Clean(9), 0);
  EXPECT_EQ(SI_GetButtonStatus(5, 6), 0);
  SIProperty p{};
  p.wNumber = 4;
  EXPECT_EQ(SI_GetProperty(&p), 0);
  EXPECT_EQ(p.wKind, SI_KIND_RANGE);
  p.lRangeCurrent = 300;
  EXPECT_EQ(SI_SetProperty(&p), 0);
  EXPECT_EQ(sim::si::PropertyValue(4), 300);
  auto log = sim::si::CallLines();
  // Each line holds the entry point, the library number, the logged arguments and the result, so
  // SI_Clean(9) answering 0 reads "SI_Clean|150|9|0".
  const std::vector<std::string> want = {
      "SI_OpenInterface|150|LT150|0", "SI_OpenInterface|150|LT999|10", "SI_IsCalibrated|150|1|0",
      "SI_GetScannerStatus|150|1|0",  "SI_Diagnostic|150|3|4|2306",     "SI_Clean|150|9|0",
      "SI_GetButtonStatus|150|5|6|0", "SI_GetProperty|150|4|0",         "SI_SetProperty|150|4|300|0",
  };
  EXPECT_EQ(log, want);
}

// The simulated model: an override, else $VEXA_SIM_MODEL, else the tree.
TEST_F(SiDll, SimulatedModel) {
  // An override may be a bare number or a name, and it wins over the tree: "LT160" with 150
  // attached gives 160. "QV610" is not taken as a model, so the attached 150 is used.
  const struct {
    const char* env;
    int32_t tree, want;
  } cases[] = {
      {"", 0, 0}, {"", 150, 150}, {"", 160, 160}, {"LT160", 150, 160}, {"166", 0, 166}, {"LT165M", 160, 166},
      {"QV610", 150, 150},
  };
  for (const auto& c : cases) {
    // Removes the device left by the previous row, so that a row with tree 0 really has none
    // attached.
    sheet_test::fs::remove_all(tmp_.path() + "/usb");
    if (c.tree) Attach(c.tree);
    ::setenv("VEXA_SIM_MODEL", c.env, 1);
    EXPECT_EQ(sim::si::Model(), c.want) << c.env << "/" << c.tree;
  }
  sim::si::SetModel(150);
  EXPECT_EQ(sim::si::Model(), 150);
}

// Another program's thread may use the exports while the back end queries
// the same device.
TEST_F(SiDll, ExportsFromAnotherThread) {
  sim::si::SetModel(160);
  SetFamily(150);
  // The family is set to 150 but the simulated device is a 160, and the initialisation answers
  // with the device's number.
  ASSERT_EQ(SorvelInit(), 160);
  std::thread other([] {
    for (int i = 0; i < 200; ++i) {
      int32_t state = -1;
      EXPECT_EQ(SI_GetScannerStatus(&state), 0);
      EXPECT_EQ(state, 1);
    }
  });
  for (int i = 0; i < 200; ++i) EXPECT_EQ(SorvelStatus(), 0);
  // Joined before the exit call, so the other thread has finished with the exports when the back
  // end shuts down.
  other.join();
  EXPECT_EQ(SorvelExit(), 0);
}

}  // namespace
}  // namespace vexa
