#include "device/qv6/qv610_ident.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "core/log.h"
#include "core/message_box.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/settings_ini.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "platform/clock.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }
bool LogSteps() { return LogLevel() >= 2; }

bool IsOneOf(int32_t v, std::initializer_list<int32_t> list) {
  for (int32_t x : list)
    if (x == v) return true;
  return false;
}

// The identification table. Two trailing blanks belong to rows 1 and 2.
constexpr IdentificationRow kIdRows[10] = {
    {"PLM SpA ", "Scanner QV610", kQV610, kQV610},
    {"KRM srl ", "Scanner Qv610", kQV610, kQV610},
    {"OVX", "Stravo Scanner Qv615", kQV615, kQV610},
    {"OVX Corp.", "Stravo Scanner PK 15", kPK15, kPK15},
    {"KRM srl", "Stravo Scanner Qv620", kQV620, kQV610},
    {"OVX", "Stravo Scanner Qv620", kQV620, kQV610},
    {"OVX Corporation", "Stravo Scanner Qv630", kQV630, kQV610},
    {"OVX Corporation", "Stravo Scanner Qv640", kQV640, kQV610},
    {"OVX Corporation", "OVX HN3600", kHN3600, kQV610},
    {"OVX Corporation", "Stravo Scanner Qv840", kQV840, kQV610},
};
// The type query tests the PK15 row ahead of the second QV610 row.
constexpr int kTypeOrder[10] = {0, 3, 1, 2, 4, 5, 6, 7, 8, 9};

// Copies text cut to size - 1 characters and terminates; nothing for a null
// buffer or a size below 1.
void CopyBounded(char* out, int32_t size, const std::string& text) {
  if (!out || size < 1) return;
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void Empty(char* out, int32_t size) {
  if (out && size > 0) out[0] = '\0';
}

// A decimal counter of the block (strtol rules on a bounded copy).
int32_t Counter(const std::string& text) {
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

// Reads the identification block; false (with the library's error left for
// Qv6LibraryError) when the call fails.
bool ReadIdentification(IdentificationStrings* out) {
  char block[kIdentificationBlockSize] = {};
  if (!Qv6Ok(QV6GetIdentification(GetQv6State().dwDevice.load(), block, kIdentificationBlockSize))) return false;
  *out = ParseIdentificationBlock(block, kIdentificationBlockSize);
  return true;
}

// Sets string parameter 138 (the firmware file) to the value of every row of
// the firmware key table keyed key.
void TakeFirmwareFile(const char* key) {
  std::lock_guard<std::recursive_mutex> guard(GetQv6State().config_mutex);
  FirmwareKeyEntry* table = GetFirmwareKeyTable();
  for (int i = 0; i < 20 && table[i].id != -1; ++i) {
    if (std::strcmp(table[i].key, key) == 0) funcQV810SetString(138, table[i].value);
  }
}

// [ACQ. SETUP] "Acq: Doc.thickness", then "Devices: Double feed detect"
// (default second_default) from the main settings file into parameter 7.
void ReadDoubleFeedSetting(int32_t second_default) {
  const char* file = funcQV810GetString(135);
  if (!file) file = "";
  int32_t v = ReadIniInt("ACQ. SETUP", "Acq: Doc.thickness", 65535, file);
  if (v == 65535) v = ReadIniInt("ACQ. SETUP", "Devices: Double feed detect", second_default, file);
  VEXASetParam(7, static_cast<uint16_t>(v));
}

void ReadBatchSetting() {
  const char* file = funcQV810GetString(135);
  if (!file) file = "";
  VEXASetParam(160, ReadIniInt("ACQ. SETUP", "SCANBATCH Enable", 0, file));
}

// The QV640's "FID:" number in its diagnostics text: 3 means dual MICR
// hardware.
void CheckDualMicr() {
  std::unique_ptr<char[]> buf(new (std::nothrow) char[4200]);
  if (!buf) {
    if (LogSteps()) LogMessage("Get Diagnostics for FID - memory ERROR");
    return;
  }
  // The device writes at most 4096 bytes, so the zeroed bytes behind them
  // end every number read below. The text may hold zero bytes before the
  // key: every position below 4096 is looked at, not only the first string.
  std::memset(buf.get(), 0, 4150);
  QV6GetDiagnostics(GetQv6State().dwDevice.load(), buf.get(), 4096);
  const char* fid = nullptr;
  for (int i = 0; i < 4096; ++i) {
    if (std::memcmp(buf.get() + i, "FID:", 4) == 0) {
      fid = buf.get() + i + 4;
      break;
    }
  }
  if (!fid) return;
  // strtol, not atoi: a number out of the int range must not wrap to 3.
  if (std::strtol(fid, nullptr, 10) == 3) {
    GetQv6IdentState().iDualMICR.store(1);
    if (LogSteps()) LogMessage("Dual MICR Hardware Enabled");
  } else if (LogSteps()) {
    LogMessage("Dual MICR Hardware Disabled");
  }
}

// The extras of a matching row (see QV610GetScannerSerialNumber).
void ApplyRow(const IdentificationRow& row) {
  ScannerState& ss = GetScannerState();
  // The first identification since the open, also when a scanner of another
  // model was open before.
  Qv6IdentState& ids = GetQv6IdentState();
  const bool first = ss.iScannerModel.load() == kQV610 || ids.iRowApplied.load() == 0;
  ids.iRowApplied.store(1);
  ss.iScannerModel.store(row.model);
  GetQv6IdentState().iIdentifiedType.store(kQV610);
  switch (row.model) {
    case kPK15:
      if (first) TakeFirmwareFile("PK15_Firmw");
      funcQV810SetParam(7, 0);
      break;
    case kQV620:
      if (first) {
        TakeFirmwareFile("QV620_Firmw");
        ReadDoubleFeedSetting(65535);
      }
      break;
    case kQV630:
    case kQV640:
    case kHN3600:
    case kQV840: {
      const char* key = row.model == kQV630   ? "QV630_Firmw"
                        : row.model == kQV640 ? "QV640_Firmw"
                        : row.model == kHN3600 ? "HN3600_Firmw"
                                               : "QV840_Firmw";
      // The settings file's batch and double-feed keys only while the model
      // is still the generic one: a later identification (after the cache
      // runs out) must not put them back over what the application has set
      // since.
      if (first) {
        TakeFirmwareFile(key);
        ReadBatchSetting();
        ReadDoubleFeedSetting(1);
      }
      if (row.model == kQV630) {
        uint32_t options = 0;
        if (Qv6Ok(QV6GetOptions(GetQv6State().dwDevice.load(), &options)) && (options & 1)) {
          ss.iScannerModel.store(kQV618);
          funcQV810SetParam(160, 0);
          funcQV810SetParam(7, 0);
          if (LogOn()) LogMessage("QV618");
        }
      } else if (row.model == kQV640) {
        CheckDualMicr();
        if (VEXAGetParam(6) == 1) {
          if (LogSteps()) LogMessage("Setting High Speed 200 QV640 Mode");
          funcQV810SetParam(312, 1);
        }
      }
      break;
    }
    default:
      break;
  }
}

// Reads the status words (through the HN3600 pipeline's filter when asked).
bool ReadStatusInto(uintptr_t h, bool pipe_filter) {
  Qv6State& st = GetQv6State();
  uint32_t s = 0, e = 0;
  int32_t r = pipe_filter ? PipeStatusForApi(h, &s, &e) : QV6GetStatus(h, &s, &e);
  st.dwStatusFlag.store(s);
  st.dwErrorFlag.store(e);
  return Qv6Ok(r);
}

int32_t StatusQuery(bool check) {
  Qv6State& st = GetQv6State();
  ParamStoreFlags& flags = GetParamStoreFlags();
  const uintptr_t h = st.dwDevice.load();
  const int32_t model = CurrentScannerModel();
  if (check && LogOn()) LogMessage("funcQV610StatusCheck");

  // A scan enable left behind by an error is refreshed.
  if (st.iErrorOutStanding.exchange(0)) {
    if (st.iEnableScan.load()) {
      st.iEnableScan.store(0);
      st.iEnableOK.store(0);
      if (!Qv6Ok(QV6DisableScan(h))) return Qv6LibraryError();
      platform::Sleep(1);
      if (!Qv6Ok(QV6EnableScan(h))) {
        st.iEnableScan.store(0);
        return Qv6LibraryError();
      }
      st.iEnableScan.store(1);
    } else if (!Qv6Ok(QV6DisableScan(h))) {
      return Qv6LibraryError();
    }
  }

  // The status.
  bool ok = ReadStatusInto(h, !check && model == kHN3600);
  if (LogSteps())
    LogPrintf(check ? "7Check: QV6GetStatus iStatus %d, dwQv6Status %x, dwQv6Errs %x"
                    : "7: QV6GetStatus iStatus %d, dwQv6Status %x, dwQv6Errs %x",
              ok ? 1 : 0, st.dwStatusFlag.load(), st.dwErrorFlag.load());

  // Waiting for the device to come on line.
  if (!ok || (st.dwStatusFlag.load() == 0 && st.dwErrorFlag.load() == 0)) {
    if (LogSteps()) LogMessage("Waiting for QV6GetStatus to come on line.");
    const uint32_t start = platform::TickCount();
    // A negative delay from the settings waits not at all (not 49 days).
    const uint32_t wait = static_cast<uint32_t>(std::max<int32_t>(VEXAGetParam(139), 0));
    while (platform::TickCount() - start < wait) {
      platform::Sleep(10);
      ok = ReadStatusInto(h, false);
      if (ok && (st.dwStatusFlag.load() != 0 || st.dwErrorFlag.load() != 0)) break;
    }
    if (!ok) {
      flags.iUpdateCfg.store(1);
      return Qv6LibraryError();
    }
  }
  uint32_t s = st.dwStatusFlag.load();
  uint32_t e = st.dwErrorFlag.load();

  // QV840 interlock with a document at the feeder.
  if (model == kQV840 && !st.iEnableScan.load() && (s & kStatInterlock) && (s & kStatAtFeeder)) {
    bool held = true;
    for (int i = 1; i <= 5; ++i) {
      int32_t r = QV6GetStatus(h, &s, &e);
      st.dwStatusFlag.store(s);
      st.dwErrorFlag.store(e);
      if (LogOn())
        LogPrintf("InterLock2(%d) QV6GetStatus bReturn %d, dwQv6Status %x, dwQv6Errs %x", i, r, s, e);
      if (!((s & kStatInterlock) && (s & kStatAtFeeder))) {
        held = false;
        break;
      }
      if (i < 5) platform::Sleep(100);
    }
    if (held) {
      st.iScanRunning.store(0);
      return -219;
    }
  }

  // Power-on: clear the flag and send the configuration again.
  if (s & kStatPowerOn) {
    if (LogOn()) LogMessage("QV6ClearPowerOnFlag");
    QV6ClearPowerOnFlag(h);
    if (LogSteps()) LogMessage("funcQV610Update");
    funcQV610Update(kUpdateSend | kUpdateReEnable);
    if (LogOn()) LogMessage("funcQV610Status2");
    int32_t r = QV6GetStatus(h, &s, &e);
    st.dwStatusFlag.store(s);
    st.dwErrorFlag.store(e);
    if (LogSteps()) LogPrintf("8: QV6GetStatus iStatus %d, dwStatusFlag %x, dwErrorFlag %x", r, s, e);
  }

  // Nothing at all.
  if (s == 0 && e == 0) {
    flags.iUpdateCfg.store(1);
    return -618;
  }

  // Clearing the errors on the models that need it.
  const bool clearing_model = IsOneOf(model, {kQV630, kQV618, kQV640, kQV655, kHN3600, kQV840, kPK15});
  if (clearing_model && e != 0) {
    const bool force_eject = VEXAGetParam(184) != 0;
    const bool df_report = VEXAGetParam(7) == 2;
    bool skip = false;
    if (force_eject && (e & kErrJam) && model != kQV618) skip = true;
    if (force_eject && e == kErrNotEnabled && model == kPK15) skip = true;
    if (!check && model == kHN3600 && (e & kErrDoubleFeed)) skip = true;
    if (df_report && (e & kErrDoubleFeed)) skip = true;
    if (!skip) {
      if (LogOn()) LogMessage(check ? "QV6ClearErrors 5862" : "QV6ClearErrors 5");
      ClearDeviceErrors(h, !check);
    }
  }

  // A print cartridge is needed and missing.
  if (!(s & kStatCartridge) && VEXAGetParam(31) != 0 && VEXAGetParam(164) != 0) return -553;

  // The error word.
  auto error = [&](int32_t code) {
    flags.iUpdateCfg.store(1);
    return code;
  };
  if (e & kErrTooLongSmall) return error(-614);
  if (e & kErrNotEnabled) return error(-216);
  if (e & kErrTooLong) return error(-607);
  if ((e & kErrDoubleFeed) && VEXAGetParam(7) != 2) return error(-217);
  if (e & kErrJam) return error(-220);
  if (!check && model == kPK15 && !st.iEnableScan.load() && (s & kStatPhotoJam)) return error(-220);

  // HN3600 stopped by the user with nothing in the track.
  if (!check && model == kHN3600 && (s & kStatUserHalt) && !(s & kStatInTrack)) {
    if (LogSteps()) LogMessage("USER Halted -- Not Scanning -- VEXAStatus");
    return -646;
  }

  // Franker error: reported later by the scan.
  if (e & kErrFranker) {
    flags.iUpdateCfg.store(1);
    st.iScannerStatus.store(-644);
    return 0;
  }

  // Availability.
  if (VEXAGetParam(111) != 0) {
    const uint32_t mask = check ? 0x700004u : 0x700014u;
    return (s & mask) ? 1 : 0;
  }
  const bool batch_model = IsOneOf(model, {kQV630, kQV840, kQV640, kHN3600});
  if (batch_model && VEXAGetParam(160) != 0) {
    const bool track_counts = IsOneOf(model, {kQV630, kQV640, kHN3600}) && (s & kStatInTrack);
    const int32_t photo = st.iPhotoSync.load();
    const int32_t micr = st.iMICRPending.load();
    if (st.iCheckAvailable.load() == 0) {
      bool raise = check ? ((s & kStatPhotoSync) || track_counts || photo != 0)
                         : ((s & (kStatAtFeeder | kStatPhotoSync)) || track_counts || photo != 0 || micr != 0);
      if (raise) st.iCheckAvailable.store(1);
    } else if (photo == 0 && (check || micr == 0) && !(s & (kStatAtFeeder | kStatPhotoSync | kStatInTrack))) {
      st.iCheckAvailable.store(0);
    }
    if (check) return st.iCheckAvailable.load();
    return (s & kStatAtFeeder) ? 1 : st.iCheckAvailable.load();
  }
  if (check) return 0;
  return (s & kStatAtFeeder) ? 1 : 0;
}

}  // namespace

Qv6IdentState& GetQv6IdentState() {
  static Qv6IdentState state;
  return state;
}

void ResetIdentification() {
  Qv6IdentState& id = GetQv6IdentState();
  id.iIdentifiedType.store(-5);
  id.iDualMICR.store(0);
  id.iPrintHeadNumber.store(0);
  id.iRowApplied.store(0);
  std::lock_guard<std::mutex> g(id.cache_mutex);
  id.serial.clear();
  id.count1 = id.count2 = 0;
  id.tick = 0;
  id.filled = false;
}

IdentificationStrings ParseIdentificationBlock(const char* block, int32_t size) {
  IdentificationStrings out;
  std::string* parts[7] = {&out.vendor, &out.product, &out.spare, &out.release,
                           &out.serial, &out.count1,  &out.count2};
  if (!block || size <= 0) return out;
  const char* p = block;
  const char* end = block + size;
  for (std::string* part : parts) {
    if (p >= end) break;
    const void* nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
    const char* stop = nul ? static_cast<const char*>(nul) : end;
    part->assign(p, stop);
    p = stop + 1;
  }
  return out;
}

int32_t MatchIdString(const char* haystack, const char* needle) {
  if (!haystack || !needle) return 0;
  const size_t hl = std::strlen(haystack);
  const size_t nl = std::strlen(needle);
  if (nl > hl) return 0;
  for (size_t start = 0; start + nl <= hl; ++start) {
    size_t i = 0;
    while (i < nl && ((static_cast<unsigned char>(haystack[start + i]) ^ static_cast<unsigned char>(needle[i])) &
                      0x1F) == 0)
      ++i;
    if (i == nl) return 1;
  }
  return 0;
}

const IdentificationRow* MatchIdentificationRow(const std::string& vendor, const std::string& product,
                                                bool type_order) {
  for (int i = 0; i < 10; ++i) {
    const IdentificationRow& row = kIdRows[type_order ? kTypeOrder[i] : i];
    if (MatchIdString(vendor.c_str(), row.vendor) && MatchIdString(product.c_str(), row.product)) return &row;
  }
  return nullptr;
}

int32_t QV610GetScannerType(int32_t* model, int32_t* type) {
  if (LogOn()) LogMessage("QV610GetScannerType");
  if (model) *model = -5;
  if (type) *type = -5;
  IdentificationStrings id;
  if (!ReadIdentification(&id)) return Qv6LibraryError();
  const IdentificationRow* row = MatchIdentificationRow(id.vendor, id.product, true);
  if (!row) {
    if (LogSteps()) {
      LogPrintf("%s", id.vendor.c_str());
      LogPrintf("%s", id.product.c_str());
    }
    return -5;
  }
  if (model) *model = row->model;
  if (type) *type = row->type;
  return row->model;
}

int32_t QV610GetScannerSerialNumberSized(char* serial, int32_t serial_size, int32_t* count1, int32_t* count2) {
  if (LogOn()) LogMessage("QV610GetScannerSerialNumber");
  Qv6IdentState& ids = GetQv6IdentState();
  {
    std::lock_guard<std::mutex> g(ids.cache_mutex);
    if (ids.filled && !ids.serial.empty() && platform::TickCount() - ids.tick < kIdentCacheMs) {
      CopyBounded(serial, serial_size, ids.serial);
      if (count1) *count1 = ids.count1;
      if (count2) *count2 = ids.count2;
      return ids.iIdentifiedType.load();
    }
  }
  IdentificationStrings id;
  if (!ReadIdentification(&id)) {
    Empty(serial, serial_size);
    return Qv6LibraryError();
  }
  ids.iIdentifiedType.store(-5);
  if (const IdentificationRow* row = MatchIdentificationRow(id.vendor, id.product, false)) {
    ApplyRow(*row);
  } else if (LogOn()) {
    LogPrintf("%s", id.vendor.c_str());
    LogPrintf("%s", id.product.c_str());
  }
  const int32_t model = CurrentScannerModel();
  CopyBounded(serial, serial_size, id.serial);
  if (model == kQV640 || model == kQV655) {
    const char c = id.serial.size() > 2 ? id.serial[2] : '\0';
    ids.iPrintHeadNumber.store(c >= '1' && c <= '4' ? c - '0' : 0);
  }
  if (LogOn()) LogPrintf("%s", id.serial.c_str());
  const int32_t c1 = Counter(id.count1);
  const int32_t c2 = Counter(id.count2);
  if (count1) *count1 = c1;
  if (count2) *count2 = c2;
  VEXASetParam(167, model);
  {
    std::lock_guard<std::mutex> g(ids.cache_mutex);
    ids.serial = id.serial;
    ids.count1 = c1;
    ids.count2 = c2;
    ids.tick = platform::TickCount();
    ids.filled = true;
  }
  return ids.iIdentifiedType.load();
}

int32_t QV610GetScannerSerialNumber(char* serial, int32_t* count1, int32_t* count2) {
  return QV610GetScannerSerialNumberSized(serial, 32, count1, count2);
}

int32_t QV610GetScannerInfoSized(uint8_t* adapter, uint8_t* target, char* vendor, int32_t vendor_size,
                                 char* product, int32_t product_size, char* release, int32_t release_size,
                                 int32_t show) {
  if (LogOn()) LogMessage("QV610GetScannerInfo");
  const uint8_t adapter_id = static_cast<uint8_t>(VEXAGetParam(103));
  const uint8_t target_id = static_cast<uint8_t>(VEXAGetParam(102));
  if (adapter) *adapter = adapter_id;
  if (target) *target = target_id;
  auto empty_all = [&] {
    Empty(vendor, vendor_size);
    Empty(product, product_size);
    Empty(release, release_size);
  };
  if (VEXAGetParam(167) == kQV910) {
    empty_all();
    return kQV910;
  }
  IdentificationStrings id;
  if (!ReadIdentification(&id)) {
    empty_all();
    return Qv6LibraryError();
  }
  CopyBounded(vendor, vendor_size, id.vendor);
  CopyBounded(product, product_size, id.product);
  CopyBounded(release, release_size, id.release);
  if (show) {
    // The texts come from the device: they go in as arguments, never as
    // the format.
    char text[3 * kIdentificationBlockSize + 128];
    std::snprintf(text, sizeof text,
                  "Host Adapter:  %d\nSCSI ID           :  %d\nVendor            :  %s\n"
                  "Product           :  %s\nRelease         :  %s",
                  adapter_id, target_id, id.vendor.c_str(), id.product.c_str(),
                  id.release.c_str());
    ShowMessageBox(text, "SCSI Information", platform::kMbOk);
  }
  return kQV610;
}

int32_t QV610GetScannerInfo(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release,
                            int32_t show) {
  return QV610GetScannerInfoSized(adapter, target, vendor, kIdentificationBlockSize, product,
                                  kIdentificationBlockSize, release, kIdentificationBlockSize, show);
}

int32_t funcQV610Status() { return StatusQuery(false); }
int32_t funcQV610StatusCheck() { return StatusQuery(true); }

}  // namespace vexa
