/*
 * Keeps one process-wide set of batch settings and turns it, or a caller's bitmap or text, into a
 * 1-bit image for the device call that fits the scanner model. A batch entry checks and stores the
 * format, then has the first image rendered at once on models not addressed by document id; later
 * requests render the counter, send it and step it. Each request also notes its document id and
 * counter in a ring, so that a reset can take the counter back to a document that must be printed
 * again. The fixed bitmap and text entries switch the batch off before anything else. Settings are
 * read and changed under the recursive print lock, which nested calls take again.
 */
#include "pipeline/print/print_service.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/param_rules.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "device/qv9/qv910_calls.h"
#include "image/bitmap/dib.h"
#include "image/memory_name.h"
#include "pipeline/endorse/endorse.h"
#include "vexa/endorse.h"
#include "vexa/params.h"

namespace vexa {
namespace {

// Marks a free ring slot. It lies outside 0 to 255, so it can never equal a document id or
// predecessor, both of which are masked to one byte.
constexpr int32_t kNoId = 1024;
constexpr size_t kPrintBufferBytes = 65535;
constexpr size_t kRequestRecordMax = 16384;

// The process-wide batch settings (all under the print lock).
struct BatchPrintSettings {
  // The number the next request will print, not the last one printed.
  int32_t iBatchCounter = 0;
  char format[256] = {};
  int32_t step = 0;
  int32_t offset = 0;
  // Only the low byte of the caller's flags is kept: 0x101 is stored as 1.
  uint8_t flags = 0;
  int32_t mode = 0;  // 0 off, 1 printer font, 2 system font
  int32_t height = 0, x = 0, y = 0, bold = 0, italic = 0;
  char face[128] = {};
  bool wrap = false;
  int32_t wrapLimit = 0, wrapValue = 0;
  // ringId and ringCounter are parallel: slot i holds a document id and the counter that was
  // current when it was requested.
  int32_t ringId[16];
  int32_t ringCounter[16] = {};
  // The counter a reset falls back to when the document id is not in the ring.
  int32_t savedDefault = 0;
  int32_t lastCounter = -1;
  std::vector<BatchPrintRequest> requests;  // what was asked, for tests

  // The ring cannot start zeroed, because 0 is a valid document id and would be found by a reset.
  BatchPrintSettings() { std::fill(std::begin(ringId), std::end(ringId), kNoId); }
};

// Built on first use. The reference leads to shared state, so callers take the print lock before
// they touch it.
BatchPrintSettings& Settings() {
  static BatchPrintSettings s;
  return s;
}

using Lock = std::lock_guard<std::recursive_mutex>;

bool OneOf(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t x : set)
    if (x == v) return true;
  return false;
}

int32_t Model() { return StoredParam(167); }
uintptr_t Device() { return GetQv6State().dwDevice.load(); }

// Models that clear the text with QV6SetTextToPrint.
bool ClearListModel(int32_t m) { return OneOf(m, {15, 610, 618, 630, 640, 655, 840, 3600}); }
// Models whose print offset is passed as given (the others get +200).
bool NoOffsetModel(int32_t m) { return OneOf(m, {840, 15, 3600, 910}); }

// The mapped last error after a refusal (result 0), else the result.
int32_t Mapped(int32_t r) { return r != 0 ? r : Qv6LibraryError(); }

// The status poll: the first-generation back end's device check; the
// QV910 checks its status per document in its own back end.
int32_t StatusPoll(int32_t model) {
  if (model == 910) return 0;
  return funcGetStatus(Device());
}

// Treats null as empty and cuts a long string to size - 1 characters, so dst is always terminated.
void Store(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// The format rule with the system's log lines; true when it holds.
bool FormatOk(const char* format, const char* second_text, const char* other_text) {
  if (CheckCounterFormat(format)) return true;
  // A second '%' anywhere after the first picks the other message, so "%d-%d" is logged with
  // second_text and "abc" with other_text.
  const char* pct = std::strchr(format, '%');
  const bool second = pct && std::strchr(pct + 1, '%');
  if (LogLevel() >= 2) LogPrintf(second ? second_text : other_text, format);
  return false;
}

// The rows, width and height of a locked packed DIB.
struct DibRows {
  // Points into the locked block, so it must not be used after GlobalUnlock.
  const uint8_t* rows;
  int32_t width, height;
};
DibRows Rows(const void* dib) { return {DibBits(dib), DibWidth(dib), DibHeight(dib)}; }

std::atomic<QV910PrintCall> g_qv910_print{nullptr};

QV910PrintCall QV910Print() {
  // Loaded once, so the pointer tested is the pointer returned even if a test swaps it meanwhile.
  const QV910PrintCall call = g_qv910_print.load();
  return call ? call : &QV910SetBmpToPrint;
}

// Sends a finished endorsement DIB the way the model takes it.
int32_t SendDib(platform::HGLOBAL h, int32_t model, bool multi_line, int32_t id, int32_t offset, int32_t flags,
                bool log_ex) {
  // Locks h only for the length of the call; the caller still owns it and frees it. The multi-line
  // head is tested before the model and takes the whole packed DIB, header included, while the
  // other calls take bare rows with their size.
  const void* p = platform::GlobalLock(h);
  const DibRows d = Rows(p);
  int32_t r;
  if (multi_line) {
    r = QV6PrintTextEx(Device(), "", "Arial", 10, 0, 0, 800, 800, static_cast<const uint8_t*>(p), offset, offset, 0);
  } else if (model == 3600) {
    r = QV6SetBMPToPrintEx2(Device(), static_cast<uint8_t>(id), d.rows, d.width, d.height, offset, offset, flags);
    if (log_ex && LogLevel() >= 2) LogPrintf("QV6SetBMPToPrintEx2 (%d), bDocID = %d", r, id);
  } else if (model == 910) {
    // The back end checks the device per document; the request counts as
    // accepted.
    (void)QV910Print()(0, id & 0xFF, d.rows, d.width, d.height, offset, offset, static_cast<uint32_t>(flags));
    // Must not be 0, which Mapped would turn into the library's last error.
    r = 1;
    if (log_ex && LogLevel() >= 2) LogPrintf("QV9SetBMPToPrintEx2 (%d), bDocID = %d", r, id);
  } else {
    r = QV6SetBMPToPrint(Device(), d.rows, d.width, d.height, offset, flags);
  }
  platform::GlobalUnlock(h);
  return Mapped(r);
}

// Handles one document's request: records it, formats the current counter, steps the counter, then
// renders and sends. The order matters, as the ring and the text must both hold the counter from
// before the step. step_mode 1 steps forward, -1 steps back, and another value leaves the counter,
// so the same number can be printed again.
int32_t BatchPrintStringExImpl(int32_t step_mode, int32_t docId) {
  Lock g(PrintLock());
  BatchPrintSettings& s = Settings();
  const int32_t id = docId & 0xFF;
  // Ids run modulo 256, so the predecessor of id 0 is 255.
  const int32_t prev = (id - 1) & 0xFF;
  int32_t slot = 1;
  for (int32_t i = 0; i < 16; ++i)
    if (s.ringId[i] == prev) {
      // Consecutive ids take consecutive slots, with slot 15 followed by slot 0. An id whose
      // predecessor is not in the ring goes to slot 1.
      slot = (i + 1) % 16;
      break;
    }
  s.ringId[slot] = id;
  s.ringCounter[slot] = s.iBatchCounter;
  s.lastCounter = s.iBatchCounter;
  // Drops the oldest entry at the cap, so that the record cannot grow without end in a
  // long-running process.
  if (s.requests.size() >= kRequestRecordMax) s.requests.erase(s.requests.begin());
  s.requests.push_back({step_mode, id, s.iBatchCounter});

  char text[256];
  FormatCounter(s.format, s.iBatchCounter, text, sizeof text);
  if (LogLevel() >= 2) LogPrintf("BatchPrintStringEx bDocID %3d (%s) %d", id, text, s.mode);

  if (step_mode == 1) {
    s.iBatchCounter += s.step;
    // The limit itself is not reached by stepping up: with limit 1000, value 1 and step 1, the
    // step after 999 gives 1000, which becomes 1. A negative step wraps at or below the limit
    // instead. Stepping back does not wrap.
    if (s.wrap && ((s.step >= 0 && s.iBatchCounter >= s.wrapLimit) || (s.step < 0 && s.iBatchCounter <= s.wrapLimit)))
      s.iBatchCounter = s.wrapValue;
  } else if (step_mode == -1) {
    s.iBatchCounter -= s.step;
  }

  // With printing off the ring, the record and the counter have still moved on; only rendering and
  // sending are skipped.
  if (s.mode == 0) return 0;
  const int32_t model = Model();
  const int32_t lines = PrintHeadLines(model);
  // The rendering type carries the line count in the model code: a 640 with a two-line head gives
  // 642.
  const int32_t type = model + lines;
  if (s.mode == 1) {
    // An empty result is replaced by one space, so the text call gets something to draw.
    if (!text[0]) std::strcpy(text, " ");
    if (int32_t r = CheckEndorsementStart(type, 1216); r != 1) return r;
    CheckEndorsementStaticText(type, lines > 0 ? 40 : 12, text);
  } else {
    if (int32_t r = CheckEndorsementStart(type, 1200); r != 1) return r;
    // The value 4660 is not passed on as italic: the text is drawn with italic 0, and the
    // double-width call must follow it before the DIB is finished.
    if (s.italic == 4660) {
      CheckEndorsementText(type, s.height, s.x, s.y, s.bold, 0, s.face, text);
      CheckEndorsementDoubleWidth(0);
    } else {
      CheckEndorsementText(type, s.height, s.x, s.y, s.bold, s.italic, s.face, text);
    }
  }
  platform::HGLOBAL h = CheckEndorsementEndhDIB(type);
  // The counter has already been stepped here, so a failed rendering still uses up a number.
  if (!h) return -223;
  // s.offset already includes any 200 added when the format was set, so nothing is added here.
  const int32_t r = SendDib(h, model, lines > 0, id, s.offset, s.flags, step_mode == 1);
  platform::GlobalFree(h);
  return r;
}

// Takes the counter back to the one document docId was requested with, so the next request prints
// that number again. If ids 5, 6 and 7 got 100, 101 and 102, a reset to 6 sets the counter to 101
// and returns 1. An unknown id sets the saved default and returns 0.
int32_t BatchPrintStringExResetImpl(int32_t docId) {
  Lock g(PrintLock());
  BatchPrintSettings& s = Settings();
  if (LogLevel() >= 2) {
    std::string line;
    char part[64];
    std::snprintf(part, sizeof part, "BatchPrintStringExReset (%02d) ", docId);
    line = part;
    // The ring is logged before the search because it is emptied at the end.
    for (int32_t i = 0; i < 16; ++i) {
      std::snprintf(part, sizeof part, "%d:%d ", s.ringId[i], s.ringCounter[i]);
      line += part;
    }
    LogPrintf("%s", line.c_str());
  }
  const int32_t id = docId & 0xFF;
  int32_t index = -1;
  for (int32_t i = 0; i < 16; ++i)
    if (s.ringId[i] == id) {
      index = i;
      break;
    }
  const int32_t found = index >= 0 ? 1 : 0;
  if (LogLevel() >= 2)
    LogPrintf("BatchPrintStringExReset bDocId %d, iFound %d, ScannerType %d, iIndex %d, NotFoundDefaul %d", docId,
              found, StoredParam(167), index, s.savedDefault);
  if (found) {
    s.iBatchCounter = s.ringCounter[index];
  } else {
    if (LogLevel() >= 2)
      LogPrintf("BatchPrintStringExReset (%02d) Not Found  Old iBatchCounter %d, Setting %d", docId, s.iBatchCounter,
                s.savedDefault);
    s.iBatchCounter = s.savedDefault;
  }
  // Emptied whether or not the id was found, so a later reset finds only ids requested after this
  // one. The old counters stay but cannot be reached without their ids.
  std::fill(std::begin(s.ringId), std::end(s.ringId), kNoId);
  return found;
}

// Makes the present counter the fallback for a reset that does not find its id.
int32_t BatchCounterSaveImpl() {
  Lock g(PrintLock());
  BatchPrintSettings& s = Settings();
  s.savedDefault = s.iBatchCounter;
  return s.iBatchCounter;
}

// An unknown how changes nothing, which makes it a plain read of the counter. Cases 4 and 5 ignore
// value and use the batch step. No case applies the wrap rule.
int32_t BatchCounterAdjustImpl(int32_t how, int32_t value) {
  Lock g(PrintLock());
  BatchPrintSettings& s = Settings();
  switch (how) {
    case 1: s.iBatchCounter = value; break;
    case 2: s.iBatchCounter += value; break;
    case 3: s.iBatchCounter -= value; break;
    case 4: s.iBatchCounter += s.step; break;
    case 5: s.iBatchCounter -= s.step; break;
    default: break;
  }
  return s.iBatchCounter;
}

// Resets only part of the settings: format, offset, wrap, font and lastCounter keep their values.
// BatchPrintClearForTest resets everything.
void ResetForTestImpl(int32_t batchMode) {
  Lock g(PrintLock());
  BatchPrintSettings& s = Settings();
  s.mode = batchMode;
  s.iBatchCounter = 1;
  s.savedDefault = 1;
  s.step = 1;
  std::fill(std::begin(s.ringId), std::end(s.ringId), kNoId);
  s.requests.clear();
}

std::vector<BatchPrintRequest> RequestsForTestImpl() {
  // Held while the vector is copied into the return value, so the caller's copy is consistent.
  Lock g(PrintLock());
  return Settings().requests;
}

// The empty-format clear of both batch entries: true when the library
// accepted or nothing needed sending; the result in *r.
bool ClearBatchText(int32_t model, int32_t offset, int32_t flags, int32_t* r) {
  // The multi-line test comes first because 640 and 655 are also in the clear list. A model in
  // neither group has nothing to clear and counts as accepted.
  bool asked = true;
  int32_t sent = 0;
  if (PrintHeadLines(model) > 0)
    sent = QV6PrintTextEx(Device(), "", "Arial", 9, 0, 0, offset, offset, nullptr, 0, 0, 0);
  else if (ClearListModel(model))
    sent = QV6SetTextToPrint(Device(), "", 0);  // the library's text call takes no offset or flags
  else
    asked = false;
  (void)flags;
  if (!asked || sent != 0) {
    *r = 0;
    return true;
  }
  *r = Qv6LibraryError();
  return false;
}

// Reads a print BMP from a file or "MD:" memory into buf: the bytes read,
// or a negative status.
int32_t ReadPrintBmp(const char* name, std::vector<uint8_t>& buf) {
  char path[257];
  std::snprintf(path, sizeof path, "%s", name);
  // With parameter 104 at 0 the name ends at its first blank, so "a.bmp 2" opens "a.bmp". This
  // happens before the name is parsed, so it also cuts memory names.
  if (StoredParam(104) == 0)
    if (char* blank = std::strchr(path, ' ')) *blank = '\0';
  uintptr_t address = 0;
  switch (ParseMemoryName(path, &address)) {
    case MemoryNameKind::kBadMemory:
      return -120;
    case MemoryNameKind::kMemoryName: {
      // The BMP's own size, from its file header; at most the print buffer.
      const auto* p = reinterpret_cast<const uint8_t*>(address);
      if (p[0] != 'B' || p[1] != 'M') return -120;
      uint32_t size = 0;
      std::memcpy(&size, p + 2, 4);
      // 26 bytes is a 14-byte file header plus the 12-byte core header, the least ParsePrintBmp
      // accepts.
      if (size < 26) return -120;
      size = std::min<uint32_t>(size, kPrintBufferBytes);
      buf.assign(p, p + size);
      return static_cast<int32_t>(size);
    }
    case MemoryNameKind::kFileName:
      break;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -120;
  buf.assign(kPrintBufferBytes, 0);
  size_t got = 0;
  // read may return fewer bytes than asked, so it is repeated until end of file, an error or a
  // full buffer. A larger file is cut at 65,535 bytes, and ParsePrintBmp then refuses it if rows
  // are lacking.
  while (got < kPrintBufferBytes) {
    const ssize_t n = ::read(fd, buf.data() + got, kPrintBufferBytes - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // An empty or unreadable file answers -107, apart from the -120 of one that cannot be opened.
  if (got == 0) return -107;
  buf.resize(got);
  return static_cast<int32_t>(got);
}

}  // namespace

int32_t ParsePrintBmp(const uint8_t* p, size_t n, PrintBmp* out) {
  // 26 bytes cover the fields read for a core header, the last being the bit count at bytes 24 and
  // 25.
  if (n < 26 || p[0] != 'B' || p[1] != 'M') return -120;
  uint32_t header = 0;
  std::memcpy(&header, p + 14, 4);
  int64_t width, height;
  uint32_t bits;
  size_t pixels;
  if (header == 40) {
    if (n < 54) return -120;
    int32_t w, h;
    uint16_t b;
    std::memcpy(&w, p + 18, 4);
    std::memcpy(&h, p + 22, 4);
    std::memcpy(&b, p + 28, 2);
    width = w, height = h, bits = b;
    if (bits != 1) return -120;
    // The rows are taken to follow a two-entry colour table directly, 54 + 8 = 62; the offset
    // stored in the file header is not consulted.
    pixels = 54 + 4 * 2;
  } else if (header == 12) {
    int16_t w, h;
    uint16_t b;
    std::memcpy(&w, p + 18, 2);
    std::memcpy(&h, p + 20, 2);
    std::memcpy(&b, p + 24, 2);
    width = w, height = h, bits = b;
    if (bits != 1) return -120;
    // Core colour entries have 3 bytes, so the rows start at 26 + 6 = 32.
    pixels = 26 + 3 * 2;
  } else {
    return -120;
  }
  // A negative height, which marks a top-down bitmap, is refused here too.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return -120;
  const uint64_t stride = DibStride(width, 1);
  // pixels > n is tested first, as n - pixels would otherwise wrap around. A 100 by 10 bitmap has
  // a stride of 16 bytes and needs 160 bytes of rows, so with a 40-byte header n must be at least
  // 222.
  if (pixels > n || stride * static_cast<uint64_t>(height) > n - pixels) return -120;
  *out = {static_cast<int32_t>(width), static_cast<int32_t>(height), pixels};
  return 0;
}

// Reads the line count from the third character of the serial number: '2' there means two lines.
// When the serial cannot be had the head is treated as single-line, so printing goes on through
// the plain calls.
int32_t PrintHeadLines(int32_t model) {
  if (model != 640 && model != 655) return 0;
  char serial[32] = {};
  int32_t c1 = 0, c2 = 0;
  auto serial_number = GetParamDeviceCalls().QV610GetScannerSerialNumber;
  if (!serial_number || serial_number(serial, &c1, &c2) < 0) return 0;
  return serial[2] >= '1' && serial[2] <= '4' ? serial[2] - '0' : 0;
}

BatchPrintCalls DefaultBatchPrintCalls() {
  // The initialisers are positional and must keep the member order of BatchPrintCalls.
  return BatchPrintCalls{BatchPrintStringExImpl, BatchPrintStringExResetImpl, BatchCounterSaveImpl,
                         BatchCounterAdjustImpl, ResetForTestImpl,           RequestsForTestImpl};
}

// Sets a fixed bitmap, or clears it when the name is null or empty. The batch is switched off
// first and stays off even if the file turns out to be unusable.
int32_t funcQV610SetPrintBitmap(const char* name, int32_t offset, int32_t flags) {
  Lock g(PrintLock());
  BatchPrintSettings& s = Settings();
  s.mode = 0;
  SetBatchPrintActive(0);
  const int32_t model = Model();
  if (!name || !name[0]) {
    int32_t r = 0;
    if (model == 3600) {
      uint32_t current = 0;
      QV6GetDocId(Device(), &current);
      // Clears the four ids after the current one. The cast wraps them: from 254 they are 255, 0,
      // 1 and 2. Only the last call's result is looked at.
      for (uint32_t k = 1; k <= 4; ++k)
        r = QV6SetBMPToPrintEx2(Device(), static_cast<uint8_t>(current + k), nullptr, 0, 0, offset, offset, 1);
    } else {
      r = QV6SetBMPToPrint(Device(), nullptr, 0, 0, offset, 1);
    }
    // A clear answers 0 for success, unlike a print, which returns the library's nonzero result.
    return r != 0 ? 0 : Qv6LibraryError();
  }
  if (int32_t st = StatusPoll(model); st < 0) return st;
  std::vector<uint8_t> buf;
  const int32_t n = ReadPrintBmp(name, buf);
  if (n < 0) return n;
  PrintBmp bmp;
  if (int32_t e = ParsePrintBmp(buf.data(), buf.size(), &bmp); e != 0) return e;
  // Added after the clear branch, which passes the caller's offset unchanged.
  offset += 200;
  const uint8_t* rows = buf.data() + bmp.pixels;
  int32_t r;
  // A bitmap of 16 rows or fewer goes through the single-line call even on a multi-line head.
  if (PrintHeadLines(model) > 0 && bmp.height > 16) {
    platform::HGLOBAL h = CreateDIB(bmp.width, bmp.height, 1);
    if (!h) return -223;
    auto* p = static_cast<uint8_t*>(platform::GlobalLock(h));
    // Sets colour 0 to black and colour 1 to white; the colour table of the file is not carried
    // over.
    std::memset(p + 40, 0, 4);
    std::memset(p + 44, 0xFF, 4);
    const size_t room = DibStride(bmp.width, 1) * static_cast<size_t>(bmp.height);
    // ParsePrintBmp has shown that all the rows lie in buf, so room is normally the smaller value;
    // the minimum bounds the read by the buffer as well.
    std::memcpy(DibBits(p), rows, std::min(room, buf.size() - bmp.pixels));
    r = QV6PrintTextEx(Device(), "", "Arial", 10, 0, 0, offset, offset, p, offset, offset, 0);
    platform::GlobalUnlock(h);
    platform::GlobalFree(h);
  } else if (model == 3600) {
    uint32_t current = 0;
    QV6GetDocId(Device(), &current);
    r = 0;
    // Each of the next four ids gets the same image, and the last call decides the result.
    for (uint32_t k = 1; k <= 4; ++k)
      r = QV6SetBMPToPrintEx2(Device(), static_cast<uint8_t>(current + k), rows, bmp.width, bmp.height, offset,
                              offset, flags | 1);
  } else {
    r = QV6SetBMPToPrint(Device(), rows, bmp.width, bmp.height, offset, flags | 1);
  }
  return Mapped(r);
}

// Null and empty differ: null also sends an empty text to the library, while "" only switches the
// batch off.
int32_t funcQV610SetPrintText(const char* text, int32_t offset, int32_t flags) {
  Lock g(PrintLock());
  BatchPrintSettings& s = Settings();
  s.mode = 0;
  SetBatchPrintActive(0);
  if (!text) {
    QV6SetTextToPrint(Device(), "", 0);
    return 0;
  }
  if (!text[0]) return 0;
  const int32_t model = Model();
  if (int32_t st = StatusPoll(model); st < 0) return st;
  offset += 200;
  const int32_t lines = PrintHeadLines(model);
  // Single-line models all render as type 630 here, whereas the batch path uses the model code
  // itself. Multi-line heads use 641 to 644, for a 655 too.
  const int32_t type = lines > 0 ? 640 + lines : 630;
  if (int32_t r = CheckEndorsementStart(type, 1216); r != 1) return r;
  CheckEndorsementStaticText(type, lines > 0 ? 40 : 12, text);
  platform::HGLOBAL h = CheckEndorsementEndhDIB(type);
  if (!h) return -223;
  int32_t r;
  const void* p = platform::GlobalLock(h);
  const DibRows d = Rows(p);
  if (lines > 0) {
    r = QV6PrintTextEx(Device(), "", "Arial", 10, 0, 0, 800, 800, static_cast<const uint8_t*>(p), offset, offset, 0);
  } else if (model == 3600) {
    uint32_t current = 0;
    QV6GetDocId(Device(), &current);
    r = QV6SetBMPToPrintEx2(Device(), static_cast<uint8_t>(current), d.rows, 1216, 16, offset, offset, flags | 1);
  } else {
    r = QV6SetBMPToPrint(Device(), d.rows, 1216, 16, offset, flags | 1);
  }
  platform::GlobalUnlock(h);
  platform::GlobalFree(h);
  return Mapped(r);
}

// Both batch entries after their own logging: 0 or positive, -102, or a
// negative status. system_font carries the settings of OVXBatchPrintBMP.
int32_t SetBatchFormat(const char* format, int32_t offset, int32_t flags, int32_t counter, int32_t step,
                       const char* log_name, bool bmp, int32_t height, int32_t x, int32_t y, int32_t bold,
                       int32_t italic, const char* face) {
  Lock g(PrintLock());
  BatchPrintSettings& s = Settings();
  // Counter, step, offset and flags are stored before the checks, so a call that ends in -102 or a
  // failed poll has already changed them, while format and mode keep their earlier values.
  s.iBatchCounter = counter;
  s.step = step;
  s.offset = offset;
  s.flags = static_cast<uint8_t>(flags);
  const int32_t model = Model();
  const char* f = format ? format : "";
  if (!f[0]) {
    int32_t r = 0;
    const bool accepted = ClearBatchText(model, offset, flags, &r);
    // The string entry turns the batch off in any case; the BMP entry leaves it on when the
    // library refused the clear.
    if (!bmp || accepted) {
      s.mode = 0;
      SetBatchPrintActive(0);
    }
    return r;
  }
  int32_t poll = 0;
  // The string entry polls before the format check and only on clear-list models; the BMP entry
  // polls after it on every model. This decides which error a caller sees when both would fail.
  if (!bmp && ClearListModel(model)) {
    poll = StatusPoll(model);
    if (poll < 0) return poll;
  }
  const std::string second = std::string(log_name) + (bmp ? " -- Invalid string(%s)" : " - Invalid string(%s)");
  const std::string other = std::string(log_name) + " -- Invalid string(%s)";
  if (!FormatOk(f, second.c_str(), other.c_str())) return -102;
  if (bmp) {
    poll = StatusPoll(model);
    if (poll < 0) return poll;
  }
  // Does not add up over calls, since s.offset was set afresh above: offset 0 on a 630 gives 200
  // each time.
  if (!NoOffsetModel(model)) s.offset += 200;
  Store(s.format, sizeof s.format, f);
  if (bmp) {
    // With parameter 215 above 0 a height of 24 becomes 40, while 25 is kept.
    if (VEXAGetParam(215) > 0 && height < 25) height = 40;
    s.height = height;
    s.x = x;
    s.y = y;
    s.bold = bold;
    s.italic = italic;
    // Without a font name the printer font is used, and the stored height, position and style have
    // no effect in that mode.
    if (face && face[0]) {
      Store(s.face, sizeof s.face, face);
      s.mode = 2;
    } else {
      s.mode = 1;
    }
  } else {
    s.mode = 1;
  }
  SetBatchPrintActive(1);
  // These models need the first image before the first document, so a number is requested now.
  // That is why three documents started at 1 leave the last counter at 4. The 3600 and 910 get
  // their images by document id instead.
  if (model != 3600 && model != 910) return BatchPrintString(1);
  if (model == 3600) return poll;
  return 0;
}

// The device back end's name for the batch text of the second generation.
int32_t OVXBatchPrintString(const char* text, int32_t position, int32_t flags, int32_t counter, int32_t step) {
  // The leading :: picks the exported function; without it this one would call itself.
  return ::OVXBatchPrintString(text, position, flags, counter, step);
}

// Copies everything under one lock, so the fields belong together. The array copies take their
// size from the snapshot, so its arrays must match those in BatchPrintSettings.
BatchPrintSnapshot BatchPrintSnapshotForTest() {
  Lock g(PrintLock());
  const BatchPrintSettings& s = Settings();
  BatchPrintSnapshot o{};
  o.counter = s.iBatchCounter;
  o.step = s.step;
  o.offset = s.offset;
  o.flags = s.flags;
  o.mode = s.mode;
  o.lastCounter = s.lastCounter;
  o.savedDefault = s.savedDefault;
  o.wrap = s.wrap;
  o.wrapLimit = s.wrapLimit;
  o.wrapValue = s.wrapValue;
  o.height = s.height;
  o.x = s.x;
  o.y = s.y;
  o.bold = s.bold;
  o.italic = s.italic;
  std::memcpy(o.format, s.format, sizeof o.format);
  std::memcpy(o.face, s.face, sizeof o.face);
  std::memcpy(o.ringIds, s.ringId, sizeof o.ringIds);
  std::memcpy(o.ringCounters, s.ringCounter, sizeof o.ringCounters);
  return o;
}

void BatchPrintClearForTest() {
  Lock g(PrintLock());
  // Assigning a fresh object also drops the format, the wrap rule and the recorded requests.
  Settings() = BatchPrintSettings{};
  SetBatchPrintActive(0);
}

void SetQV910PrintCallForTest(QV910PrintCall call) { g_qv910_print.store(call); }

}  // namespace vexa

VEXA_API int32_t OVXBatchPrintString(const char* format, int32_t offset, int32_t flags, int32_t counter,
                                     int32_t step) {
  if (vexa::LogLevel() >= 2)
    vexa::LogPrintf("OVXBatchPrintString(%s,%d,%d,%d,%d)", format ? format : "", offset, flags, counter, step);
  return vexa::SetBatchFormat(format, offset, flags, counter, step, "OVXBatchPrintString", false, 0, 0, 0, 0, 0,
                              nullptr);
}

VEXA_API int32_t OVXBatchPrintBMP(const char* format, int32_t offset, int32_t flags, int32_t counter, int32_t step,
                                  int32_t height, int32_t x, int32_t y, int32_t bold, int32_t italic,
                                  const char* face) {
  if (vexa::LogLevel() >= 2) {
    vexa::LogPrintf("OVXBatchPrintBMP(%s,%d,%d,%d,%d)", format ? format : "", offset, flags, counter, step);
    vexa::LogPrintf("TextHeight %d, Off %d,%d, Bold %d, Italic %d, Font %s", height, x, y, bold, italic,
                    face ? face : "");
  }
  return vexa::SetBatchFormat(format, offset, flags, counter, step, "OVXBatchPrintBMP", true, height, x, y, bold,
                              italic, face);
}

// Equal limit and value turn wrapping off. The current counter is left alone; the rule applies
// from the next forward step.
VEXA_API int32_t SetBatchCounterWrap(int32_t limit, int32_t value) {
  std::lock_guard<std::recursive_mutex> g(vexa::PrintLock());
  auto& s = vexa::Settings();
  s.wrap = limit != value;
  s.wrapLimit = limit;
  s.wrapValue = value;
  return 0;
}

// The counter of the latest request, which may still be waiting for its document; -1 before the
// first request.
VEXA_API int32_t GetLastBatchCounter(void) {
  std::lock_guard<std::recursive_mutex> g(vexa::PrintLock());
  return vexa::Settings().lastCounter;
}

// Sets a new format and counter and requests the three ids after id again. Step, offset, flags and
// mode stay as the last batch entry left them, so in mode 0 only the counter moves.
VEXA_API int32_t BatchPrintRestart(int32_t id, const char* format, int32_t counter) {
  if (vexa::StoredParam(167) != 3600 || vexa::StoredParam(218) != 8) return -102;
  const char* f = format ? format : "";
  if (!vexa::CheckCounterFormat(f)) return -102;
  std::lock_guard<std::recursive_mutex> g(vexa::PrintLock());
  auto& s = vexa::Settings();
  s.iBatchCounter = counter;
  vexa::Store(s.format, sizeof s.format, f);
  // With id 254, counter 50 and step 1, ids 255, 0 and 1 get 50, 51 and 52. The lock is held over
  // all three so no other request can take a number between them; their results are not reported.
  for (int32_t k = 1; k <= 3; ++k) vexa::BatchPrintStringEx(1, (id + k) & 0xFF);
  return 0;
}

// The vexa:: qualifier selects the namespace function, which keeps the exported one from calling
// itself.
VEXA_API int32_t BatchCounterAdjust(int32_t how, int32_t value) { return vexa::BatchCounterAdjust(how, value); }
VEXA_API int32_t BatchCounterSave(void) { return vexa::BatchCounterSave(); }
