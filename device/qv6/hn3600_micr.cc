// The HN3600 code-line completion on the document's worker thread.
#include "device/qv6/hn3600_micr.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/log.h"
#include "device/qv6/hn3600_pipe.h"
#include "micr/micr_decode.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool Log2() { return LogLevel() >= 2; }
bool VerifyLogOn() { return (VEXAGetParam(117) & 0x2) != 0; }

// The line is cut at 399 characters. The format must hold exactly one %s, as text is the only
// argument passed.
void VerifyLogf(const char* format, const char* text) {
  if (!VerifyLogOn()) return;
  char line[400];
  std::snprintf(line, sizeof line, format, text);
  MicrVerifyLog(line);
}
void VerifyLogCount(const char* format, int value) {
  if (!VerifyLogOn()) return;
  char line[64];
  std::snprintf(line, sizeof line, format, value);
  MicrVerifyLog(line);
}

// Copies at most size - 1 characters of text into out, NUL-terminated.
void CopyCut(char* out, size_t size, const char* text) {
  // The size must be at least 1, since size - 1 would wrap for 0. Only n bytes and the NUL are
  // written, so older bytes after them stay.
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Rejects ("@") and other non-blank characters of a text.
void CountText(const char* t, int* rejects, int* others) {
  *rejects = *others = 0;
  for (; *t; ++t) {
    if (*t == '@') ++*rejects;
    else if (*t != ' ') ++*others;
  }
}

// A waveform longer than this many bytes is no code line (a code line of a
// long document is some tens of thousands of samples): it is read as empty.
constexpr uint64_t kMaxWaveformBytes = uint64_t{1} << 26;

// The slot's waveform as event 7 handed it out: samples and byte count.
// False when the slot has no samples record.
bool SlotWaveform(int32_t index, const uint16_t** samples, uint32_t* bytes) {
  // Only the pointer and the count are taken under the lock. The samples themselves are not copied
  // here, so they must stay valid until CopyWaveform has read them.
  PipeState& p = GetPipeState();
  std::lock_guard<std::mutex> g(p.mu);
  const PipelineSlot& s = p.stPipeline[index];
  if (!s.pstMICR) return false;
  *samples = s.pSamples;
  uint64_t b = s.pSamples ? s.iMICRBytes : 0;
  // Too long a waveform still returns true with 0 bytes, so MICRCmp goes on to set its completion
  // bit with an empty line instead of failing.
  if (b > kMaxWaveformBytes) b = 0;
  *bytes = static_cast<uint32_t>(b);
  return true;
}

// A private copy of the waveform with room for twice the byte count plus
// 1024 bytes, the rest zero; null when it cannot be had.
std::unique_ptr<uint16_t[]> CopyWaveform(const uint16_t* samples, uint32_t bytes) {
  // The count is in 16-bit words, one for each byte of input plus 512: 1000 bytes give 1512 words,
  // which is 3024 bytes.
  const size_t words = static_cast<size_t>(bytes) + 512;
  std::unique_ptr<uint16_t[]> c(new (std::nothrow) uint16_t[words]);
  if (!c) return c;
  std::memset(c.get(), 0, words * 2);
  if (bytes) std::memcpy(c.get(), samples, bytes);
  return c;
}

void KrmSetUp() { KRMDecoderSetup(3, 0, 0, 255, PipeKrmRate(VEXAGetParam(6)), 1, 0, 0); }

// U and K differ at a position where both have a character.
bool DifferWhereBoth(const char* u, const char* k) {
  // The comparison stops at the end of the shorter text, so "12" and "1234" do not differ.
  for (; *u && *k; ++u, ++k)
    if (*u != *k) return true;
  return false;
}

}  // namespace

int32_t PipeKrmRate(int32_t resolution) { return resolution >= 1 && resolution <= 3 ? 76898 : 104120; }

uint16_t PipeStretchSample(uint16_t s) {
  // 0x82 is 2 above the middle and becomes 131 (0x83); 0x7F is 1 below, and -3 / 2 truncates to
  // -1, so it stays. 0x00 would give -64 and is raised to 0.
  int v = ((s >> 8) - 128) * 3 / 2 + 128;
  v = v < 0 ? 0 : v > 255 ? 255 : v;
  return static_cast<uint16_t>(v << 8);
}

bool PipeKrmBetter(const char* k1, const char* k2) {
  int ro, no, rn, nn;
  CountText(k1 ? k1 : "", &ro, &no);
  CountText(k2 ? k2 : "", &rn, &nn);
  // The last test ignores rejects: "12345@@@" beats "1" because 5 > 1 + 3, while "1234@" does not,
  // as 4 is not above 4 and it has more rejects.
  return (nn > no && rn <= ro) || (nn == no && rn < ro) || nn > no + 3;
}

PipeMergeResult MergeHn3600Readings(const char* u_text, const char* k_text) {
  const char* U = u_text ? u_text : "";
  const char* K = k_text ? k_text : "";
  const size_t nu = std::strlen(U), nk = std::strlen(K);
  auto ua = [&](size_t i) { return i < nu ? U[i] : '\0'; };
  auto ka = [&](size_t i) { return i < nk ? K[i] : '\0'; };
  // strchr also finds the terminating NUL of the set, so a used-up line has to be excluded first.
  auto in = [](char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; };
  PipeMergeResult r{};
  size_t u = 0, k = 0;
  int32_t m = 0;
  auto next_u = [&] { if (u < nu) ++u; };
  auto next_k = [&] { if (k < nk) ++k; };
  // The rules are tried in order and the first match wins, so their sequence is part of the
  // result. Each round advances at least one line or breaks, which ends the loop even where rule 6
  // writes nothing.
  while ((k < nk || u < nu) && m < kPipeMergeMax) {
    const char cu = ua(u), ck = ka(k);
    if (cu == ck) {  // 1
      r.text[m++] = cu;
      next_u(), next_k();
    } else if (cu == '\0' && ck != '@') {  // 2
      // Each character appended from K counts as a repair, so a K that runs three characters past
      // U already makes the callers refuse the merge.
      r.text[m++] = ck;
      next_k();
      ++r.repaired;
    } else if (cu && ck && ua(u + 1) == '\0' && ka(k + 1) == '\0' && (cu == ';' || ck == ';')) {  // 3
      r.text[m++] = ';';
      next_u(), next_k();
      ++r.repaired;
    } else if (u > 1 && k > 0 && cu == ' ' && ck != '\0' && U[u - 1] == K[k - 1] && ua(u + 1) == ka(k + 1) &&
               U[u - 1] != ' ' && U[u - 1] != '@' && ua(u + 1) != ' ' && ua(u + 1) != '@') {  // 4
      // This must come before rule 5, which would keep the blank. With "12 34" and "12534" the
      // neighbours 2 and 3 agree on both sides, so the 5 fills the gap.
      r.text[m++] = ck;
      next_u(), next_k();
      ++r.repaired;
    } else if (cu == ' ') {  // 5
      r.text[m++] = ' ';
      next_u();
    } else if (ck == ' ') {  // 6
      // Only k moves, so the same character of U is compared with the next one of K.
      next_k();
    } else if (cu == '@' && ck != '\0') {  // 7
      r.text[m++] = ck;
      next_u(), next_k();
      ++r.repaired;
    } else if (ck == '@') {  // 8: with U used up the merged line ends
      if (cu == '\0') break;
      r.text[m++] = cu;
      next_u(), next_k();
    } else if (in(cu, "25") && in(ck, "25")) {  // 9
      // U's character is kept and nothing is counted, so a 2 read against a 5 never stands in the
      // way of taking the merge.
      r.text[m++] = cu;
      next_u(), next_k();
    } else if ((cu == ':' && ck == '4') || (cu == '4' && ck == ':')) {  // 10
      r.text[m++] = ck;
      next_u(), next_k();
      ++r.repaired;
    } else if (in(cu, "0569") && in(ck, "0569")) {  // 11
      r.text[m++] = ck;
      next_u(), next_k();
      ++r.repaired;
    } else {  // 12
      // This also takes the rest of U once K is used up, each character but a blank counting as
      // left: "1234" with "12" gives 2.
      r.text[m++] = cu;
      next_u();
      next_k();
      ++r.left;
    }
  }
  // The loop stops at m = 127, the last index of text, so the NUL fits.
  r.text[m] = '\0';
  return r;
}

int32_t MICRCmp(int32_t index, int32_t completion_bit) {
  if (index < 0 || index >= kPipeSlots) {
    if (Log2()) LogMessage("BAD_VALUE in MICRCmp, pstPipeline");
    return 0;
  }
  const uint16_t* samples = nullptr;
  uint32_t bytes = 0;
  if (!SlotWaveform(index, &samples, &bytes)) {
    if (Log2()) LogMessage("BAD_VALUE in cbMICRRaw, pstMICR");
    return 0;
  }
  PipeState& p = GetPipeState();
  PipelineSlot& slot = p.stPipeline[index];
  if (Log2()) {
    LogMessage("MICRcmp Start");
    LogPrintf("cbMICRRaw buffer %lx, Size %d", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(samples)),
              static_cast<int>(bytes));
  }
  // K is the pipe's shared buffer, not a local one, and is used without the lock. That holds only
  // while a single worker runs these passes.
  char* K = p.szKRMBuffer;
  std::memset(K, 0, sizeof p.szKRMBuffer);

  // U has room for a KRM reading that replaces it (at most 199 characters).
  char U[256] = {}, conf[kMicrTextSize + 28] = {};
  bool merged = false;
  PipeMergeResult m{};
  std::unique_ptr<uint16_t[]> first, second;
  // With no bytes, or when either copy cannot be had, decoding is skipped and the empty U is still
  // stored and reported as complete.
  if (bytes > 0) {
    first = CopyWaveform(samples, bytes);
    if (first) second = CopyWaveform(samples, bytes);
  }
  if (first && second) {
    // Each decoder gets its own copy, so what one does to its buffer cannot reach the other. This
    // one takes a byte count, the KRM decoder a sample count.
    DecodeMICRWaveform(second.get(), bytes, U, conf);
    char m1[kMicrTextSize] = {}, m1c[kMicrTextSize] = {}, m2[kMicrTextSize] = {}, m2c[kMicrTextSize] = {};
    int32_t positions[100] = {};
    GetMICRWaveformResults(m1, m1c, positions, m2, m2c);
    {
      std::lock_guard<std::mutex> g(p.mu);
      CopyCut(slot.szMethod1, kPipeTextSize, m1);
      CopyCut(slot.szMethod1Conf, kPipeTextSize, m1c);
      std::memcpy(slot.iPositions, positions, sizeof positions);
      CopyCut(slot.szMethod2, kPipeTextSize, m2);
      CopyCut(slot.szMethod2Conf, kPipeTextSize, m2c);
    }
    const int32_t font = VEXAGetParam(2);
    const int32_t count = static_cast<int32_t>(bytes / 2);
    bool merge = false;
    auto store_krm = [&](bool as_method2) {
      std::lock_guard<std::mutex> g(p.mu);
      CopyCut(slot.szKRMCodeLine, kPipeTextSize, K);
      if (as_method2) CopyCut(slot.szMethod2, kPipeTextSize, K);
    };
    // Font 0 is decoded as kind 1 and font 1 as kind 2; only font 1 goes on to the merge.
    if (font == 0 || font == 1) {
      KrmSetUp();
      KRMDecode(first.get(), count, font + 1, 0, 0);
      KRMGetCodeLine(1, '@', K);
      store_krm(false);
      merge = font == 1;
    } else if (font == 2) {
      int ru, nu;
      CountText(U, &ru, &nu);
      KrmSetUp();
      KRMDecode(first.get(), count, 0, 0, 0);
      // The own reading counts as poor with fewer than 5 characters or with 5 or more rejects; the
      // KRM line is then fetched in mode 2 and may replace it.
      if (nu < 5 || ru >= 5) {
        KRMGetCodeLine(2, '@', K);
        int rk, nk;
        CountText(K, &rk, &nk);
        // For U "123", a K of 12 clean characters passes, as 12 > 3 and 12 > 8. A K of "1234"
        // fails the last test and is merged instead.
        if (rk <= ru && nk > nu && nk > 8) {
          CopyCut(U, sizeof U, K);
          store_krm(true);
        } else {
          merge = true;  // with this K; the slot's KRM line stays as it was
        }
      } else {
        KRMGetCodeLine(1, '@', K);
        store_krm(false);
        merge = true;
      }
    }

    if (merge) {
      m = MergeHn3600Readings(U, K);
      merged = true;
      // One disagreement left, or three repairs, discards the whole merge and U stays as read:
      // "555" against "666" makes three repairs and is refused.
      const bool take = m.repaired < 3 && m.left == 0;
      if (VerifyLogOn()) {
        char line[128];
        if (m.repaired || m.left) {
          std::snprintf(line, sizeof line, "Magnetic MICR Event, Repaired %d, Left %d", m.repaired, m.left);
          MicrVerifyLog(line);
        } else {
          MicrVerifyLog("Magnetic MICR Review");
        }
        VerifyLogf("KW Combined => %s", U);
        VerifyLogf("Internal KRM=> %s", K);
        VerifyLogf(take ? "Updated     => %s" : "Ignored     => %s", take ? m.text : U);
      }
      if (Log2()) {
        LogPrintf("KW Combined => %s", U);
        LogPrintf("Internal KRM=> %s", K);
      }
      if (take) CopyCut(U, sizeof U, m.text);
    } else if (VerifyLogOn()) {
      int rej, others;
      VerifyLogf("Conf=> %s", conf);
      VerifyLogf("KW  => %s", U);
      CountText(U, &rej, &others);
      if (rej) VerifyLogCount("KW Errors %d", rej);
      VerifyLogf("KRM => %s", K);
      CountText(K, &rej, &others);
      if (rej) VerifyLogCount("KRM Errors %d", rej);
      if (DifferWhereBoth(U, K)) MicrVerifyLog("KRM Diff");
    }
  }
  first.reset();
  second.reset();

  int32_t state, status;
  {
    std::lock_guard<std::mutex> g(p.mu);
    // The line is stored before the bit is set, within one lock, so whoever sees the bit while
    // holding the lock also finds the line.
    CopyCut(slot.szFinalMICR, kPipeTextSize, U);
    status = slot.iStatus;
    // fetch_or returns the state before the change, so the bit is added again for the logged
    // value. A completion_bit of 0 falls back to kPipeMicrDone.
    state = slot.iState.fetch_or(completion_bit ? completion_bit : kPipeMicrDone) |
            (completion_bit ? completion_bit : kPipeMicrDone);
  }
  if (Log2()) {
    LogPrintf("MICRCmp: bDocId = %d, iState = %4x, iStatus = %5d", slot.bDocId, state, status);
    if (merged) {
      LogPrintf("Magnetic MICR Event, Repaired %d, Left %d", m.repaired, m.left);
      LogPrintf("Updated     => %s", U);
    }
  }
  return 1;
}

// Works on the results MICRCmp left in the slot, so it has to run after it. It sets no state bit,
// and the early returns leave the slot's lines unchanged.
int32_t MICRCmpReSample(int32_t index, int32_t) {
  if (index < 0 || index >= kPipeSlots) {
    if (Log2()) LogMessage("BAD_VALUE in MICRCmp, pstPipeline");
    return 0;
  }
  const uint16_t* samples = nullptr;
  uint32_t bytes = 0;
  if (!SlotWaveform(index, &samples, &bytes)) {
    if (Log2()) LogMessage("BAD_VALUE in cbMICRRaw, pstMICR");
    return 0;
  }
  PipeState& p = GetPipeState();
  PipelineSlot& slot = p.stPipeline[index];
  if (Log2()) LogMessage("MICRCmpReSample Start");
  // This is the buffer the first pass used, now cleared; the first KRM reading survives only as
  // the slot's copy, which is read below.
  char* K2 = p.szKRMBuffer;
  std::memset(K2, 0, sizeof p.szKRMBuffer);
  std::unique_ptr<uint16_t[]> copy = bytes ? CopyWaveform(samples, bytes) : nullptr;
  if (!copy) return 1;
  const int32_t count = static_cast<int32_t>(bytes / 2);
  for (int32_t i = 0; i < count; ++i) copy[i] = PipeStretchSample(copy[i]);
  KrmSetUp();
  KRMDecode(copy.get(), count, VEXAGetParam(2) + 1, 0, 0);
  KRMGetCodeLine(1, '@', K2);
  copy.reset();

  char first_krm[kPipeTextSize], final_line[kPipeTextSize];
  {
    std::lock_guard<std::mutex> g(p.mu);
    // Local copies let the comparison and the merge run without holding the lock.
    std::memcpy(first_krm, slot.szKRMCodeLine, kPipeTextSize);
    std::memcpy(final_line, slot.szFinalMICR, kPipeTextSize);
  }
  if (!PipeKrmBetter(first_krm, K2)) return 1;
  VerifyLogf("Second Pass [%s]", K2);
  // The first pass's merged line (unformatted) against the new reading,
  // taken only when the merge settles every disagreement with fewer than
  // three repairs.
  const PipeMergeResult m = MergeHn3600Readings(final_line, K2);
  const bool take = m.repaired < 3 && m.left == 0;
  {
    std::lock_guard<std::mutex> g(p.mu);
    // The better KRM line is kept even if the merge is refused: with final line "1777" and K2
    // "12227", three 7s against 2s are left, so only the KRM line changes.
    CopyCut(slot.szKRMCodeLine, kPipeTextSize, K2);
    if (take) CopyCut(slot.szFinalMICR, kPipeTextSize, m.text);
  }
  if (take) VerifyLogf("Second Pass {%s}", m.text);
  return 1;
}

}  // namespace vexa
