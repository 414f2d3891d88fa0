// Fuzz target: the statistics file made from the input, through the open,
// a counted run and its save, and both reports.
//
// Input: the whole input is the statistics file. The parity of its last
// byte chooses the API version of the run: the one the file's first record
// names (no version move) or 1611.
//
// Checks: the open answers 0 or -708; -708 leaves the file byte for byte as
// it was; after a successful open the file's first record has the record
// length and four slots, the old content follows unchanged (behind a new
// record after a version move), and the save answers 0 and keeps the file's
// length and everything behind its first record. The text report's walk
// ends (every offset it returns lies further in) and its output stays in
// proportion to the file; the XML report holds no NUL byte. The files live
// in a private temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/local_time.h"
#include "services/statistics.h"
#include "vexa/statistics.h"

namespace {

using namespace vexa;

constexpr size_t kMaxFile = 64 * 1024;
constexpr int32_t kFamily = 150;  // no serial number: the file ".OVX"
std::string g_folder, g_file, g_report, g_xml;
int32_t g_version = 1611;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool WriteWhole(const std::string& name, const uint8_t* data, size_t size) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  return ok;
}

std::string ReadWhole(const std::string& name) {
  std::string out;
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

int32_t Le32(const std::string& s, size_t off) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[off + i])) << (8 * i);
  return static_cast<int32_t>(v);
}

int32_t Serial(char* serial, int32_t, int32_t* c1, int32_t* c2) {
  serial[0] = '\0';
  *c1 = *c2 = 0;
  return 0;
}

int32_t Info(uint8_t*, uint8_t*, char* vendor, char* product, char* release, int32_t) {
  std::snprintf(vendor, 256, "fuzz vendor & <co>");
  std::snprintf(product, 256, "fuzz product");
  std::snprintf(release, 256, "1.0");
  return kFamily;
}

int32_t Version() { return g_version; }

int32_t Date(char* buffer) {
  std::snprintf(buffer, 11, "2016:11:16");
  return 10;
}

// The text report walked from offset 0 by its own results.
void WalkText() {
  unlink(g_report.c_str());
  const size_t file_size = ReadWhole(g_file).size();
  int32_t offset = 0;
  for (;;) {
    const int32_t next = StatisticsToText(g_file.c_str(), offset, g_report.c_str());
    if (next < 0) {
      Check(next == -708);
      break;
    }
    Check(next > offset);
    offset = next;
  }
  // About 4.2 report bytes per file byte, and the header lines per record.
  struct stat st;
  if (stat(g_report.c_str(), &st) == 0) Check(static_cast<size_t>(st.st_size) <= 8 * file_size + 4096);
}

void CheckXml() {
  const int32_t r = StatisticsToXml(g_file.c_str(), g_xml.c_str());
  Check(r == -708 || r >= 1779);
  const std::string x = ReadWhole(g_xml);
  Check(x.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  struct stat st;
  std::string pattern = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : ".";
  pattern += "/vexa-statistics-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  g_folder = pattern;
  g_file = g_folder + "/.OVX";
  g_report = g_folder + "/report.txt";
  g_xml = g_folder + "/report.xml";
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
  });
  setenv("VEXA_WINDIR", g_folder.c_str(), 1);
  GetStatisticsCalls() = StatisticsCalls{Serial, Info, Version, Date};
  platform::SetFixedLocalTime(platform::LocalDateTime{2016, 11, 16, 9, 5, 7});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxFile) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!WriteWhole(g_file, data, size)) return 0;
  g_version = size >= 16 && (data[size - 1] & 1) ? Le32(input, 12) : 1611;

  WalkText();
  CheckXml();

  const int32_t opened = StatisticsOpen(kFamily);
  const std::string after_open = ReadWhole(g_file);
  if (opened != 0) {
    Check(opened == -708);
    Check(after_open == input);
    Check(StatisticsSave(kFamily) == 0);  // nothing opened: nothing written
    Check(ReadWhole(g_file) == input);
    return 0;
  }
  Check(size >= 7987);
  Check(Le32(after_open, 0) == 7987 && Le32(after_open, 4) == 4);
  const bool moved = Le32(input, 12) != g_version;
  Check(after_open.size() == (moved ? 7987 + size : size));
  Check(after_open.compare(moved ? 7987 : 0, std::string::npos, input) == 0);

  for (int32_t bits : {1, 4, 8, 24, 16}) StatisticsImage(bits);
  for (int32_t code : {-216, -217, -220, -607, -212, -5, 0}) StatisticsError(code);
  StatisticsMICR(static_cast<int32_t>(size % 6) - 1);
  StatisticsEndorse();
  StatisticsDensity(static_cast<int32_t>(size % 300));
  Check(StatisticsSave(kFamily) == 0);
  const std::string saved = ReadWhole(g_file);
  Check(saved.size() == after_open.size());
  Check(saved.compare(7987, std::string::npos, after_open, 7987) == 0);
  Check(Le32(saved, 0) == 7987 && Le32(saved, 4) == 4);

  WalkText();
  CheckXml();
  return 0;
}
