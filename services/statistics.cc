#include "services/statistics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "platform/folders.h"
#include "platform/local_time.h"

namespace vexa {
namespace {

// The scanner-information texts come in buffers of this size and are cut to
// 31 characters for the header's fields.
constexpr int32_t kInfoTextSize = 256;

struct StatisticsState {
  std::mutex mutex;
  // The first record's header and cumulative block as last read or written,
  // and the current run.
  StatisticsHeader header;
  StatisticsBlock cumulative;
  StatisticsBlock run;
  // A successful open started this run and no save has stored it yet.
  bool opened = false;
  internal::StatisticsFaults faults;
  StatisticsCalls calls = DefaultStatisticsCalls();
};

StatisticsState& State() {
  static StatisticsState state;
  return state;
}

bool LogOn() { return LogLevel() >= 1; }

// Copies text into a fixed field, cut to size - 1 characters and zero-filled
// behind it.
template <size_t N>
void SetText(char (&field)[N], const char* text, size_t max_chars = N - 1) {
  std::memset(field, 0, N);
  if (!text) return;
  const size_t n = strnlen(text, max_chars < N - 1 ? max_chars : N - 1);
  std::memcpy(field, text, n);
}

// "%4d:%02d:%02d %02d:%02d:%02d" of the local time now, cut to the field.
template <size_t N>
void SetNow(char (&field)[N]) {
  const platform::LocalDateTime t = platform::LocalTime();
  char text[80];
  std::snprintf(text, sizeof text, "%4d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  SetText(field, text);
}

bool HasSerialQuery(int32_t family) { return family == 610 || family == 615 || family == 620; }

// The serial text (size bytes) and the two counters of the family; false when
// the query fails.
bool QuerySerial(const StatisticsCalls& calls, int32_t family, char* serial, int32_t size, int32_t* count1,
                 int32_t* count2) {
  std::memset(serial, 0, static_cast<size_t>(size));
  *count1 = *count2 = 0;
  if (!HasSerialQuery(family)) return true;
  if (!calls.SerialNumber) return false;
  const int32_t r = calls.SerialNumber(serial, size, count1, count2);
  serial[size - 1] = '\0';
  return r >= 0;
}

// The serial text as a file-name part: separators and control bytes would
// change which file the name names, so they become '_'.
std::string SerialFileName(const char* serial) {
  std::string out;
  for (const char* p = serial; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out += (c == '/' || c == '\\' || c < 0x20) ? '_' : static_cast<char>(c);
  }
  return out;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string PathFor(const char* serial) {
  std::string folder = platform::WindowsFolder();
  if (folder.empty()) folder = "/";
  if (folder.back() != '/') folder += '/';
  return folder + SerialFileName(serial) + ".OVX";
}

// Makes the folder and any missing folder above it, each with mode 0700.
bool EnsureFolder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string part = folder.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads up to n bytes from offset; the count read.
size_t ReadAt(int fd, uint8_t* out, size_t n, off_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, out + done, n - done, offset + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

// Writes n bytes, honouring a staged write limit; false when short.
bool WriteAll(int fd, const uint8_t* data, size_t n, int64_t* budget) {
  bool short_write = false;
  if (*budget >= 0 && static_cast<int64_t>(n) > *budget) {
    n = static_cast<size_t>(*budget);
    short_write = true;
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  if (*budget >= 0) *budget -= static_cast<int64_t>(n);
  return !short_write;
}

// Replaces the file at path by head followed by the bytes of old_fd from
// tail_from to its end (no tail when old_fd is -1): the content goes to
// "<path>.tmp", is flushed, and is renamed over path; then the folder is
// flushed. 0, -707 (the temporary file cannot be made) or -709 (a write,
// flush or the rename failed; the temporary file is removed and path is as
// it was).
int32_t WriteReplacing(const std::string& path, const std::vector<uint8_t>& head, int old_fd, off_t tail_from,
                       const internal::StatisticsFaults& faults) {
  const std::string tmp = path + ".tmp";
  unlink(tmp.c_str());
  if (faults.no_temp) return -707;
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -707;
  int64_t budget = faults.write_limit;
  bool ok = true;
  struct stat st;
  if (old_fd >= 0 && fstat(old_fd, &st) == 0) fchmod(fd, st.st_mode & 07777);
  ok = WriteAll(fd, head.data(), head.size(), &budget);
  if (ok && old_fd >= 0) {
    std::vector<uint8_t> chunk(64 * 1024);
    off_t at = tail_from;
    for (;;) {
      const size_t n = ReadAt(old_fd, chunk.data(), chunk.size(), at);
      if (n == 0) break;
      if (!WriteAll(fd, chunk.data(), n, &budget)) {
        ok = false;
        break;
      }
      at += static_cast<off_t>(n);
    }
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(tmp.c_str());
    return -709;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

// A new record: the header of this family and scanner, a cumulative block
// holding only InitTime, four empty slots. 0, or the negative status of the
// scanner-information query.
int32_t NewRecord(const StatisticsCalls& calls, int32_t family, const char* serial, int32_t count1, int32_t count2,
                  StatisticsHeader* h, StatisticsBlock* cumulative) {
  *h = StatisticsHeader{};
  *cumulative = StatisticsBlock{};
  h->StatisticsLength = kStatisticsRecordLength;
  h->CurrentStatistics = kStatisticsSlots;
  h->ScannerType = family;
  SetText(h->SerialNumber, serial);
  h->DocumentNumber = count1;
  h->RunTime = count2;
  uint8_t adapter = 0, target = 0;
  char vendor[kInfoTextSize] = {}, product[kInfoTextSize] = {}, release[kInfoTextSize] = {};
  const int32_t info = calls.GetScannerInfo ? calls.GetScannerInfo(&adapter, &target, vendor, product, release, 0)
                                            : -125;
  if (info < 0) return info;
  vendor[kInfoTextSize - 1] = product[kInfoTextSize - 1] = release[kInfoTextSize - 1] = '\0';
  SetText(h->Vendor, vendor, 31);
  SetText(h->Product, product, 31);
  SetText(h->Release, release, 31);
  SetNow(h->InitDate);
  h->OVXAPIVersion = calls.GetApiVersion ? calls.GetApiVersion() : 0;
  char date[64] = {};
  if (calls.GetApiDate) calls.GetApiDate(date);
  date[sizeof date - 1] = '\0';
  SetText(h->APIDate, date);
  SetNow(cumulative->InitTime);
  return 0;
}

// The file bytes of a record.
std::vector<uint8_t> RecordBytes(const StatisticsHeader& h, const StatisticsBlock& cumulative,
                                 const StatisticsBlock* slots) {
  std::vector<uint8_t> out(kStatisticsRecordLength);
  EncodeStatisticsHeader(h, out.data());
  EncodeStatisticsBlock(cumulative, out.data() + kStatisticsCumulativeOffset);
  for (int32_t i = 0; i < kStatisticsSlots; ++i)
    EncodeStatisticsBlock(slots[i], out.data() + kStatisticsShortestRecord + i * kStatisticsBlockLength);
  return out;
}

// The first record of the open file: false (with the fault logged) when the
// file is shorter than a record or its header does not describe one.
bool ReadFirstRecord(int fd, const std::string& path, StatisticsHeader* h, StatisticsBlock* cumulative,
                     StatisticsBlock* slots) {
  std::vector<uint8_t> bytes(kStatisticsRecordLength);
  const size_t n = ReadAt(fd, bytes.data(), bytes.size(), 0);
  if (n < bytes.size()) {
    if (LogOn())
      LogPrintf("Statistics file %s: %zu bytes, shorter than one record of %d bytes", path.c_str(), n,
                kStatisticsRecordLength);
    return false;
  }
  *h = DecodeStatisticsHeader(bytes.data());
  if (h->StatisticsLength != kStatisticsRecordLength) {
    if (LogOn())
      LogPrintf("Statistics file %s: StatisticsLength is %d, not %d", path.c_str(), h->StatisticsLength,
                kStatisticsRecordLength);
    return false;
  }
  if (h->CurrentStatistics != kStatisticsSlots) {
    if (LogOn())
      LogPrintf("Statistics file %s: CurrentStatistics is %d, not %d", path.c_str(), h->CurrentStatistics,
                kStatisticsSlots);
    return false;
  }
  *cumulative = DecodeStatisticsBlock(bytes.data() + kStatisticsCumulativeOffset);
  if (slots) {
    for (int32_t i = 0; i < kStatisticsSlots; ++i)
      slots[i] = DecodeStatisticsBlock(bytes.data() + kStatisticsShortestRecord + i * kStatisticsBlockLength);
  }
  return true;
}

// Adds the run into the cumulative block. InitTime, the ring of other errors
// and ImageQual of the cumulative block stay as they are; its TotalImages is
// the sum of its four depth counters.
void AddRun(StatisticsBlock* c, const StatisticsBlock& r) {
  c->ColorImages = WrappingAdd(c->ColorImages, r.ColorImages);
  c->Gray8Images = WrappingAdd(c->Gray8Images, r.Gray8Images);
  c->Gray4Images = WrappingAdd(c->Gray4Images, r.Gray4Images);
  c->Gray1Images = WrappingAdd(c->Gray1Images, r.Gray1Images);
  c->TotalImages = WrappingAdd(WrappingAdd(c->ColorImages, c->Gray8Images), WrappingAdd(c->Gray4Images, c->Gray1Images));
  c->EndorsePrints = WrappingAdd(c->EndorsePrints, r.EndorsePrints);
  c->NoFeedErrors = WrappingAdd(c->NoFeedErrors, r.NoFeedErrors);
  c->DoubleFeedErrors = WrappingAdd(c->DoubleFeedErrors, r.DoubleFeedErrors);
  c->PaperJamErrors = WrappingAdd(c->PaperJamErrors, r.PaperJamErrors);
  c->ImageTooLongErrors = WrappingAdd(c->ImageTooLongErrors, r.ImageTooLongErrors);
  c->OtherErrors = WrappingAdd(c->OtherErrors, r.OtherErrors);
  c->MICR3 = WrappingAdd(c->MICR3, r.MICR3);
  c->MICR2 = WrappingAdd(c->MICR2, r.MICR2);
  c->MICR1 = WrappingAdd(c->MICR1, r.MICR1);
  c->MICR0 = WrappingAdd(c->MICR0, r.MICR0);
  for (int i = 0; i < 256; ++i) c->Density[i] = WrappingAdd(c->Density[i], r.Density[i]);
}

// The slot for the run: the first empty one; else the one whose InitTime
// compares lowest (24 bytes, unsigned) below the run's own InitTime, which
// with the time format is the oldest run; slot 0 when none compares below.
int32_t ChooseSlot(const StatisticsBlock* slots, const StatisticsBlock& run) {
  for (int32_t i = 0; i < kStatisticsSlots; ++i)
    if (slots[i].Empty()) return i;
  const char* lowest = run.InitTime;
  int32_t chosen = 0;
  for (int32_t i = 0; i < kStatisticsSlots; ++i) {
    if (std::memcmp(slots[i].InitTime, lowest, sizeof run.InitTime) < 0) {
      lowest = slots[i].InitTime;
      chosen = i;
    }
  }
  return chosen;
}

template <class F>
int32_t Count(F&& f) {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  f(s.run);
  return 0;
}

void Increment(int32_t* counter) { *counter = WrappingAdd(*counter, 1); }

}  // namespace

StatisticsCalls& GetStatisticsCalls() { return State().calls; }

bool StatisticsFilePath(int32_t family, std::string* path) {
  char serial[sizeof(StatisticsHeader::SerialNumber)];
  int32_t c1 = 0, c2 = 0;
  if (!QuerySerial(GetStatisticsCalls(), family, serial, sizeof serial, &c1, &c2)) return false;
  *path = PathFor(serial);
  return true;
}

int32_t StatisticsOpen(int32_t family) {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  s.header = StatisticsHeader{};
  s.cumulative = StatisticsBlock{};
  s.run = StatisticsBlock{};
  s.opened = false;

  char serial[sizeof(StatisticsHeader::SerialNumber)];
  int32_t count1 = 0, count2 = 0;
  if (!QuerySerial(s.calls, family, serial, sizeof serial, &count1, &count2)) return -126;
  const std::string path = PathFor(serial);
  if (!EnsureFolder(FolderOf(path))) return -707;
  // A change cut short by a kill leaves its temporary file behind.
  unlink((path + ".tmp").c_str());

  const StatisticsBlock empty_slots[kStatisticsSlots];
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return -707;
    StatisticsHeader h;
    StatisticsBlock c;
    if (int32_t r = NewRecord(s.calls, family, serial, count1, count2, &h, &c); r < 0) return r;
    if (int32_t r = WriteReplacing(path, RecordBytes(h, c, empty_slots), -1, 0, s.faults); r < 0) return r;
    s.header = h;
    s.cumulative = c;
  } else {
    StatisticsHeader h;
    StatisticsBlock c;
    if (!ReadFirstRecord(fd, path, &h, &c, nullptr)) {
      close(fd);
      return -708;
    }
    const int32_t version = s.calls.GetApiVersion ? s.calls.GetApiVersion() : 0;
    if (h.OVXAPIVersion != version) {
      // A new record in front; the whole old file follows unchanged.
      if (int32_t r = NewRecord(s.calls, family, serial, count1, count2, &h, &c); r < 0) {
        close(fd);
        return r;
      }
      if (int32_t r = WriteReplacing(path, RecordBytes(h, c, empty_slots), fd, 0, s.faults); r < 0) {
        close(fd);
        return r;
      }
    }
    close(fd);
    s.header = h;
    s.cumulative = c;
  }
  SetNow(s.run.InitTime);
  s.opened = true;
  return 0;
}

int32_t StatisticsSave(int32_t family) {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  if (!s.opened) return 0;
  char serial[sizeof(StatisticsHeader::SerialNumber)];
  int32_t count1 = 0, count2 = 0;
  if (!QuerySerial(s.calls, family, serial, sizeof serial, &count1, &count2)) return -126;
  const std::string path = PathFor(serial);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -707;
  StatisticsHeader h;
  StatisticsBlock c;
  StatisticsBlock slots[kStatisticsSlots];
  if (!ReadFirstRecord(fd, path, &h, &c, slots)) {
    close(fd);
    return -708;
  }
  h.DocumentNumber = count1;
  h.RunTime = count2;
  StatisticsBlock run = s.run;
  SetNow(c.ExitTime);
  SetNow(run.ExitTime);
  AddRun(&c, run);
  slots[ChooseSlot(slots, run)] = run;
  const int32_t r = WriteReplacing(path, RecordBytes(h, c, slots), fd, kStatisticsRecordLength, s.faults);
  close(fd);
  if (r < 0) return r;
  s.header = h;
  s.cumulative = c;
  s.run = run;
  s.opened = false;
  return 0;
}

namespace internal {

StatisticsSnapshot GetStatisticsSnapshot() {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  return StatisticsSnapshot{s.header, s.cumulative, s.run, s.opened};
}

void SetStatisticsFaults(const StatisticsFaults& faults) {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  s.faults = faults;
}

void ResetStatistics() {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  s.header = StatisticsHeader{};
  s.cumulative = StatisticsBlock{};
  s.run = StatisticsBlock{};
  s.opened = false;
  s.faults = StatisticsFaults{};
  s.calls = DefaultStatisticsCalls();
}

}  // namespace internal

}  // namespace vexa

using namespace vexa;

int32_t StatisticsError(int32_t status) {
  return Count([status](StatisticsBlock& r) {
    switch (status) {
      case -216: Increment(&r.NoFeedErrors); return;
      case -217: Increment(&r.DoubleFeedErrors); return;
      case -220: Increment(&r.PaperJamErrors); return;
      case -607: Increment(&r.ImageTooLongErrors); return;
      case -212: return;  // the feeder is empty: not a failed scan
      default: break;
    }
    if (status >= 0) return;
    r.Errors[static_cast<uint32_t>(r.OtherErrors) % 32] = status;
    Increment(&r.OtherErrors);
  });
}

int32_t StatisticsImage(int32_t bits_per_pixel) {
  return Count([bits_per_pixel](StatisticsBlock& r) {
    switch (bits_per_pixel) {
      case 1: Increment(&r.Gray1Images); break;
      case 4: Increment(&r.Gray4Images); break;
      case 8: Increment(&r.Gray8Images); break;
      case 24: Increment(&r.ColorImages); break;
      default: break;
    }
    Increment(&r.TotalImages);
  });
}

int32_t StatisticsMICR(int32_t status) {
  return Count([status](StatisticsBlock& r) {
    switch (status) {
      case 3: Increment(&r.MICR3); break;
      case 2: Increment(&r.MICR2); break;
      case 1: Increment(&r.MICR1); break;
      case 0: Increment(&r.MICR0); break;
      default: break;
    }
  });
}

int32_t StatisticsEndorse() {
  return Count([](StatisticsBlock& r) { Increment(&r.EndorsePrints); });
}

int32_t StatisticsDensity(int32_t value) {
  return Count([value](StatisticsBlock& r) {
    if (value >= 0 && value <= 255) Increment(&r.Density[value]);
  });
}
