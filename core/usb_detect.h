// Detection of the attached scanner model over USB.
//
// DetectUsbScanner walks the USB tree (platform/usb) bus by bus, ports in
// ascending order, depth first, and looks every device that is not a hub up
// in two tables: devices of the maker (vendor id kUsbMakerVendorId) by
// product id in UsbMakerModelTable, devices of other vendors by vendor and
// product id in UsbOtherModelTable. The tables are also read by the
// simulated scanners, which present these ids in their fake trees.
#pragma once

#include <cstdint>

#include "platform/usb.h"

namespace vexa {

struct UsbMakerModelEntry {
  int32_t iModel;    // model code; -1 ends the table
  int32_t iProduct;  // USB product id
};

struct UsbOtherModelEntry {
  int32_t iModel;    // model code; -1 ends the table
  int32_t iVendor;   // USB vendor id
  int32_t iProduct;  // USB product id
};

// The maker's own USB vendor id.
inline constexpr int32_t kUsbMakerVendorId = 0x2F4E;

// 27 rows and the end row. A product id that appears twice is decided by
// the earlier row, so the later duplicates (first-generation rows, whose
// model the identification strings settle) are never chosen.
inline constexpr UsbMakerModelEntry UsbMakerModelTable[] = {
    {15, 0x0015},   {15, 0x0115},   {15, 0x0215},   {610, 0x0610},  {615, 0x0615},
    {618, 0x0618},  {620, 0x0620},  {620, 0x0621},  {620, 0x0610},  {630, 0x0630},
    {630, 0x0631},  {630, 0x0632},  {630, 0x0633},  {630, 0x0620},  {640, 0x0640},
    {640, 0x0641},  {640, 0x0642},  {840, 0x0840},  {3600, 0x3600}, {3600, 0x3601},
    {3600, 0x3602}, {150, 0x0150},  {150, 0x0151},  {160, 0x0160},  {160, 0x0161},
    {166, 0x0166},  {910, 0x0910},  {-1, 0},
};
static_assert(sizeof(UsbMakerModelTable) / sizeof(UsbMakerModelTable[0]) == 28);

// The LT165M under two outside makers' vendor ids, the QV910 under the
// vendor id of its USB controller's maker; then the end row.
inline constexpr UsbOtherModelEntry UsbOtherModelTable[] = {
    {166, 0x2F4F, 0x1650},
    {166, 0x2F50, 0x1651},
    {910, 0x2F51, 0x9100},
    {-1, 0, 0},
};

// At most this many rows of either table are read.
inline constexpr int kUsbTableRowsRead = 40;

// The first product id of the maker table for a model, or -1 (the QV655
// has no row: it is told from the QV640 only by its device strings).
inline constexpr int32_t UsbMakerProductForModel(int32_t model) {
  for (int i = 0; i < kUsbTableRowsRead && UsbMakerModelTable[i].iModel != -1; ++i)
    if (UsbMakerModelTable[i].iModel == model) return UsbMakerModelTable[i].iProduct;
  return -1;
}

// The model code of the attached scanner: 0 when no known device was found,
// 1 for a device of the maker whose product id is in no row, else the
// model code of the matching row. vendor and product (either may be null)
// receive the ids of the device that decided the result, 0 when none did.
int32_t DetectUsbScanner(int32_t* vendor, int32_t* product);

// DetectUsbScanner with outputs of its own.
int32_t GetUsbScannerModel();

// Walks one bus; 0, or -1 when its root hub cannot be queried.
int32_t UsbEnumerateHostController(const platform::UsbBus& bus, int32_t* model, int32_t* vendor,
                                   int32_t* product);

// Looks one device (not a hub) up in the tables and updates the decision.
void UsbMatchScannerModel(const platform::UsbDevice& device, int32_t* model, int32_t* vendor,
                          int32_t* product);

}  // namespace vexa
