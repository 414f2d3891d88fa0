// The image-file utilities: copy a file, re-encode a bitonal page with a
// border, count pages, and read, set (in a copy) or patch (in place) the
// code-line tag 34604.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/image_file_names.h"
#include "image/codec/bilevel_decoder.h"
#include "image/loader/tiff_loader.h"
#include "image/tiff/bitonal_tools.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags.h"
#include "vexa/image_files.h"
#include "vexa/status.h"

namespace vexa {
namespace {

constexpr uint16_t kMicrTag = 34604;
constexpr std::size_t kCopyBlock = 16384;
constexpr std::size_t kOwnHeader = 512;
// The code-line text of the 512-byte header: at byte 328, room for 69
// characters and a zero before DateTime at 398.
constexpr std::size_t kMicrTextAt = 328;
constexpr int16_t kMicrTextMax = 69;

struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

// True when path names an existing file that is the open file fd.
bool IsOpenFile(const std::string& path, int fd) {
  struct stat a{}, b{};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ReadAll(int fd, uint8_t* out, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t got = pread(fd, out, n, at);
    if (got <= 0) return false;
    out += got;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, data, n, at);
    if (w <= 0) return false;
    data += w;
    at += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The page's code-line entry of the 512-byte header: StripOffsets at byte
// 106 with the value 512 at 114, tag 34604 at 226 with its data at 328.
bool IsOwnHeader(const uint8_t* h) {
  return h[106] == 0x11 && h[107] == 0x01 && h[114] == 0x00 && h[115] == 0x02 && h[226] == 0x2C && h[227] == 0x87 &&
         h[234] == 0x48 && h[235] == 0x01;
}

}  // namespace
}  // namespace vexa

using vexa::CutFileNameStatic;

extern "C" int16_t CopyImageFile(const char* source, const char* destination) {
  using namespace vexa;
  // One buffer serves both names: the first is copied before the second is
  // cut.
  const std::string from = CutFileNameStatic(source);
  const std::string to = CutFileNameStatic(destination);
  FileCloser in{open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return VEXA_ERR_BAD_FILE_NAME;
  // Truncating the destination would empty a source that it names.
  if (IsOpenFile(to, in.fd)) return VEXA_ERR_COPY_TO_ITSELF;
  FileCloser out{open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) return VEXA_ERR_BAD_FILE_NAME;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kCopyBlock]);
  if (!block) return VEXA_ERR_NO_MEMORY;
  for (off_t at = 0;;) {
    const ssize_t got = read(in.fd, block.get(), kCopyBlock);
    if (got < 0) return VEXA_ERR_READ_WRITE;
    if (got == 0) break;
    if (!WriteAll(out.fd, block.get(), static_cast<std::size_t>(got), at)) return VEXA_ERR_READ_WRITE;
    at += got;
  }
  const int closed = close(out.fd);
  out.fd = -1;
  return closed == 0 ? VEXA_OK : VEXA_ERR_READ_WRITE;
}

extern "C" int16_t ConvertImageFile(const char* source, const char* destination, int16_t margin) {
  using namespace vexa;
  // Both names pass the rule: the destination first, copied, then the
  // source.
  const std::string to = CutFileNameStatic(destination);
  const std::string from = CutFileNameStatic(source);
  BilevelDecoder view{};
  if (ReadImageHeader(0, from.c_str(), &view, 1) != 0) return VEXA_ERR_BAD_FILE_NAME;
  // The CCITT forms and uncompressed rows; not the byte run-length form,
  // PackBits, the plain two-dimensional mode, BMP or JPEG.
  if (view.mode < 0 || view.mode > 5) return VEXA_ERR_BAD_FILE_NAME;
  view.outputWidth = (view.width + 15) / 16 * 16;
  view.outputHeight = (view.height + 15) / 16 * 16;
  view.xScale = view.yScale = 2048;
  view.viewXResolution = view.sourceXResolution;
  view.viewYResolution = view.sourceYResolution;
  if (margin < -1 || margin > 25) margin = 0;
  int32_t result = 0;
  if (margin >= 0) {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (TiffContentExtent(from.c_str(), &view, &left, &top, &right, &bottom) != 0) return VEXA_ERR_BAD_FILE_NAME;
    result = TiffAddBorder(0, from.c_str(), to.c_str(), static_cast<int16_t>(left), static_cast<int16_t>(top),
                           static_cast<int16_t>(right), static_cast<int16_t>(bottom), margin);
  } else {
    result = TiffAddBorder(0, from.c_str(), to.c_str(), 0, 0, 0, 0, -1);
  }
  return result == 0 ? 1 : VEXA_ERR_BAD_FILE_NAME;
}

extern "C" int32_t GetImagePageCount(const char* name) { return vexa::CountTiffPages(CutFileNameStatic(name)); }

extern "C" int16_t GetMicrTag(const char* name, int16_t page, char* buffer, int16_t size) {
  using namespace vexa;
  if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<std::size_t>(size));
  if (TiffReadTag(CutFileNameStatic(name), page, kMicrTag, buffer, size) != 0) return VEXA_ERR_MICR_TAG_NOT_FOUND;
  return VEXA_OK;
}

extern "C" int16_t SetMicrTag(const char* source, int16_t page, const char* text, int16_t length,
                              const char* destination) {
  using namespace vexa;
  const std::string to = CutFileNameStatic(destination);
  const std::string from = CutFileNameStatic(source);
  if (to == from) return VEXA_ERR_COPY_TO_ITSELF;
  {
    // The copy is created before the source's strip is read: it must not be
    // the source under another name.
    FileCloser in{open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd >= 0 && IsOpenFile(to, in.fd)) return VEXA_ERR_COPY_TO_ITSELF;
  }
  if (TiffLoadTagTable(from.c_str(), page) != 0) return VEXA_ERR_NOT_TIFF;

  // Up to 4 bytes the text travels in the value, first byte lowest; above
  // that it is the tag's data. A negative length is no count at all.
  bool set = false;
  if (length >= 0) {
    const uint32_t count = static_cast<uint32_t>(length);
    uint32_t value = 0;
    const void* data = nullptr;
    if (length > 4) {
      data = text;
    } else if (text != nullptr) {
      for (int16_t i = 0; i < length; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
    }
    set = TiffAddTag(kMicrTag, 2, count, value, data) == 0 || TiffModifyTag(kMicrTag, 2, count, value, data) == 0;
  }
  const int32_t written = TiffWriteTagTable(to.c_str());
  if (!set) return VEXA_ERR_MICR_TAG_SET;
  return written == 0 ? 1 : VEXA_ERR_MICR_TAG_WRITE;
}

extern "C" int16_t PatchMicrTag(const char* name, const char* text, int16_t length) {
  using namespace vexa;
  FileCloser file{open(CutFileNameStatic(name), O_RDWR | O_CLOEXEC)};
  if (file.fd < 0) return VEXA_ERR_BAD_FILE_NAME;
  std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[kOwnHeader]);
  if (!header) return VEXA_ERR_NO_MEMORY;
  if (!ReadAll(file.fd, header.get(), kOwnHeader, 0)) return VEXA_ERR_READ_WRITE;
  if (!IsOwnHeader(header.get())) return VEXA_OK;
  if (length >= 0 && length <= kMicrTextMax && (text != nullptr || length == 0)) {
    // The count's low 16 bits; bytes 232 and 233 keep what they hold.
    header[230] = static_cast<uint8_t>(length);
    header[231] = static_cast<uint8_t>(static_cast<uint16_t>(length) >> 8);
    if (length > 0) std::memcpy(header.get() + kMicrTextAt, text, static_cast<std::size_t>(length));
  }
  if (!WriteAll(file.fd, header.get(), kOwnHeader, 0)) return VEXA_ERR_READ_WRITE;
  return VEXA_OK;
}
