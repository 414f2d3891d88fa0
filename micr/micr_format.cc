// The final form of a code line: parameter 107 "MICR: Format".
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/params.h"
#include "micr/micr_decode.h"

namespace vexa {
namespace {

constexpr int32_t kRespacedCells = 65;
constexpr int32_t kWriteLimit = 80;

// Squeezes a line longer than 65 cells: a blank that starts a run of three
// is dropped while the line is still too long; the line ends at 65 cells.
std::string Squeeze(const std::string& s) {
  if (static_cast<int32_t>(s.size()) <= kRespacedCells) return s;
  size_t length = s.size();
  std::string out;
  // length is the size left after the drops so far. A 70-cell line with a run of eight blanks
  // loses five and keeps three; a run of two is never shortened, and a line without longer runs is
  // just cut.
  for (size_t i = 0; i < s.size() && static_cast<int32_t>(out.size()) < kRespacedCells; ++i) {
    if (length > static_cast<size_t>(kRespacedCells) && s[i] == ' ' && i + 2 < s.size() && s[i + 1] == ' ' &&
        s[i + 2] == ' ') {
      --length;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Places blanks by the decoder's character positions; returns the line
// unchanged (then squeezed) when it does not follow the decoded text.
std::string Respace(const std::string& line) {
  const std::string S = line.substr(0, 99);
  char T[kMicrTextSize + 2] = {}, Tc[kMicrTextSize] = {}, T2[kMicrTextSize] = {}, T2c[kMicrTextSize] = {};
  int32_t P[102] = {};
  GetMICRWaveformResults(T, Tc, P, T2, T2c);
  if (LogLevel() > 2) {
    LogPrintf("%s", S.c_str());
    LogPrintf("%s", T);
    LogPrintf("%s", Tc);
    LogPrintf("%s", T2);
    LogPrintf("%s", T2c);
  }
  const int32_t len = static_cast<int32_t>(S.size());
  const int32_t tlen = static_cast<int32_t>(std::strlen(T));
  int32_t sum = 0, distances = 0;
  // The pitch is the mean of the neighbouring distances from 121 to 249. Distances 130, 130 and
  // 390 give 130, as 390 is out of range; with none in range 200 is used.
  for (int32_t k = 0; k < len - 1 && k < 80 && P[k] > 0; ++k) {
    const int32_t d = std::abs(P[k + 1] - P[k]);
    if (d >= 121 && d <= 249) sum += d, ++distances;
  }
  const int32_t pitch = distances ? sum / distances : 200;
  const bool backwards = P[1] - P[0] < 1;
  auto before = [&](int32_t p) { return backwards ? p + pitch : p - pitch; };
  if (P[0] <= 0 || tlen == 0) return Squeeze(S);
  auto s_at = [&](int32_t i) { return i < len ? S[static_cast<size_t>(i)] : '\0'; };
  auto t_at = [&](int32_t k) { return k < tlen ? T[k] : '\0'; };
  // Starting one pitch before the first character makes its distance exactly one pitch, so no
  // blank is put in front of it.
  int32_t e = before(P[0]);
  int32_t i = 0, k = 0;
  std::string R;
  for (int guard = 0; i < 66 && i < len && static_cast<int32_t>(R.size()) < kWriteLimit && guard < 1000; ++guard) {
    if (k >= tlen || k >= 100 || P[k] <= 0) return Squeeze(S);  // the line runs past the decoded text
    int32_t d = std::abs(P[k] - e);
    if (LogLevel() > 2)
      LogPrintf("iIndex1 %d, iIndexSrc %d  (%c, %c), iCharOffset %d, iCharSize %d", k, i, t_at(k), s_at(i), d, pitch);
    // Anything under one and a half pitches from e counts as the next cell, so at pitch 200 a
    // distance of 280 adds no blank.
    if (d < pitch + pitch / 2) {
      if (s_at(i) != t_at(k) && s_at(i) == ' ') {
        R += ' ';
        ++i;
      } else if (s_at(i) != t_at(k) && t_at(k) == ' ') {
        e = P[k];
        ++k;
      }
      if (i >= len || i >= 66) break;
      // A cell that differs is still accepted when the two after it agree. The last condition
      // keeps two ended strings from agreeing through their zeros.
      if (s_at(i) == t_at(k) || (s_at(i + 1) == t_at(k + 1) && s_at(i + 2) == t_at(k + 2) && s_at(i + 1))) {
        R += s_at(i);
        ++i;
        e = P[k];
        ++k;
      } else if (i == 0 && s_at(0) == ':' && s_at(0) == t_at(k + 1)) {
        R += ':';
        R += s_at(1);
        i += 2;
        e = P[k];
        ++k;
      } else {
        return Squeeze(S);
      }
    } else {
      // One blank per pitch, halves rounded up: at pitch 200 a distance of 450 leaves 250, then
      // 50, and gives two, while 500 leaves 300, 100 and -100 and gives three.
      do {
        R += ' ';
        d -= pitch;
      } while (d >= pitch / 2 && static_cast<int32_t>(R.size()) < kWriteLimit);
      // The next pass then finds this character one pitch away. Blanks in both texts are passed
      // over, since those just added stand for them.
      e = before(P[k]);
      while (s_at(i) == ' ') ++i;
      while (k < tlen && t_at(k) == ' ') e = P[k++];
    }
  }
  return Squeeze(R);
}

}  // namespace

// Edits in place; size counts the terminator, so at most size - 1 characters are read or kept.
void FormatFinalMICR(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const size_t len = strnlen(buffer, size - 1);
  buffer[len] = '\0';
  if (len > 0) {
    const int32_t format = funcQV810GetParam(107);
    std::string t;
    if (format == 0 || format == 1) {
      if (format == 0) t.push_back('E');
      for (size_t i = 0; i < len; ++i)
        if (buffer[i] != ' ') t.push_back(buffer[i]);
    } else if (format == 3 && len <= 99) {
      t = Respace(std::string(buffer, len));
    } else {
      t.assign(buffer, len);
    }
    const size_t n = std::min(t.size(), size - 1);
    std::memcpy(buffer, t.data(), n);
    buffer[n] = '\0';
  }
  if (LogLevel() > 2) LogPrintf("Final MICR [%s]", buffer);
}

}  // namespace vexa
