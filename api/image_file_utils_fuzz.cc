// Fuzz target: the image-file utilities on a file made from the input. It
// patches the code line in place (the file changes only at bytes 230-231
// and from 328, and only for the system's own header), reads it back, sets
// it in a copy and reads that, copies the file, counts its pages and
// re-encodes small pages with a border. Results stay in their lists and no
// descriptor is left open.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/fuzz_files.h"
#include "image/tiff/tiff_reader.h"
#include "vexa/vexa.h"

namespace {

using vexa::fuzz_files::Check;
using vexa::fuzz_files::ReadFile;
using vexa::fuzz_files::WriteFile;

constexpr size_t kMaxFile = 64 * 1024;

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxFile) return 0;
  if (!WriteFile("image.tif", data, size)) return 0;
  const int fds = OpenDescriptors();
  const uint8_t pick = size > 0 ? data[size - 1] : 0;
  const int16_t length = static_cast<int16_t>(static_cast<int>(pick % 80) - 4);
  char text[80];
  for (size_t i = 0; i < sizeof text; ++i) text[i] = static_cast<char>('A' + i % 26);

  // In place: only the count and the text may change.
  const std::vector<uint8_t> before(data, data + size);
  const int16_t patched = PatchMicrTag("image.tif", text, length);
  Check(patched == 0 || patched == -107);
  const std::vector<uint8_t> after = ReadFile("image.tif");
  Check(after.size() == before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const bool may_change = i == 230 || i == 231 || (i >= 328 && i < 397);
    Check(may_change || after[i] == before[i]);
  }

  char buffer[96];
  const int16_t got = GetMicrTag("image.tif", 1, buffer, static_cast<int16_t>(pick % 97));
  Check(got == 0 || got == -315);

  const int16_t set = SetMicrTag("image.tif", static_cast<int16_t>(1 + pick % 2), text, length, "tagged.tif");
  Check(set == 1 || set == -316 || set == -317 || set == -319);
  if (set == 1) {
    Check(GetMicrTag("tagged.tif", 1, buffer, sizeof buffer) == 0);
    Check(length > static_cast<int16_t>(sizeof buffer) ||
          std::memcmp(buffer, text, static_cast<size_t>(length)) == 0);
  }

  const int16_t copied = CopyImageFile("image.tif", "copy.tif");
  Check(copied == 0);
  Check(ReadFile("copy.tif") == after);
  Check(CopyImageFile("image.tif", "image.tif") == -318);

  const int32_t pages = GetImagePageCount("image.tif");
  Check(pages >= 0);

  vexa::TiffPageInfo info;
  const int fd = open("image.tif", O_RDONLY | O_CLOEXEC);
  const bool small = fd >= 0 && vexa::ParseTiffPage(vexa::TiffSource::File(fd), 1, &info) && info.width <= 2048 &&
                     info.height <= 2048;
  if (fd >= 0) close(fd);
  if (small) {
    const int16_t converted = ConvertImageFile("image.tif", "border.tif", static_cast<int16_t>(pick % 30 - 2));
    Check(converted == 1 || converted == -103);
  }
  Check(OpenDescriptors() == fds);
  return 0;
}
