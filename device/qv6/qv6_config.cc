/*
 * Turns the stored parameters into the INI text that configures the scanner, and sends it.
 * SetConfigData converts the parameters into the key table, funcQV610SetCONFIG writes the rows
 * into the text, and funcQV610Update stops scanning, sends the text and enables again if scanning
 * was on. Building and sending share config_mutex, which is recursive because funcQV610SetCONFIG
 * still holds it when it calls funcQV610Update. FillFirmwareNames derives the firmware names from
 * one path and marks the configuration as pending. Library errors pass through
 * funcQV6ConvertKWStatus on their way to the caller.
 */
#include "device/qv6/qv6_config.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "platform/clock.h"
#include "vexa/params.h"

namespace vexa {
namespace {

constexpr const char* kScanner = "Scanner";
constexpr const char* kDriver = "QV620DRIVER";

// The columns are parameter id, section, key, default and current value; id -1 ends the table. An
// id may feed several keys: 45 sets the grey levels of both sides. A key may also stand twice, as
// "FRONT_IMG Scan IniPos" does; the second write then replaces the first in the text. The default
// is used when the converted value is negative, not when it is 0.
ConfigKeyEntry g_config_keys[kConfigKeyRows + 1] = {
    {42, kScanner, "FRONT_IMG Enable", 0, 0},
    {119, kScanner, "FRONT_IMG Color", 0, 0},
    {120, kScanner, "FRONT_IMG RED Intensity", 100, 0},
    {121, kScanner, "FRONT_IMG GREEN Intensity", 100, 0},
    {122, kScanner, "FRONT_IMG BLU Intensity", 100, 0},
    {45, kScanner, "FRONT_IMG GrayLevels", 1, 0},
    {11, kScanner, "FRONT_IMG BW Threshold", 8, 0},
    {6, kScanner, "FRONT_IMG Resolution", 1, 0},
    {123, kScanner, "FRONT_IMG Bottom", 0, 0},
    {124, kScanner, "FRONT_IMG Top", 1100, 0},
    {125, kScanner, "FRONT_IMG Contrast", 100, 0},
    {43, kScanner, "REAR_IMG Enable", 1, 0},
    {126, kScanner, "REAR_IMG Color", 0, 0},
    {127, kScanner, "REAR_IMG RED Intensity", 100, 0},
    {128, kScanner, "REAR_IMG GREEN Intensity", 100, 0},
    {129, kScanner, "REAR_IMG BLU Intensity", 100, 0},
    {45, kScanner, "REAR_IMG GrayLevels", 1, 0},
    {12, kScanner, "REAR_IMG BW Threshold", 8, 0},
    {6, kScanner, "REAR_IMG Resolution", 1, 0},
    {130, kScanner, "REAR_IMG Bottom", 0, 0},
    {131, kScanner, "REAR_IMG Top", 1100, 0},
    {132, kScanner, "REAR_IMG Contrast", 100, 0},
    {1, kScanner, "MICR Enable", 0, 0},
    {2, kScanner, "MICR Font", 1, 0},
    {107, kScanner, "MICR Spaces", 2, 0},
    {31, kScanner, "PRINTER Enable", 0, 0},
    {86, kScanner, "PRINTER Intensity", 90, 0},
    {87, kScanner, "PRINTER Density", 4, 0},
    {7, kScanner, "DOUBLE FEED Enable", 1, 0},
    {98, kScanner, "DOUBLE FEED Length", 20, 0},
    {133, kScanner, "DOUBLE FEED Delay", 5, 0},
    {36, kScanner, "CROP_IMAGE Enable", 0, 0},
    {143, kScanner, "PHOTO OUT White Threshold", 40, 0},
    {144, kScanner, "PHOTO OUT White Tolerance", 15, 0},
    {145, kScanner, "PHOTO OUT Enable", 1, 0},
    {300, kScanner, "FRONT_IMG Scan IniPos", 0, 0},
    {300, kScanner, "FRONT_IMG Scan IniPos", 0, 0},
    {303, kScanner, "REAR_IMG Scan EndPos", 0, 0},
    {303, kScanner, "REAR_IMG Scan EndPos", 0, 0},
    {304, kScanner, "RS232 BaudeRate", 38400, 0},
    {305, kScanner, "RS232 Parity", 0, 0},
    {306, kScanner, "RS232 CharLen", 8, 0},
    {307, kScanner, "RS232 StopBits", 1, 0},
    {32, kScanner, "SORTER Enable", 0, 0},
    {161, kScanner, "Feed Solenoid Mode", 0, 0},
    {162, kScanner, "LOG Messages", 0, 0},
    {191, kScanner, "SCAN Mode", 0, 0},
    {193, kScanner, "MICR Gain (x0.01)", 100, 0},
    {194, kScanner, "MICR AGC", 0, 0},
    {196, kScanner, "FrankerMode", 0, 0},
    {197, kScanner, "FrankerSmartModeBadQtyAllowed", 0, 0},
    {198, kScanner, "FrankerRightMargin", 50, 0},
    {199, kScanner, "FrankerLength", 280, 0},
    {201, kDriver, "FIRMW_LOAD_MODE", 2, 0},
    {202, kDriver, "FILE_WRITE_ALLOWED", 1, 0},
    {203, kDriver, "DIAG_DIALOG_MODE", 6, 0},
    {312, kScanner, "SpecialMode", 0, 0},
    {160, kScanner, "ScanContinuous", 1, 0},
    {217, kScanner, "US Double Feed Enable", 0, 0},
    {218, kScanner, "Sort Mode", 0, 0},
    {6, kScanner, "Resolution (DPI)", 0, 0},
    {119, kScanner, "Color", 0, 0},
    {310, kScanner, "jamCheckEnable", 1, 0},
    {311, kScanner, "PlungerParkTicks", 7, 0},
    {550, kScanner, "MICR Save Samples", 0, 0},
    {313, kScanner, "singleDocEnable", 0, 0},
    {220, kScanner, "PRINTER Economy Mode", 0, 0},
    {227, kScanner, "DF_endorse", 0, 0},
    {238, kScanner, "envelopeLengthMinMm", 210, 0},
    {239, kScanner, "envelopeLengthMaxMm", 245, 0},
    {240, kScanner, "Envelope_Mode_On", 1, 0},
    {241, kScanner, "Envelope_Mode_Sort", 0, 0},
    {-1, nullptr, "", 0, 0},
};

// These rows share id 138, so they are told apart by key. A row with an empty value is left out of
// the configuration text.
FirmwareKeyEntry g_firmware_keys[kFirmwareKeyRows + 1] = {
    {138, kDriver, "QV620_Firmw", ""},   {138, kDriver, "QV630_Firmw", ""},
    {138, kDriver, "QV840_Firmw", ""},   {138, kDriver, "PK15_Firmw", ""},
    {138, kDriver, "PK15KF_Firmw", ""},  {138, kDriver, "PK15U_Firmw", ""},
    {138, kDriver, "PK15KFU_Firmw", ""}, {138, kDriver, "QV640_Firmw", ""},
    {138, kDriver, "HN3600_Firmw", ""},  {138, kDriver, "PACK_FW_FILENAME", ""},
    {-1, nullptr, "", ""},
};

struct KWStatusPair {
  int32_t library;
  int32_t api;
};
// Pairs of a library code and the number given to callers. The end row is recognised by -1 in the
// second column, so its library code 0 is not a match and code 0 gets the general -213.
constexpr KWStatusPair kKWStatusTable[] = {
    {-1, -615},  {-2, -616},  {-3, -617},  {-4, -618},  {-5, -619},  {1, -620},    {2, -621},
    {5, -622},   {6, -623},   {8, -624},   {12, -625},  {13, -626},  {20, -627},   {21, -628},
    {22, -629},  {24, -630},  {29, -631},  {30, -632},  {31, -633},  {87, -634},   {1114, -635},
    {1117, -636}, {1154, -637}, {1157, -638}, {1164, -639}, {1167, -640}, {1247, -641}, {1248, -642},
    {0, -1},
};
static_assert(sizeof(kKWStatusTable) / sizeof(kKWStatusTable[0]) == 29, "28 pairs and the end row");

bool LogOn() { return LogLevel() >= 1; }

// The cast matters where char is signed: a byte such as 0xE4 would be negative there and would
// pass for a control character, cutting a line in the middle of a name.
bool Below20(char c) { return static_cast<unsigned char>(c) < 0x20; }

// The folder part of a name: up to and including the last '\', ':' or '/'.
std::string FolderOf(const char* name) {
  // "C:\fw\a.bin" gives "C:\fw\" and "C:a.bin" gives "C:"; a bare file name gives an empty folder.
  std::string s = name;
  size_t cut = s.find_last_of("\\:/");
  return cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
}

// Cuts a source that is too long and terminates the result in either case. The size must be at
// least 1, since size - 1 would wrap around at 0.
void CopyCut(char* dst, size_t size, const std::string& src) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Prints the flags from the shared state, so it belongs after ReadDeviceStatus, which stores them
// there.
void LogStatusRead(int32_t result) {
  Qv6State& st = GetQv6State();
  if (LogOn())
    LogPrintf("QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", result, st.dwStatusFlag.load(),
              st.dwErrorFlag.load());
}

}  // namespace

// Ties each key to the marker searched for in a path and to the default file name. The rows are in
// another order than g_firmware_keys, so the two tables are matched by key and not by index.
const FirmwareMarker kFirmwareMarkers[kFirmwareKeyRows] = {
    {"QV620_Firmw", "QV620FIRMWARE", "QV620FIRMWARE.BIN"},
    {"QV630_Firmw", "QV630FIRMWARE", "QV630FIRMWARE.BIN"},
    {"QV640_Firmw", "QV640FIRMWARE", "QV640FIRMWARE.BIN"},
    {"QV840_Firmw", "QV840FIRMWARE", "QV840FIRMWARE.BIN"},
    {"PK15_Firmw", "PK15FIRMWARE", "PK15FIRMWARE.BIN"},
    {"PK15KF_Firmw", "PK15KFFIRMWARE", "PK15KFFIRMWARE.BIN"},
    {"PK15U_Firmw", "PK15UFIRMWARE", "PK15UFIRMWARE.BIN"},
    {"PK15KFU_Firmw", "PK15KFUFIRMWARE", "PK15KFUFIRMWARE.BIN"},
    {"HN3600_Firmw", "HN3600FIRMWARE", "HN3600FIRMWARE.BIN"},
    {"PACK_FW_FILENAME", "OVXFIRMWARE", "OVXFIRMWARE.BIN"},
};

ConfigKeyEntry* GetConfigKeyTable() { return g_config_keys; }
FirmwareKeyEntry* GetFirmwareKeyTable() { return g_firmware_keys; }

int32_t funcQV6ConvertKWStatus(int32_t library_code) {
  int32_t result = -213;
  bool found = false;
  // The table has 29 rows, so the end row stops the search well before 36. Code 5 gives -622; a
  // code that is not listed keeps -213.
  for (int i = 0; i < 36 && kKWStatusTable[i].api != -1; ++i) {
    if (kKWStatusTable[i].library == library_code) {
      result = kKWStatusTable[i].api;
      found = true;
      break;
    }
  }
  if (LogOn()) {
    if (found) LogPrintf("funcQV6ConvertKWStatus#0: iStatus = %d, iReturn = %d", library_code, result);
    else LogPrintf("funcQV6ConvertKWStatus#1: iStatus = %d, iReturn = %d", library_code, result);
  }
  return result;
}

int32_t Qv6LibraryError() { return funcQV6ConvertKWStatus(QV6GetLastError()); }

// Sets one key in the INI text, adding the section or the key if absent. The work is done on a
// copy, so the caller's text is unchanged after an error: -102 for a bad argument, -106 for lack
// of memory, -107 if the result and its terminator exceed the limit. Names are compared with
// regard to case.
int32_t WriteIniTextValue(const char* section, const char* key, const char* value, char* text, int32_t limit) {
  if (!text) return -102;
  if (!section || !key || limit < 1) return -102;
  if (!value || !*value) value = " ";
  std::string t;
  try {
    t.reserve(static_cast<size_t>(limit) + 2048);
    t.assign(text, strnlen(text, static_cast<size_t>(limit)));
  } catch (const std::bad_alloc&) {
    return -106;
  }
  const size_t sec_len = std::strlen(section);
  const size_t key_len = std::strlen(key);
  std::string entry;

  // The section header: "[" at the start of the text or after a control
  // character, the name, "]".
  size_t header = std::string::npos;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '[' || (i > 0 && !Below20(t[i - 1]))) continue;
    // The "]" must follow the name directly, so a search for "Scanner" does not stop at
    // "[Scanner2]".
    if (t.compare(i + 1, sec_len, section) == 0 && i + 1 + sec_len < t.size() && t[i + 1 + sec_len] == ']') {
      header = i;
      break;
    }
  }
  try {
    if (header == std::string::npos) {
      entry = (t.empty() ? "[" : "\n[") + std::string(section) + "]\n" + key + "=" + value + "\n";
      t += entry;
    } else {
      size_t p = header + 1 + sec_len + 1;
      bool done = false;
      while (!done) {
        while (p < t.size() && !Below20(t[p])) ++p;  // rest of the current line
        while (p < t.size() && Below20(t[p])) ++p;   // line ends and other control characters
        // Reaching the next "[" or the end of the text means that the key is not in this section.
        // An entry added further on would belong to another section.
        if (p >= t.size() || t[p] == '[') {
          // End of the section: insert the entry here.
          bool glue = p > 0 && !Below20(t[p - 1]);
          // At the end of a text without a final line end, p stands right behind the last
          // character, and without the extra newline the entry would be joined to that line.
          entry = std::string(glue ? "\n" : "") + key + "=" + value + "\n";
          t.insert(p, entry);
          done = true;
        } else if (t.compare(p, key_len, key) == 0) {
          // A match of the first characters is not enough: just blanks may stand before the "=".
          // Otherwise "MICR" would match the line of "MICR Enable". After a mismatch the loop
          // skips this line and goes on with the next.
          size_t q = p + key_len;
          while (q < t.size() && t[q] == ' ') ++q;
          if (q < t.size() && t[q] == '=') {
            size_t v = q + 1;
            size_t e = v;
            while (e < t.size() && !Below20(t[e])) ++e;
            t.replace(v, e - v, value);
            done = true;
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return -106;
  }
  if (t.size() + 1 > static_cast<size_t>(limit)) return -107;
  std::memcpy(text, t.c_str(), t.size() + 1);
  return 0;
}

int32_t WriteIniIntValue(const char* section, const char* key, int32_t value, char* text, int32_t limit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0d", value);
  return WriteIniTextValue(section, key, buf, text, limit);
}

int32_t SetConfigData() {
  const int32_t model = CurrentScannerModel();
  for (int i = 0; i < 250 && g_config_keys[i].id != -1; ++i) {
    ConfigKeyEntry& row = g_config_keys[i];
    int32_t v = VEXAGetParam(row.id);
    // The front counts as enabled when the rear is: with 42 at 0 and 43 at 1, "FRONT_IMG Enable"
    // becomes 1.
    if (row.id == 42 && v == 0) v = VEXAGetParam(43);
    // Done before the check for negative values, so any value other than 0, a negative one
    // included, gives 256.
    if (row.id == 45) v = v != 0 ? 256 : 16;
    if (row.id == 1 && model == 640) v = 0;
    if (row.id == 6) {
      switch (v) {
        case 0: v = 100; break;
        case 1: case 2: case 3: v = 200; break;
        case 4: v = 300; break;
        default: v = 200; break;
      }
    }
    // SpecialMode 1 is dropped for some colour settings. With 119 at 1 it is dropped if parameter
    // 6 is 1 and kept if that is 0; from 119 = 3 on it is dropped at any resolution.
    if (row.id == 312 && v == 1) {
      int32_t color = VEXAGetParam(119);
      if (color >= 3 || (VEXAGetParam(6) == 1 && color >= 1)) v = 0;
    }
    if (row.id == 7 && model == 3600 && v > 1) v = 1;
    // Integer division maps the stored intensity to steps of 20: 90 gives 4 and 100 gives 5, while
    // 19 gives 0 and is raised to 4.
    if (row.id == 86) {
      v /= 20;
      if (v <= 0) v = 4;
    }
    if (row.id == 87) {
      // Multiplying first keeps the fraction from vanishing: 4 gives 8 / 3 = 2, whereas 2 / 3
      // alone would be 0. A stored 1 gives 0 and becomes 4.
      v = v * 2 / 3;
      if (v <= 0) v = 4;
    }
    if (v < 0) v = row.def;
    row.value = v;
  }
  for (int i = 0; i < 20 && g_firmware_keys[i].id != -1; ++i) {
    FirmwareKeyEntry& row = g_firmware_keys[i];
    if (row.id == 138) continue;  // filled by FillFirmwareNames
    const char* s = funcQV810GetString(row.id);
    if (s && *s) {
      std::string up = s;
      for (char& c : up) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      CopyCut(row.value, sizeof row.value, up);
    }
  }
  if (LogOn()) LogMessage("SetConfigData");
  return 0;
}

// Fills the firmware rows from the path of one file. For "D:\Fw\qv630firmware.bin" the QV630_Firmw
// row gets that path as given, and QV640_Firmw gets "D:\Fw\QV640FIRMWARE.BIN". The result is 0
// whether or not a name was recognised.
int32_t FillFirmwareNames(const char* name) {
  if (!name) return 0;
  const size_t len = std::strlen(name);
  if (len < 15 || len > 256) return 0;
  // The names keep the case they were given; only the copy used to find the
  // marker is upper-cased.
  std::string up = name;
  for (char& c : up) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  int found = -1;
  size_t pos = 0;
  // Searches from the end, so a marker in the file name wins over one in a folder name. Position 0
  // is not tried, so something must precede the marker. The length check above keeps len - 8 from
  // wrapping.
  for (size_t p = len - 8; p >= 1 && found < 0; --p) {
    for (int m = 0; m < kFirmwareKeyRows; ++m) {
      if (up.compare(p, std::strlen(kFirmwareMarkers[m].marker), kFirmwareMarkers[m].marker) == 0) {
        found = m;
        pos = p;
        break;
      }
    }
  }
  if (found < 0) return 0;  // no folder and marker: the table stays as it was
  const std::string prefix(name, pos);
  const std::string whole = name;
  const bool package_found = std::strcmp(kFirmwareMarkers[found].key, "PACK_FW_FILENAME") == 0;
  // The table is read under the same lock when the configuration is sent.
  std::lock_guard<std::recursive_mutex> guard(GetQv6State().config_mutex);
  for (int i = 0; i < 20 && g_firmware_keys[i].id != -1; ++i) {
    FirmwareKeyEntry& row = g_firmware_keys[i];
    if (row.id != 138) continue;
    const FirmwareMarker* mk = nullptr;
    for (const FirmwareMarker& m : kFirmwareMarkers)
      if (std::strcmp(m.key, row.key) == 0) mk = &m;
    if (!mk) continue;
    std::string v;
    if (std::strcmp(row.key, "PACK_FW_FILENAME") == 0) v = package_found ? whole : prefix + "OVXFIRMWARE.BIN";
    else v = (mk == &kFirmwareMarkers[found]) ? whole : prefix + mk->file;
    CopyCut(row.value, sizeof row.value, v);
  }
  // Nothing is sent here; the flag leaves the sending to a later step, such as the registration of
  // a status event.
  GetParamStoreFlags().iUpdateCfg.store(1);
  return 0;
}

// Rebuilds the whole text from zero, so nothing set earlier survives unless the tables hold it.
// The argument is not used. Results of the single writes are ignored: a key that no longer fits is
// left out and the rest goes on.
int32_t funcQV610SetCONFIG(const char*) {
  Qv6State& st = GetQv6State();
  std::lock_guard<std::recursive_mutex> guard(st.config_mutex);
  char* text = st.pcConfigText.get();
  if (!text) return -106;
  std::memset(text, 0, kConfigTextSize);
  SetConfigData();
  char buf[32];
  for (int i = 0; i < 250 && g_config_keys[i].id != -1; ++i) {
    std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(g_config_keys[i].value));
    (void)WriteIniTextValue(g_config_keys[i].section, g_config_keys[i].key, buf, text, kConfigTextSize);
  }
  bool first = true;
  for (int i = 0; i < 20 && g_firmware_keys[i].id != -1; ++i) {
    const FirmwareKeyEntry& row = g_firmware_keys[i];
    if (!row.value[0]) continue;
    (void)WriteIniTextValue(row.section, row.key, row.value, text, kConfigTextSize);
    if (first) {
      first = false;
      // The package name is derived from the folder of the first firmware row that has a value. If
      // the PACK_FW_FILENAME row comes later with a value of its own, its write replaces this one.
      std::string pack = FolderOf(row.value) + "ovxfirmware.bin";
      (void)WriteIniTextValue(row.section, "PACK_FW_FILENAME", pack.c_str(), text, kConfigTextSize);
    }
  }
  return funcQV610Update(kUpdateSend | kUpdateReEnable);
}

int32_t ReadDeviceStatus(uintptr_t handle) {
  Qv6State& st = GetQv6State();
  // Both words start at 0, so stale flags from an earlier read are not kept if the library writes
  // nothing on failure. The library's own result is returned unconverted.
  uint32_t s = 0, e = 0;
  int32_t r = QV6GetStatus(handle, &s, &e);
  st.dwStatusFlag.store(s);
  st.dwErrorFlag.store(e);
  return r;
}

// Returns 1, or a negative error. A failed status read does not stop the update; its error is kept
// and returned at the end if nothing else fails. A document in the track gives -622 before
// scanning or the configuration is touched.
int32_t funcQV610Update(int32_t flags) {
  Qv6State& st = GetQv6State();
  std::lock_guard<std::recursive_mutex> guard(st.config_mutex);
  const uintptr_t h = st.dwDevice.load();
  int32_t pending = 0;
  if (LogOn()) LogMessage("funcQV610Update#1:");
  int32_t r = ReadDeviceStatus(h);
  if (!Qv6Ok(r)) pending = Qv6LibraryError();
  LogStatusRead(r);
  const uint32_t status = st.dwStatusFlag.load();
  if (status & kStatInTrack) return -622;
  // Either sign is enough, the driver's flag or the device's status, because the two can disagree.
  if (st.iEnableScan.load() || (status & kStatScanEnabled)) {
    if (LogOn()) LogMessage("QV6DisableScan");
    st.iEnableOK.store(0);
    QV6DisableScan(h);
    st.iEnableScan.store(0);
    // The request to re-enable takes effect only here, so an update never switches scanning on for
    // a caller that had it off, unless kUpdateEnable was given.
    if (flags & kUpdateReEnable) flags |= kUpdateEnable;
  }
  if (flags & kUpdateSend) {
    if (LogOn()) LogMessage("QV6InitDeviceFromFile/FromMem");
    SetConfigData();
    // A failed send returns at once, which leaves scanning disabled if it was on before.
    if (!Qv6Ok(QV6InitDeviceFromMem(h, st.pcConfigText.get(), "Scanner", 0))) return Qv6LibraryError();
  }
  if (flags & kUpdateEnable) {
    if (LogOn()) LogMessage("QV6EnableScan - Line 1081");
    st.iScanEnabledSeen.store(0);
    if (!Qv6Ok(QV6EnableScan(h))) {
      st.iEnableScan.store(0);
      return Qv6LibraryError();
    }
    st.iEnableScan.store(1);
  }
  if (LogOn()) LogMessage("funcQV610Update#2:");
  return pending < 0 ? pending : 1;
}

int32_t funcQV610Disable() {
  Qv6State& st = GetQv6State();
  const uintptr_t h = st.dwDevice.load();
  if (LogOn()) LogMessage("funcQV610Disable");
  int32_t r = ReadDeviceStatus(h);
  LogStatusRead(r);
  const uint32_t status = st.dwStatusFlag.load();
  const bool hn3600 = CurrentScannerModel() == 3600;
  // A document in the track blocks the disable except on the 3600, where the request flag for the
  // pipeline is set and the disable goes ahead.
  if ((status & kStatInTrack) && !hn3600) return -622;
  if (hn3600) st.iPipelineDisableRequest.store(1);
  if (st.iEnableScan.load() || (status & kStatScanEnabled)) {
    if (LogOn()) LogMessage("QV6DisableScan");
    st.iEnableOK.store(0);
    QV6DisableScan(h);  // the result is not looked at
    st.iEnableScan.store(0);
  }
  return 1;
}

int32_t funcQV610SetDeviceParam(const char*, int32_t id, int32_t value) {
  Qv6State& st = GetQv6State();
  const uintptr_t h = st.dwDevice.load();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  const char* key;
  switch (id) {
    case 193: QV6SetMICRGain(h, value, 0); key = "MICR Gain (x0.01)"; break;
    case 194: QV6SetMICRAGC(h, value, 0); key = "MICR AGC"; break;
    case 191: QV6SetScanMode(h, value); key = "SCAN Mode"; break;
    default: return 1;
  }
  // The value is also written into the text, because funcQV610Update sends the text as it stands
  // and would otherwise bring back the old setting. Other ids return 1 without any effect.
  std::lock_guard<std::recursive_mutex> guard(st.config_mutex);
  if (char* text = st.pcConfigText.get()) (void)WriteIniTextValue(kScanner, key, buf, text, kConfigTextSize);
  return 1;
}

void funcQV610CheckUSB11() {
  const int32_t model = CurrentScannerModel();
  if (model == 710 || model == 724 || model == 810) return;
  char buf[256] = {};
  QV6GetDiagnostics(GetQv6State().dwDevice.load(), buf, sizeof buf);
  buf[sizeof buf - 1] = '\0';
  // The last index is 249, so the five characters compared stay inside the 256 bytes. Whichever of
  // the two marks comes first in the text ends the search.
  for (int i = 0; i < 250; ++i) {
    if (std::strncmp(buf + i, "USB 2", 5) == 0) return;
    if (std::strncmp(buf + i, "USB 1", 5) == 0) {
      if (LogOn()) LogMessage("AutoSwitching to USB1.1 mode");
      if (i == 1) VEXASetParam(168, 1);
      return;
    }
  }
}

}  // namespace vexa
