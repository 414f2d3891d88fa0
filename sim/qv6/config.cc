// Configuration: the INI text the back end sends (sections "Scanner" and
// "QV620DRIVER"), the firmware files it names, and the settings the back end
// sends one at a time.
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

#include "sim/qv6/state.h"

namespace vexa::sim::qv6::internal {
namespace {

// Gives the key under which FirmwareMissing looks up the model's file in s.firmware. Some models
// share one, so 618 and 630 both give QV630_Firmw. An empty result means the model has no firmware
// file to check.
std::string FirmwareKeyFor(int32_t model) {
  switch (model) {
    case 620: return "QV620_Firmw";
    case 618: case 630: return "QV630_Firmw";
    case 840: return "QV840_Firmw";
    case 15: return "PK15_Firmw";
    case 640: case 655: return "QV640_Firmw";
    case 3600: return "HN3600_Firmw";
    default: return "";
  }
}

// INI text: section -> key -> value (keys without trailing blanks).
using Ini = std::map<std::string, std::map<std::string, std::string>>;
// Reads line by line and drops what it can't use: blank lines and lines without an equals sign.
// Pairs ahead of the first header land under an empty section name. The text must not be null,
// since it is dereferenced at once.
Ini ParseIni(const char* text) {
  Ini ini;
  std::string section;
  const char* p = text;
  while (*p) {
    const char* e = p;
    while (*e && *e != '\n') ++e;
    std::string line(p, e);
    // Steps past the newline, but stays on the terminating zero so that the outer loop ends.
    p = *e ? e + 1 : e;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // For "[Scanner]" the bracket is found at 8, so 7 characters from index 1 give "Scanner".
      // Without a closing bracket the rest of the line is the name.
      section = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
      continue;
    }
    // Only the first equals sign splits the line, so a value may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    // A repeated key takes its last value, and a section that appears twice is merged.
    ini[section][key] = value;
  }
  return ini;
}

// Returns false and leaves *out alone when the key is absent or its value doesn't start with a
// number, so callers keep their earlier setting. Text after the digits is ignored: "200 dpi" gives
// 200.
bool IntOf(const std::map<std::string, std::string>& m, const char* key, int32_t* out) {
  auto it = m.find(key);
  if (it == m.end()) return false;
  char* end = nullptr;
  long v = std::strtol(it->second.c_str(), &end, 10);
  if (end == it->second.c_str()) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Merges into what is already stored: a load mode or file name that the text doesn't mention keeps
// its earlier value.
void ApplyDriver(Sim& s, const Ini& ini) {
  auto it = ini.find("QV620DRIVER");
  if (it == ini.end()) return;
  IntOf(it->second, "FIRMW_LOAD_MODE", &s.cfg.firmware_load_mode);
  // The suffix "_Firmw" is itself 6 characters long, so the length test demands at least one more
  // character in the key.
  for (const auto& [k, v] : it->second)
    if (k.size() > 6 && (k.find("_Firmw") != std::string::npos || k == "PACK_FW_FILENAME")) s.firmware[k] = v;
}

// Applies section "Scanner"; false (nothing changed) for a value the device
// does not take.
bool ApplyScanner(Sim& s, const Ini& ini) {
  // All edits go to this copy, so a bad gray level or resolution found halfway can return without
  // leaving s.cfg partly changed.
  AppliedConfig c = s.cfg;
  auto it = ini.find("Scanner");
  // A text without this section is still accepted, and its driver section is applied below.
  if (it != ini.end()) {
    const auto& m = it->second;
    int32_t v;
    if (IntOf(m, "FRONT_IMG Enable", &v)) c.front_enabled = v != 0;
    if (IntOf(m, "REAR_IMG Enable", &v)) c.rear_enabled = v != 0;
    if (IntOf(m, "FRONT_IMG GrayLevels", &v)) {
      if (v != 16 && v != 256) return false;
      c.gray_levels = v;
    }
    if (IntOf(m, "FRONT_IMG Resolution", &v)) {
      if (v != 100 && v != 200 && v != 300) return false;
      c.resolution_dpi = v;
    }
    if (IntOf(m, "FRONT_IMG Color", &v)) c.color = v;
    if (IntOf(m, "REAR_IMG GrayLevels", &v)) {
      if (v != 16 && v != 256) return false;
      c.rear_gray_levels = v;
    }
    if (IntOf(m, "REAR_IMG Color", &v)) c.rear_color = v;
    if (IntOf(m, "MICR Enable", &v)) c.micr_enabled = v != 0;
    if (IntOf(m, "MICR Font", &v)) c.micr_font = v;
    if (IntOf(m, "DOUBLE FEED Enable", &v)) c.double_feed = v;
    if (IntOf(m, "singleDocEnable", &v)) c.single_doc = v != 0;
    if (IntOf(m, "SCAN Mode", &v)) c.scan_mode = v;
    if (IntOf(m, "SpecialMode", &v)) c.special_mode = v;
    if (IntOf(m, "MICR Gain (x0.01)", &v)) c.micr_gain = v;
    if (IntOf(m, "MICR AGC", &v)) c.micr_agc = v;
  }
  // The copy must be stored before ApplyDriver runs. The other way round, it would put the old
  // firmware_load_mode back over the new one.
  s.cfg = c;
  ApplyDriver(s, ini);
  return true;
}

// Only a regular file counts; a directory or an empty path gives false.
bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void ApplyDriverText(Sim& s, const char* text) { ApplyDriver(s, ParseIni(text)); }

// True only if firmware is required, the load mode is not 0, and the model's file can't be found.
// A model whose key was never configured gets an empty path and so counts as missing.
bool FirmwareMissing(Sim& s) {
  if (!s.firmware_required || s.cfg.firmware_load_mode == 0) return false;
  std::string key = FirmwareKeyFor(s.model);
  if (key.empty()) return false;
  auto it = s.firmware.find(key);
  return !FileExists(it != s.firmware.end() ? it->second : std::string());
}

}  // namespace vexa::sim::qv6::internal

using namespace vexa::sim::qv6::internal;

int32_t QV6InitDeviceFromMem(uintptr_t h, const char* config_text, const char* section, int32_t flags) {
  DeviceCall c(44, "QV6InitDeviceFromMem", h, A({flags}), config_text);
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  // Must come before ParseIni, which can't take a null text.
  if (!config_text || !section) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  UpdateBits(s);
  // A real device refuses a new configuration while it may be moving paper.
  if (s.status & (kScanEnabled | kInTrack)) return c.Fail(QV6_ERR_BUSY, 0);
  if (!ApplyScanner(s, ParseIni(config_text))) return c.Fail(QV6_ERR_CONFIG, 0);
  // Reached only after the settings were accepted, so a rejected text never replaces the last good
  // one.
  s.last_config = config_text;
  return c.Ok(1);
}

int32_t QV6DownloadFirmware(uintptr_t h, const char* file_name) {
  DeviceCall c(17, "QV6DownloadFirmware", h, {}, file_name);
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  if (s.enabled) return c.Fail(QV6_ERR_BUSY, 0);
  if (!file_name || !FileExists(file_name)) return c.Fail(QV6_ERR_FIRMWARE, 0);
  // Success means only that the named file exists; its contents are not read and the stored
  // firmware names stay as they were.
  return c.Ok(1);
}

// ------------------------------------------------------------- settings

int32_t QV6SetRunMode(uintptr_t h, int32_t on) {
  DeviceCall c(35, "QV6SetRunMode", h, A({on}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  switch (s.model) {
    case 630: case 840: case 640: case 618: case 655: case 3600: case 15: break;
    default: return c.Fail(QV6_ERR_NOT_SUPPORTED, 0);
  }
  s.run_mode = on ? 1 : 0;
  return c.Ok(1);
}

namespace {

// A setting the device only stores: its entry point (ordinal and name) and
// where the value goes.
struct Setting {
  int32_t ordinal;
  const char* name;
  // A plain function pointer, so the lambdas below can't capture anything and must reach all state
  // through s.
  void (*store)(Sim& s, int32_t value);
};

// Gain, AGC and scan mode live in s.cfg, so a later configuration text that names them overwrites
// the value set here.
constexpr Setting kMicrGain{36, "QV6SetMICRGain", [](Sim& s, int32_t v) { s.cfg.micr_gain = v; }};
constexpr Setting kMicrAgc{37, "QV6SetMICRAGC", [](Sim& s, int32_t v) { s.cfg.micr_agc = v; }};
constexpr Setting kScanMode{38, "QV6SetScanMode", [](Sim& s, int32_t v) { s.cfg.scan_mode = v; }};
// This and the next two are stored outside s.cfg, so ApplyScanner leaves them alone.
constexpr Setting kMicrDecode{70, "QV6SetMICRDecode", [](Sim& s, int32_t v) { s.micr_decode = v != 0; }};
constexpr Setting kUvImage{71, "QV6SelectUVImage", [](Sim& s, int32_t v) { s.uv_selected = v != 0; }};
constexpr Setting kPocket{31, "QV6SetPocket", [](Sim& s, int32_t v) { s.pocket = v; }};

// Shared path of the simple setters: the value is stored only once the call has not been refused.
int32_t Set(const Setting& setting, uintptr_t h, int32_t value) {
  DeviceCall c(setting.ordinal, setting.name, h, A({value}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  setting.store(c.sim, value);
  return c.Ok(1);
}

}  // namespace

int32_t QV6SetMICRGain(uintptr_t h, int32_t value, int32_t) { return Set(kMicrGain, h, value); }
int32_t QV6SetMICRAGC(uintptr_t h, int32_t value, int32_t) { return Set(kMicrAgc, h, value); }
int32_t QV6SetScanMode(uintptr_t h, int32_t mode) { return Set(kScanMode, h, mode); }
int32_t QV6SetMICRDecode(uintptr_t h, int32_t on) { return Set(kMicrDecode, h, on); }
// Doesn't go through Set because the optics check has to sit between the refusal test and the
// store. Passing 0 is accepted on every model.
int32_t QV6SelectUVImage(uintptr_t h, int32_t uv) {
  DeviceCall c(kUvImage.ordinal, kUvImage.name, h, A({uv}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  // Only a scanner with UV optics (option bit value 2) has a UV image.
  if (uv != 0 && !(OptionWord(c.sim) & 0x2)) return c.Fail(QV6_ERR_NOT_SUPPORTED, 0);
  kUvImage.store(c.sim, uv);
  return c.Ok(1);
}
int32_t QV6SetPocket(uintptr_t h, int32_t pocket) { return Set(kPocket, h, pocket); }
