/*
 * Walks the folder of USB entries and turns it into a list of buses, each with its devices.
 * UsbBuses takes the folder from UsbRoot, splits each entry name into a bus number and a port
 * path, reads the entry's small text files through ReadDevice, then groups the devices by bus and
 * sorts them. Unreadable ids drop a device, but a root hub with such ids still gives its bus,
 * marked not ok. No state is kept between calls, so each call reads the tree afresh.
 */
#include "platform/usb.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

namespace vexa::platform {
namespace {

// Reads the first line of a file, without its line end; false when the
// file cannot be read.
bool ReadLine(const std::string& path, std::string* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  if (line.size() > 256) line.resize(256);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  *out = line;
  return true;
}

// Parses up to max_digits hexadecimal digits; false for anything else.
bool ParseHex(const std::string& text, uint32_t max_value, uint32_t* out) {
  // Eight hexadecimal digits fill 32 bits exactly, so v cannot overflow in the loop.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  if (v > max_value) return false;
  *out = v;
  return true;
}

// Reads decimal digits from *pos and leaves *pos on the first character after them; having no
// digit there is a failure.
bool ParseNumber(const std::string& text, size_t* pos, int32_t* out) {
  size_t start = *pos;
  int64_t v = 0;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    v = v * 10 + (text[*pos] - '0');
    // Tested at each digit, so a long run of digits ends here before v can overflow.
    if (v > 100000) return false;
    ++*pos;
  }
  if (*pos == start) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// "usbN" gives the bus and no ports; "N-P.Q" gives the bus and the path.
bool ParseName(const std::string& name, int32_t* bus, std::vector<int32_t>* ports) {
  ports->clear();
  size_t pos = 0;
  if (name.rfind("usb", 0) == 0) {
    pos = 3;
    return ParseNumber(name, &pos, bus) && pos == name.size();
  }
  if (!ParseNumber(name, &pos, bus) || pos >= name.size() || name[pos] != '-') return false;
  ++pos;
  // A number must follow the '-' and each '.', so "1-" and "1-2." fail. "1-2.3" gives bus 1 and
  // ports 2, 3.
  for (;;) {
    int32_t port;
    if (!ParseNumber(name, &pos, &port)) return false;
    ports->push_back(port);
    if (pos == name.size()) return true;
    if (name[pos] != '.') return false;
    ++pos;
  }
}

bool ReadDevice(const std::string& dir, UsbDevice* d) {
  std::string text;
  uint32_t v;
  if (!ReadLine(dir + "/idVendor", &text) || !ParseHex(text, 0xFFFF, &v)) return false;
  d->idVendor = static_cast<uint16_t>(v);
  if (!ReadLine(dir + "/idProduct", &text) || !ParseHex(text, 0xFFFF, &v)) return false;
  d->idProduct = static_cast<uint16_t>(v);
  // From here on a missing file is no failure: the field keeps its default and the device still
  // counts.
  if (ReadLine(dir + "/bDeviceClass", &text) && ParseHex(text, 0xFF, &v)) d->bDeviceClass = static_cast<uint8_t>(v);
  ReadLine(dir + "/manufacturer", &d->manufacturer);
  ReadLine(dir + "/product", &d->product);
  ReadLine(dir + "/serial", &d->serial);
  ReadLine(dir + "/speed", &d->speed);
  return true;
}

}  // namespace

std::string UsbRoot() {
  const char* root = std::getenv("VEXA_USB_ROOT");
  std::string r = (root && *root) ? root : "/sys/bus/usb/devices";
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

std::vector<UsbBus> UsbBuses() {
  std::string root = UsbRoot();
  std::map<int32_t, UsbBus> buses;
  // Devices wait here because readdir promises no order, so a device can turn up before its root
  // hub.
  std::map<int32_t, std::vector<UsbDevice>> children;
  DIR* dir = opendir(root.c_str());
  if (!dir) return {};
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos) continue;
    UsbDevice d;
    d.name = name;
    if (!ParseName(name, &d.bus, &d.ports)) continue;
    bool ok = ReadDevice(root + "/" + name, &d);
    if (d.ports.empty()) {
      UsbBus& b = buses[d.bus];
      b.number = d.bus;
      b.ok = ok;
    } else if (ok) {
      children[d.bus].push_back(std::move(d));
    }
  }
  closedir(dir);
  std::vector<UsbBus> out;
  // Only buses with a "usbN" entry are listed; devices of a bus without one are dropped with
  // children.
  for (auto& [number, bus] : buses) {
    auto it = children.find(number);
    if (it != children.end()) {
      bus.devices = std::move(it->second);
      // Port paths in lexicographic order of their numbers: a hub's own
      // entry comes before the devices behind it (depth first).
      std::sort(bus.devices.begin(), bus.devices.end(),
                [](const UsbDevice& a, const UsbDevice& b) { return a.ports < b.ports; });
    }
    out.push_back(std::move(bus));
  }
  return out;
}

}  // namespace vexa::platform
