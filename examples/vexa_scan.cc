// vexa_scan: scans every document in the feeder into a folder. It opens
// the attached scanner with every setting at its default (no settings file)
// and the code line of the scanner's own reader, and while the scanner
// reports a document it scans the document's gray front and rear images and
// code line into memory, writes the front as a Group 4 TIFF (the gray image
// thresholded at 128) and the rear as a gray JPEG, and prints one line per
// document: its number, the scan's status, the code line and the files.
//
// Usage: vexa_scan OUTDIR
// Exit status: 0 when every document scanned and every file was written, 1
// otherwise, 2 for a wrong command line.
#include <vexa/vexa.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Room for the largest image record of a single document: a long document
// at 200 dpi is well below this.
constexpr size_t kRecordRoom = 16u << 20;

// Documents after which the program stops even if the scanner still
// reports one (a scanner that keeps reporting a document it cannot feed).
constexpr int kMaxDocuments = 10000;

// The 8-bit gray record as a 1-bit record: black where the gray value is
// below the threshold.
void Threshold(const ImageRecord* gray, ImageRecord* bw, int threshold) {
  const int width = gray->width, height = gray->height;
  const int stride = (width + 7) / 8;
  *bw = *gray;
  bw->bits = 1;
  const uint8_t* in = ImageRecordRowsConst(gray);
  uint8_t* out = ImageRecordRows(bw);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = in + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* dst = out + static_cast<size_t>(y) * static_cast<size_t>(stride);
    // Eight pixels to a byte, leftmost in bit 7; the pad bits stay 0.
    const int whole = width / 8;
    for (int b = 0; b < whole; ++b) {
      const uint8_t* p = row + 8 * b;
      dst[b] = static_cast<uint8_t>((p[0] < threshold) << 7 | (p[1] < threshold) << 6 | (p[2] < threshold) << 5 | (p[3] < threshold) << 4 |
                                    (p[4] < threshold) << 3 | (p[5] < threshold) << 2 | (p[6] < threshold) << 1 | (p[7] < threshold));
    }
    if (whole < stride) {
      unsigned byte = 0;
      for (int x = 8 * whole; x < width; ++x) byte |= (row[x] < threshold ? 0x80u : 0u) >> (x - 8 * whole);
      dst[whole] = static_cast<uint8_t>(byte);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexa_scan OUTDIR\n");
    return 2;
  }
  const std::string folder = argv[1];

  // "NOINI": no settings file. "MICR Method" other than "KW": the code line
  // comes from the scanner's own reader.
  VEXASetParamString(135, "NOINI");
  VEXASetParamString(159, "SCANNER");
  int32_t status = VEXAInit();
  std::printf("VEXAInit => %d\n", status);
  if (status < 0) return 1;

  std::vector<uint8_t> front_room(kRecordRoom), rear_room(kRecordRoom), bw_room(kRecordRoom);
  auto* front = reinterpret_cast<ImageRecord*>(front_room.data());
  auto* rear = reinterpret_cast<ImageRecord*>(rear_room.data());
  auto* bw = reinterpret_cast<ImageRecord*>(bw_room.data());
  bool ok = true;
  int documents = 0;
  while (documents < kMaxDocuments && VEXAStatus() == 1) {
    ++documents;
    char code_line[VEXA_CODE_LINE_SIZE] = {};
    int32_t front_size = 0, rear_size = 0, length = 0;
    // Type 7: front, rear and code line; mode 3: 8-bit gray records.
    status = VEXAScanMemoryGray(7, front, &front_size, rear, &rear_size, code_line, &length, 3);
    if (status < 0) {
      std::printf("%3d  %d\n", documents, status);
      ok = false;
      if (status == -212) break;  // the feeder is empty after all
      continue;
    }
    char name[32];
    std::snprintf(name, sizeof name, "doc%03d_front.tif", documents);
    const std::string front_name = name;
    std::snprintf(name, sizeof name, "doc%03d_rear.jpg", documents);
    const std::string rear_name = name;

    Threshold(front, bw, 128);
    const int32_t tiff = VEXACompressImage((folder + "/" + front_name).c_str(), bw);
    const int32_t jpeg = VEXACompressImageGray((folder + "/" + rear_name).c_str(), rear, 4);
    std::printf("%3d  %d  %-50s  %s  %s\n", documents, status, code_line, front_name.c_str(), rear_name.c_str());
    if (tiff < 0 || jpeg < 0) {
      std::printf("     writing failed: TIFF %d, JPEG %d\n", tiff, jpeg);
      ok = false;
    }
  }
  std::printf("%d documents\n", documents);

  status = VEXAExit();
  std::printf("VEXAExit => %d\n", status);
  return ok && status >= 0 ? 0 : 1;
}
