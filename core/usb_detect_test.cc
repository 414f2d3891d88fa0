/*
 * Checks which scanner model USB detection reports for made-up device trees. Each case builds a
 * tree under a temporary root, which the constructor publishes through VEXA_USB_ROOT, adds root
 * hubs and devices to it, and then runs the detection. The tree must be in place before the call,
 * and its object must outlive it. Together the cases pin down which device wins within a bus,
 * across buses and between makers.
 */
#include "core/usb_detect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/test_env.h"
#include "sim/qv6/qv6sim.h"

namespace vexa {
namespace {

using sim::qv6::WriteUsbDevice;

constexpr uint16_t kMaker = kUsbMakerVendorId;

// A fresh fake sysfs tree as $VEXA_USB_ROOT for one case.
class FakeUsbTree {
 public:
  FakeUsbTree() : dir_("vexausb"), env_("VEXA_USB_ROOT", dir_.path()) { root_ = dir_.path(); }
  // A failed ASSERT leaves only this helper, so the calling test runs on with an incomplete tree.
  void Bus(int n) { ASSERT_TRUE(WriteUsbDevice(root_, "usb" + std::to_string(n), 0x1d6b, 2, 9, "480")); }
  void Device(const std::string& name, uint16_t vendor, uint16_t product, uint8_t cls = 0) {
    ASSERT_TRUE(WriteUsbDevice(root_, name, vendor, product, cls, "480"));
  }
  const std::string& root() const { return root_; }

 private:
  // Must stay declared before env_, whose initializer reads dir_.path().
  testing_env::TempDir dir_;
  testing_env::EnvGuard env_;
  std::string root_;
};

struct Found {
  int32_t model, vendor, product;
};
Found Detect() {
  Found f{};
  // Neither a real id nor the 0 expected for an empty tree, so a call that leaves the outputs
  // unwritten is noticed.
  f.vendor = f.product = -7;
  f.model = DetectUsbScanner(&f.vendor, &f.product);
  return f;
}

TEST(UsbDetect, EmptyTreeFindsNothing) {
  FakeUsbTree t;
  Found f = Detect();
  EXPECT_EQ(f.model, 0);
  EXPECT_EQ(f.vendor, 0);
  EXPECT_EQ(f.product, 0);
}

TEST(UsbDetect, MissingRootFindsNothing) {
  FakeUsbTree t;
  setenv("VEXA_USB_ROOT", (t.root() + "/absent").c_str(), 1);
  EXPECT_EQ(Detect().model, 0);
}

TEST(UsbDetect, EveryModelOfTheMakerTableByItsFirstProductId) {
  for (int32_t model : {15, 610, 615, 618, 620, 630, 640, 840, 3600, 150, 160, 166, 910}) {
    // A fresh tree per model, since a device left from the previous round could decide the result.
    FakeUsbTree t;
    t.Bus(1);
    uint16_t pid = static_cast<uint16_t>(UsbMakerProductForModel(model));
    t.Device("1-1", kMaker, pid);
    Found f = Detect();
    EXPECT_EQ(f.model, model);
    EXPECT_EQ(f.vendor, kMaker);
    EXPECT_EQ(f.product, pid);
  }
}

TEST(UsbDetect, EarlierRowOfADuplicateProductIdWins) {
  FakeUsbTree t;
  t.Bus(1);
  t.Device("1-1", kMaker, 0x0620);  // rows 620 and (later) 630
  EXPECT_EQ(Detect().model, 620);
}

TEST(UsbDetect, UnknownMakerDeviceGivesOneWithItsIds) {
  FakeUsbTree t;
  t.Bus(1);
  t.Device("1-2", kMaker, 0x7777);
  Found f = Detect();
  EXPECT_EQ(f.model, 1);
  EXPECT_EQ(f.vendor, kMaker);
  EXPECT_EQ(f.product, 0x7777);
}

TEST(UsbDetect, LaterMakerDeviceOnTheSameBusDecides) {
  FakeUsbTree t;
  t.Bus(1);
  t.Device("1-1", kMaker, 0x0640);
  t.Device("1-3", kMaker, 0x0840);
  EXPECT_EQ(Detect().model, 840);
  // Depth first: the device behind the hub on port 2 comes before port 3.
  t.Device("1-2", 0x1111, 0x2222, 9);
  // Port 4 of the hub on port 2. A breadth-first walk would reach it after 1-3 and give 610; 840
  // shows that 1-3 still comes last.
  t.Device("1-2.4", kMaker, 0x0610);
  EXPECT_EQ(Detect().model, 840);
  t.Device("1-4", kMaker, 0x7777);  // an unknown last device decides too
  EXPECT_EQ(Detect().model, 1);
}

TEST(UsbDetect, FirstBusWithAModelEndsTheWalk) {
  FakeUsbTree t;
  t.Bus(1);
  t.Bus(2);
  t.Device("1-1", kMaker, 0x0630);
  // The last device wins only within a bus: if that held across buses, this one would give 3600.
  t.Device("2-1", kMaker, 0x3600);
  EXPECT_EQ(Detect().model, 630);
}

TEST(UsbDetect, HubsAreNotMatched) {
  FakeUsbTree t;
  t.Bus(1);
  // A product id that gives 610 under class 0; class 9 alone turns the result into 0.
  t.Device("1-1", kMaker, 0x0610, 9);
  EXPECT_EQ(Detect().model, 0);
}

TEST(UsbDetect, MakerDeviceBeatsAnOutsideMakersDeviceWhereverItSits) {
  // One port on each side of 1-2, so neither first-wins nor last-wins could pass both rounds.
  for (const char* maker_port : {"1-1", "1-3"}) {
    FakeUsbTree t;
    t.Bus(1);
    t.Device("1-2", 0x2F4F, 0x1650);  // an LT165M of an outside maker
    t.Device(maker_port, kMaker, 0x0615);
    Found f = Detect();
    EXPECT_EQ(f.model, 615) << maker_port;
    EXPECT_EQ(f.product, 0x0615);
  }
  FakeUsbTree t;
  t.Bus(1);
  t.Device("1-1", 0x2F51, 0x9100);
  t.Device("1-2", 0x2F50, 0x1651);
  Found f = Detect();
  EXPECT_EQ(f.model, 910);  // the first outside device decides
  EXPECT_EQ(f.vendor, 0x2F51);
}

TEST(UsbDetect, ControllerThatCannotBeQueriedEndsTheSearch) {
  FakeUsbTree t;
  t.Bus(2);
  t.Device("2-1", kMaker, 0x0610);
  // Bus 1's root hub has no readable ids: bus 2 is never walked.
  ASSERT_TRUE(std::filesystem::create_directories(t.root() + "/usb1"));
  // Merely skipping bus 1 would reach 2-1 and give 610.
  EXPECT_EQ(Detect().model, 0);
}

TEST(UsbDetect, NullOutputsAndGetUsbScannerModel) {
  FakeUsbTree t;
  t.Bus(1);
  t.Device("1-1", kMaker, 0x0640);
  EXPECT_EQ(DetectUsbScanner(nullptr, nullptr), 640);
  EXPECT_EQ(GetUsbScannerModel(), 640);
}

TEST(UsbDetect, SimulatorTreeMatchesDetection) {
  for (int32_t model : {15, 610, 640, 655, 3600}) {
    FakeUsbTree t;
    ASSERT_TRUE(sim::qv6::WriteUsbTree(t.root(), model, model == 640));
    // The tree written for 655 is detected as 640, so 655 never comes back as itself.
    EXPECT_EQ(Detect().model, model == 655 ? 640 : model);
  }
}

}  // namespace
}  // namespace vexa
