// Second-generation identification, counters, sensors, eject, run mode and
// the system report.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_info.h"
#include "device/qv9/qv910_init.h"
#include "device/qv9/qv910_status.h"
#include "device/qv9/qv9_binding.h"
#include "device/qv9/qv9_state.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/folders.h"
#include "vexa/scanner.h"

namespace vexa {
namespace {

// Reads a QV9 text parameter into a buffer of its own (256 bytes): true and
// the text, or false when the read fails.
bool ReadText(int32_t number, std::string* out) {
  char buffer[256] = {};
  if (QV9GetPar_ptr(number, buffer, sizeof buffer) != 0) return false;
  // The last byte is forced to zero because the string assignment below reads up to a terminator;
  // a library that fills all 256 bytes would otherwise let it run past the array.
  buffer[sizeof buffer - 1] = '\0';
  *out = buffer;
  return true;
}

// Copies at most size - 1 characters and adds the terminator; a null target or a size of 0 is left
// alone. With size 16, "FW version: 2016.02.05.0" becomes the 15 characters "FW version: 201".
void CopyCut(char* dst, size_t size, const std::string& src) {
  if (dst == nullptr || size == 0) return;
  const size_t n = std::min(src.size(), size - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// A failed read counts as 0, so the report prints 0 for that counter or lists nothing for that
// capability. Code that must tell a failure from a real zero calls QV9GetPar_uint32 itself, as
// QV910GetScannerSerialNumber does.
uint32_t Number(int32_t number) {
  uint32_t v = 0;
  if (QV9GetPar_uint32(number, &v) != 0) return 0;
  return v;
}

std::string ProgramFile() {
  char buffer[4096];
  // readlink writes no terminator, so one byte is held back for the zero added at index n. A
  // failure gives an empty string.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  buffer[n] = '\0';
  return buffer;
}

std::string ApiModuleFile() {
  Dl_info info{};
  // dladdr looks up the module that holds the address of a function in this library: a shared
  // object or the program itself. A name that is not an absolute path says nothing about the
  // folder, so the path of the running program is used instead.
  if (dladdr(reinterpret_cast<void*>(&QV910GetSystemReport), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] == '/')
    return info.dli_fname;
  return ProgramFile();
}

std::string ProcessorName() {
  struct utsname u {};
  if (::uname(&u) != 0) return "Processor: Unknown";
  const std::string m = u.machine;
  if (m == "x86_64" || m == "amd64") return "Processor: x64";
  // The 32-bit ARM names carry a version after the prefix (armv7l, for instance), so only the
  // start is compared.
  if (m.rfind("arm", 0) == 0 || m == "aarch64") return "Processor: ARM";
  if (m == "ia64") return "Processor: IA64";
  if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return "Processor: x86";
  return "Processor: Unknown";
}

long long PhysicalBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  // Widened before the multiplication, so the product does not overflow where long has 32 bits.
  return static_cast<long long>(pages) * page;
}

// The report under construction: a line goes in only when it fits whole.
class Report {
 public:
  // Text already in the buffer is kept and the report is appended to it, so a caller who wants a
  // fresh report must store a zero in the first byte. The size must be at least 1;
  // QV910GetSystemReport checks that before it builds the object.
  Report(char* buffer, int32_t size) : buffer_(buffer), size_(size) {
    length_ = static_cast<int32_t>(strnlen(buffer, static_cast<size_t>(size) - 1));
    buffer_[length_] = '\0';
  }
  void Add(const std::string& line) {
    const int64_t n = static_cast<int64_t>(line.size());
    // The line, its terminator and the text so far must come to less than the size. "Scanner\n"
    // has 8 characters: 8 + 1 + 0 = 9 is refused with size 9 and accepted with size 10. A refused
    // line is left out whole, and a shorter one after it may still go in.
    if (n + 1 + length_ >= size_) return;
    std::memcpy(buffer_ + length_, line.data(), line.size());
    length_ += static_cast<int32_t>(n);
    buffer_[length_] = '\0';
  }
  int32_t length() const { return length_; }

 private:
  // Borrowed from the caller, who must keep it alive as long as this object; it is not freed here.
  char* buffer_;
  int32_t size_;
  int32_t length_ = 0;
};

// Declared apart from the definition because the attribute belongs on a declaration; it makes the
// compiler check the arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // Bounded by the array: a result of more than 1023 characters is cut there and still terminated.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// The bits are independent and each adds its own text, separator included: 0x3 gives "200 DPI, 300
// DPI, " and the newline. With no bit set the line is the title alone.
std::string Dpis(const char* title, int32_t capability) {
  const uint32_t bits = Number(capability);
  std::string line = title;
  if (bits & 0x1) line += "200 DPI, ";
  if (bits & 0x2) line += "300 DPI, ";
  if (bits & 0x4) line += "600 DPI, ";
  return line + "\n";
}

std::string Modes(const char* title, int32_t capability) {
  const uint32_t bits = Number(capability);
  std::string line = title;
  if (bits & 0x1) line += "UV   ";
  if (bits & 0x2) line += "DUAL IMAGE ";
  return line + "\n";
}

}  // namespace

// A file of 1250 bytes gives 50. One of 1200 bytes gives 0, the same value as a missing file, and
// the system report prints both as Missing.
int32_t QV910FirmwareVersion(const std::string& path) {
  struct stat sb {};
  if (path.empty() || ::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return 0;
  // stat succeeds on a file the process may not read, so opening it is tried as well. Nothing is
  // read from it.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::fclose(f);
  return static_cast<int32_t>(sb.st_size % 100);
}

// Any output pointer may be null, and the library read for a null text is skipped. product and
// release must hold 16 bytes each. A failed text read returns -102 at once, so outputs written
// before it keep their new values and the box is not shown.
int32_t QV910GetScannerInfo(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release,
                            int32_t flag) {
  if (adapter) *adapter = static_cast<uint8_t>(funcQV810GetParam(103));
  if (target) *target = static_cast<uint8_t>(funcQV810GetParam(102));
  if (CurrentScannerModel() != 910) {
    if (vendor) vendor[0] = '\0';
    if (product) product[0] = '\0';
    if (release) release[0] = '\0';
  }
  if (vendor) CopyCut(vendor, 256, "OVX Corporation");
  std::string text;
  if (product) {
    if (!ReadText(kQV9ModelName, &text)) return -102;
    CopyCut(product, 16, text);
  }
  if (release) {
    if (!ReadText(kQV9FirmwareRelease, &text)) return -102;
    CopyCut(release, 16, text);
  }
  if (flag) {
    const std::string message =
        Format("Host Adapter:  %d\nSCSI ID           :  %d\nVendor            :  %s\nProduct           :  %s\n"
               "Release         :  %s",
               adapter ? *adapter : 0, target ? *target : 0, vendor ? vendor : "", product ? product : "",
               release ? release : "");
    (void)platform::MessageBox(message.c_str(), "SCSI Information", 0);
  }
  return 910;
}

// Reads the serial number, then parameter 5 (documents), then 6 (minutes), and stops with -102 at
// the first failure. The count whose read failed is set to 0; the outputs after it are not
// touched. The reads are made even for null pointers, so a failure is still reported.
int32_t QV910GetScannerSerialNumber(char* serial, int32_t* documents, int32_t* minutes) {
  if (CurrentScannerModel() != 910) {
    if (serial) serial[0] = '\0';
    if (documents) *documents = 0;
    if (minutes) *minutes = 0;
  }
  // The caller's text holds VEXA_SERIAL_SIZE (51) bytes: the library reads
  // into a buffer of its own and at most 50 characters are copied.
  std::string text;
  if (!ReadText(kQV9SerialNumber, &text)) return -102;
  if (serial) CopyCut(serial, 51, text);
  uint32_t v = 0;
  if (QV9GetPar_uint32(5, &v) != 0) {
    if (documents) *documents = 0;
    return -102;
  }
  if (documents) *documents = static_cast<int32_t>(v);
  if (QV9GetPar_uint32(6, &v) != 0) {
    if (minutes) *minutes = 0;
    return -102;
  }
  if (minutes) *minutes = static_cast<int32_t>(v);
  return CurrentScannerModel();
}

// Sends the eject, then waits in two stages: first for the count of documents in the track to
// reach 0, then for the eject bit and the track sensors to clear. Both waits are bounded, so the
// result is the last status read and may be negative when the time runs out. The second argument
// is not used.
int32_t QV910EjectDocument(int32_t code, int32_t) {
  Qv9State& st = GetQv9State();
  // Set before the connection is checked, so even a skipped eject makes the next system report
  // send the configuration again.
  GetParamStoreFlags().iUpdateCfg.store(1);
  if (st.bQV910Connected.load() == 0) {
    if (LogLevel() > 1) LogMessage("QV910EjectDocument Skipped - No Connection");
    return -619;
  }
  // A refused command returns the status code, which can be 0 on an idle scanner, and skips both
  // waits, the clearing and the reset of iQV910DocsEnable.
  if (QV9EjectDocument(code, 25) != 0) return QV910GetStatusCode();
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  int32_t error2 = 0;
  int32_t s = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
  // At most 25 pauses of 5 ms, 125 ms in all. A negative status ends this stage early and leaves
  // the error to the next loop, which clears it.
  for (int i = 0; i < 25 && s >= 0 && ReadQV9Device(device).docQtyInTrack != 0; ++i) {
    platform::Sleep(5);
    s = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
  }
  // Up to 300 rounds of 5 ms, at least 1.5 s of pauses. It ends when the status is not negative
  // and nothing moves; a negative status keeps it going even with a clear track.
  for (int round = 0; round < 300; ++round) {
    const QV9DeviceFields d = ReadQV9Device(device);
    const bool moving = (d.ctl & kCtlDoingEject) || (d.sens & (kSensExit | kSensMidTrack | kSensSync1 |
                                                                kSensPocketBlock));
    if (s >= 0 && !moving) break;
    if (LogLevel() > 1) {
      char line[160];
      std::snprintf(line, sizeof line, "iErrorStatus %d Eject %d Exit %d Mid %d Sync1 %d Pocket %d", s,
                    (d.ctl & kCtlDoingEject) ? 1 : 0, (d.sens & kSensExit) ? 1 : 0, (d.sens & kSensMidTrack) ? 1 : 0,
                    (d.sens & kSensSync1) ? 1 : 0, (d.sens & kSensPocketBlock) ? 1 : 0);
      platform::OutputDebugString(line);
    }
    platform::Sleep(5);
    // Clears errors in rounds 25, 75, 125 and so on to 275, six times at most. The status is read
    // after the clear, so the next round judges the new state.
    if (round % 50 == 25) QV9ClearStatus(&flag, &device, &error2);
    s = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
  }
  // The status is not read again after this clear: s still tells how the wait ended.
  QV9ClearStatus(&flag, &device, &error2);
  st.iQV910DocsEnable.store(0);
  return s;
}

int32_t QV910ClearDocument(int32_t code, int32_t) { return QV910EjectDocument(code, 0); }

int32_t QV910UpdateFirmwareFromFile(const char* file) {
  return QV9UpdateFirmwFromFile(file) == 0 ? 0 : QV910GetStatusCode();
}

int32_t QV910UpdateFirmware(int32_t a, int32_t b) { return QV9UpdateFirmw(a, b) == 0 ? 0 : QV910GetStatusCode(); }

// Adds the report to the caller's buffer and returns the length of all its text. A failed text
// read returns -102 and leaves the lines added so far; a failed counter read only shows as 0.
int32_t QV910GetSystemReport(char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  // A pending configuration is sent before anything is reported, and the mark is then taken back
  // so that the next report does not send it again.
  if (GetParamStoreFlags().iUpdateCfg.load() != 0) {
    QV910SetCONFIG();
    GetParamStoreFlags().iUpdateCfg.store(0);
  }
  Report r(buffer, size);
  std::string text;
  r.Add("Scanner\n");
  if (!ReadText(kQV9ModelName, &text)) return -102;
  r.Add(Format("  Model: %s.\n", text.c_str()));
  r.Add(Format("  Manufacturer: %s.\n", "Orvanta Corp"));
  if (!ReadText(kQV9FirmwareRelease, &text)) return -102;
  r.Add(Format("  Running FW version: %s.\n", text.c_str()));
  if (!ReadText(kQV9LibraryRelease, &text)) return -102;
  r.Add(Format("  Running QV9DLL version: %s.\n", text.c_str()));
  const int32_t version = GetApiVersion();
  // The version is one number with two decimals: 905 is shown as 9.05.
  r.Add(Format("  VEXAAP32.DLL Version: %d.%02d.\n", version / 100, version % 100));
  char date[64] = {};
  GetApiDate(date);
  date[sizeof date - 1] = '\0';
  r.Add(Format("  VEXAAP32.DLL Date: %s.\n", date));
  if (!ReadText(kQV9SerialNumber, &text)) return -102;
  r.Add(Format("  Serial Number: %s.\n", text.c_str()));
  r.Add(Format("  Total Quantity of Documents Scanned: %8d.\n", static_cast<int32_t>(Number(5))));
  r.Add(Format("  Total Scanner Run Time: %8d minutes.\n", static_cast<int32_t>(Number(6))));
  r.Add(Format("  Total Run Counter: %8d.\n", static_cast<int32_t>(Number(7))));
  r.Add(Format(" Total Documents Since Last Service: %8d.\n", static_cast<int32_t>(Number(10))));
  r.Add(Format("  Total Time Since Last Service: %8d minutes.\n", static_cast<int32_t>(Number(11))));
  r.Add(Format("  Total Run Counter Since Last Service: %8d.\n", static_cast<int32_t>(Number(12))));
  {
    uint32_t flag = 0;
    QV9DeviceRecord device{};
    // Optional: when this read fails the line is left out and the report goes on.
    if (QV9GetStat(&flag, device.bytes, kQV9DeviceRecordSize) == 0 &&
        (ReadQV9Device(device).sens & kSensCleaningRequired))
      r.Add("  Cleaning Required\n");
  }
  char host[256] = {};
  // gethostname may leave a cut name without a terminator. The last byte of the zeroed array is
  // kept out of its reach and ends the text.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  r.Add(Format("Computer Name : %s\n", host));
  r.Add(Format("Program Name  : %s\n", ProgramFile().c_str()));
  r.Add(Format("  DLL Location: %s\n", ApiModuleFile().c_str()));
  r.Add(Format("  DLL Location: %s\n", QV9LibraryPath().c_str()));
  r.Add("  Dynamic QV9DLL Linkage\n");
  std::string ini = funcQV810GetString(135) ? funcQV810GetString(135) : "";
  // A path relative to the working folder is made absolute: "./a.ini" in /opt/x becomes
  // /opt/x/a.ini. If the folder can't be read, the path is shown as stored.
  if (ini.rfind("./", 0) == 0 || ini.rfind(".\\", 0) == 0) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) ini = std::string(cwd) + "/" + ini.substr(2);
  }
  r.Add(Format("  INI Location: %s\n", ini.c_str()));
  const std::string firmware = QV910FirmwarePath();
  const int32_t fw_version = QV910FirmwareVersion(firmware);
  if (fw_version != 0) r.Add(Format("  FW  Location: %s (Version %d)\n", firmware.c_str(), fw_version));
  else r.Add(Format("  FW  Location: %s (Missing)\n", firmware.c_str()));
  r.Add(ProcessorName() + Format("   Cores %d\n", static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN))));
  // This is the physical memory of the machine, shifted from bytes to units of 2^20: 8589934592
  // bytes give 8192.
  r.Add(Format("Application Memory Size: %d MB\n", static_cast<int>(PhysicalBytes() >> 20)));
  r.Add(Dpis("  Front Image Check Supports DPIs: ", 10000));
  r.Add(Dpis("  Rear Image Check Supports DPIs: ", 10001));
  r.Add(Dpis("  Front Image ID Supports DPIs: ", 10002));
  r.Add(Dpis("  Rear Image ID Supports DPIs: ", 10003));
  r.Add(QV910CheckPrintCarriage() != 0 ? "  Print Cartridge Installed\n" : "  Print Cartridge Missing\n");
  r.Add(Modes("  Front Image Mode Supports: ", 10004));
  r.Add(Modes("  Rear Image Mode Supports: ", 10005));
  r.Add(Format("  Documents per Minute: %8d\n", static_cast<int32_t>(Number(10006))));
  // No newline here: the heading that follows starts with two, which end this line and leave a
  // blank one.
  r.Add(Format("  Printer Lines: %8d", static_cast<int32_t>(Number(10007))));
  r.Add("\n\nConfiguration INI File\n");
  // The table has no count; the row with id -1 ends it and must stay last.
  for (QV910ConfigRow* row = QV910ConfigTable(); row->iConfigId != -1; ++row)
    r.Add(Format("  %s: %8d\n", row->szLabel, row->iValue.load()));
  return r.length();
}

int32_t ClearQV910HaltFlag() {
  if (LogLevel() > 1) LogMessage("ClearQV910HaltFlag");
  return QV9ClearPowerOnFlag();
}

int32_t QV910IsScanEnabled() { return GetQv9State().iQV910DocsEnable.load(); }

// The word and the errors share the return value. QV910SensorWord clears everything from bit 18
// up, so a word is never negative. On an error *word keeps its old value.
int32_t OVX_QV910_Sensors(uint32_t* word) {
  if (LogLevel() > 2) LogMessage("OVX_QV910_Sensors, checking if busy or errors.");
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  const int32_t r = QV9GetStat(&flag, device.bytes, kQV9DeviceRecordSize);
  if (r != 0) return funcQV9ConvertKWStatus(r);
  const uint32_t sens = ReadQV9Device(device).sens;
  const uint32_t out = QV910SensorWord(sens);
  if (word) *word = out;
  return static_cast<int32_t>(out);
}

uint32_t QV910SensorWord(uint32_t sens) {
  // The mask leaves out bits 15 and 16, so the two exchanged bits start clear: 0x8001 keeps bit 0,
  // gains bit 16 and becomes 0x10001.
  uint32_t out = sens & (0x7FFFu | (1u << 17));
  if (sens & (1u << 16)) out |= 1u << 15;
  if (sens & (1u << 15)) out |= 1u << 16;
  return out;
}

int32_t QV910GetDocIdInTrack(int32_t* id) {
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  int32_t error2 = 0;
  const int32_t s = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
  // Cleared before the checks, so the caller finds 0 whenever the result is -1.
  if (id) *id = 0;
  if (funcQV810GetParam(167) == 910 && s >= 0) {
    if (id) *id = ReadQV9Device(device).docIDLastInTrack;
    return 0;
  }
  return -1;
}

// Does nothing while scanning is enabled and returns 0, just as after a success. Mode 1 is passed
// to the library as run mode 2; other modes only reset the operator word below.
int32_t QV910SetRunMode(int32_t mode) {
  if (GetQv9State().iQV910DocsEnable.load() != 0) return 0;
  uint32_t v = 0;
  // Only the value 3 is put back to 0; other values, or a failed read, leave word 9 as it is.
  if (QV9GetPar_uint32(9, &v) == 0 && v == 3) QV9SetPar_uint32(9, 0);
  if (mode == 1) return QV9SetRunMode(2);
  return 0;
}

int32_t QV910SetBmpToPrint(int32_t, int32_t doc_id, const uint8_t* bits, int32_t width, int32_t height,
                           int32_t offset_x, int32_t offset_y, uint32_t flags) {
  // Only the low 8 bits of the document id reach the library: 257 is sent as 1.
  const int32_t r = QV9SetBmpToPrint(static_cast<uint8_t>(doc_id), bits, width, height, offset_x, offset_y, flags);
  return funcQV9ConvertKWStatus(r);
}

// Returns 1 when the request was handled, even if there was nothing to stop, and a negative status
// before anything is sent. iQV910DocsEnable stays set; bQV910Halt alone records the request.
int32_t funcQV910Disable() {
  if (LogLevel() >= 1) LogMessage("funcQV910Disable");
  Qv9State& st = GetQv9State();
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  int32_t error2 = 0;
  const int32_t s = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
  if (LogLevel() >= 1)
    LogPrintf("funcQV910Disable: QV910GetStatus iStatus %d, dwStatusFlag %x, dwErrorFlag2 %x", s, flag,
              static_cast<uint32_t>(error2));
  if (s < 0) return s;
  // Either sign is enough: scanning is still enabled, or a document is in the transport although
  // it is not.
  if (st.iQV910DocsEnable.load() != 0 || (flag & kQV910StatDocInTransport)) {
    if (LogLevel() >= 1) LogMessage("QV9DisableScan");
    QV9DisableScan();
    st.bQV910Halt.store(1);
  }
  return 1;
}

int32_t QV910CleaningActive() {
  uint32_t flag = 0;
  // Starts zeroed, so the cleaning bit is set only if the status read put it there.
  QV9DeviceRecord device{};
  int32_t error2 = 0;
  QV910GetStatus(&flag, &device, &error2, kQV910StatusDocument);
  return (ReadQV9Device(device).ctl & kCtlCleaning) ? 1 : 0;
}

int32_t QV910GetCapabilityBit() {
  uint32_t v = 0;
  const int32_t r = QV9GetPar_uint32(10008, &v);
  if (r < 0) return r;
  return (v & 0x1) ? 1 : 0;
}

}  // namespace vexa
