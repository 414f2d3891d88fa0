// The property rules and the serial-number query on device data: an SI
// library in the process hands out property blocks built from the input
// (kind, item type, access, range, list, text), and the rules must never
// write a value outside the block's range or list, never write a single
// without access or a boolean other than 0 or 1, and always leave a serial
// text of at most 50 characters, NUL-terminated.
//
// Input: a first byte chooses the operation (even: SorvelSetParam of the
// property, odd: the serial query and the status), then the block: kind,
// item type and access (one byte each), minimum, maximum, step and current
// value (four bytes each, little-endian), the value to write (four bytes),
// a list count (one byte, at most 32 items of four bytes follow) and the
// rest as the text of a text property.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/scanner_state.h"
#include "device/sheet/sheet_state.h"
#include "device/sheet/sorvel_params.h"
#include "vexa/si.h"
#include "vexa/scanner.h"

namespace {

using namespace vexa;

struct Block {
  uint16_t kind = 0, item_type = 0, access = 0;
  int32_t min = 0, max = 0, step = 0, current = 0;
  std::vector<int32_t> items;
  std::string text;
};

Block g_block;
bool g_wrote = false;
int32_t g_written = 0;

int32_t Read32(const uint8_t*& p, const uint8_t* end) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && p < end; ++i) v |= static_cast<uint32_t>(*p++) << (8 * i);
  return static_cast<int32_t>(v);
}

int32_t FakeGetProperty(SIProperty* p) {
  const uint16_t number = p->wNumber;
  std::memset(p, 0, sizeof *p);
  p->wNumber = number;
  p->wKind = g_block.kind;
  p->wItemType = g_block.item_type;
  p->wAccess = g_block.access;
  if (g_block.kind == SI_KIND_RANGE) {
    p->lValue = g_block.min;
    p->lMaxOrCurrent = g_block.max;
    p->lStep = g_block.step;
    p->lRangeCurrent = g_block.current;
  } else if (g_block.kind == SI_KIND_LIST) {
    p->lValue = static_cast<intptr_t>(g_block.items.size());
    p->lMaxOrCurrent = g_block.current;
    p->lList = reinterpret_cast<intptr_t>(g_block.items.data());
  } else if (g_block.item_type == SI_ITEM_TEXT) {
    p->lValue = reinterpret_cast<intptr_t>(g_block.text.c_str());
  } else {
    p->lValue = g_block.current;
  }
  return 0;
}

int32_t FakeSetProperty(SIProperty* p) {
  g_wrote = true;
  g_written = p->wKind == SI_KIND_RANGE ? p->lRangeCurrent
              : p->wKind == SI_KIND_LIST ? p->lMaxOrCurrent
                                         : static_cast<int32_t>(p->lValue);
  return 0;
}

int32_t FakeState(int32_t* v) {
  *v = g_block.current;
  return 0;
}

int32_t FakePaper(int32_t* v) {
  *v = g_block.min;
  return g_block.step;
}

void Install() {
  SheetState& st = GetSheetState();
  st.siTable[4].store(reinterpret_cast<void*>(&FakeState));
  st.siTable[5].store(reinterpret_cast<void*>(&FakePaper));
  st.siTable[7].store(reinterpret_cast<void*>(&FakeGetProperty));
  st.siTable[8].store(reinterpret_cast<void*>(&FakeSetProperty));
}

bool Allowed(int32_t v) {
  switch (g_block.kind) {
    case SI_KIND_SINGLE:
      return g_block.access == 1 && g_block.item_type != SI_ITEM_TEXT &&
             (g_block.item_type != SI_ITEM_BOOLEAN || v == 0 || v == 1);
    case SI_KIND_RANGE:
      return v >= g_block.min && v <= g_block.max && (g_block.step <= 0 || v % g_block.step == 0);
    case SI_KIND_LIST:
      if (g_block.item_type != SI_ITEM_LIST_INTEGER) return false;
      for (int32_t item : g_block.items)
        if (item == v) return true;
      return false;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    SetLogLevel(0);
    SetCurrentScannerType(kLT150);
    SetCurrentScannerModel(kLT150);
    Install();
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  const uint8_t op = *p++;
  g_block = Block{};
  g_block.kind = p < end ? *p++ % 4 : 0;
  g_block.item_type = p < end ? *p++ % 12 : 0;
  g_block.access = p < end ? *p++ % 3 : 0;
  g_block.min = Read32(p, end);
  g_block.max = Read32(p, end);
  g_block.step = Read32(p, end);
  g_block.current = Read32(p, end);
  const int32_t value = Read32(p, end);
  const size_t count = p < end ? *p++ % 33 : 0;
  for (size_t i = 0; i < count && p < end; ++i) g_block.items.push_back(Read32(p, end));
  g_block.text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  g_wrote = false;

  if ((op & 1) == 0) {
    const int32_t r = SorvelSetParam(4, value);
    if (g_wrote && (r != 0 || !Allowed(g_written))) std::abort();
    if (r == 0 && !g_wrote) {
      int32_t current = g_block.current;
      if (g_block.kind == SI_KIND_SINGLE && g_block.item_type == SI_ITEM_TEXT) std::abort();
      if (value != current) std::abort();
    }
    SorvelGetParamTest(4);
  } else {
    char serial[VEXA_SERIAL_SIZE + 1];
    std::memset(serial, '#', sizeof serial);
    int32_t a = 1, b = 1;
    LTGetScannerSerialNumber(serial, &a, &b);
    if (serial[VEXA_SERIAL_SIZE] != '#' || std::memchr(serial, '\0', VEXA_SERIAL_SIZE) == nullptr) std::abort();
    if (a != 0 || b != 0) std::abort();
    const int32_t s = SorvelStatus();
    if (s > 1) std::abort();
  }
  return 0;
}
