// VEXACompressImageGray: a caller's gray or colour image record to a BMP or
// JPEG file or memory image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/image_file_names.h"
#include "core/log.h"
#include "core/params.h"
#include "image/bitmap/bmp.h"
#include "image/memory_name.h"
#include "vexa/dib.h"

VEXA_API int32_t VEXACompressImageGray(const char* file, const ImageRecord* image, int32_t mode) {
  using namespace vexa;
  if (LogLevel() >= 1) LogPrintf("VEXACompressImageGray(%s,%d)", file ? file : "", mode);
  if (!file) return -103;
  if (IsMemoryName(file)) return ImageToMemory(file, image, mode, funcQV810GetParam(110));
  // The file entries' name rule: with parameter 104 ("FileNamesTerminated")
  // at 0 the name ends at the first blank.
  char name[kCutFileNameSize];
  CutFileName(file, funcQV810GetParam(104) != 0, name);
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -105;
  if (!image || image->width <= 0 || image->height <= 0 ||
      (image->bits != 4 && image->bits != 8 && image->bits != 24)) {
    ::close(fd);
    return -104;
  }
  int32_t result = WriteImageToFile(fd, mode, image);
  if (::close(fd) != 0 && result >= 0) result = -233;
  return result;
}
