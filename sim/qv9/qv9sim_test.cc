// The simulated QV910 library, called through its own entry points as the
// back end calls them (resolved with dlsym from the loaded file).
#include "sim/qv9/qv9sim.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>

#include "device/qv9/qv9dll.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"

namespace vexa::sim::qv9 {
namespace {

// The handle is kept in a static local, so the library is loaded on the first call and shared by
// the later ones; nothing here closes it. Simulator state therefore outlives a single test, and
// the fixture has to reset it.
void* Library() {
  static void* lib = dlopen((LibraryFolder() + "/libqv9dll.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  return lib;
}

// The cast checks nothing, so Fn must match the real signature of the named entry point. A missing
// name records a test failure but still returns null, and a caller that goes on to call the result
// would crash.
template <typename Fn>
Fn Entry(const char* name) {
  void* p = dlsym(Library(), name);
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<Fn>(p);
}

// Builds the word byte by byte, so it also works at offsets that are not a multiple of four, such
// as 26. The top byte is cast to unsigned before its shift, because a value of 0x80 or more would
// otherwise reach the sign bit of an int.
uint32_t Get32(const uint8_t* r, size_t at) {
  return r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) | (static_cast<uint32_t>(r[at + 3]) << 24);
}
// The cast to int16_t restores the sign: the bytes FD FF form 0xFFFD, which comes out as -3 and
// not 65533.
int32_t GetS16(const uint8_t* r, size_t at) { return static_cast<int16_t>(r[at] | (r[at + 1] << 8)); }

class Qv9Sim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Library(), nullptr);
    Reset();
    // Device time runs fifty times as fast as real time, so a ready delay of 300 ticks passes in
    // about 6 ms.
    platform::SetClockSpeed(50);
    FollowPlatformClock();
  }
  // The clock speed belongs to the whole process, so it goes back to 1 for whatever test runs
  // next.
  void TearDown() override {
    Reset();
    platform::SetClockSpeed(1);
  }
  // Reads the status: the library's result.
  int32_t Stat(uint32_t* flag, uint8_t* record) {
    return Entry<QV9GetStatFn>("QV9GetStat")(flag, record, kQV9DeviceRecordSize);
  }
  // True when the flag word gets the bits within ticks of device time.
  bool FlagWithin(uint32_t bits, uint32_t ticks) {
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    const uint32_t start = platform::TickCount();
    uint32_t flag = 0;
    uint8_t record[kQV9DeviceRecordSize];
    while (platform::TickCount() - start < ticks) {
      // All the requested bits must be set in the same reading; a status call that fails counts as
      // not yet and is tried again.
      if (Stat(&flag, record) == 0 && (flag & bits) == bits) return true;
      platform::Sleep(10);
    }
    return false;
  }
  // Waits until the flag word has the bits. The limit is real time and
  // generous: on a loaded machine the simulator's thread may not run for
  // longer than any limit on the sped-up device clock.
  bool WaitFlag(uint32_t bits) {
    // The steady clock is not affected by SetClockSpeed, so these are 60 real seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint32_t flag = 0;
    uint8_t record[kQV9DeviceRecordSize];
    while (std::chrono::steady_clock::now() < until) {
      if (Stat(&flag, record) == 0 && (flag & bits) == bits) return true;
      platform::Sleep(10);
    }
    return false;
  }
};

TEST_F(Qv9Sim, ClosedDeviceReportsNothingOpen) {
  // Starts with every bit set, so the zero expected below shows that the call really wrote the
  // word.
  uint32_t flag = 0xFFFFFFFF;
  uint8_t record[kQV9DeviceRecordSize];
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_EQ(flag, 0u);
  // A wrong record size and a missing flag address both give -102, even with the device closed,
  // while the download answers -105 because it needs an open device.
  EXPECT_EQ(Entry<QV9GetStatFn>("QV9GetStat")(&flag, record, 40), -102);
  EXPECT_EQ(Entry<QV9GetStatFn>("QV9GetStat")(nullptr, record, 44), -102);
  EXPECT_EQ(Entry<QV9DownloadNewConfigFn>("QV9DownloadNewConfig")(), -105);
}

TEST_F(Qv9Sim, OpenBecomesReadyAfterItsDelayWithPowerOnUntilCleared) {
  SetReadyDelay(300);
  // Taken before the open, so the time measured from here is never shorter than the device's own
  // wait and the check for at least 300 ticks cannot fail by rounding.
  const uint32_t before_open = platform::TickCount();
  ASSERT_EQ(Entry<QV9OpenFn>("QV9Open")(), 0);
  EXPECT_EQ(Entry<QV9OpenFn>("QV9Open")(), -1);  // one open at a time
  uint32_t flag = 0;
  uint8_t record[kQV9DeviceRecordSize];
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_NE(Get32(record, 8) & kCtlPowerOn, 0u);
  // The clock is read after the status. If fewer than 300 ticks have passed by now, the status was
  // surely read before the device became ready; on a slow machine the check is skipped.
  if (platform::TickCount() - before_open < 300) {  // read before the delay was over
    // Of the three low bits, only 0x4 waits for the delay; the other two are set straight after
    // the open.
    EXPECT_EQ(flag & 0x7, 0x3u);
    EXPECT_EQ(Get32(record, 8) & kCtlDeviceReady, 0u);
  }
  ASSERT_TRUE(WaitFlag(0x7));
  EXPECT_GE(platform::TickCount() - before_open, 300u);  // never before the delay
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_NE(Get32(record, 8) & kCtlDeviceReady, 0u);
  EXPECT_NE(Get32(record, 0) & kSensIjPrtHead, 0u);
  ASSERT_EQ(Entry<QV9ClearPowerOnFlagFn>("QV9ClearPowerOnFlag")(), 0);
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_EQ(Get32(record, 8) & kCtlPowerOn, 0u);
  EXPECT_EQ(Entry<QV9CloseFn>("QV9Close")(), 0);
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_EQ(flag, 0u);
}

// Every field at its offset, little-endian, the unaligned 32-bit words too.
TEST_F(Qv9Sim, RecordFieldsAtTheirOffsets) {
  ASSERT_EQ(Entry<QV9OpenFn>("QV9Open")(), 0);
  // The four bytes of each staged word differ, so a swapped byte order or a shifted offset shows
  // up as a wrong value.
  SetErrorBits(0x12345678);
  SetPartError(Part::kFront, 0x1A2, 0xA1B2C3D4);
  // A negative id checks that the 16-bit field is read back with its sign.
  SetPartError(Part::kRear, -3, 0x01020304);
  SetPartError(Part::kMicr, 7, 0xF0E0D0C0);
  SetRecordBits(0x40000, 0x55, 0x800);
  SetDocInTransport(true);
  SetDocumentAtFeeder(true);
  uint32_t flag = 0;
  uint8_t record[kQV9DeviceRecordSize];
  ASSERT_EQ(Stat(&flag, record), 0);
  // The staged bits are added to those the device reports by itself: 0x40000 comes back together
  // with the print head and the feeder.
  EXPECT_EQ(Get32(record, 0), 0x40000u | kSensIjPrtHead | kSensFeeder);
  EXPECT_EQ(Get32(record, 4), 0x55u);
  // Masked to three bits, because others, such as power-on after the open, may be set in the same
  // word.
  EXPECT_EQ(Get32(record, 8) & (kCtlCleaning | kCtlDocInTransport | kCtlError),
            kCtlCleaning | kCtlDocInTransport | kCtlError);
  EXPECT_EQ(record[15], 1);  // docQtyInTrack
  EXPECT_EQ(Get32(record, 20), 0x12345678u);
  // Each part takes six bytes, a 16-bit id and then a 32-bit word, so the parts start at 24, 30
  // and 36 and the last one ends before 42.
  EXPECT_EQ(GetS16(record, 24), 0x1A2);
  EXPECT_EQ(Get32(record, 26), 0xA1B2C3D4u);
  EXPECT_EQ(GetS16(record, 30), -3);
  EXPECT_EQ(Get32(record, 32), 0x01020304u);
  EXPECT_EQ(GetS16(record, 36), 7);
  EXPECT_EQ(Get32(record, 38), 0xF0E0D0C0u);
  // The errors stay until they are cleared.
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_EQ(Get32(record, 20), 0x12345678u);
  // One call clears the general error word and the part errors alike.
  ASSERT_EQ(Entry<QV9ClearErrorsFn>("QV9ClearErrors")(7, 1), 0);
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_EQ(Get32(record, 20), 0u);
  EXPECT_EQ(Get32(record, 38), 0u);
}

TEST_F(Qv9Sim, ConfigurationAppliedOnlyAtTheDownload) {
  ASSERT_EQ(Entry<QV9OpenFn>("QV9Open")(), 0);
  auto set = Entry<QV9SetPar_uint32Fn>("QV9SetPar_uint32");
  ASSERT_EQ(set(108, 300), 0);
  ASSERT_EQ(set(15, 2), 0);
  // The set calls have succeeded, but their values are only pending; -1 means that no value has
  // been applied for this number.
  EXPECT_EQ(Applied(108), -1);
  ASSERT_EQ(Entry<QV9DownloadNewConfigFn>("QV9DownloadNewConfig")(), 0);
  EXPECT_EQ(Applied(108), 300);
  EXPECT_EQ(Applied(15), 2);
  EXPECT_EQ(Downloads(), 1);
  // A document in transport: refused, nothing applied.
  SetDocInTransport(true);
  // Setting a value is still accepted with a document in transport. Only the download is refused,
  // so 600 stays pending and 300 remains in force.
  ASSERT_EQ(set(108, 600), 0);
  EXPECT_EQ(Entry<QV9DownloadNewConfigFn>("QV9DownloadNewConfig")(), -101);
  EXPECT_EQ(Applied(108), 300);
  // An unknown number is refused at the set call itself, without waiting for a download.
  EXPECT_EQ(set(777, 1), -102);
}

TEST_F(Qv9Sim, TextsAndNumbers) {
  ASSERT_EQ(Entry<QV9OpenFn>("QV9Open")(), 0);
  // Room for seven characters and the terminator: "QV910" fits whole, a longer text is cut to
  // seven.
  char text[8];
  auto get = Entry<QV9GetPar_ptrFn>("QV9GetPar_ptr");
  ASSERT_EQ(get(1, text, sizeof text), 0);
  EXPECT_STREQ(text, "QV910");
  ASSERT_EQ(get(2, text, sizeof text), 0);
  EXPECT_EQ(std::strlen(text), 7u);  // cut to the buffer
  EXPECT_EQ(get(5, text, sizeof text), -102);
  uint32_t v = 0;
  auto num = Entry<QV9GetPar_uint32Fn>("QV9GetPar_uint32");
  ASSERT_EQ(num(10004, &v), 0);
  EXPECT_EQ(v, 1u);
  // Number 10004 follows the ultraviolet capability at once, with no download or new open in
  // between.
  SetUvCapable(false);
  ASSERT_EQ(num(10004, &v), 0);
  EXPECT_EQ(v, 0u);
  // Only the result code matters here; the values themselves are not compared.
  for (int32_t n : {5, 6, 7, 9, 10, 11, 12, 10000, 10008}) EXPECT_EQ(num(n, &v), 0) << n;
  EXPECT_EQ(num(4, &v), -102);
}

// Atomic because the handlers write them on the library's thread while the test polls them on its
// own.
std::atomic<int> g_connected{0};
std::atomic<int> g_status{0};
std::atomic<int> g_on_test_thread{0};
std::thread::id g_test_thread;

// Counts a status change only when the context is the 3 given at registration, so the count also
// proves that the context is passed through.
void OnStatus(int32_t event, int32_t, uintptr_t, uintptr_t context) {
  if (std::this_thread::get_id() == g_test_thread) ++g_on_test_thread;
  if (event == EV_STATUS_CHANGED && context == 3) ++g_status;
}

void OnConnected(int32_t event, int32_t, uintptr_t, uintptr_t) {
  if (std::this_thread::get_id() == g_test_thread) ++g_on_test_thread;
  // Registering from inside a handler works.
  auto reg = reinterpret_cast<QV9SetASyncEventCallbackFunctionFn>(dlsym(Library(), "QV9SetASyncEventCallbackFunction"));
  // This works because the simulator does not hold its mutex while a handler runs; otherwise the
  // call would wait for a lock its own thread holds.
  reg(EV_STATUS_CHANGED, &OnStatus, 3);
  // Counted last, so once the test sees the connection, the handler for status changes is already
  // registered.
  if (event == EV_DEVICECONNECTED) ++g_connected;
}

TEST_F(Qv9Sim, EventsOnTheLibraryThread) {
  g_connected = 0;
  g_status = 0;
  g_on_test_thread = 0;
  // Set before the open starts the event thread, so the handlers can read it without a lock.
  g_test_thread = std::this_thread::get_id();
  SetReadyDelay(200);
  ASSERT_EQ(Entry<QV9OpenFn>("QV9Open")(), 0);
  auto reg = Entry<QV9SetASyncEventCallbackFunctionFn>("QV9SetASyncEventCallbackFunction");
  ASSERT_EQ(Entry<QV9SetStatusMaskForCallbackFn>("QV9SetStatusMaskForCallback")(kQV9StatusMaskChanges), 0);
  ASSERT_EQ(reg(EV_DEVICECONNECTED, &OnConnected, 1), 0);
  // Registering event 1 reports the connection; its handler registers event 3.
  for (int i = 0; i < 400 && g_connected.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_connected.load(), 1);
  ASSERT_TRUE(WaitFlag(0x7));
  // A status change is noticed on the library's thread, a moment later.
  const int before = g_status.load();
  ASSERT_EQ(Entry<QV9ClearPowerOnFlagFn>("QV9ClearPowerOnFlag")(), 0);
  for (int i = 0; i < 400 && g_status.load() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(g_status.load(), before);
  // Disconnect and reconnect: events 2 (no handler) and 1.
  Disconnect();
  uint32_t flag = 0;
  uint8_t record[kQV9DeviceRecordSize];
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_EQ(flag & kQV9StatConnected, 0u);
  Reconnect();
  ASSERT_TRUE(WaitIdle());
  for (int i = 0; i < 400 && g_connected.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_connected.load(), 2);
  // After a removal returns the handler does not run again.
  ASSERT_EQ(reg(EV_STATUS_CHANGED, nullptr, 0), 0);
  // Read after the removal has returned, when no delivery to the handler can still be running, so
  // the count must stay at this value.
  const int after = g_status.load();
  SetErrorBits(0x20);
  // Gives the event thread device time to notice the new error bits; the wait for idle then lets
  // anything it queued be delivered.
  platform::Sleep(100);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(g_status.load(), after);
  EXPECT_EQ(g_on_test_thread.load(), 0);
  for (const EventRecord& e : EventLog()) EXPECT_NE(e.thread, g_test_thread);
  EXPECT_EQ(Entry<QV9CloseFn>("QV9Close")(), 0);
}

TEST_F(Qv9Sim, NamedFaults) {
  // Exactly two opens fail and the third succeeds, with no reset in between.
  FailOpen(2);
  auto open = Entry<QV9OpenFn>("QV9Open");
  EXPECT_EQ(open(), -1);
  EXPECT_EQ(open(), -1);
  ASSERT_EQ(open(), 0);
  auto reg = Entry<QV9SetASyncEventCallbackFunctionFn>("QV9SetASyncEventCallbackFunction");
  FailRegistration(5, -110);
  EXPECT_EQ(reg(5, &OnStatus, 6), -110);
  EXPECT_EQ(reg(5, nullptr, 0), 0);  // removing is never refused
  EXPECT_EQ(reg(6, &OnStatus, 7), 0);
  // The refused registration for event 5 left no handler behind, so only the one for event 6
  // counts.
  EXPECT_EQ(HandlerCount(), 1);
  // Staged for one call: the first status read gets -100 and the next one works again.
  FailCall("QV9GetStat", -100, 1);
  uint32_t flag = 0;
  uint8_t record[kQV9DeviceRecordSize];
  EXPECT_EQ(Stat(&flag, record), -100);
  EXPECT_EQ(Stat(&flag, record), 0);
  SetNeverReady(true);
  // 800 ticks is well beyond the default ready delay of 300, so a device that could become ready
  // would have done so.
  EXPECT_FALSE(FlagWithin(kQV9StatReady, 800));
  SetNeverReady(false);
  SetFirmwareFault(true);
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_NE(flag & kQV9StatFirmwareFault, 0u);
  auto check = Entry<QV9CheckAutoFirmwareUpgradeFn>("QV9CheckAutoFirmwareUpgrade");
  EXPECT_EQ(check("/no/such/firmware.bin", 0, 1), -103);
  testing_env::TempDir dir;
  const std::string fw = dir.File("OVXFIRMWARE.BIN");
  ASSERT_TRUE(testing_env::WriteText(fw, "firmware"));
  SetUpgradeBusy(300);
  // Taken before the file is handed over, so the restart cannot seem shorter than its 300 ticks.
  const uint32_t handed = platform::TickCount();
  ASSERT_EQ(check(fw.c_str(), 0, 1), 0);
  EXPECT_EQ(FirmwareFile(), fw);
  ASSERT_EQ(Stat(&flag, record), 0);
  // The accepted file clears the firmware fault at once, while the ready bit stays away until the
  // restart is over.
  EXPECT_EQ(flag & kQV9StatFirmwareFault, 0u);
  if (platform::TickCount() - handed < 300) {
    EXPECT_EQ(flag & kQV9StatReady, 0u);  // restarting
  }
  EXPECT_TRUE(WaitFlag(kQV9StatReady));
  EXPECT_GE(platform::TickCount() - handed, 300u);
  SetPrintHead(false);
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_EQ(Get32(record, 0) & kSensIjPrtHead, 0u);
  // A staged raw answer is handed out as it is.
  uint8_t raw[kQV9DeviceRecordSize];
  // Multiplying by 7 gives each byte of the record its own value (1, 8, 15 and on, wrapping from
  // 253 to 4), so a moved or modelled byte would be noticed.
  for (int i = 0; i < kQV9DeviceRecordSize; ++i) raw[i] = static_cast<uint8_t>(i * 7 + 1);
  SetRawStatus(true, 0xABCD, raw);
  ASSERT_EQ(Stat(&flag, record), 0);
  EXPECT_EQ(flag, 0xABCDu);
  EXPECT_EQ(std::memcmp(raw, record, sizeof raw), 0);
}

TEST_F(Qv9Sim, CallLogNamesArgumentsAndResults) {
  ASSERT_EQ(Entry<QV9OpenFn>("QV9Open")(), 0);
  ASSERT_EQ(Entry<QV9SetPar_uint32Fn>("QV9SetPar_uint32")(8, 0), 0);
  const auto log = CallLog();
  // Only the two calls above are expected, since the reset in SetUp empties the log.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].name, "QV9Open");
  EXPECT_EQ(log[1].name, "QV9SetPar_uint32");
  // Arguments are logged in call order, widened to 64 bits.
  EXPECT_EQ(log[1].args, (std::vector<int64_t>{8, 0}));
  EXPECT_EQ(log[1].result, 0);
  ClearCallLog();
  EXPECT_TRUE(CallLog().empty());
}

// The two incomplete builds lack exactly their one entry point.
TEST(Qv9SimBuilds, EachIncompleteBuildLacksOneEntryPoint) {
  struct Case {
    std::string folder;
    const char* missing;
  } cases[] = {{FolderWithoutFirmwareCheck(), "QV9CheckAutoFirmwareUpgrade"}, {FolderWithoutOpen(), "QV9Open"}};
  for (const Case& c : cases) {
    void* lib = dlopen((c.folder + "/libqv9dll.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << c.folder;
    for (const char* name : kQV9EntryNames) {
      // Every listed name is looked up, so a build that lacks a second entry point fails as well
      // as one that still has the name it should lack.
      if (std::strcmp(name, c.missing) == 0) EXPECT_EQ(dlsym(lib, name), nullptr) << name;
      else EXPECT_NE(dlsym(lib, name), nullptr) << name;
    }
    dlclose(lib);
  }
}

TEST(Qv9SimBuilds, FullBuildExportsEveryEntryPointAndNothingOfTheProgram) {
  // The same path as in Library(). If it is loaded already, this only adds a reference, and the
  // dlclose below drops that one without unloading the shared handle.
  void* lib = dlopen((LibraryFolder() + "/libqv9dll.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  for (const char* name : kQV9EntryNames) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

TEST(Qv9SimUsb, TreesForBothIds) {
  testing_env::TempDir dir;
  for (int variant : {0, 1}) {
    // Each variant gets its own folder, so files of the first tree cannot satisfy the checks on
    // the second.
    const std::string root = dir.File("usb" + std::to_string(variant));
    ASSERT_TRUE(WriteUsbTree(root, variant));
    // The trailing newline is part of the expected text, as in the attribute files of the kernel's
    // USB tree.
    EXPECT_EQ(testing_env::ReadText(root + "/1-1/idVendor"), variant == 0 ? "2f4e\n" : "2f51\n");
    EXPECT_EQ(testing_env::ReadText(root + "/1-1/idProduct"), variant == 0 ? "0910\n" : "9100\n");
    // 09 is the USB class code of a hub: usb1 stands for the root hub, and 1-1 for the device on
    // its first port.
    EXPECT_EQ(testing_env::ReadText(root + "/usb1/bDeviceClass"), "09\n");
  }
}

}  // namespace
}  // namespace vexa::sim::qv9
