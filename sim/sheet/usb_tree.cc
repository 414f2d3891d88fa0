// Fake sysfs trees with a sheet or card scanner (the layout of
// platform/usb.h).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "sim/sheet/sisim.h"

namespace vexa::sim::si {
namespace {

// Builds a small directory tree of one-line text files, with an entry "usb1" and a scanner entry
// "1-1" beside it. WriteUsbTree chooses the scanner's numbers from model and variant, then
// WriteDevice fills one folder per entry through MakeDir and WriteFile. The first failure ends the
// work with false and leaves what was already written.
bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text << "\n";
  return static_cast<bool>(out);
}

// Pads with zeros to at least the given digits: 0x0150 with 4 gives "0150", 9 with 2 gives "09".
std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  return buf;
}

bool WriteDevice(const std::string& root, const std::string& name, unsigned vendor, unsigned product,
                 unsigned device_class, const std::string& serial) {
  const std::string dir = root + "/" + name;
  // MakeDir creates a single level, so root must come first and its parent must already exist.
  if (!MakeDir(root) || !MakeDir(dir)) return false;
  bool ok = WriteFile(dir + "/idVendor", Hex(vendor, 4)) && WriteFile(dir + "/idProduct", Hex(product, 4)) &&
            WriteFile(dir + "/bDeviceClass", Hex(device_class, 2)) && WriteFile(dir + "/speed", "480");
  if (!serial.empty()) ok = ok && WriteFile(dir + "/serial", serial);
  return ok;
}

}  // namespace

bool WriteUsbTree(const std::string& root, int32_t model, int variant, const std::string& serial) {
  unsigned vendor = 0x2F4E, product = 0;
  // An unlisted pair returns false before the disk is touched.
  if (model == 150 && variant == 0) product = 0x0150;
  else if (model == 160 && variant == 0) product = 0x0160;
  else if (model == 166 && variant == 0) product = 0x0166;
  else if (model == 166 && variant == 1) vendor = 0x2F4F, product = 0x1650;
  else if (model == 166 && variant == 2) vendor = 0x2F50, product = 0x1651;
  else return false;
  return WriteDevice(root, "usb1", 0x1d6b, 0x0002, 9, "") && WriteDevice(root, "1-1", vendor, product, 0, serial);
}

}  // namespace vexa::sim::si
