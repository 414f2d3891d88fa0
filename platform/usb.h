// The USB device tree, read from sysfs.
//
// The tree is the folder $VEXA_USB_ROOT when that is set and non-empty, else
// /sys/bus/usb/devices. Each device is an entry (a folder or a symlink to one)
// named the way the kernel names it: "usbN" for the root hub of bus N,
// "N-P" for a device on port P of that root hub and "N-P.Q..." for a device
// behind further hubs. Entries whose name holds a ':' are interfaces and are
// not devices. A device entry holds one-line text files: idVendor and
// idProduct (four hexadecimal digits), bDeviceClass (two hexadecimal digits,
// 09 for a hub), and optionally manufacturer, product, serial and speed
// (megabits per second: "12" for USB 1.1 full speed, "480" for USB 2.0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::platform {

struct UsbDevice {
  std::string name;            // the sysfs entry name ("usb1", "1-2.3")
  int32_t bus = 0;             // bus number (the host controller)
  std::vector<int32_t> ports;  // port path from the root hub; empty for it
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint8_t bDeviceClass = 0;
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::string speed;
  bool IsHub() const { return bDeviceClass == 9; }
};

// One bus: its root hub's entry and every device behind it, in walk order
// (ports ascending, a hub's ports walked when its port is reached). ok is
// false when the root hub's ids cannot be read: the controller cannot be
// queried.
struct UsbBus {
  int32_t number = 0;
  bool ok = false;
  std::vector<UsbDevice> devices;  // root hub excluded
};

// The root folder of the tree, without a trailing '/'.
std::string UsbRoot();

// Every bus of the tree in ascending bus number. Devices whose idVendor or
// idProduct cannot be read, or whose name is not a device name, are left out.
std::vector<UsbBus> UsbBuses();

}  // namespace vexa::platform
