#include "device/qv6/qv610_init.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/param_rules.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/settings_ini.h"
#include "core/usb_detect.h"
#include "device/qv6/hn3600_pipe.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "device/qv9/qv910_calls.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }
bool LogSteps() { return LogLevel() >= 2; }

constexpr const char* kDriverSection = "QV620DRIVER";
constexpr const char* kFirmwareFile = "QV640Firmware.bin";
constexpr const char* kPackageFile = "ovxfirmware.bin";
constexpr int kFirmwareRowsMax = 20;

bool IsOneOf(int32_t v, std::initializer_list<int32_t> list) {
  for (int32_t x : list)
    if (x == v) return true;
  return false;
}

// The folder part of a file name: everything up to and including the last
// '/', '\' or ':'; empty when there is none.
std::string FolderPart(const std::string& name) {
  size_t pos = name.find_last_of("/\\:");
  return pos == std::string::npos ? std::string() : name.substr(0, pos + 1);
}

bool OpensForReading(const char* path) {
  if (!path || !*path) return false;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The file the back end's code was loaded from (libvexa.so, or the program
// itself when it is linked in).
std::string OwnModuleFile() {
  Dl_info info{};
  char buf[4096];
  if (::dladdr(reinterpret_cast<void*>(&funcQV610Init), &info) && info.dli_fname && *info.dli_fname &&
      std::strchr(info.dli_fname, '/')) {
    // The name as loaded may be relative to the start folder.
    if (::realpath(info.dli_fname, buf)) return buf;
  }
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  return buf;
}

// The longest folder name the system's path buffers (256 bytes with the
// terminator) take.
constexpr size_t kFolderNameMax = 255;

// The system folder. The query fails (false) when there is none or its
// name does not fit the system's path buffer, as the system's own query
// fails on a folder longer than its buffer.
bool GetSystemFolder(std::string* folder) {
  *folder = platform::WindowsFolder();
  return !folder->empty() && folder->size() <= kFolderNameMax;
}

// The firmware names and the driver load modes into the configuration text
// (the system folder is the caller's).
void WriteDriverSection(const char* settings_file, const std::string& system_folder) {
  Qv6State& st = GetQv6State();
  {
    std::string def = system_folder;
    if (def.back() != '/') def += '/';
    def += "drivers/";
    def += kFirmwareFile;

    const char* name = funcQV810GetString(138);
    char read[256] = {};
    if (!name || !*name) {
      ReadIniString("ACQ. SETUP", "Firmware File", def.c_str(), read, sizeof read, settings_file);
      name = read;
    }
    std::string firmware = name;
    // The firmware table is shared with the configuration sends.
    std::lock_guard<std::recursive_mutex> guard(st.config_mutex);
    FillFirmwareNames(firmware.c_str());

    FirmwareKeyEntry* table = GetFirmwareKeyTable();
    bool found = false;
    for (int i = 0; i < kFirmwareRowsMax && table[i].id != -1 && !found; ++i) found = OpensForReading(table[i].value);
    if (!found) {
      // No firmware where the settings say: the files beside the program.
      std::string own = OwnModuleFile();
      FillFirmwareNames((FolderPart(own) + kFirmwareFile).c_str());
    }

    char* text = st.pcConfigText.get();
    for (int i = 0; i < kFirmwareRowsMax && table[i].id != -1; ++i) {
      WriteIniTextValue(table[i].section, table[i].key, table[i].value[0] ? table[i].value : " ", text,
                        kConfigTextSize);
      if (i == 0) {
        std::string pack = FolderPart(table[i].value) + kPackageFile;
        WriteIniTextValue(table[i].section, "PACK_FW_FILENAME", pack.c_str(), text, kConfigTextSize);
      }
    }
  }

  struct LoadMode {
    int32_t id;
    const char* key;
    int32_t trigger;
  };
  static constexpr LoadMode kModes[] = {
      {201, "FIRMW_LOAD_MODE", 2}, {203, "DIAG_DIALOG_MODE", 6}, {202, "FILE_WRITE_ALLOWED", 1}};
  const bool noini = settings_file && std::strcmp(settings_file, "NOINI") == 0;
  for (const LoadMode& m : kModes) {
    int32_t v = VEXAGetParam(m.id);
    if (v == m.trigger && !noini) {
      v = ReadIniInt("ACQ. SETUP", m.key, m.trigger, settings_file ? settings_file : "");
      VEXASetParam(m.id, v);
    }
    const char* section = kDriverSection;
    const char* key = m.key;
    ConfigKeyEntry* keys = GetConfigKeyTable();
    for (int i = 0; i < kConfigKeyRows && keys[i].id != -1; ++i) {
      if (keys[i].id == m.id) {
        section = keys[i].section;
        key = keys[i].key;
        break;
      }
    }
    std::lock_guard<std::recursive_mutex> guard(st.config_mutex);
    WriteIniIntValue(section, key, v, st.pcConfigText.get(), kConfigTextSize);
  }
}

// Closes the connection after a failed open step, removing the callbacks
// first (on the HN3600 also its document events); the device no longer
// counts as connected.
void CloseAfterFailure(bool hn3600) {
  Qv6State& st = GetQv6State();
  GetQv6InitState().iInitStatus.store(0);
  const uintptr_t h = st.dwDevice.exchange(0);
  if (!h) return;
  for (int32_t ev = 0; ev <= 6; ++ev) QV6SetEventFunctions(h, ev, nullptr);
  if (hn3600) {
    for (int32_t ev : {7, 8, 9, 11}) QV6SetDocEventFunction(h, ev, nullptr);
  }
  QV6CloseConnection(h);
}

int32_t RegisterSingleDocumentEvents(uintptr_t h, int32_t status) {
  // Nothing of an earlier connection's documents (a part, a device error
  // held for a scan) is this one's.
  ClearDocumentParts();
  const char* method = funcQV810GetString(159);
  const bool kw = method && std::strncmp(method, "KW", 2) == 0;
  struct Reg {
    int32_t event;
    QV6EventFunc cb;
  };
  const Reg regs[] = {{QV6_EV_CONNECTED, &cbConnected},
                      {QV6_EV_DISCONNECTED, &cbDisconnected},
                      {QV6_EV_STATUS_CHANGED, &cbStatusChange},
                      kw ? Reg{QV6_EV_MICR_RAW, &cbMICRRaw} : Reg{QV6_EV_MICR, &cbMICR},
                      {QV6_EV_FRONT_IMAGE, &cbFrontImage},
                      {QV6_EV_REAR_IMAGE, &cbRearImage}};
  for (const Reg& r : regs) {
    if (QV6SetEventFunctions(h, r.event, r.cb) < 1) status = Qv6LibraryError();
  }
  return status;
}

int32_t RegisterPipelineEvents(uintptr_t h, int32_t status) {
  if (LogOn()) LogMessage("Setting up Event Functions ==HN3600");
  // Each line shows the registration's result and the library's last code
  // as the library reports it after the call.
  auto note = [&](const char* name, int32_t ret) {
    const int32_t code = QV6GetLastError();
    if (ret < 1) status = funcQV6ConvertKWStatus(code);
    if (LogOn()) LogPrintf("QV6SetDocEventFunction:%s, iReturn = %d, dwReturn - %d, iStatus = %d", name, ret, code, status);
  };
  note("EV_DOC_MICR", QV6SetDocEventFunction(h, QV6_EV_DOC_MICR, &cbPipeMICRData));
  note("EV_DOC_IMAGE_FRONT", QV6SetDocEventFunction(h, QV6_EV_DOC_IMAGE_FRONT, &cbPipeFrontImage));
  note("EV_DOC_IMAGE_REAR", QV6SetDocEventFunction(h, QV6_EV_DOC_IMAGE_REAR, &cbPipeRearImage));
  note("EV_STATUS_CHANGED", QV6SetEventFunctions(h, QV6_EV_STATUS_CHANGED, &cbPipeStatusChange));
  note("EV_DOC_FAULT", QV6SetDocEventFunction(h, QV6_EV_DOC_FAULT, &cbPipeDocFault));
  return status;
}

void LogStatusLine(const char* prefix, int32_t r) {
  Qv6State& st = GetQv6State();
  LogPrintf("%s bReturn %d, dwStatusFlag %x, dwErrorFlag %x, TickCount = %ld", prefix, r, st.dwStatusFlag.load(),
            st.dwErrorFlag.load(), static_cast<long>(platform::TickCount()));
}

}  // namespace

Qv6InitState& GetQv6InitState() {
  static Qv6InitState state;
  return state;
}

void cbConnected(uintptr_t, uintptr_t) {
  GetQv6InitState().iInitStatus.store(1);
  if (LogSteps()) LogMessage("***cbConnected");
  GetQv6InitState().iConnectedOnce.store(1);
}

void cbDisconnected(uintptr_t, uintptr_t) {
  GetQv6InitState().iInitStatus.store(0);
  if (LogSteps()) LogMessage("***cbDisconnected");
}

int32_t funcQV610Init(const char* settings_file, const char*) {
  Qv6State& st = GetQv6State();
  Qv6InitState& is = GetQv6InitState();
  if (LogOn()) LogMessage("funcQV610Init");

  // The model on the bus.
  const int32_t model = DetectUsbScanner(nullptr, nullptr);
  if (LogOn()) LogPrintf("iScannerModel %d", model);
  if (model == 0) return -125;

  // Polling mode; the configuration text.
  is.iPollingMode.store(1);
  if (LogOn()) LogMessage("POLLING MODE");
  int32_t status = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(st.config_mutex);
    if (!AllocateConfigText()) return -106;
  }

  // The driver section and the driver set-up, both skipped when the system
  // folder cannot be had. The set-up's answer is kept as a status (0, or
  // the mapped error of a failed set-up), so that its success value never
  // stands for a connected device.
  std::string system_folder;
  if (GetSystemFolder(&system_folder)) {
    WriteDriverSection(settings_file, system_folder);
    std::lock_guard<std::recursive_mutex> guard(st.config_mutex);
    status = Qv6Ok(QV6InitDriver(st.pcConfigText.get(), kDriverSection, 0)) ? 0 : Qv6LibraryError();
  }

  const bool hn3600 = model == kHN3600;
  if (!hn3600) {
    // Single-document models: open, register, identify.
    if (LogOn()) LogMessage("Before QV6OpenConnection");
    const uintptr_t h = QV6OpenConnection(is.iPollingMode.load(), 0, 0);
    st.dwDevice.store(h);
    if (LogOn()) {
      LogMessage("After QV6OpenConnection");
      LogPrintf("dwDevice ID = %" PRIuPTR, h);
    }
    if (h == 0) return Qv6LibraryError();
    status = RegisterSingleDocumentEvents(h, status);

    status = -1;
    for (int tries = 0; tries < kIdentifyTries && status < 0; ++tries) {
      int32_t id_model = -5, id_type = -5;
      status = is.iConnectedOnce.load() ? QV610GetScannerType(&id_model, &id_type) : -615;
      if (LogOn()) {
        LogMessage("After QV610GetScannerType");
        LogPrintf("iScannerModel = %d, iScannerType = %d, iStatus = %d", id_model, id_type, status);
      }
      if (status < 0 && tries + 1 < kIdentifyTries) platform::Sleep(kIdentifyRetryMs);
    }
    if (status < 0) {
      // Closed, so that the caller's retry opens afresh.
      CloseAfterFailure(false);
      return status;
    }
  } else {
    // HN3600: open, register the document events, single-document mode.
    if (LogOn()) LogMessage("Before QV6OpenConnection");
    const uintptr_t h = QV6OpenConnection(is.iPollingMode.load(), 0, 0);
    st.dwDevice.store(h);
    // A failed open cannot come on line: report it at once instead of
    // waiting out the connection time on a handle that is not there.
    if (h == 0) return Qv6LibraryError();
    if (LogOn()) status = 0;
    status = RegisterPipelineEvents(h, status);
    VEXASetParam(313, VEXAGetParam(160) == 0 ? 1 : 0);
  }

  // The connection wait.
  const uintptr_t h = st.dwDevice.load();
  if (LogOn()) LogMessage("Before LOOP:");
  const uint32_t start = platform::TickCount();
  while (is.iInitStatus.load() == 0 && platform::TickCount() - start < kConnectWaitMs) {
    platform::Sleep(5);
    if (LogSteps()) LogMessage("QV6GetStatus");
    int32_t r = ReadDeviceStatus(h);
    if (!Qv6Ok(r)) status = Qv6LibraryError();
    if (LogSteps()) LogStatusLine("5: QV6GetStatus", r);
    if (hn3600 && (st.dwStatusFlag.load() & kStatOnline)) is.iInitStatus.store(1);
  }

  // HN3600: a document or an error left in the track is ejected.
  if (hn3600) {
    int32_t r = ReadDeviceStatus(h);
    if (!Qv6Ok(r)) status = Qv6LibraryError();
    if (LogSteps()) LogStatusLine("5: QV6GetStatus", r);
    if ((st.dwStatusFlag.load() & STAT_ERROR) || st.dwErrorFlag.load() != 0) {
      if (LogOn()) LogMessage("HN3600 Eject to Complete Init");
      EjectDocumentByFamily(0, 1);
      for (int i = 0; i < 200; ++i) {
        ReadDeviceStatus(h);
        if (!(st.dwStatusFlag.load() & STAT_ERROR) && st.dwErrorFlag.load() == 0) break;
        platform::Sleep(25);
      }
    }
  }

  // Done unless the device never counted as connected.
  if (LogOn()) {
    LogMessage("Initialized");
    LogPrintf("iInitStatus = %d, iStatus = %d", is.iInitStatus.load(), status);
  }
  if (is.iInitStatus.load() || status != 0) {
    // A failure recorded on the way (a refused registration or status read)
    // ends the open; closed, so that the caller's retry can open again.
    if (status < 0) CloseAfterFailure(hn3600);
    return status;
  }

  // The device never came on line: one status poll and a last look at
  // the online bit. Every failure here closes the connection, so that the
  // caller's retry does not open a second one.
  int32_t poll = funcGetStatus(h);
  if (poll < 0) {
    CloseAfterFailure(hn3600);
    return -125;
  }
  int32_t r = ReadDeviceStatus(h);
  if (LogSteps())
    LogPrintf("6: QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", r, st.dwStatusFlag.load(),
              st.dwErrorFlag.load());
  if (!Qv6Ok(r) || !(st.dwStatusFlag.load() & kStatOnline)) {
    CloseAfterFailure(hn3600);
    return -125;
  }
  is.iInitStatus.store(1);
  return poll;
}

// What the events delivered and no scan loop took (a document fed while
// no loop waited for it, an early scan's next one) belongs to the closed
// connection: its bitmaps are the library's, gone with the connection, and
// its code line is not the next session's first document. With the events
// removed and the connection closed nothing can deliver more, so the
// record is emptied whole, as at the start of a process.
namespace {
void ForgetConnectionDocuments() {
  ClearDocumentParts();
  Qv6DocumentState& d = GetQv6DocumentState();
  {
    std::lock_guard<std::mutex> g(d.mu);
    d.taken = false;
    d.in_track_seen = false;
    d.double_feed_seen = false;
  }
  d.iRearReadyTick.store(0);
  d.dwFeederEmptyTick.store(0);
  d.iPocketPending.store(0);
  d.iPK15LateEvent.store(0);
  GetQv6State().iDocumentStatus.store(0);
}
}  // namespace

int32_t funcQV610Exit() {
  Qv6State& st = GetQv6State();
  Qv6InitState& is = GetQv6InitState();
  const uintptr_t h = st.dwDevice.load();
  int32_t result = 0;
  if (LogSteps()) LogMessage("funcQV610Exit");
  const uint32_t wait = static_cast<uint32_t>(std::max<int32_t>(VEXAGetParam(109), 0));
  const uint32_t start = platform::TickCount();
  while (st.iScanRunning.load() && platform::TickCount() - start < wait) platform::Sleep(1);
  if (LogSteps()) LogMessage("funcQV610Exit After Wait");

  if (st.iEnableScan.load()) {
    if (LogSteps()) LogMessage("QV6DisableScan");
    st.iEnableOK.store(0);
    if (!Qv6Ok(QV6DisableScan(h))) result = Qv6LibraryError();
  }
  st.iEnableScan.store(0);
  is.iInitStatus.store(0);

  if (LogSteps()) LogMessage("QV6SetEventFunctions to NULL");
  for (int32_t ev = 0; ev <= 6; ++ev) {
    if (QV6SetEventFunctions(h, ev, nullptr) < 1) result = Qv6LibraryError();
  }
  if (CurrentScannerModel() == kHN3600) {
    for (int32_t ev : {7, 8, 9, 11}) {
      if (QV6SetDocEventFunction(h, ev, nullptr) < 1) result = Qv6LibraryError();
    }
  }
  // No code-line worker may call back or reach the library once this
  // returns: with no document event left to start one, the last are joined.
  PipeJoinWorkers();
  if (LogSteps()) LogMessage("QV6CloseConnection");
  if (!Qv6Ok(QV6CloseConnection(h))) result = Qv6LibraryError();
  st.dwDevice.store(0);
  ForgetConnectionDocuments();
  {
    std::lock_guard<std::recursive_mutex> guard(st.config_mutex);
    FreeConfigText();
  }
  platform::Sleep(100);
  return result;
}

int32_t funcQV610SetRunMode(int32_t on) {
  if (on != 0 && on != 1) return -102;
  const int32_t model = CurrentScannerModel();
  if (model == kQV910) {
    QV910SetRunMode(on);
    return 1;
  }
  if (!IsOneOf(model, {kQV630, kQV840, kQV640, kQV618, kQV655, kHN3600, kPK15})) return -552;
  Qv6State& st = GetQv6State();
  if (!Qv6Ok(QV6SetRunMode(st.dwDevice.load(), on))) return Qv6LibraryError();
  if (!on) {
    st.iScanEarly1.store(0);
    st.iScanEarly2.store(0);
    st.iCheckAvailable.store(0);
    st.iPhotoSync.store(0);
    st.iMICRPending.store(0);
  }
  return 1;
}

void funcPK15CheckScanBox() {
  Qv6InitState& is = GetQv6InitState();
  is.iPK15ScanBox.store(0);
  if (CurrentScannerModel() != kPK15) return;
  // The product text as the API reports it (VEXAGetScannerInfo, reached
  // through the call table: the API lies above the back end), looked at as
  // far as a 32-byte buffer holds it.
  uint8_t adapter = 0, target = 0;
  char vendor[256] = {}, info[256] = {}, release[256] = {};
  if (ParamDeviceCalls& calls = GetParamDeviceCalls(); calls.GetScannerInfo)
    calls.GetScannerInfo(&adapter, &target, vendor, info, release, 0);
  char product[32] = {};
  std::memcpy(product, info, strnlen(info, sizeof product - 1));
  Qv6State& st = GetQv6State();
  ReadDeviceStatus(st.dwDevice.load());
  if (LogOn())
    LogPrintf("PK15 QV6GetStatus dwStatusFlag %x, dwErrorFlag %x", st.dwStatusFlag.load(), st.dwErrorFlag.load());
  if (!(st.dwStatusFlag.load() & kStatPK15Door)) {
    if (LogOn()) LogMessage("Door Closed - Not PK15ScanBox");
    return;
  }
  for (size_t i = 0; i + 1 < sizeof product && product[i]; ++i) {
    if ((product[i] == 'K' || product[i] == 'k') && (product[i + 1] == 'F' || product[i + 1] == 'f')) {
      is.iPK15ScanBox.store(1);
      break;
    }
  }
  if (LogOn()) funcDebugMessage(is.iPK15ScanBox.load() ? "Possible PK15ScanBox" : "Not PK15ScanBox");
}

}  // namespace vexa
