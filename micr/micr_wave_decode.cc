// The driver of the own waveform decoder: model set-up, conditioning by
// profile, insertion and decimation, the CMC7 and E13B passes, the line with
// its blanks and positions, the vote between the two E13B methods, and the
// results for GetMICRWaveformResults.
//
// Order: the conditioned waveform runs in travel order, right to left on
// the document (position 1 first), so the character tables hold the line
// from its right end; the line is built from the last record back to the
// first, cell 0 being the leftmost character, and the positions run
// backwards.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/param_rules.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "micr/micr_decode.h"
#include "micr/micr_state.h"
#include "micr/micr_wave.h"

namespace vexa {
namespace {

// Turns a magnetic waveform into a line of text with a confidence digit for each character.
// DecodeMICRWaveform holds mag_lock while it conditions the samples, adjusts their spacing and
// runs the passes that parameter 2 selects. A pass clears the shared MagDecoderState, fills its
// character records, and has BuildMagLine turn them into one string per method; the E13B pass then
// votes between the two. Those strings and positions stay in the state after the decode, which is
// where GetMICRWaveformResults copies them from.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  return line;
}

// Works out sample type and profile once; later decodes reuse them until set_up is cleared. Only
// model 620 needs a serial number, and one set for a test takes precedence over asking the device.
void SetUpModel(MagDecoderState& m) {
  char serial[64] = {};
  const int32_t model = CurrentScannerModel();
  if (model == 620) {
    if (m.has_test_serial) {
      std::memcpy(serial, m.test_serial, sizeof m.test_serial);
    } else if (auto* get = GetParamDeviceCalls().QV610GetScannerSerialNumber) {
      int32_t c1 = 0, c2 = 0;
      get(serial, &c1, &c2);
    }
    serial[sizeof serial - 1] = '\0';
  }
  MagModelSetUp(model, serial, &m.sample_type, &m.profile);
  m.set_up = true;
  // The test serial serves one set-up only; after ForgetMicrModelSetUp the next one asks the
  // device.
  m.has_test_serial = false;
}

// Clears the tables and the result store for a method pass.
void ClearPass(MagDecoderState& m, char* text, char* conf) {
  text[0] = text[1] = conf[0] = conf[1] = '\0';
  std::memset(m.szMICR, 0, sizeof m.szMICR);
  std::memset(m.szConf, 0, sizeof m.szConf);
  std::memset(m.sz2MICR, 0, sizeof m.sz2MICR);
  std::memset(m.sz2Conf, 0, sizeof m.sz2Conf);
  std::memset(m.rec2_char, 0, sizeof m.rec2_char);
  std::memset(m.rec2_conf, 0, sizeof m.rec2_conf);
  std::memset(m.positions, 0, sizeof m.positions);
  // Cleared records have offset 0, which is the end mark that LineRecords looks for.
  for (MagCharRecord& r : m.records) r = MagCharRecord{};
}

// Records of the table that the line is built from: up to the first empty
// one, at most 100.
int32_t LineRecords(const MagDecoderState& m) {
  int32_t n = 0;
  while (n < kMagLineRecords && m.records[n].iCOffset != 0) ++n;
  return n;
}

}  // namespace

// Needs the records and the second method's characters and confidences in place. text and conf
// must hold 82 characters: the last character goes to cell 79 at most, a blank may follow in cell
// 80, and the terminator takes cell 81.
void BuildMagLine(char* text, char* conf) {
  MagDecoderState& m = GetMicrState().mag;
  const int32_t n = LineRecords(m);
  // A record is weak only if both methods are below 7.
  auto weak = [&](int32_t r) { return m.records[r].iConf < 7 && m.rec2_conf[r] < '7'; };
  auto off = [&](int32_t r) { return m.records[r].iCOffset; };
  int32_t c = 0;
  bool drop_first = false;
  auto put = [&](int32_t cell, char ch, char digit, char ch2, char digit2, int32_t position) {
    text[cell] = m.szMICR[cell] = ch;
    conf[cell] = m.szConf[cell] = digit;
    m.sz2MICR[cell] = ch2;
    m.sz2Conf[cell] = digit2;
    m.positions[cell] = position;
  };
  for (int32_t r = n - 1; r >= 0; --r) {
    // Until a character has been placed, records more than 500 away from their neighbour are
    // dropped as strays. With offsets 1000, 1200 and 1900 the one at 1900 goes, and the line
    // starts with the one at 1200.
    if (c == 0 && r != 0 && off(r) - off(r - 1) > 500) continue;
    // The other end of the line is stricter: the first record goes only if it is both far away and
    // weak, or if the blank before it was already withheld.
    if (r == 0 && (drop_first || (n > 1 && off(1) - off(0) > 500 && weak(0)))) continue;
    if (c >= 80) break;
    const MagCharRecord& rec = m.records[r];
    put(c, rec.cC, static_cast<char>('0' + std::clamp(rec.iConf, 0, 9)), m.rec2_char[r], m.rec2_conf[r], off(r));
    ++c;
    const int32_t cell = c - 1;
    // A gap above 350 becomes a blank, though not right after the first cell. Offsets 1400 and
    // 1000 give a blank at position 1200.
    if (cell >= 1 && cell <= 79 && r != 0 && off(r) - off(r - 1) > 350) {
      if (r - 1 == 0 && weak(0)) {
        // The blank and the weak last character are left out together, so the line does not end in
        // a blank.
        drop_first = true;
      } else {
        put(c, ' ', '9', ' ', '9', off(r - 1) + 200);
        ++c;
      }
    }
  }
  text[c] = conf[c] = m.szMICR[c] = m.szConf[c] = m.sz2MICR[c] = m.sz2Conf[c] = '\0';
}

// Runs after BuildMagLine and changes only text, so the strings of the single methods stay
// available to callers.
void VoteE13b(char* text) {
  const MagDecoderState& m = GetMicrState().mag;
  // Method 2 where it is at least as sure and fairly sure, method 1 where
  // it is surer and sure enough, a reject otherwise.
  for (int32_t i = 0; m.szMICR[i]; ++i) {
    // Blanks put in by BuildMagLine carry '9' from both methods and are kept.
    if (m.szMICR[i] == ' ' && m.szConf[i] == '9' && m.sz2Conf[i] == '9') continue;
    // The confidences are digits, so they compare as characters. Confidences 6 and 6 take method
    // 2, 7 for method 1 against 5 takes method 1, and 4 against 3 gives '@', because method 1
    // needs at least 5.
    if (m.sz2Conf[i] >= m.szConf[i] && m.sz2Conf[i] >= '4') text[i] = m.sz2MICR[i];
    else if (m.szConf[i] > m.sz2Conf[i] && m.szConf[i] >= '5') text[i] = m.szMICR[i];
    else text[i] = '@';
  }
  // A leading transit symbol read as '4' (or weakly read).
  if (std::strlen(text) > 11 && text[0] != ':' && text[10] == ':' &&
      (text[0] == '4' || (m.szConf[0] < '8' && m.sz2Conf[0] < '8')))
    text[0] = ':';
}

namespace {

void TraceTexts(const MagDecoderState& m, int32_t count, const char* text, const char* conf) {
  MagTrace(Format("iCodes = %d", count));
  MagTrace(Format("\nszMICR = %s\n", text));
  MagTrace(Format("szConf = %s\n", conf));
  MagTrace(Format("\nszMICR = %s\n", m.szMICR));
  MagTrace(Format("szConf = %s\n", m.szConf));
  MagTrace(Format("\nsz2MICR = %s\n", m.sz2MICR));
  MagTrace(Format("sz2Conf = %s\n", m.sz2Conf));
}

// Starts a method pass: a new dump number, a fresh clear, the dump.
void StartPass(MagDecoderState& m, const uint16_t* w, int32_t count, char* text, char* conf) {
  // The number advances even when dumping is off, so file numbers follow the passes made.
  const int32_t dump = m.dump_number++;
  ClearPass(m, text, conf);
  if (funcQV810GetParam(117) & 8) MagDump(w, count, dump);
}

void CmcPass(MagDecoderState& m, uint16_t* w, int32_t* count, char* text, char* conf) {
  if (m.profile == 9) {
    const int32_t n = *count / 2;
    for (int32_t i = 0; i < n; ++i)
      if (w[i] >> 8) {
        // Conditioned values do not exceed 255, so the first larger cell is taken as the end of
        // the usable data. Cell 500 gives 1001 bytes. The shorter count goes back to the caller
        // and also limits a following E13B pass.
        const int32_t reduced = 2 * i + 1;
        if (LogLevel() != 0) funcDebugMessage(Format("Reducing iCoded from %d to %d\n", *count, reduced).c_str());
        *count = reduced;
        break;
      }
  }
  StartPass(m, w, *count, text, conf);
  const int32_t bars = DetectCMC7Bars(w, *count);
  const int32_t peaks = DecodeCMC7Peaks(w, *count);
  MergeCMC7PeakDecodes(bars, peaks);
  const int32_t n = LineRecords(m);
  for (int32_t k = 0; k < n; ++k) {
    // CMC7 has one merged reading, which is stored for the second method too. Otherwise the
    // cleared second confidence would let BuildMagLine judge a record weak on the first one alone.
    m.rec2_char[k] = m.records[k].cC;
    m.rec2_conf[k] = static_cast<char>('0' + std::clamp(m.records[k].iConf, 0, 9));
  }
  BuildMagLine(text, conf);
  TraceTexts(m, *count, text, conf);
}

void E13bPass(MagDecoderState& m, uint16_t* w, int32_t count, char* text, char* conf) {
  StartPass(m, w, count, text, conf);
  SegmentMagneticSignal(w, count);
  static const char kClasses[] = "0123456789:;<=";
  const int32_t n = LineRecords(m);
  for (int32_t k = 0; k < n; ++k) {
    MagCharRecord& r = m.records[k];
    const char before = r.cC;
    ClassifyMagneticTemplates(r, w, count, 127);
    // The segmentation may already have set a character. If the templates disagree with it, the
    // confidence is held to at most 5.
    if (before != 0 && before != r.cC && r.iConf > 5) r.iConf = 5;
    const char first = r.cC;
    const int32_t first_conf = r.iConf;
    int32_t score = 0;
    if (r.iConf == 9) {
      score = ScoreMagneticCorrelation(r, w, count, 127);
      if (score < 60) r.iConf = 7;
    }
    // The search over all classes is skipped only when the templates gave confidence 9 and the
    // correlation confirms their class with at least 90.
    if (r.iConf < 9 || score < 90) {
      int32_t best = 0, second = 0;
      char best_class = '@';
      for (const char* c = kClasses; *c; ++c) {
        // The scorer is given the class to test in the record itself, so the first method's result
        // is overwritten here and put back after the search.
        r.cC = *c;
        const int32_t s = ScoreMagneticCorrelation(r, w, count, 127);
        if (s > best) {
          second = best;
          best = s;
          best_class = *c;
        }
      }
      r.cC = best_class;
      if (best < 50) {
        r.cC = '@';
        score = 0;
      } else {
        // A winner less than 16 ahead of the runner-up loses half its score: 80 against 70 becomes
        // 40 and is stored as '4', while 80 against 60 stays '8'.
        score = best - second < 16 ? best / 2 : best;
      }
    }
    m.rec2_char[k] = r.cC;
    // Scores of 100 and more are held at '9', since '0' + 10 would be ':'.
    m.rec2_conf[k] = score >= 100 ? '9' : static_cast<char>('0' + score / 10);
    r.cC = first;
    r.iConf = first_conf;
    // The symbols follow the digits in ASCII, so '7' gives 7 and ':' gives 10.
    r.bC = static_cast<uint8_t>(first >= '0' && first <= '=' ? first - '0' : '@');
  }
  BuildMagLine(text, conf);
  TraceTexts(m, count, text, conf);
  // The vote comes after the trace, which therefore shows method 1's text as it was built.
  VoteE13b(text);
}

void ClosingTrace(const MagDecoderState& m, int32_t count, const char* text, const char* conf) {
  MagTrace(Format("iCodes = %d", count));
  MagTrace(Format("\nTRY2: PEAKS  szMICR  = %s\n", text));
  MagTrace(Format("TRY2: PEAKS  szConf  = %s\n", conf));
  MagTrace(Format("\nTRY2: SIGNAL sz2MICR = %s\n", m.sz2MICR));
  MagTrace(Format("TRY2: SIGNAL sz2Conf = %s\n", m.sz2Conf));
  // Leaves before the record loop, so that no lines are formatted when the trace is off.
  if (!(funcQV810GetParam(117) & 4)) return;
  for (int32_t k = 0; k < kMagRecords && m.records[k].iCW != 0; ++k) {
    const MagCharRecord& r = m.records[k];
    const int32_t next = k + 1 < kMagRecords ? m.records[k + 1].iCOffset : 0;
    MagTrace(Format("cC = %c, bC = %2d, iCW = %4d, iCOffset = %5d, Dist = %5d", r.cC ? r.cC : ' ', r.bC, r.iCW,
                    r.iCOffset, next - r.iCOffset));
    for (int32_t p = 0; p < 8 && r.iPeak[p] != 0; ++p)
      MagTrace(Format("iPeak = %5d, iHeight = %5d, iWidth = %5d", r.iPeak[p], r.iHeight[p], r.iWidth[p]));
  }
}

// The seam's reading in place of the decoder's, kept as the results of
// both methods (no positions).
int32_t SeamDecode(MicrDecoderSeam* seam, MagDecoderState& m, const uint16_t* samples, uint32_t size, char* text,
                   char* conf) {
  std::string t, c;
  if (samples && size >= 2) seam->DecodeWaveform(samples, size / 2, &t, &c);
  // 81 characters and the terminator fill the 82 cells that text and conf must provide.
  t.resize(std::min<size_t>(t.size(), 81));
  c.resize(std::min<size_t>(c.size(), 81));
  ClearPass(m, text, conf);
  std::memcpy(m.szMICR, t.c_str(), t.size() + 1);
  std::memcpy(m.sz2MICR, t.c_str(), t.size() + 1);
  std::memcpy(m.szConf, c.c_str(), c.size() + 1);
  std::memcpy(m.sz2Conf, c.c_str(), c.size() + 1);
  std::memcpy(text, t.c_str(), t.size() + 1);
  std::memcpy(conf, c.c_str(), c.size() + 1);
  return static_cast<int32_t>(t.size());
}

}  // namespace

void MagModelSetUp(int32_t model, const char* serial, int32_t* sample_type, int32_t* profile) {
  int32_t type = 3, p = 3;
  switch (model) {
    case 15: type = 8, p = 8; break;
    case 610: type = 2, p = 2; break;
    case 615: type = 2, p = 4; break;
    // The sixth character of the serial decides: '2' gives profile 5, while another character, a
    // shorter serial or null gives 3.
    case 620: p = serial && std::strlen(serial) >= 6 && serial[5] == '2' ? 5 : 3; break;
    case 630: p = 6; break;
    case 640: p = 9; break;
    case 840: p = 7; break;
    case 3600: type = 11, p = 11; break;
    case 910: p = 12; break;
    default: break;  // 618, 655 and any other code
  }
  *sample_type = type;
  *profile = p;
}

MagInsertion MagInsertionFor(int32_t profile, int32_t sample_type, bool colour, int32_t front_colour,
                             int32_t rear_colour) {
  // The order of the tests matters. Profiles 2 and 4 are settled before colour is looked at, and
  // profile 8 is copied whatever the colour setting.
  if (profile == 2 || profile == 4) return MagInsertion::kFiveOfFour;
  if (sample_type == 3 && colour && profile != 6 && profile != 7 && profile != 9 && profile != 12)
    return MagInsertion::kFourOfThree;
  if (sample_type == 3 && (profile == 6 || profile == 7) && (front_colour == 2 || rear_colour == 2))
    return MagInsertion::kTwoOfThree;
  if (profile == 8) return MagInsertion::kCopy;
  return MagInsertion::kNone;
}

// Changes the sample spacing by whole groups: five for four turns 1000 samples into 1250, four for
// three turns 3000 into 4000, and two for three drops each third one, leaving 2000 of 3000. Output
// stops at room.
int32_t MagInsert(MagInsertion how, const uint16_t* w, int32_t count, uint16_t* out, int32_t room) {
  if (!w || !out || count <= 0) return 0;
  // The index is held at the last sample, so an average after the final group uses that sample
  // twice instead of reading past the end.
  auto low = [&](int32_t i) { return static_cast<uint16_t>(w[std::min(i, count - 1)] & 0xFF); };
  const int32_t group = how == MagInsertion::kFiveOfFour ? 4 : 3;
  int32_t o = 0;
  for (int32_t i = 0; i < count && o < room; ++i) {
    if (how == MagInsertion::kTwoOfThree && i % 3 == 2) continue;
    out[o++] = low(i);
    if ((how == MagInsertion::kFiveOfFour || how == MagInsertion::kFourOfThree) && i % group == group - 1 && o < room)
      out[o++] = static_cast<uint16_t>((low(i) + low(i + 1)) / 2);
  }
  return o;
}

void ForgetMicrModelSetUp() {
  MicrState& st = GetMicrState();
  // The mutex is not recursive, so this must not be called by a thread that already holds it. A
  // running decode finishes with the set-up it has.
  std::lock_guard<std::mutex> g(st.mag_lock);
  st.mag.set_up = false;
}

void ResetMicrWaveformDecoderForTest(const char* serial) {
  MicrState& st = GetMicrState();
  std::lock_guard<std::mutex> g(st.mag_lock);
  MagDecoderState& m = st.mag;
  m.set_up = false;
  m.dump_number = 0;
  m.trace_number = 0;
  m.has_test_serial = serial != nullptr;
  std::memset(m.test_serial, 0, sizeof m.test_serial);
  // The buffer was zeroed and its last byte is left alone, so a long serial is cut but still
  // terminated.
  if (serial) std::strncpy(m.test_serial, serial, sizeof m.test_serial - 1);
}

// size is in bytes. Except for profiles 11 and 12, the conditioning overwrites the caller's
// samples.
int32_t DecodeMICRWaveform(uint16_t* samples, uint32_t size, char* text, char* conf) {
  if (!text || !conf) return 0;
  MicrState& st = GetMicrState();
  std::lock_guard<std::mutex> g(st.mag_lock);
  MagDecoderState& m = st.mag;
  if (MicrDecoderSeam* seam = CurrentMicrDecoderSeam()) return SeamDecode(seam, m, samples, size, text, conf);

  const int32_t front = funcQV810GetParam(119), rear = funcQV810GetParam(126);
  const bool colour = front == 1 || front == 2 || rear == 1 || rear == 2;
  MagTrace("AT START");
  text[0] = text[1] = conf[0] = conf[1] = '\0';
  if (!m.set_up) SetUpModel(m);
  if (!samples || size < 2) {
    // Each exit past the "AT START" line advances the trace number, so the next decode writes to a
    // log of its own.
    ++m.trace_number;
    return 0;
  }
  const int32_t n = static_cast<int32_t>(std::min<uint32_t>(size / 2, 0x3FFFFFFF));
  // From here count is in bytes, twice the number of samples. It is 64 bits wide because the
  // rescaling multiplies it by 50000.
  int64_t count = static_cast<int64_t>(n) * 2;

  // Conditioning by profile: sample type, source rate, direction mode and
  // how the byte count follows.
  int32_t type = m.sample_type, rate = 50000, mode = 0;
  bool rescale = false;  // the count follows the rate
  switch (m.profile) {
    case 8: rate = colour ? 54000 : 55800, rescale = true; break;
    case 7: mode = 2; break;
    case 12: rate = 40300, mode = 1, rescale = true; break;
    // The rate applies in either case, but the count follows it only when a colour setting is on.
    case 9: rate = 56065, rescale = colour; break;
    case 11: {
      // Parameter 6 at 1, 2 or 3 is 200 dpi.
      const int32_t resolution = funcQV810GetParam(6);
      rate = resolution >= 1 && resolution <= 3 ? 62500 : 84520;
      rescale = true;
      break;
    }
    default: break;
  }
  // The waveform the methods read: the caller's samples, or a buffer of
  // the decode's own where conditioning needs more room than the caller's
  // (the HN3600 copy, four times the byte count; the QV910's waveform grows
  // by 50000 / 40300 and gets a full working buffer).
  std::vector<uint16_t> own;
  uint16_t* w = samples;
  int32_t room = n;
  if (m.profile == 11 || m.profile == 12) {
    // Only the conditioned samples are read afterwards (the count follows
    // them), so the copy never needs more than two working buffers.
    const size_t cap = 2 * static_cast<size_t>(kMagWorkSamples);
    const size_t want = m.profile == 11 ? static_cast<size_t>(n) * 4 : std::max<size_t>(n, kMagWorkSamples);
    try {
      own.assign(std::clamp<size_t>(want, 64, cap), 0);
    } catch (const std::bad_alloc&) {
      ++m.trace_number;
      return 0;
    }
    std::memcpy(own.data(), samples, std::min<size_t>(n, own.size()) * 2);
    w = own.data();
    room = static_cast<int32_t>(std::min<size_t>(own.size(), 0x7FFFFFFF));
  }
  ConditionWaveformOpen(type, 2, 0, 0, rate, mode);
  // Samples beyond the conditioning limit are not passed on; a result of 0 means that nothing was
  // conditioned.
  const int32_t conditioned = ConditionWaveform(w, std::min(n, kMagMaxCondition), room);
  ConditionWaveformClose();
  if (rescale) {
    // At 40,300 a count of 10,000 bytes becomes 12,406. The next line limits it to the samples
    // really produced.
    count = count * 50000 / rate;
    if (conditioned > 0) count = std::min<int64_t>(count, static_cast<int64_t>(conditioned) * 2);
  }
  // Keeps the passes from reading beyond the buffer that w points to.
  count = std::min<int64_t>(count, static_cast<int64_t>(room) * 2);

  // Insertion and decimation into the 65,536-sample buffer (low bytes).
  const MagInsertion how = MagInsertionFor(m.profile, type, colour, front, rear);
  // Declared at function level like own, because w points into it until the last pass is done.
  std::vector<uint16_t> inserted;
  if (how != MagInsertion::kNone) {
    try {
      inserted.assign(kMagInsertSamples, 0);
    } catch (const std::bad_alloc&) {
      ++m.trace_number;
      return 0;
    }
    const int32_t o = MagInsert(how, w, static_cast<int32_t>(count / 2), inserted.data(), kMagInsertSamples);
    w = inserted.data();
    count = static_cast<int64_t>(o) * 2;
  }

  int32_t icount = static_cast<int32_t>(count);
  const int32_t font = funcQV810GetParam(2);
  if (font == 0 || font == 1 || font == 2) {
    if (font == 0 || font == 2) CmcPass(m, w, &icount, text, conf);
    // With parameter 2 at 2, E13B is tried only if CMC7 found fewer than 8 characters. Its pass
    // clears the CMC7 results, so the two are never mixed.
    if (font == 1 || (font == 2 && std::strlen(text) < 8)) E13bPass(m, w, icount, text, conf);
  }
  ClosingTrace(m, icount, text, conf);
  ++m.trace_number;
  return font >= 0 && font <= 2 ? static_cast<int32_t>(std::strlen(text)) : 0;
}

// Copies the results of the last decode under the same lock, so they cannot come from two decodes.
// Each pointer may be null to skip that result; each text buffer needs 82 bytes, and positions
// must hold the whole array. The return value is the length of method 1's text.
int32_t GetMICRWaveformResults(char* method1, char* method1_conf, int32_t* positions, char* method2,
                               char* method2_conf) {
  MicrState& st = GetMicrState();
  std::lock_guard<std::mutex> g(st.mag_lock);
  const MagDecoderState& m = st.mag;
  auto copy = [](char* to, const char* from) {
    if (!to) return;
    const size_t len = strnlen(from, 81);
    std::memcpy(to, from, len);
    to[len] = '\0';
  };
  copy(method1, m.szMICR);
  copy(method1_conf, m.szConf);
  copy(method2, m.sz2MICR);
  copy(method2_conf, m.sz2Conf);
  if (positions) std::memcpy(positions, m.positions, sizeof m.positions);
  return static_cast<int32_t>(strnlen(m.szMICR, 81));
}

}  // namespace vexa
