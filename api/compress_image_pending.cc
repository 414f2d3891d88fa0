// VEXACompressImage: a 1-bit image record as a G4 TIFF file or memory image.
#include <fcntl.h>
#include <unistd.h>

#include "core/image_file_names.h"
#include "core/log.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_writer.h"
#include "vexa/image_tools.h"
#include "vexa/params.h"

VEXA_API int32_t VEXACompressImage(const char* file, ImageRecord* image) {
  using namespace vexa;
  if (LogLevel() >= 1) LogPrintf("VEXACompressImage(%s)", file ? file : "");
  if (!file) return -103;
  if (IsMemoryName(file)) return CompressBitonalToMemory(file, image);
  char name[kCutFileNameSize];
  // A nonzero parameter 104 keeps blanks as part of the name.
  CutFileName(file, VEXAGetParam(104) != 0, name);
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (LogLevel() >= 1) LogPrintf("Unable to Open File %s", name);
    return -105;
  }
  int32_t r = funcCompressImageBitonal(fd, 1, image);
  // The encoder's own negative codes are folded into -232 for the caller.
  if (r < 0) r = -232;
  // A write error can surface as late as close, so its result counts too; -233 replaces only a
  // result that was not negative, which keeps an earlier -232.
  if (::close(fd) != 0 && r >= 0) r = -233;
  if (LogLevel() >= 1) LogPrintf("Leaving VEXACompressImage(%s)", name);
  return r;
}
