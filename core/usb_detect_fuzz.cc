// Builds a fake sysfs USB tree from the input in a private temporary folder,
// points $VEXA_USB_ROOT at it and detects the scanner with DetectUsbScanner
// (platform/usb reads the tree). The result must be one the tables allow,
// with the ids that decided it, and the same with null outputs.
//
// Input, one line each (a line ends at '\n'):
//   @NAME          starts a device entry (a folder) named NAME
//   @NAME>TARGET   the entry NAME is a symbolic link to the entry TARGET
//   @NAME!         the entry NAME is a plain file, not a folder
//   FILE=TEXT      appends TEXT and a line end to the file FILE of the entry
//   FILE/          FILE of the entry is a folder
// Names are cut to 64 bytes; a '/' or a name "." or ".." makes the line
// count for nothing, so that nothing is written outside the tree. At most
// 64 entries and 256 files.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "core/usb_detect.h"
#include "platform/usb.h"

namespace {

using namespace vexa;

// A private folder for the whole run (mode 0700), removed at exit.
std::string g_base;

void RemoveBase() {
  std::error_code ec;
  if (!g_base.empty()) std::filesystem::remove_all(g_base, ec);
}

bool Setup() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexa-usbfuzz-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return false;
  g_base = tmpl;
  std::atexit(RemoveBase);
  return true;
}

bool SafeName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

void Build(const std::string& root, std::string_view input) {
  std::string entry;  // the current entry's folder, "" when none
  int entries = 0, files = 0;
  size_t pos = 0;
  while (pos < input.size()) {
    size_t end = input.find('\n', pos);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line[0] == '@') {
      entry.clear();
      if (++entries > 64) return;
      std::string_view item = line.substr(1);
      size_t arrow = item.find('>');
      if (arrow != std::string_view::npos) {
        std::string_view name = item.substr(0, arrow), target = item.substr(arrow + 1);
        if (SafeName(name) && SafeName(target))
          (void)::symlink(std::string(target).c_str(), (root + "/" + std::string(name)).c_str());
        continue;
      }
      if (!item.empty() && item.back() == '!') {
        std::string_view name = item.substr(0, item.size() - 1);
        if (SafeName(name)) std::ofstream(root + "/" + std::string(name)) << "not a device\n";
        continue;
      }
      if (!SafeName(item)) continue;
      std::string dir = root + "/" + std::string(item);
      if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) entry = dir;
      continue;
    }
    if (entry.empty() || ++files > 256) continue;
    if (line.back() == '/') {
      std::string_view name = line.substr(0, line.size() - 1);
      if (SafeName(name)) (void)::mkdir((entry + "/" + std::string(name)).c_str(), 0700);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = line.substr(0, eq);
    if (!SafeName(name)) continue;
    std::ofstream out(entry + "/" + std::string(name), std::ios::binary | std::ios::app);
    out << line.substr(eq + 1) << '\n';
  }
}

bool InMakerTable(int32_t product, int32_t* model) {
  for (const UsbMakerModelEntry& row : UsbMakerModelTable) {
    if (row.iModel == -1) break;
    if (row.iProduct == product) {
      *model = row.iModel;
      return true;
    }
  }
  return false;
}

bool InOtherTable(int32_t vendor, int32_t product, int32_t model) {
  for (const UsbOtherModelEntry& row : UsbOtherModelTable) {
    if (row.iModel == -1) break;
    if (row.iVendor == vendor && row.iProduct == product && row.iModel == model) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) std::abort();
  if (size > 4096) return 0;
  const std::string root = g_base + "/tree";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (::mkdir(root.c_str(), 0700) != 0) std::abort();
  Build(root, std::string_view(reinterpret_cast<const char*>(data), size));
  ::setenv("VEXA_USB_ROOT", root.c_str(), 1);

  // What the walk sees: buses in order, devices with names that parse.
  int32_t last_bus = -1;
  for (const platform::UsbBus& bus : platform::UsbBuses()) {
    if (bus.number <= last_bus) std::abort();
    last_bus = bus.number;
    for (const platform::UsbDevice& d : bus.devices)
      if (d.bus != bus.number || d.ports.empty() || d.name.find(':') != std::string::npos) std::abort();
  }

  int32_t vendor = -7, product = -7;
  const int32_t model = DetectUsbScanner(&vendor, &product);
  if (model == 0) {
    if (vendor != 0 || product != 0) std::abort();
  } else if (model == 1) {
    int32_t m;
    if (vendor != kUsbMakerVendorId || InMakerTable(product, &m)) std::abort();
  } else if (vendor == kUsbMakerVendorId) {
    int32_t m = 0;
    if (!InMakerTable(product, &m) || m != model) std::abort();
  } else if (!InOtherTable(vendor, product, model)) {
    std::abort();
  }
  if (vendor < 0 || vendor > 0xFFFF || product < 0 || product > 0xFFFF) std::abort();
  if (DetectUsbScanner(nullptr, nullptr) != model) std::abort();
  if (GetUsbScannerModel() != model) std::abort();
  std::filesystem::remove_all(root, ec);
  return 0;
}
