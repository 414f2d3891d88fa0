// The merge of a magnetic CMC7 line with the optical one, and the CMC7
// reader's trace writer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/log.h"
#include "micr/cmc7_ocr.h"
#include "micr/micr_state.h"

namespace vexa {
namespace {

constexpr std::size_t kCmc7TraceLineMax = 510;

// Writes all of data, retrying short writes; false on an error.
bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

void Cmc7Trace(const char* text) {
  if (text == nullptr) text = "";
  if (LogLevel() > 1) LogWrite(text);
  if ((Cmc7Param(117) & 2) == 0) return;
  MicrState& s = GetMicrState();
  std::lock_guard<std::mutex> hold(s.cmc7_trace_lock);
  if (s.cmc7_trace_fd < 0) {
    // Opened once, for appending, never through a symlink, and kept open.
    s.cmc7_trace_fd = ::open("cmc7ocr.log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (s.cmc7_trace_fd < 0) return;
  }
  // A text-mode line: cut to 510 characters, ended with CR LF.
  std::string line(text, strnlen(text, kCmc7TraceLineMax));
  line += "\r\n";
  if (WriteAll(s.cmc7_trace_fd, line.data(), line.size())) ::fsync(s.cmc7_trace_fd);
}

int32_t MergeMagneticWithOptical(const char* magnetic, const char* optical, const char* confidence, char* output) {
  const char* M = magnetic != nullptr ? magnetic : "";
  const char* O = optical != nullptr ? optical : "";
  const char* C = confidence != nullptr ? confidence : "";
  const std::size_t m_len = std::strlen(M), o_len = std::strlen(O), c_len = std::strlen(C);
  // A confidence text shorter than the optical one counts its missing
  // digits as '0'.
  auto conf = [&](std::size_t j) { return j < c_len ? C[j] : '0'; };

  // 1. Is the optical read good enough to be trusted?
  int32_t good = 0, weak = 0;
  for (std::size_t j = 0; j < o_len; ++j) {
    const char ch = O[j], cf = conf(j);
    if (ch == '@' || cf < '2') ++weak;
    if (ch != ' ' && ch != '?' && ch != '@' && cf >= '2') ++good;
  }
  const int32_t trusted = (good > 10 && weak <= 3) ? 1 : 0;

  // 2. Rejects of the magnetic line.
  int32_t rejects = 0;
  for (std::size_t i = 0; i < m_len; ++i) rejects += M[i] == '@' ? 1 : 0;

  // 3. The merge.
  std::string out;
  out.reserve(m_len);
  int32_t fixes = 0, diffs = 0;
  std::size_t i = 0, j = 0;
  while (i < m_len) {
    const bool o_left = j < o_len;
    if (o_left && M[i] == O[j]) {
      out += M[i++];
      ++j;
    } else if (M[i] == ' ' || !o_left) {
      out += M[i++];
    } else if (O[j] == ' ') {
      ++j;
    } else if (M[i] != '@' && O[j] == '@') {
      out += M[i++];
      ++j;
    } else if (M[i] == '@' && conf(j) > '1' && M[i + 1] == O[j + 1]) {
      out += O[j];
      ++i, ++j, ++fixes;
    } else if (M[i] == '@' && conf(j) > '1' && i > 0 && j > 0 && M[i - 1] == O[j - 1]) {
      out += O[j];
      ++i, ++j, ++fixes;
    } else {
      out += M[i++];
      if (j < o_len) ++j;
      ++diffs;
    }
  }
  if (output != nullptr) std::memcpy(output, out.c_str(), out.size() + 1);

  // 4. Trace.
  char line[96];
  std::snprintf(line, sizeof line, "iCount %3d, iDiffs %03d, iErrors %03d, iFix %03d  %c", good + 1, diffs, rejects,
                fixes, (diffs || rejects || fixes) ? '$' : ' ');
  const char* lines[5] = {M, O, C, out.c_str(), line};
  const bool verify_log = (Cmc7Param(117) & 2) != 0;
  for (const char* l : lines) {
    if (verify_log) MicrVerifyLog(l);
    else Cmc7Trace(l);
  }
  return trusted;
}

}  // namespace vexa
