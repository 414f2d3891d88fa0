// Feeds arbitrary firmware file names, as the settings file or string
// parameter 138 may give them, to FillFirmwareNames, checks the firmware key
// table against the rule (the marker found last in the name decides; every
// model key gets the folder and its own file, the found key the whole name;
// each value cut to 255 characters), and sends the configuration through the
// simulated library (funcQV610SetCONFIG), which must carry every name the
// table holds.
//
// Input: the name (up to its first NUL, at most 300 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_fuzz_test_util.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "sim/qv6/qv6sim.h"

namespace {

using namespace vexa;

bool Setup() { return AllocateConfigText() && fuzzing::OpenSimulatedDevice(640); }

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }

// What the table should hold after the name, from the table before it.
void Expected(const std::string& name, std::string values[kFirmwareKeyRows], bool* changed) {
  *changed = false;
  if (name.size() < 15 || name.size() > 256) return;
  const std::string up = Upper(name);
  int found = -1;
  size_t pos = 0;
  for (size_t p = name.size() - 8; p >= 1 && found < 0; --p) {
    for (int m = 0; m < kFirmwareKeyRows && found < 0; ++m) {
      const std::string marker = kFirmwareMarkers[m].marker;
      if (up.compare(p, marker.size(), marker) == 0) {
        found = m;
        pos = p;
      }
    }
  }
  if (found < 0) return;
  *changed = true;
  const std::string prefix = name.substr(0, pos);
  const FirmwareKeyEntry* table = GetFirmwareKeyTable();
  for (int i = 0; i < kFirmwareKeyRows; ++i) {
    const FirmwareMarker* mk = nullptr;
    for (const FirmwareMarker& m : kFirmwareMarkers)
      if (std::strcmp(m.key, table[i].key) == 0) mk = &m;
    if (!mk) std::abort();
    const bool package = std::strcmp(table[i].key, "PACK_FW_FILENAME") == 0;
    const bool own = mk == &kFirmwareMarkers[found];
    values[i] = Cut255(own ? name : prefix + (package ? std::string("OVXFIRMWARE.BIN") : std::string(mk->file)));
  }
}

bool Printable(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) std::abort();
  if (size > 300) return 0;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string name = raw.substr(0, raw.find('\0'));
  sim::qv6::ClearCallLog();  // the log of calls would grow without end

  FirmwareKeyEntry* table = GetFirmwareKeyTable();
  std::string values[kFirmwareKeyRows];
  for (int i = 0; i < kFirmwareKeyRows; ++i) {
    std::snprintf(table[i].value, sizeof table[i].value, "before-%d", i);
    values[i] = table[i].value;
  }
  GetParamStoreFlags().iUpdateCfg.store(0);
  bool changed = false;
  Expected(name, values, &changed);
  if (FillFirmwareNames(name.c_str()) != 0) std::abort();
  if ((GetParamStoreFlags().iUpdateCfg.load() == 1) != changed) std::abort();
  for (int i = 0; i < kFirmwareKeyRows; ++i) {
    if (std::memchr(table[i].value, '\0', sizeof table[i].value) == nullptr) std::abort();
    if (values[i] != table[i].value) std::abort();
  }
  if (table[kFirmwareKeyRows].id != -1) std::abort();  // the end row is untouched

  // The send: the device receives the text the back end built, and that
  // text names every firmware file of the table (names of printable
  // characters only: a control character ends a line of the text).
  if (funcQV610SetCONFIG(nullptr) != 1) std::abort();
  const char* text = GetQv6State().pcConfigText.get();
  if (std::memchr(text, '\0', kConfigTextSize) == nullptr) std::abort();
  if (sim::qv6::LastConfigText() != text) std::abort();
  if (Printable(name)) {
    const std::string t = text;
    for (int i = 0; i < kFirmwareKeyRows; ++i)
      if (t.find(std::string("\n") + table[i].key + "=" + table[i].value + "\n") == std::string::npos) std::abort();
  }
  return 0;
}
