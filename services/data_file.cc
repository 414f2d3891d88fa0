/*
 * Writes the record of one scanned document, either as 19 text lines or as a small XML document.
 * Both forms pass through Put, which expands line ends and keeps the byte budget. A whole record
 * goes to a temporary file beside the target, which is synced, closed and then renamed over it, so
 * that a failure on the way leaves an earlier target as it was. The DataFileXml functions write
 * single parts straight to a descriptor that the caller owns, without a budget.
 */
#include "services/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "platform/local_time.h"
#include "vexa/script.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// An open file with an optional byte budget (a simulated full disk).
struct Sink {
  int fd = -1;
  int64_t budget = -1;  // bytes still accepted; -1 unlimited
};

// Writes text with every "\n" as CR LF. The byte count written, or -120
// when the file took less.
int32_t Put(Sink& sink, const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  size_t want = out.size();
  bool cut = false;
  // The budget counts bytes after the CR expansion. With 20 bytes to write and 12 left, the first
  // 12 still reach the file, the budget drops to 0 and the call fails, as on a disk that fills up
  // midway.
  if (sink.budget >= 0 && static_cast<int64_t>(want) > sink.budget) {
    want = static_cast<size_t>(sink.budget);
    cut = true;
  }
  size_t done = 0;
  while (done < want) {
    const ssize_t n = ::write(sink.fd, out.data() + done, want - done);
    // An interrupted write has taken nothing and is repeated. A short write is no error either:
    // the loop goes on with the rest.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, otherwise the loop could spin without progress.
    if (n <= 0) return VEXA_ERR_DATA_FILE;
    done += static_cast<size_t>(n);
  }
  if (sink.budget >= 0) sink.budget -= static_cast<int64_t>(done);
  if (cut) return VEXA_ERR_DATA_FILE;
  return static_cast<int32_t>(out.size());
}

// A null text becomes an empty line, which keeps the later lines at their fixed positions.
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// Element text: '&', '<' and '>' as entities, so that any name or code line
// keeps the document well-formed.
std::string Escaped(const char* s) {
  std::string out;
  for (const char* p = s; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p;
    }
  }
  return out;
}

std::string TimeText() {
  const platform::LocalDateTime t = platform::LocalTime();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

// The eleven quality figures of text lines 6 to 16 and their XML names.
struct Figure {
  const char* tag;
  int32_t value;
};
constexpr int kFigures = 11;
void Figures(const DocStatus& st, Figure out[kFigures]) {
  // For example 15388 is 60 * 256 + 28: width 60, height 28.
  const int32_t size = st.slot[23];
  // Width * 256 + height: C division, the remainder with the dividend's sign.
  out[0] = {"IMAGEWIDTHTenthOfINCH", size / 256};
  out[1] = {"IMAGEHEIGHTTenthOfINCH", size % 256};
  out[2] = {"DPI", st.slot[24]};
  out[3] = {"SPECKLES", st.slot[1]};
  out[4] = {"LEFTTOPCORNER", st.slot[4]};
  out[5] = {"RIGHTTOPCORNER", st.slot[5]};
  out[6] = {"LEFTBOTTOMCORNER", st.slot[6]};
  out[7] = {"RIGHTBOTTOMCORNER", st.slot[7]};
  out[8] = {"SKEWANGLETenthOFDEGREE", st.slot[25]};
  out[9] = {"STREAKSPRESENT", st.slot[20]};
  out[10] = {"RAWDENSITY", st.slot[10]};
}

int32_t XmlBegin(Sink& sink) {
  // The header has no line end of its own; each later piece starts with one. Parts must therefore
  // be written in the order begin, body, end, and the document ends without a line break.
  if (Put(sink, "<?xml version=\"1.0\" encoding=\"ISO8859-1\" ?>") < 0) return VEXA_ERR_DATA_FILE;
  return Put(sink, "\n<BlackBoxInformation>");
}

int32_t XmlBody(Sink& sink, const char* micr, const char* ocr, const char* front, const char* rear,
                const DocStatus& st, int32_t image_size, int32_t double_feed, int32_t sensor) {
  // The value stands on a line of its own, one tab deeper than its tags, so a reader gets the
  // surrounding white space as part of the element text.
  auto element = [](const char* indent, const char* tag, const std::string& value) {
    return std::string("\n") + indent + "<" + tag + ">\n" + indent + "\t" + value + "\n" + indent + "</" + tag + ">";
  };
  const std::pair<const char*, std::string> texts[] = {
      {"MICRLINE", Escaped(micr)},       {"OCRMICRLINE", Escaped(ocr)},   {"FRONTIMAGENAME", Escaped(front)},
      {"BACKIMAGENAME", Escaped(rear)}, {"SCANDATETIME", TimeText()},
  };
  int32_t last = 0;
  for (const auto& [tag, value] : texts) {
    if ((last = Put(sink, element("\t", tag, value))) < 0) return VEXA_ERR_DATA_FILE;
  }
  if (Put(sink, "\n\t<IQAInformation>") < 0) return VEXA_ERR_DATA_FILE;
  Figure figures[kFigures];
  Figures(st, figures);
  for (const Figure& f : figures) {
    if (Put(sink, element("\t\t", f.tag, std::to_string(f.value))) < 0) return VEXA_ERR_DATA_FILE;
  }
  if (Put(sink, "\n\t</IQAInformation>") < 0) return VEXA_ERR_DATA_FILE;
  // These three follow the closed IQAInformation element and are its siblings, although they keep
  // the deeper indent.
  const Figure tail[] = {{"IMAGESIZE", image_size}, {"DOUBLEFEED", double_feed}, {"DOUBLEFEEDSENSOR", sensor}};
  for (const Figure& f : tail) {
    if ((last = Put(sink, element("\t\t", f.tag, std::to_string(f.value)))) < 0) return VEXA_ERR_DATA_FILE;
  }
  // The byte count of the last element only, not of the whole body; callers here test just for a
  // negative value.
  return last;
}

int32_t XmlEnd(Sink& sink) { return Put(sink, "\n</BlackBoxInformation>"); }

int32_t TextForm(Sink& sink, const char* micr, const char* ocr, const char* front, const char* rear,
                 const DocStatus& st, int32_t image_size, int32_t double_feed, int32_t sensor) {
  // Readers find a value by its line number alone: 5 lines of texts and time, 11 figures, 3
  // closing numbers.
  std::string lines[19];
  lines[0] = Text(micr);
  lines[1] = Text(ocr);
  lines[2] = Text(front);
  lines[3] = Text(rear);
  lines[4] = TimeText();
  Figure figures[kFigures];
  Figures(st, figures);
  // Indexes 5 to 15, so the order set in Figures is part of the file format.
  for (int i = 0; i < kFigures; ++i) lines[5 + i] = std::to_string(figures[i].value);
  lines[16] = std::to_string(image_size);
  lines[17] = std::to_string(double_feed);
  lines[18] = std::to_string(sensor);
  for (const std::string& line : lines) {
    if (Put(sink, line + "\n") < 0) return VEXA_ERR_DATA_FILE;
  }
  // Success is 0 here, while the XML functions return a byte count; the caller tests the two forms
  // differently.
  return 0;
}

// The folder part of name ("." when it has none) and its last component.
void SplitName(const std::string& name, std::string* folder, std::string* base) {
  // "out/m1.txt" gives "out" and "m1.txt", "/m1.txt" gives "/" and "m1.txt". A name ending in '/'
  // leaves the base empty, which the caller refuses.
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *base = name;
  } else {
    *folder = slash == 0 ? "/" : name.substr(0, slash);
    *base = name.substr(slash + 1);
  }
}

// Opens a fresh temporary file beside base in folder: ".<base>.<6 random
// hex digits>", created exclusively. -1 when none could be made.
int OpenTemporary(const std::string& folder, const std::string& base, std::string* temp) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06" PRIx32, static_cast<uint32_t>(rng() & 0xFFFFFFu));
    *temp = folder + "/." + base + "." + suffix;
    // O_EXCL makes an existing file of that name fail with EEXIST instead of being opened, so
    // nothing is overwritten.
    const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    // Only a taken name is worth another suffix; a missing folder or a lack of rights would fail
    // the same way each time.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

void DataFileXmlSymbols(char* line) {
  // Each symbol is replaced by one letter in place, so the length stays the same: "<12<:34:"
  // becomes "O12OT34T". A null line is left alone.
  for (char* p = line; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case ';': *p = 'A'; break;
      case ':': *p = 'T'; break;
      case '<': *p = 'O'; break;
      case '-': *p = 'D'; break;
      default: break;
    }
  }
}

int32_t DataFileXmlBegin(int fd) {
  Sink sink{fd, -1};
  return XmlBegin(sink);
}

int32_t DataFileXmlBody(int fd, const char* micr_line, const char* ocr_line, const char* front_name,
                        const char* rear_name, const DocStatus& doc_status, int32_t image_size, int32_t double_feed,
                        int32_t double_feed_sensor) {
  Sink sink{fd, -1};
  return XmlBody(sink, micr_line, ocr_line, front_name, rear_name, doc_status, image_size, double_feed,
                 double_feed_sensor);
}

int32_t DataFileXmlEnd(int fd) {
  Sink sink{fd, -1};
  return XmlEnd(sink);
}

int32_t WriteDocumentDataFile(const char* name, int32_t form, char* micr_line, char* ocr_line, const char* front_name,
                              const char* rear_name, const DocStatus* doc_status, int32_t image_size,
                              int32_t double_feed, int32_t double_feed_sensor) {
  return internal::WriteDocumentDataFileLimited(name, form, micr_line, ocr_line, front_name, rear_name, doc_status,
                                                image_size, double_feed, double_feed_sensor, -1);
}

namespace internal {

int32_t WriteDocumentDataFileLimited(const char* name, int32_t form, char* micr_line, char* ocr_line,
                                     const char* front_name, const char* rear_name, const DocStatus* doc_status,
                                     int32_t image_size, int32_t double_feed, int32_t double_feed_sensor,
                                     int64_t write_limit) {
  if (name == nullptr || doc_status == nullptr) return VEXA_ERR_BAD_PARAMETER;
  // An unknown form gets the same code as a failed write, unlike a null argument.
  if (form != 0 && form != 1) return VEXA_ERR_DATA_FILE;
  const std::string target(name);
  std::string folder, base, temp;
  SplitName(target, &folder, &base);
  if (base.empty()) return VEXA_ERR_DATA_FILE;
  const int fd = OpenTemporary(folder, base, &temp);
  if (fd < 0) return VEXA_ERR_DATA_FILE;

  Sink sink{fd, write_limit};
  bool ok;
  if (form == 0) {
    ok = TextForm(sink, micr_line, ocr_line, front_name, rear_name, *doc_status, image_size, double_feed,
                  double_feed_sensor) == 0;
  } else {
    // This changes the caller's buffers, and they stay changed even when the write fails. It must
    // come before XmlBody, which would otherwise escape '<' as an entity instead of writing 'O'.
    DataFileXmlSymbols(micr_line);
    DataFileXmlSymbols(ocr_line);
    ok = XmlBegin(sink) >= 0 &&
         XmlBody(sink, micr_line, ocr_line, front_name, rear_name, *doc_status, image_size, double_feed,
                 double_feed_sensor) >= 0 &&
         XmlEnd(sink) >= 0;
  }
  // The contents must be on disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Closed after a failure too, and checked because some file systems report a write error only
  // here.
  if (::close(fd) != 0) ok = false;
  // The temporary file lies in the target's folder, so the rename stays within one file system and
  // replaces an existing target in one step.
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return VEXA_ERR_DATA_FILE;
  }
  // The rename reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or synced does not change the result: the complete file already
  // has its final name.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace internal
}  // namespace vexa
