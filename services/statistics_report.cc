// The text and XML reports of a statistics file (entry points in
// vexa/statistics.h).
//
// The reports read the file into buffers of their own: the process-wide
// header and blocks hold the live run between the open and the save, and a
// report made meanwhile must not lose it. Report files are text files: every
// line feed reaches them as CR LF.
//
// A record is walked from its header in steps of one block while the block
// offset stays below the header's StatisticsLength; a length below a header
// and one block is a damaged record (-708), since a caller walking the file
// by the returned offsets would otherwise never get past it, or would be
// sent before its start.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/statistics_record.h"
#include "vexa/statistics.h"

namespace vexa {
namespace {

size_t ReadAt(int fd, uint8_t* out, size_t n, int64_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, out + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // write errors on report files are not detected
    done += static_cast<size_t>(w);
  }
}

// Text-mode output: every line feed becomes CR LF.
std::string TextMode(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// A text field up to its terminator, at most its width.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The statistics file opened for reading; -1 when there is none.
int OpenStatistics(const char* file) {
  if (!file) return -1;
  return open(file, O_RDONLY | O_CLOEXEC);
}

// Reads the header at offset. False when the read comes short or the
// record cannot be walked.
bool ReadHeader(int fd, int64_t offset, StatisticsHeader* h) {
  if (offset < 0) return false;
  uint8_t bytes[kStatisticsHeaderLength];
  if (ReadAt(fd, bytes, sizeof bytes, offset) < sizeof bytes) return false;
  *h = DecodeStatisticsHeader(bytes);
  return h->StatisticsLength >= kStatisticsShortestRecord;
}

bool ReadBlock(int fd, int64_t offset, StatisticsBlock* b) {
  uint8_t bytes[kStatisticsBlockLength];
  if (ReadAt(fd, bytes, sizeof bytes, offset) < sizeof bytes) return false;
  *b = DecodeStatisticsBlock(bytes);
  return true;
}

// The lines of the text report, written one by one as StatisticsTextLine
// writes them.
class TextReport {
 public:
  explicit TextReport(const char* report) : report_(report) {}
  void Line(const std::string& line) { StatisticsTextLine(line.c_str(), report_); }
  void Number(const char* name, int32_t v) { Line(Format("      %-18s= %8d", name, v)); }
  void Text(const char* name, const std::string& v) { Line(Format("      %-18s= %s", name, v.c_str())); }
  // Four values a line, behind the label with the line's first and last
  // index.
  void Array(const char* label_format, const int32_t* v, int32_t n) {
    for (int32_t i = 0; i + 3 < n; i += 4) {
      char label[64];
      std::snprintf(label, sizeof label, label_format, i, i + 3);
      Line(Format("%s%8d,%8d,%8d,%8d", label, v[i], v[i + 1], v[i + 2], v[i + 3]));
    }
  }

 private:
  const char* report_;
};

void TextHeader(TextReport& t, const char* file, const StatisticsHeader& h) {
  t.Line(std::string("FileName:  ") + file);
  t.Line("  Scanner Statistics");
  t.Number("StatisticsLength", h.StatisticsLength);
  t.Number("CurrentStatistics", h.CurrentStatistics);
  t.Number("ScannerType", h.ScannerType);
  t.Number("OVXAPIVersion", h.OVXAPIVersion);
  t.Text("APIDate", FieldText(h.APIDate));
  t.Text("Vendor", FieldText(h.Vendor));
  t.Text("Product", FieldText(h.Product));
  t.Text("Release", FieldText(h.Release));
  t.Text("InitDate", FieldText(h.InitDate));
  t.Text("SerialNumber", FieldText(h.SerialNumber));
  t.Number("DocumentNumber", h.DocumentNumber);
  t.Number("RunTime", h.RunTime);
}

void TextBlock(TextReport& t, int64_t block_offset, const StatisticsBlock& b) {
  t.Line(" ");
  t.Line(" ");
  t.Line(Format("   RUNNING STATISTICS %d", static_cast<int32_t>(block_offset)));
  t.Text("InitTime", FieldText(b.InitTime));
  t.Text("ExitTime", FieldText(b.ExitTime));
  t.Number("ColorImages", b.ColorImages);
  t.Number("Gray8Images", b.Gray8Images);
  t.Number("Gray4Images", b.Gray4Images);
  t.Number("Gray1Images", b.Gray1Images);
  t.Number("TotalImages", b.TotalImages);
  t.Number("EndorsePrints", b.EndorsePrints);
  t.Number("MICR3", b.MICR3);
  t.Number("MICR2", b.MICR2);
  t.Number("MICR1", b.MICR1);
  t.Number("MICR0", b.MICR0);
  t.Number("NoFeedErrors", b.NoFeedErrors);
  t.Number("DoubleFeedErrors", b.DoubleFeedErrors);
  t.Number("PaperJamErrors", b.PaperJamErrors);
  t.Line(Format("      ImageTooLongErrors= %8d", b.ImageTooLongErrors));
  t.Number("OtherErrors", b.OtherErrors);
  t.Array("      Errors[%3d -%3d]  = ", b.Errors, 32);
  t.Array("      Density[%3d -%3d] = ", b.Density, 256);
  t.Array("      ImageQual[%3d-%3d]= ", b.ImageQual, 64);
}

// The XML text of a field: the markup characters escaped, and bytes that
// XML does not allow in text (below 0x20) shown as '?'. The file is declared
// ISO8859-1, so every other byte is a character of its own.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += static_cast<unsigned char>(c) < 0x20 ? '?' : c; break;
    }
  }
  return out;
}

// An element with its value on a line of its own, at depth tabs.
void XmlElement(std::string& x, int depth, const char* tag, const std::string& value) {
  const std::string tabs(static_cast<size_t>(depth), '\t');
  x += "\n" + tabs + "<" + tag + ">\n" + tabs + "\t" + value + "\n" + tabs + "</" + tag + ">";
}

void XmlNumber(std::string& x, int depth, const char* tag, int32_t v) { XmlElement(x, depth, tag, Format("%d", v)); }

// A number list: "  %06d" per value; a line after index 0, after every
// index that is a multiple of 8, and after the last value, each holding the
// values formatted since the line before.
void XmlList(std::string& x, const char* prefix, const int32_t* v, uint32_t n) {
  std::string line;
  for (uint32_t i = 0; i < n; ++i) {
    line += Format("  %06d", v[i]);
    if (i % 8 == 0 || i + 1 == n) {
      x += prefix + line;
      line.clear();
    }
  }
}

void XmlHeader(std::string& x, const StatisticsHeader& h) {
  x += "\n\t<ScannerStatistics>";
  XmlElement(x, 2, "SerialNumber", XmlText(FieldText(h.SerialNumber)));
  XmlNumber(x, 2, "RunningStatistics", h.CurrentStatistics);
  XmlNumber(x, 2, "OVXAPIVersion", h.OVXAPIVersion);
  XmlElement(x, 2, "OVXAPIDate", XmlText(FieldText(h.APIDate)));
  XmlElement(x, 2, "Vendor", XmlText(FieldText(h.Vendor)));
  XmlElement(x, 2, "Product", XmlText(FieldText(h.Product)));
  XmlElement(x, 2, "FirmwareVersion", XmlText(FieldText(h.Release)));
  XmlElement(x, 2, "InitialDate", XmlText(FieldText(h.InitDate)));
  XmlNumber(x, 2, "DocumentNumber", h.DocumentNumber);
  XmlNumber(x, 2, "RunTime", h.RunTime);
  x += "\n\t</ScannerStatistics>";
}

void XmlBlock(std::string& x, const StatisticsBlock& b) {
  x += "\n\t<RunningStatistics>";
  XmlElement(x, 2, "InitialTime", XmlText(FieldText(b.InitTime)));
  XmlElement(x, 2, "ExitTime", XmlText(FieldText(b.ExitTime)));
  XmlNumber(x, 2, "ColorImages", b.ColorImages);
  XmlNumber(x, 2, "Gray8Images", b.Gray8Images);
  XmlNumber(x, 2, "Gray4Images", b.Gray4Images);
  XmlNumber(x, 2, "Gray1Images", b.Gray1Images);
  XmlNumber(x, 2, "TotalImages", b.TotalImages);
  XmlNumber(x, 2, "EndorsePrints", b.EndorsePrints);
  x += "\n\t\t<Errors>";
  XmlNumber(x, 3, "NoFeedErrors", b.NoFeedErrors);
  XmlNumber(x, 3, "DoubleFeedErrors", b.DoubleFeedErrors);
  XmlNumber(x, 3, "PaperJamErrors", b.PaperJamErrors);
  XmlNumber(x, 3, "OtherErrors", b.OtherErrors);
  x += "\n\t\t\t<OtherListErrors>";
  const uint32_t others = static_cast<uint32_t>(b.OtherErrors);
  XmlList(x, "\n\t\t\t\t", b.Errors, others < 32 ? others : 32);
  x += "\n\t\t\t</OtherListErrors>";
  x += "\n\t\t</Errors>";
  x += "\n\t\t<MICR>";
  XmlNumber(x, 3, "MICR3", b.MICR3);
  XmlNumber(x, 3, "MICR2", b.MICR2);
  XmlNumber(x, 3, "MICR1", b.MICR1);
  XmlNumber(x, 3, "MICR0", b.MICR0);
  x += "\n\t\t</MICR>";
  x += "\n\t\t<Density>";
  XmlList(x, "\n\t\t\t", b.Density, 256);
  x += "\n\t\t</Density>";
  x += "\n\t\t<ImageQuality>";
  XmlList(x, "\n\t\t\t", b.ImageQual, 64);
  x += "\n\t\t</ImageQuality>";
  x += "\n\t</RunningStatistics>";
}

void AppendTextLine(const char* line, const char* file) {
  if (!line || !file) return;
  const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  WriteAll(fd, TextMode(std::string(line) + "\n"));
  close(fd);
}

}  // namespace
}  // namespace vexa

using namespace vexa;

int32_t StatisticsToText(const char* file, int32_t offset, const char* report) {
  const int fd = OpenStatistics(file);
  if (fd < 0) return -1;
  StatisticsHeader h;
  if (!ReadHeader(fd, offset, &h) || int64_t{offset} + h.StatisticsLength > INT32_MAX) {
    close(fd);
    return -708;
  }
  TextReport t(report);
  TextHeader(t, file, h);
  for (int64_t at = kStatisticsCumulativeOffset; at < h.StatisticsLength; at += kStatisticsBlockLength) {
    StatisticsBlock b;
    if (!ReadBlock(fd, offset + at, &b)) {
      close(fd);
      return -708;
    }
    if (!b.Empty()) TextBlock(t, at, b);
  }
  close(fd);
  return offset + h.StatisticsLength;
}

int32_t StatisticsToXml(const char* file, const char* xml) {
  const int out = xml ? open(xml, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1;
  std::string x;
  auto finish = [&](int32_t result) {
    if (out >= 0) {
      WriteAll(out, TextMode(x));
      close(out);
    }
    return result;
  };
  const int fd = OpenStatistics(file);
  if (fd < 0) return finish(-1);
  StatisticsHeader h;
  if (!ReadHeader(fd, 0, &h)) {
    close(fd);
    return finish(-708);
  }
  x += "<?xml version=\"1.0\" encoding=\"ISO8859-1\" ?>";
  x += "\n<Statistics>";
  XmlHeader(x, h);
  for (int64_t at = kStatisticsCumulativeOffset; at < h.StatisticsLength; at += kStatisticsBlockLength) {
    StatisticsBlock b;
    if (!ReadBlock(fd, at, &b)) {
      close(fd);
      return finish(-708);
    }
    if (!b.Empty()) XmlBlock(x, b);
  }
  x += "\n</Statistics>";
  close(fd);
  return finish(h.StatisticsLength);
}

int32_t StatisticsTextLine(const char* line, const char* report) {
  AppendTextLine(line, report);
  return 0;
}

int32_t StatisticsLog(const char* line) {
  AppendTextLine(line, "Stat.log");
  return 0;
}
