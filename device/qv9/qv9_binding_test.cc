// Loading and binding the second-generation library: the places it is
// looked for, the 34 entry points in order, and the refusal of a library
// that lacks one, is not a library, or is nowhere.
#include "device/qv9/qv9_binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/testing/test_support.h"
#include "device/qv9/qv9_test_fixture.h"
#include "platform/dynlib.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using testing_qv9::Qv9Backend;
namespace sim = vexa::sim::qv9;

// A lookup that records the names asked for and lacks one of them.
std::mutex g_lookup_mutex;
std::vector<std::string> g_asked;
std::string g_lacking;

void* RecordingLookup(void* handle, const char* name) {
  {
    std::lock_guard<std::mutex> lock(g_lookup_mutex);
    g_asked.push_back(name);
    if (g_lacking == name) return nullptr;
  }
  return dlsym(handle, name);
}

std::vector<std::string> Asked() {
  std::lock_guard<std::mutex> lock(g_lookup_mutex);
  return g_asked;
}

class Qv9Binding : public Qv9Backend {
 protected:
  void SetUp() override {
    Qv9Backend::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_lookup_mutex);
      g_asked.clear();
      g_lacking.clear();
    }
    internal::SetQV9SymbolLookup(&RecordingLookup);
  }
  void TearDown() override {
    internal::SetQV9SymbolLookup(nullptr);
    Qv9Backend::TearDown();
  }
  static void Lack(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_lookup_mutex);
    g_lacking = name;
  }
  // Every forwarder answers as with nothing bound.
  static void ExpectNothingBound() {
    EXPECT_FALSE(QV9LibraryLoaded());
    EXPECT_EQ(QV9Open(), kQV9NotLoaded);
    uint32_t flag = 0;
    uint8_t record[kQV9DeviceRecordSize];
    EXPECT_EQ(QV9GetStat(&flag, record, kQV9DeviceRecordSize), kQV9NotLoaded);
    EXPECT_EQ(QV9CheckAutoFirmwareUpgrade("x", 0, 1), kQV9NotLoaded);
    EXPECT_EQ(QV9GetImagePtr(1, 0), nullptr);
    EXPECT_EQ(QV9GetMicrPtr(1, 0), nullptr);
  }
};

TEST_F(Qv9Binding, BindsTheEntryPointsInOrderAndASecondLoadLooksForNothing) {
  ASSERT_EQ(funcLoadQV9DLL(kQV910, sim::LibraryFolder().c_str()), 1);
  EXPECT_TRUE(QV9LibraryLoaded());
  EXPECT_EQ(QV9LibraryPath(), sim::LibraryFolder() + "/libqv9dll.so");
  EXPECT_EQ(Asked(), std::vector<std::string>(std::begin(kQV9EntryNames), std::end(kQV9EntryNames)));
  // The forwarders reach the library, arguments and results unchanged.
  EXPECT_EQ(QV9Open(), 0);
  EXPECT_EQ(QV9SetPar_uint32(8, 0), 0);
  const auto calls = sim::CallLog();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].name, "QV9SetPar_uint32");
  EXPECT_EQ(calls[1].args, (std::vector<int64_t>{8, 0}));
  // Loaded already: 1 at once, wherever the folder points.
  testing_env::EnvGuard no_path("VEXA_DEVICE_PATH", "");
  EXPECT_EQ(funcLoadQV9DLL(kQV910, "/no/such/folder"), 1);
  EXPECT_EQ(Asked().size(), static_cast<size_t>(kQV9EntryPoints));
  EXPECT_EQ(QV9Close(), 0);
}

TEST_F(Qv9Binding, UnloadActsOnlyWithBitOne) {
  EXPECT_EQ(funcUnLoadQV9DLL(7), 1);  // nothing loaded
  ASSERT_EQ(funcLoadQV9DLL(kQV910, nullptr), 1);  // through $VEXA_DEVICE_PATH
  for (int32_t flags : {0, 2, 4, 6}) {
    EXPECT_EQ(funcUnLoadQV9DLL(flags), 1);
    EXPECT_TRUE(QV9LibraryLoaded()) << flags;
  }
  EXPECT_EQ(funcUnLoadQV9DLL(3), 1);
  ExpectNothingBound();
  ASSERT_EQ(funcLoadQV9DLL(kQV910, nullptr), 1);
  EXPECT_EQ(funcUnLoadQV9DLL(1), 1);
  ExpectNothingBound();
}

// A library that lacks one entry point, wherever it is in the order, is
// refused as a whole and released; the debug text names the first missing.
TEST_F(Qv9Binding, LackingAnyEntryPointRefusesTheLibrary) {
  for (int i : {0, 1, 16, 23, 28, kQV9EntryPoints - 1}) {
    SCOPED_TRACE(kQV9EntryNames[i]);
    Lack(kQV9EntryNames[i]);
    testing_support::SinkCapture sink;
    EXPECT_EQ(funcLoadQV9DLL(kQV910, nullptr), kQV9LibraryMissing);
    const std::string want = i == 0 ? "funcLoadQV9DLL ERROR : Missing QV9Open"
                                    : std::string("funcLoadQV9DLL ERROR : MISSING ") + kQV9EntryNames[i];
    EXPECT_TRUE(sink.Contains(want));
    EXPECT_EQ(Asked().size(), static_cast<size_t>(i + 1));  // nothing asked after the first missing
    ExpectNothingBound();
    std::lock_guard<std::mutex> lock(g_lookup_mutex);
    g_asked.clear();
  }
}

struct StrippedCase {
  std::string folder;
  const char* text;
};

TEST_F(Qv9Binding, StrippedBuildsAreRefusedAndReleased) {
  internal::SetQV9SymbolLookup(nullptr);
  const StrippedCase cases[] = {
      {sim::FolderWithoutFirmwareCheck(), "funcLoadQV9DLL ERROR : MISSING QV9CheckAutoFirmwareUpgrade"},
      {sim::FolderWithoutOpen(), "funcLoadQV9DLL ERROR : Missing QV9Open"},
  };
  for (const StrippedCase& c : cases) {
    SCOPED_TRACE(c.folder);
    testing_env::EnvGuard path("VEXA_DEVICE_PATH", c.folder);
    testing_support::SinkCapture sink;
    EXPECT_EQ(funcLoadQV9DLL(kQV910, nullptr), kQV9LibraryMissing);
    EXPECT_TRUE(sink.Contains(c.text));
    ExpectNothingBound();
    // Released: no one holds the file any more.
    const std::string file = c.folder + "/libqv9dll.so";
    EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    // The full library in the given folder goes first.
    EXPECT_EQ(funcLoadQV9DLL(kQV910, sim::LibraryFolder().c_str()), 1);
    EXPECT_EQ(funcUnLoadQV9DLL(3), 1);
  }
}

TEST_F(Qv9Binding, NoFileAnywhere) {
  testing_env::EnvGuard path("VEXA_DEVICE_PATH", "");
  testing_support::SinkCapture sink;
  EXPECT_EQ(funcLoadQV9DLL(kQV910, tmp_.path().c_str()), kQV9LibraryMissing);
  EXPECT_TRUE(sink.Contains("Cound Not Find QV9DLL.DLL"));
  EXPECT_TRUE(Asked().empty());
  ExpectNothingBound();
}

// A file that opens but is no library: refused, and no name is looked up
// without a handle (which would search the whole process).
TEST_F(Qv9Binding, AFileTheSystemRefusesBindsNothing) {
  ASSERT_TRUE(testing_env::WriteText(tmp_.File("libqv9dll.so"), "not a library"));
  testing_support::SinkCapture sink;
  EXPECT_EQ(funcLoadQV9DLL(kQV910, tmp_.path().c_str()), kQV9LibraryMissing);
  EXPECT_TRUE(sink.Contains("funcLoadQV9DLL ERROR : Missing QV9Open"));
  EXPECT_TRUE(Asked().empty());
  ExpectNothingBound();
}

// The places in order: the given folder (with or without its final '/'),
// the Windows folder, the current folder, then $VEXA_DEVICE_PATH.
TEST_F(Qv9Binding, PlacesInOrder) {
  const fs::path full = sim::LibraryFolder() + "/libqv9dll.so";
  testing_env::TempDir given("vexa-qv9-given");
  testing_env::TempDir cwd("vexa-qv9-cwd");
  fs::create_symlink(full, fs::path(given.path()) / "libqv9dll.so");
  fs::create_symlink(full, fs::path(cwd.path()) / "libqv9dll.so");
  testing_env::EnvGuard path("VEXA_DEVICE_PATH", sim::FolderWithoutFirmwareCheck());
  for (const std::string& folder : {given.path(), given.path() + "/"}) {
    EXPECT_EQ(funcLoadQV9DLL(kQV910, folder.c_str()), 1) << folder;
    EXPECT_EQ(QV9LibraryPath(), given.path() + "/libqv9dll.so");
    funcUnLoadQV9DLL(3);
  }
  // The Windows folder ($VEXA_WINDIR) before the current one.
  fs::create_symlink(full, fs::path(tmp_.path()) / "libqv9dll.so");
  EXPECT_EQ(funcLoadQV9DLL(kQV910, nullptr), 1);
  EXPECT_EQ(QV9LibraryPath(), tmp_.path() + "/libqv9dll.so");
  funcUnLoadQV9DLL(3);
  fs::remove(fs::path(tmp_.path()) / "libqv9dll.so");
  const fs::path old = fs::current_path();
  fs::current_path(cwd.path());
  EXPECT_EQ(funcLoadQV9DLL(kQV910, nullptr), 1);
  EXPECT_EQ(QV9LibraryPath(), "./libqv9dll.so");
  funcUnLoadQV9DLL(3);
  fs::current_path(old);
  // Then $VEXA_DEVICE_PATH: here the build without the firmware check.
  EXPECT_EQ(funcLoadQV9DLL(kQV910, nullptr), kQV9LibraryMissing);
}

TEST(Qv9BindingFolder, ApiLibraryFolderIsTheProgramsWhenLinkedIn) {
  EXPECT_EQ(ApiLibraryFolder(), platform::ProgramFolder());
}

}  // namespace
}  // namespace vexa
