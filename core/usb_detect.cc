#include "core/usb_detect.h"

namespace vexa {

namespace {
// The host controllers looked at, as the system's "\\.\HCD0" to "HCD9".
constexpr int kMaxControllers = 10;
}  // namespace

void UsbMatchScannerModel(const platform::UsbDevice& device, int32_t* model, int32_t* vendor,
                          int32_t* product) {
  int32_t v = device.idVendor;
  int32_t p = device.idProduct;
  if (v == kUsbMakerVendorId) {
    // Every device of the maker restarts the decision: the last one in walk
    // order decides.
    *model = 1;
    *vendor = v;
    *product = p;
    for (int i = 0; i < kUsbTableRowsRead && *model == 1 && UsbMakerModelTable[i].iModel != -1; ++i)
      if (UsbMakerModelTable[i].iProduct == p) *model = UsbMakerModelTable[i].iModel;
    return;
  }
  for (int i = 0; i < kUsbTableRowsRead && *model <= 0 && UsbOtherModelTable[i].iModel != -1; ++i) {
    if (UsbOtherModelTable[i].iVendor == v && UsbOtherModelTable[i].iProduct == p) {
      *model = UsbOtherModelTable[i].iModel;
      *vendor = v;
      *product = p;
    }
  }
}

int32_t UsbEnumerateHostController(const platform::UsbBus& bus, int32_t* model, int32_t* vendor,
                                   int32_t* product) {
  if (!bus.ok) return -1;
  // Every port of every hub is walked, even after a model was found.
  for (const platform::UsbDevice& d : bus.devices)
    if (!d.IsHub()) UsbMatchScannerModel(d, model, vendor, product);
  return 0;
}

int32_t DetectUsbScanner(int32_t* vendor_out, int32_t* product_out) {
  if (vendor_out) *vendor_out = 0;
  if (product_out) *product_out = 0;
  int32_t model = 0, vendor = 0, product = 0;
  bool failed = false;
  int controllers = 0;
  for (const platform::UsbBus& bus : platform::UsbBuses()) {
    if (model != 0 || failed || controllers >= kMaxControllers) break;
    ++controllers;
    // A controller that cannot be queried ends the search; what was found
    // before stands.
    if (UsbEnumerateHostController(bus, &model, &vendor, &product) != 0) failed = true;
  }
  if (model == 0) vendor = product = 0;
  if (vendor_out) *vendor_out = vendor;
  if (product_out) *product_out = product;
  return model;
}

int32_t GetUsbScannerModel() {
  int32_t vendor, product;
  return DetectUsbScanner(&vendor, &product);
}

}  // namespace vexa
