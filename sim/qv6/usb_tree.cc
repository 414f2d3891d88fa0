// Fake sysfs trees for the simulated scanners (the layout of platform/usb.h).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "core/usb_detect.h"
#include "sim/qv6/qv6sim.h"

namespace vexa::sim::qv6 {
namespace {

// Writes one directory per USB device, with each attribute in its own one-line text file and ids
// in zero-padded lowercase hex. WriteUsbTree turns a model into a product id and writes a hub and
// a scanner through WriteUsbDevice, which makes the root and the device directory before the
// files. The first failure ends the writing and returns false, leaving on disk what was already
// written.
bool MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  return false;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text << "\n";
  return static_cast<bool>(out);
}

std::string Hex(unsigned value, int digits) {
  char buf[16];
  // The width pads with zeros: 9 with two digits gives 09, and 2 with four gives 0002.
  std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  return buf;
}

}  // namespace

bool WriteUsbDevice(const std::string& root, const std::string& name, uint16_t vendor, uint16_t product,
                    uint8_t device_class, const std::string& speed) {
  if (!MakeDir(root)) return false;
  std::string dir = root + "/" + name;
  if (!MakeDir(dir)) return false;
  bool ok = WriteFile(dir + "/idVendor", Hex(vendor, 4)) && WriteFile(dir + "/idProduct", Hex(product, 4)) &&
            WriteFile(dir + "/bDeviceClass", Hex(device_class, 2));
  if (!speed.empty()) ok = ok && WriteFile(dir + "/speed", speed);
  if (vendor == kUsbMakerVendorId) {
    ok = ok && WriteFile(dir + "/manufacturer", "OVX Corporation") && WriteFile(dir + "/product", "Check Scanner");
  }
  return ok;
}

bool WriteUsbTree(const std::string& root, int32_t model, bool usb11) {
  const std::string speed = usb11 ? "12" : "480";
  // The QV655 has no product id of its own: it presents the QV640's.
  int32_t product = UsbMakerProductForModel(model == 655 ? 640 : model);
  // Checked before the cast below, which would turn -1 into ffff.
  if (product < 0) return false;
  return WriteUsbDevice(root, "usb1", 0x1d6b, 0x0002, 9, "480") &&
         WriteUsbDevice(root, "1-1", kUsbMakerVendorId, static_cast<uint16_t>(product), 0, speed);
}

}  // namespace vexa::sim::qv6
