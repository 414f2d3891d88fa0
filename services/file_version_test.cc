/*
 * Checks the search for a version number in raw bytes, first on strings built in memory, then
 * through a file in the current folder. Wide and Entry lay out the bytes as a version resource
 * holds them, and Scan passes them on. The fixture of the second half moves the whole process into
 * a temporary folder and back, because the library is looked up by a relative name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_env.h"
#include "services/monitor.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// UTF-16LE of text.
std::string Wide(const std::string& text) {
  // Low byte first, then a zero, with no terminator added; that lets a case end exactly on its
  // last digit.
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

// A version entry: the key, its terminator and padding (26 bytes from the
// key's start), then the value.
std::string Entry(const std::string& value) { return Wide("FileVersion") + std::string(4, '\0') + Wide(value); }

int32_t Scan(const std::string& bytes) {
  return ScanFileVersion(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ScanFileVersion, Fixtures) {
  // An even length keeps the key at an even offset. One more 'z' makes it odd, and the search,
  // which moves two bytes at a time, passes over it.
  const std::string pad(40, 'z');
  const struct {
    const char* name;
    std::string bytes;
    int32_t want;
  } cases[] = {
      {"4.9.2.1", pad + Entry("4.9.2.1") + pad, 49201},
      {"4, 9, 2, 1", pad + Entry("4, 9, 2, 1") + pad, 49201},
      {"digits of a longer text", pad + Entry("10.20.3.4") + pad, 10200},  // 1, 0, 2, then 0
      {"key at an odd offset", pad + "z" + Entry("4.9.2.1") + pad, 0},
      {"v of 0: the next key counts", pad + Entry("0.0.0.5") + Entry("1.2.3.4"), 12304},
      {"last digit past the end", pad + Entry("4.9.2"), 0},
      {"value ends the file", pad + Entry("4.9.2.1"), 49201},
      {"key cut by the end", pad + Wide("FileVersio"), 0},
      {"no key", pad + Wide("ProductVersion") + std::string(4, '\0') + Wide("1.2.3.4"), 0},
      {"high bytes are not compared", pad + "F\x01i\x01l\x01" + Wide("eVersion") + std::string(4, '\0') + Wide("2.0.0.1"),
       20001},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scan(c.bytes), c.want);
  }
  // A null pointer must give 0 even with a nonzero size.
  EXPECT_EQ(ScanFileVersion(nullptr, 10), 0);
}

// Reads "libQv6Dll.so" in the current folder.
class DeviceLibraryVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process has left the folder by the time it is removed.
  void TearDown() override { fs::current_path(old_); }
  testing_env::TempDir dir_;
  fs::path old_;
};

TEST_F(DeviceLibraryVersion, NoFileGivesZero) { EXPECT_EQ(GetDeviceLibraryFileVersion(), 0); }

TEST_F(DeviceLibraryVersion, CopyOfTheSimulatedLibrary) {
  fs::copy_file(VEXA_TEST_QV6_LIBRARY, dir_.File("libQv6Dll.so"));
  EXPECT_EQ(GetDeviceLibraryFileVersion(), 49201);
}

TEST_F(DeviceLibraryVersion, FileWithoutAVersion) {
  ASSERT_TRUE(testing_env::WriteText(dir_.File("libQv6Dll.so"), std::string(1000, 'x')));
  EXPECT_EQ(GetDeviceLibraryFileVersion(), 0);
  // An empty file is turned away by its size, before any search.
  ASSERT_TRUE(testing_env::WriteText(dir_.File("libQv6Dll.so"), ""));
  EXPECT_EQ(GetDeviceLibraryFileVersion(), 0);
}

}  // namespace
}  // namespace vexa
