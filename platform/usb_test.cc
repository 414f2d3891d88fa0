/*
 * Builds a small imitation of the sysfs tree in a temporary folder, points VEXA_USB_ROOT at it and
 * checks what UsbBuses makes of it. The entries cover a root hub, a hub with two devices behind
 * it, an interface, a name that is no device and a device with bad ids. The variable is put back
 * and the folder removed at the end.
 */
#include "platform/usb.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vexa::platform {
namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(Usb, ReadsDevicesInWalkOrderAndSkipsInterfaces) {
  char tmpl[] = "/tmp/vexausbrXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  for (const char* d : {"usb1", "1-2", "1-1", "1-1.3", "1-1.10", "1-1:1.0", "junk", "1-9"})
    ASSERT_EQ(system(("mkdir -p '" + root + "/" + d + "'").c_str()), 0);
  // "junk" and the interface get valid ids too, so only their names can keep them out.
  for (const char* d : {"usb1", "1-2", "1-1", "1-1.3", "1-1.10", "1-1:1.0", "junk"}) {
    Write(root + "/" + d + "/idVendor", "2f4e\n");
    Write(root + "/" + d + "/idProduct", "0A40\n");
  }
  Write(root + "/1-1/bDeviceClass", "09\n");
  Write(root + "/1-2/speed", "12\n");
  Write(root + "/1-2/serial", "SN77\n");
  Write(root + "/1-9/idVendor", "zzzz\n");  // unreadable ids: left out
  const char* old = std::getenv("VEXA_USB_ROOT");
  std::string saved = old ? old : "";
  setenv("VEXA_USB_ROOT", (root + "/").c_str(), 1);
  EXPECT_EQ(UsbRoot(), root);
  std::vector<UsbBus> buses = UsbBuses();
  ASSERT_EQ(buses.size(), 1u);
  EXPECT_TRUE(buses[0].ok);
  std::vector<std::string> names;
  for (const UsbDevice& d : buses[0].devices) names.push_back(d.name);
  // Ports compare as numbers: 1-1.3 comes before 1-1.10, which sorting by name would reverse.
  EXPECT_EQ(names, (std::vector<std::string>{"1-1", "1-1.3", "1-1.10", "1-2"}));
  EXPECT_TRUE(buses[0].devices[0].IsHub());
  EXPECT_EQ(buses[0].devices[3].idVendor, 0x2f4e);
  EXPECT_EQ(buses[0].devices[3].idProduct, 0x0a40);
  EXPECT_EQ(buses[0].devices[3].speed, "12");
  EXPECT_EQ(buses[0].devices[3].serial, "SN77");
  if (old) setenv("VEXA_USB_ROOT", saved.c_str(), 1);
  else unsetenv("VEXA_USB_ROOT");
  ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

}  // namespace
}  // namespace vexa::platform
