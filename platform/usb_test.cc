#include "platform/usb.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include "platform/testing/test_env.h"

namespace vexa::platform {
namespace {

void Write(const std::string& path, const std::string& text) { ASSERT_TRUE(testing_env::WriteText(path, text)) << path; }

TEST(Usb, ReadsDevicesInWalkOrderAndSkipsInterfaces) {
  testing_env::TempDir dir("vexausbr");
  ASSERT_FALSE(dir.path().empty());
  const std::string& root = dir.path();
  for (const char* d : {"usb1", "1-2", "1-1", "1-1.3", "1-1.10", "1-1:1.0", "junk", "1-9"})
    ASSERT_TRUE(std::filesystem::create_directories(root + "/" + d));
  for (const char* d : {"usb1", "1-2", "1-1", "1-1.3", "1-1.10", "1-1:1.0", "junk"}) {
    Write(root + "/" + d + "/idVendor", "2f4e\n");
    Write(root + "/" + d + "/idProduct", "0A40\n");
  }
  Write(root + "/1-1/bDeviceClass", "09\n");
  Write(root + "/1-2/speed", "12\n");
  Write(root + "/1-2/serial", "SN77\n");
  Write(root + "/1-9/idVendor", "zzzz\n");  // unreadable ids: left out
  testing_env::EnvGuard usb_root("VEXA_USB_ROOT", root + "/");
  EXPECT_EQ(UsbRoot(), root);
  std::vector<UsbBus> buses = UsbBuses();
  ASSERT_EQ(buses.size(), 1u);
  EXPECT_TRUE(buses[0].ok);
  std::vector<std::string> names;
  for (const UsbDevice& d : buses[0].devices) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1-1", "1-1.3", "1-1.10", "1-2"}));
  EXPECT_TRUE(buses[0].devices[0].IsHub());
  EXPECT_EQ(buses[0].devices[3].idVendor, 0x2f4e);
  EXPECT_EQ(buses[0].devices[3].idProduct, 0x0a40);
  EXPECT_EQ(buses[0].devices[3].speed, "12");
  EXPECT_EQ(buses[0].devices[3].serial, "SN77");
}

}  // namespace
}  // namespace vexa::platform
