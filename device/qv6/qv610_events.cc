// The device events of the single-document models: status changes, the
// device's code line, the raw magnetic samples (decoded and merged here),
// the front (and UV) and the rear image. They run on the device library's
// event thread; the scan loops poll what they store.
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_micr_merge.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "image/bitmap/dib.h"
#include "micr/micr_decode.h"
#include "pipeline/endorse/endorse.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }
bool Log2() { return LogLevel() >= 2; }

bool OneOf(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t x : set)
    if (x == v) return true;
  return false;
}

// A tick to store where 0 means "none".
uint32_t NonZeroTick() {
  const uint32_t t = platform::TickCount();
  return t ? t : 1;
}

// The user callbacks of one event, taken from the table under its lock and
// called after it is released.
struct Due {
  int index;
  ImageCallBackFn cb;
};

std::vector<Due> EntriesFor(int32_t event) {
  std::vector<Due> out;
  std::lock_guard<std::mutex> g(ImageCallBackMutex());
  for (int i = 0; i < kImageCallBackEntries; ++i) {
    ImageCallBackFn cb = stImageCallBack[i].CB.load(std::memory_order_acquire);
    if (!cb) break;
    if (stImageCallBack[i].dwEvent.load() == event) out.push_back({i, cb});
  }
  return out;
}

// Fires the code-line entries (0x100000). With only_when set, each firing
// needs iEnableOK or a status read whose error word is a double feed alone.
void FireCodeLineCallbacks(bool only_when) {
  Qv6State& st = GetQv6State();
  Qv6DocumentState& d = GetQv6DocumentState();
  for (const Due& e : EntriesFor(STAT_MICRRDY)) {
    if (only_when) {
      ReadDeviceStatus(st.dwDevice.load());
      if (!st.iEnableOK.load() && st.dwErrorFlag.load() != kErrDoubleFeed) continue;
    }
    if (Log2()) LogPrintf("Calling STAT_MICRRDY stImageCallBack[%d]", e.index);
    e.cb(static_cast<uintptr_t>(STAT_MICRRDY));
    if (only_when) d.iPocketPending.store(0);
    if (Log2()) LogPrintf("Back From STAT_MICRRDY stImageCallBack[%d]", e.index);
  }
}

// Copies at most size - 1 characters of text into out, NUL-terminated.
void CopyText(char* out, size_t size, const char* text) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Formats the code line and stores it with its part bit, so that no reader
// sees it unformatted. Nothing is logged under the lock: the log hands its
// lines to the user's debug callback.
void StoreCodeLine(const char* text) {
  if (Log2()) LogMessage("Done with MICR Pointer");
  char line[kCodeLineSize];
  CopyText(line, sizeof line, text);
  FormatFinalMICR(line, sizeof line);
  StoreDocumentCodeLine(line);
}

// Recognised characters (neither reject nor blank) and rejects of a text.
void CountText(const char* t, int* recognised, int* rejects) {
  *recognised = *rejects = 0;
  for (; *t; ++t) {
    if (*t == '@') ++*rejects;
    else if (*t != ' ') ++*recognised;
  }
}

// The two texts, blanks on either side skipped, have a mismatch: a reject
// in the first or a differing pair of characters (a text that runs out
// first is a mismatch too).
bool Mismatch(const char* kw, const char* krm) {
  for (;;) {
    while (*kw == ' ') ++kw;
    while (*krm == ' ') ++krm;
    if (!*kw && !*krm) return false;
    if (*kw == '@' || *kw != *krm) return true;
    ++kw, ++krm;
  }
}

bool SameSkippingBlanks(const char* a, const char* b) { return !Mismatch(a, b); }

int32_t KrmRate(int32_t model) {
  if (model == kPK15) return 74000;
  if (model == 640 || model == 655) return 70866;
  return 63200;
}

bool VerifyLogOn() { return (VEXAGetParam(117) & 0x2) != 0; }

void VerifyLogf(const char* format, const char* text) {
  char line[400];
  std::snprintf(line, sizeof line, format, text);
  MicrVerifyLog(line);
}

// A working copy of the samples: size bytes, then 4096 zero bytes.
std::unique_ptr<uint16_t[]> CopySamples(const uint16_t* samples, uint32_t size) {
  const size_t words = (static_cast<size_t>(size) + 4096) / 2;
  std::unique_ptr<uint16_t[]> c(new (std::nothrow) uint16_t[words]);
  if (!c) return c;
  std::memset(c.get(), 0, words * 2);
  if (size > 0) std::memcpy(c.get(), samples, size);
  return c;
}

}  // namespace

// ---------------------------------------------------------------- status

void cbStatusChange(uintptr_t, uintptr_t) {
  Qv6State& st = GetQv6State();
  Qv6DocumentState& d = GetQv6DocumentState();
  ParamStoreFlags& flags = GetParamStoreFlags();
  const uintptr_t h = st.dwDevice.load();
  const int32_t model = CurrentScannerModel();
  // This event's own reading: the loop's thread reads the words too.
  uint32_t status = 0, error = 0;
  const int32_t r = QV6GetStatus(h, &status, &error);
  st.dwStatusFlag.store(status);
  st.dwErrorFlag.store(error);
  if (status & kStatPhotoSync) st.iPhotoSync.store(1);
  if (status & kStatScanEnabled) st.iScanEnabledSeen.store(1);
  if (LogOn()) LogPrintf("cbStatusChange QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", r, status, error);

  // The double feed the scanner went on after is its document's: the
  // status of the doubled document's code-line point reports it, and in
  // batch mode that may come while the call of the document before still
  // runs.
  bool double_feed_reported = false;
  if (!Qv6Ok(r)) {
    flags.iUpdateCfg.store(1);
  } else {
    if (OneOf(model, {630, 620, 840, 640, 655}) && error != 0) {
      if (VEXAGetParam(184) != 0 && (error & kErrJam) && OneOf(model, {840, 630, 640, 655})) {
        // Kept standing; the mapping below charges it and sets -220.
      } else if ((error & kErrDoubleFeed) && VEXAGetParam(7) == 2) {
        double_feed_reported = true;
        VEXASetParam(245, 1);
      } else {
        if (LogOn()) LogMessage("QV6ClearErrors 1");
        ClearDeviceErrors(h, true);
        st.DFStatus.store(-220);
      }
    }
    int32_t mapped = 0;
    if (error & kErrTooLongSmall) mapped = -614;
    else if (error & kErrNotEnabled) mapped = -216;
    else if (error & kErrTooLong) mapped = -607;
    else if ((error & kErrDoubleFeed) && VEXAGetParam(7) != 2) mapped = -217;
    else if (error & kErrJam) mapped = -220;
    else if (error & kErrFranker) mapped = -644;
    // The error is its document's (the one this status shows in the track,
    // which may be a later one than the running call's in batch mode): it is
    // charged, and iScannerStatus set, in one step.
    NoteDocumentStatus(status, (error & kErrDoubleFeed) != 0, double_feed_reported, mapped);
    if (mapped) {
      flags.iUpdateCfg.store(1);
    } else {
      if (status & STAT_ERROR) st.iEnableOK.store(0);
      if (OneOf(model, {630, 840}) && st.iEnableOK.load() && st.iEnableScan.load() && VEXAGetParam(160) != 0 &&
          st.DFStatus.load() == 0 && (status & kStatEarlyScanPossible) && (status & kStatAtFeeder) &&
          !(status & kStatNoEarlyScan) && st.iScanEarly2.load() - st.iScanEarly1.load() < 1) {
        if (BatchPrintActive()) BatchPrintString(1);
        st.iScanEarly2.fetch_add(1);
        QV6EnableEarlyScan(h);
      }
    }
  }

  if (VEXAGetParam(183) != 0) {
    if (status & kStatAtFeeder) {
      const uint32_t empty_since = d.dwFeederEmptyTick.load();
      if (empty_since != 0 && platform::TickCount() - empty_since > 200) platform::MessageBeep(1);
      d.dwFeederEmptyTick.store(0);
    } else if (d.dwFeederEmptyTick.load() == 0) {
      d.dwFeederEmptyTick.store(NonZeroTick());
    }
  }

  if (status & STAT_IMAGERRDY_BIT) {
    if (d.iRearReadyTick.load() == 0) d.iRearReadyTick.store(NonZeroTick());
  } else {
    d.iRearReadyTick.store(0);
  }

  // User callbacks: a mask entry fires once while all its bits show and
  // scanning is enabled, and re-arms when one drops.
  std::vector<Due> due;
  {
    std::lock_guard<std::mutex> g(ImageCallBackMutex());
    for (int i = 0; i < kImageCallBackEntries; ++i) {
      ImageCallBackEntry& e = stImageCallBack[i];
      ImageCallBackFn cb = e.CB.load(std::memory_order_acquire);
      if (!cb) break;
      const uint32_t mask = static_cast<uint32_t>(e.dwEvent.load());
      if (mask == static_cast<uint32_t>(STAT_MICRRDY)) {
        e.dwCalled.store(0);
      } else if ((status & mask) == mask) {
        if (e.dwCalled.load() == 0 && st.iEnableScan.load()) {
          e.dwCalled.store(NonZeroTick());
          due.push_back({i, cb});
        }
      } else {
        e.dwCalled.store(0);
      }
    }
  }
  for (const Due& e : due) {
    if (Log2()) LogPrintf("Calling stImageCallBack[%d], dwEvent %x", e.index, static_cast<unsigned>(status));
    e.cb(status);
    if (Log2()) LogPrintf("Back From stImageCallBack[%d], iEnableScan %d", e.index, st.iEnableScan.load());
  }
}

// ------------------------------------------------------------- code line

void cbMICR(uintptr_t, uintptr_t) {
  Qv6State& st = GetQv6State();
  if (LogOn()) LogMessage("cbMICR Start");
  const char* text = QV6GetMICR(st.dwDevice.load());
  if (LogOn())
    LogPrintf("cbMICR#1: pcMICR(%ld) = %s", static_cast<long>(reinterpret_cast<intptr_t>(text)), text ? text : "(null)");
  if (!text) {
    const int32_t e = Qv6LibraryError();
    Qv6DocumentState& d = GetQv6DocumentState();
    {
      std::lock_guard<std::mutex> g(d.mu);
      d.szCodeLine[0] = '\0';
    }
    st.iErrorStatus.store(e);
    return;
  }
  StoreCodeLine(text);
  FireCodeLineCallbacks(false);
  if (Log2()) LogMessage("cbMICR End");
}

void cbMICRRaw(uintptr_t, uintptr_t data) {
  Qv6State& st = GetQv6State();
  Qv6DocumentState& d = GetQv6DocumentState();
  const int32_t model = CurrentScannerModel();
  const uintptr_t h = st.dwDevice.load();
  if (LogOn()) LogMessage("cbMICRRaw Start");
  if (model == kPK15 && !st.iEnableScan.load()) d.iPK15LateEvent.store(1);
  char kw[kMicrTextSize] = {}, kw_conf[kMicrTextSize] = {};
  {
    std::lock_guard<std::mutex> g(d.mu);
    std::memset(d.szCodeLine, 0, 65);
  }
  st.iMICRPending.fetch_add(1);
  const auto* rec = reinterpret_cast<const MicrSamples*>(data);
  if (!rec) {
    if (Log2()) LogMessage("BAD_VALUE in cbMICRRaw");
    return;
  }
  uint32_t size = rec->pSamples ? rec->size : 0;
  if (Log2()) LogPrintf("cbMICRRaw buffer %ld, Size %d", static_cast<long>(reinterpret_cast<intptr_t>(rec->pSamples)), static_cast<int>(size));
  if (static_cast<int32_t>(size) < 1) size = 0;
  size &= ~1u;  // whole 16-bit samples
  {
    std::lock_guard<std::mutex> g(d.mu);
    std::memset(d.szKRMCodeLine, 0, 80);
  }
  char krm[kCodeLineSize] = {};
  std::unique_ptr<uint16_t[]> first = CopySamples(rec->pSamples, size);
  if (!first) {
    if (LogOn()) LogMessage("MICR Memory Error1 - Quiting");
    return;
  }
  std::unique_ptr<uint16_t[]> second = CopySamples(rec->pSamples, size);
  if (!second) {
    if (LogOn()) LogMessage("MICR Memory Error2 - Quiting");
    return;
  }
  const int32_t count = static_cast<int32_t>(size / 2);
  if (size > 0) {
    if (model == kQV840)
      for (int32_t a = 0, b = count - 1; a < b; ++a, --b) std::swap(second[a], second[b]);
    DecodeMICRWaveform(first.get(), size, kw, kw_conf);
    if (Log2()) LogPrintf("cbMICRRaw KW [%s]", kw);

    const int32_t font = VEXAGetParam(2);
    const int32_t rate = KrmRate(model);
    if (font == 0 || font == 1) {
      KRMDecoderSetup(3, 0, 0, 255, rate, 1, 0, 0);
      KRMDecode(second.get(), count, font + 1, 0, 0);
      std::memset(krm, 0, 120);
      KRMGetCodeLine(1, '@', krm);
      if (Log2()) LogPrintf("cbMICRRaw KRM[%s]", krm);
    } else if (font == 2) {
      d.iAutoFontE13B.store(1);
      int kw_rec, kw_rej;
      CountText(kw, &kw_rec, &kw_rej);
      KRMDecoderSetup(3, 0, 0, 255, rate, 1, 0, 0);
      KRMDecode(second.get(), count, 0, 0, 0);
      if (kw_rec < 5 || kw_rej >= 5) {
        KRMGetCodeLine(2, '@', krm);
        int r_rec, r_rej;
        CountText(krm, &r_rec, &r_rej);
        if (r_rej <= kw_rej && r_rec > kw_rec && r_rec > 8) {
          d.iAutoFontE13B.store(0);
          CopyText(kw, kMicrTextSize, krm);
        }
      } else {
        KRMGetCodeLine(1, '@', krm);
      }
    }

    const bool e13b = font == 1 || (font == 2 && d.iAutoFontE13B.load() == 1);
    if (e13b) {
      const MicrMergeResult m = MergeMicrReadings(kw, krm, true);
      const bool take = m.corrections < 3 && m.disagreements == 0;
      if (VerifyLogOn()) {
        if (m.corrections == 0 && m.disagreements == 0) {
          MicrVerifyLog("Magnetic MICR Review");
        } else {
          char line[128];
          std::snprintf(line, sizeof line, "Magnetic MICR Event, Repaired %d, Left %d", m.corrections, m.disagreements);
          MicrVerifyLog(line);
        }
        VerifyLogf("KW Combined => %s", kw);
        VerifyLogf("Internal KRM=> %s", krm);
        VerifyLogf(take ? "Updated     => %s" : "Ignored     => %s", take ? m.text : kw);
      }
      if (take) std::strcpy(kw, m.text);  // at most 80 characters
    } else if (VerifyLogOn()) {
      int rec, rej;
      VerifyLogf("Conf=> %s", kw_conf);
      CountText(kw, &rec, &rej);
      std::string line = std::string("KW  => ") + kw;
      if (rej) line += "KW Errors " + std::to_string(rej);
      MicrVerifyLog(line.c_str());
      CountText(krm, &rec, &rej);
      line = std::string("KRM => ") + krm;
      if (rej) line += "KRM Errors " + std::to_string(rej);
      MicrVerifyLog(line.c_str());
    }

    if (VEXAGetParam(219) == 1 && font == 1 && (Mismatch(kw, krm) || std::strlen(kw) < 10)) {
      char again[kCodeLineSize] = {};
      const bool on_board = GetQv6IdentState().iDualMICR.load() != 0;
      if (!on_board) {
        // Rescale: v = (high byte - 128) * 3 / 2 + 128, truncating toward
        // zero, clamped to 0..255, back into the high byte.
        for (int32_t n = 0; n < count; ++n) {
          int v = ((second[n] >> 8) - 128) * 3 / 2 + 128;
          v = v < 0 ? 0 : v > 255 ? 255 : v;
          second[n] = static_cast<uint16_t>(v << 8);
        }
        KRMDecoderSetup(3, 0, 0, 255, rate, 1, 0, 0);
        KRMDecode(second.get(), count, 2, 0, 0);
        KRMGetCodeLine(1, '@', again);
      } else {
        QV6SetMICRDecode(h, 1);
        if (const char* t = QV6GetMICR(h)) {
          CopyText(again, 120, t);
        }
        QV6SetMICRDecode(h, 0);
      }
      int k, kr, r, rr;
      CountText(krm, &k, &kr);
      CountText(again, &r, &rr);
      bool change = false;
      if (!on_board || r > 0) {
        if ((k < r && rr <= kr) || (r == k && rr < kr) || r > k + 3) {
          std::strcpy(krm, again);
          change = true;
        }
      }
      if (r == k && kr == 0 && rr == 0 && SameSkippingBlanks(again, krm)) change = true;
      if (change) {
        int kw_rec, kw_rej, krm_rec, krm_rej;
        CountText(kw, &kw_rec, &kw_rej);
        CountText(krm, &krm_rec, &krm_rej);
        MicrMergeResult m{};
        if (kw_rec < krm_rec && krm_rej == 0) {
          const size_t n = strnlen(krm, kMergeMax);
          std::memcpy(m.text, krm, n);
          m.text[n] = '\0';
        } else {
          m = MergeMicrReadings(kw, krm, false);
        }
        if (m.corrections < 3 && m.disagreements == 0) std::strcpy(kw, m.text);
        if (VerifyLogOn()) {
          MicrVerifyLog("Second Pass MICR");
          VerifyLogf("KW Combined => %s", kw);
          VerifyLogf("Internal KRM=> %s", krm);
          VerifyLogf("Updated     => %s", m.text);
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(d.mu);
    std::memset(d.szKRMCodeLine, 0, kCodeLineSize);
    std::memcpy(d.szKRMCodeLine, krm, strnlen(krm, kCodeLineSize - 1));
  }
  first.reset();
  second.reset();
  StoreCodeLine(kw);
  d.iPocketPending.store(VEXAGetParam(32) == 1 ? 1 : 0);
  FireCodeLineCallbacks(true);
  if (Log2()) LogMessage("cbMICRRaw End");
}

// ----------------------------------------------------------------- images

void cbFrontImage(uintptr_t, uintptr_t) {
  Qv6State& st = GetQv6State();
  Qv6DocumentState& d = GetQv6DocumentState();
  const uintptr_t h = st.dwDevice.load();
  if (LogOn()) LogMessage("cbFrontImage Start");
  const bool uv = VEXAGetParam(119) == 5;
  if (CurrentScannerModel() == kPK15 && !st.iEnableScan.load()) d.iPK15LateEvent.store(1);
  if (uv) QV6SelectUVImage(h, 0);
  void* front = QV6GetFrontImage(h);
  if (Log2())
    LogPrintf("cbFrontImage#1: pDIBPtrFront = %ld, 0x%lx", static_cast<long>(reinterpret_cast<intptr_t>(front)),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(front)));
  if (!front) {
    if (LogOn()) LogMessage("DIBPtr Front is NULL");
    st.iErrorStatus.store(Qv6LibraryError());
  }
  StoreDocumentBitmap(kPartFront, front);
  if (Log2()) LogPrintf("cbFrontImage End, iDocumentStatus = %d", st.iDocumentStatus.load());

  if (!uv) return;
  if (!Qv6Ok(QV6SelectUVImage(h, 1))) return;
  const uint8_t* bmp = static_cast<const uint8_t*>(QV6GetFrontImage(h));
  if (!bmp || !DibBits(bmp)) return;
  int32_t width = 0, height = 0;
  uint16_t bits = 0;
  std::memcpy(&width, bmp + 4, 4);
  std::memcpy(&height, bmp + 8, 4);
  std::memcpy(&bits, bmp + 14, 2);
  if (Log2()) LogPrintf("UV Image Capture %d by %d", width, height);
  const int64_t row_bytes = (static_cast<int64_t>(bits) * width + 31) / 32 * 4;
  const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  const int64_t total = 40 + static_cast<int64_t>(DibPaletteSize(bmp)) + row_bytes * rows;
  std::lock_guard<std::mutex> g(d.mu);
  if (!d.pUVImage) return;
  if (width <= 0 || row_bytes <= 0 || total > static_cast<int64_t>(kUVImageSize)) {
    // Too large for the UV buffer: nothing is copied, the buffer stays
    // empty and the UV fetch reports no image.
    d.pUVImage[0] = d.pUVImage[1] = 0;
    return;
  }
  std::memcpy(d.pUVImage.get(), bmp, static_cast<size_t>(total));
}

void cbRearImage(uintptr_t, uintptr_t) {
  Qv6State& st = GetQv6State();
  Qv6DocumentState& d = GetQv6DocumentState();
  if (LogOn()) LogMessage("cbRearImage Start");
  if (CurrentScannerModel() == kPK15 && !st.iEnableScan.load()) d.iPK15LateEvent.store(1);
  void* rear = QV6GetRearImage(st.dwDevice.load());
  if (Log2())
    LogPrintf("cbRearImage#1: pDIBPtrBack = %ld, 0x%lx", static_cast<long>(reinterpret_cast<intptr_t>(rear)),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(rear)));
  if (!rear) {
    if (LogOn()) LogMessage("DIBPtr Back is NULL");
    const int32_t e = Qv6LibraryError();
    st.iErrorStatus.store(e);
    if (Log2()) LogPrintf("pDIBPtrBack = %ld, dwReturn = %d iErrorStatus %d", 0L, e, e);
  }
  StoreDocumentBitmap(kPartRear, rear);
  if (Log2()) LogMessage("cbBackImage End");
}

}  // namespace vexa
