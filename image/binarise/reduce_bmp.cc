// funcWriteDIBBMPImage: ready rows and a colour table as a BMP file, the
// form in which calling programs store a reduced or converted page.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "vexa/bitonal.h"
#include "vexa/status.h"

namespace {

// Stores the low 16 bits of v, low byte first whatever the host's byte order; higher bits are
// dropped, so Put32 can pass it v >> 16 unmasked.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// One write may take part of the data, so the loop goes on from the first byte not yet taken. A
// size of 0 succeeds without touching data, which is what lets a 24-bit call pass a null colour
// table.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

VEXA_API int32_t funcWriteDIBBMPImage(const uint8_t* rows, const uint8_t* colour_table,
                                      const char* file_name, int32_t width, int32_t height,
                                      int32_t bytes_per_row, int32_t bits,
                                      int32_t x_resolution, int32_t y_resolution) {
  if (rows == nullptr || file_name == nullptr) return VEXA_ERR_BAD_VALUE;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return VEXA_ERR_BAD_VALUE;
  if (width < 0 || height < 0 || bytes_per_row < 0) return VEXA_ERR_BAD_VALUE;
  // A 24-bit bitmap has no colour table (2^24 entries would be no table).
  const uint32_t table_size = bits == 24 ? 0 : 4u << bits;
  if (table_size > 0 && colour_table == nullptr) return VEXA_ERR_BAD_VALUE;
  const uint64_t data_size = static_cast<uint64_t>(bytes_per_row) * static_cast<uint64_t>(height);
  // Summed in 64 bits so that it cannot wrap; the file size field at offset 2 holds 32 bits.
  if (54 + table_size + data_size > UINT32_MAX) return VEXA_ERR_BAD_VALUE;

  // The zero fill supplies the fields not set below, among them compression (offset 30) and
  // colours used (offset 46).
  uint8_t header[54] = {};
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, static_cast<uint32_t>(54 + table_size + data_size));
  Put16(header + 6, 48);
  Put16(header + 8, 48);
  Put32(header + 10, 54 + table_size);
  Put32(header + 14, 40);
  Put32(header + 18, static_cast<uint32_t>(width));
  Put32(header + 22, static_cast<uint32_t>(height));
  Put16(header + 26, 1);
  Put16(header + 28, static_cast<uint32_t>(bits));
  // Dots per inch to pixels per metre, cut to a whole number: 200 x 3937 / 100 = 7874. The product
  // is taken in 64 bits because a large resolution would overflow 32.
  Put32(header + 38, static_cast<uint32_t>(static_cast<int64_t>(x_resolution) * 3937 / 100));
  Put32(header + 42, static_cast<uint32_t>(static_cast<int64_t>(y_resolution) * 3937 / 100));

  const int fd = ::open(file_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return VEXA_ERR_FILE_OPEN;
  const char* failure = nullptr;
  if (!WriteAll(fd, header, sizeof header))
    failure = "Disk Write Error in funcWriteDIBBMPImage1 Image200";
  else if (!WriteAll(fd, colour_table, table_size))
    failure = "Disk Write Error in funcWriteDIBBMPImage2 Image200";
  else if (!WriteAll(fd, rows, data_size))
    failure = "Disk Write Error in funcWriteDIBBMPImage3 Image200";
  ::close(fd);
  // The descriptor is closed by now on success and failure alike; after a failed write the partial
  // file stays on disk.
  if (failure != nullptr) {
    if (vexa::LogLevel() >= 1) vexa::LogMessage(failure);
    return VEXA_ERR_DISK_WRITE;
  }
  return 1;
}
