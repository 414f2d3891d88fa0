// The log texts of the image loader and the image writers, the edge-detect
// binariser's density lines and the auto-crop's lines, as they reach the
// debug sink: each text exactly, at the log level from which it is written
// and not below. One table for all of them; this room sees every image
// room below it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/testing/test_support.h"
#include "image/binarise/binarise_edge.h"
#include "image/bitmap/bmp.h"
#include "image/bitmap/crop.h"
#include "image/bitmap/dib_test_util.h"
#include "image/bitmap/jpeg.h"
#include "image/codec/bilevel_encoder.h"
#include "image/dib_convert/dib_convert.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_memory.h"
#include "image/tiff/tiff_writer.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using dibtest::Dib;
using dibtest::MakeRecord;
using dibtest::Record;
using dibtest::TempDir;

// The text of a stamped line ("%8d -- %s").
std::string TextOf(const std::string& line) {
  // A stamped line such as "     123 -- ReadTiffHeader" gives "ReadTiffHeader"; 4 is the length of
  // the separator. A line without a separator is kept whole.
  const size_t at = line.find(" -- ");
  return at == std::string::npos ? line : line.substr(at + 4);
}

// The whole text must be equal, not just contained, so a changed number or space fails. Other
// lines that the action logs are ignored.
bool Logged(const testing_support::SinkCapture& sink, const std::string& text) {
  for (const std::string& line : sink.Lines())
    if (TextOf(line) == text) return true;
  return false;
}

// The fixtures the actions work on, made once.
struct Fixtures {
  // Members are initialised in the order they are declared, so the folder has to stay above the
  // paths built from it.
  TempDir dir;
  std::string tiff_path = dir.File("page.tif");
  std::string bmp_path = dir.File("colour.bmp");
  std::string edge_path = dir.File("edge.tif");
  std::vector<uint8_t> jpeg;
  // The memory name made in the constructor is the address of this buffer, so it must have its
  // full size before the writer runs.
  std::vector<uint8_t> memory_tiff = std::vector<uint8_t>(8192, 0);
  Record white = MakeRecord(200, 120, 8, 200);

  // The images are small enough for the 4096-byte buffers of the load actions; the 1-bit page, for
  // one, needs 8 + 20 * 8 = 168 bytes.
  Fixtures() {
    // A 1-bit page of 61 x 20 pixels, stored as a G4 TIFF file.
    Record page = MakeRecord(61, 20, 1, 200);
    // A row of 61 pixels takes 8 bytes, so this sets the first four pixels of each row.
    for (int y = 0; y < 20; ++y) page.rows()[y * 8] = 0xF0;
    const int fd = ::open(tiff_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(funcCompressImageBitonal(fd, 0, page.get()), 1);
    ::close(fd);
    EXPECT_EQ(CompressBitonalToMemory(FormatMemoryName(memory_tiff.data()).c_str(), page.get()), 1);
    // A 24-bit BMP and a gray JPEG.
    Record colour = MakeRecord(10, 10, 24, 200);
    EXPECT_EQ(funcCompressImageBMP(bmp_path.c_str(), colour.get(), 0), 1);
    Record gray = MakeRecord(16, 16, 8, 200);
    jpeg.assign(65536, 0);
    // The size goes in as the room available and comes back as the length of the JPEG, to which
    // the buffer is then cut.
    int32_t size = static_cast<int32_t>(jpeg.size());
    EXPECT_EQ(CompressJpegImage(gray.get(), jpeg.data(), &size, 75), 0);
    jpeg.resize(static_cast<size_t>(size));
    // With each pixel at 255 the image has no edges, which is why the density lines expected below
    // count 0.
    std::memset(white.rows(), 255, 200 * 120);
  }
};

// Built on the first call and never deleted, so the fixtures outlast the static objects destroyed
// at exit. Their addresses stay valid for the memory names that the actions make.
Fixtures& F() {
  static Fixtures* f = new Fixtures;
  return *f;
}

void LoadTiff() {
  std::vector<uint8_t> buffer(4096);
  // The page number 1 and the room 4096 appear in the logged text, so changing them here means
  // changing the table too.
  EXPECT_EQ(OVXLoadImage(F().tiff_path.c_str(), 1, reinterpret_cast<ImageRecord*>(buffer.data()), 4096), 0);
}

void LoadBmp() {
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(OVXLoadImage(F().bmp_path.c_str(), 1, reinterpret_cast<ImageRecord*>(buffer.data()), 4096), 0);
}

void LoadJpeg() {
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(OVXLoadImage(FormatMemoryName(F().jpeg.data()).c_str(), 1, reinterpret_cast<ImageRecord*>(buffer.data()),
                         4096),
            0);
}

void AddMemTiffHeader() {
  // The call gets a copy, so the fixture keeps its bytes for the next level and for
  // MemoryStripBytes.
  std::vector<uint8_t> copy = F().memory_tiff;
  int32_t size = 0, offset = 0;
  // The expected result equals the page's height of 20 rows.
  EXPECT_EQ(funcAddMemTIFFHeader(copy.data(), copy.size(), 1, &size, &offset, 0), 20);
}

// The strip byte count of the memory TIFF (its 512-byte header holds it at
// byte 150).
int32_t MemoryStripBytes() {
  // The number is put together from its lowest byte up: bytes 2C 01 00 00 would give 44 + 256 =
  // 300. The table adds 4 to it to get the logged ImageSize, because the compressed length is not
  // fixed here.
  const uint8_t* b = F().memory_tiff.data() + 150;
  return b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
}

void ShortTiffHeaderWrite() {
  // The file is opened for reading, so the header write fails and the fixture stays as it was.
  const int fd = ::open(F().tiff_path.c_str(), O_RDONLY);
  // Fields that are not set below stay zero.
  BilevelEncoder encoder{};
  std::strcpy(encoder.targetName, "page.tif");
  encoder.fileHandle = fd;
  encoder.mode = 1;
  encoder.width = 61;
  EXPECT_EQ(funcWriteTIFFHeader(&encoder, 0), -233);
  ::close(fd);
}

void CompressBitonalFile() {
  Record page = MakeRecord(16, 4, 1, 200);
  // A separate file name keeps the loader's page.tif from being overwritten.
  const std::string path = F().dir.File("bitonal.tif");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(funcCompressImageBitonal(fd, 0, page.get()), 1);
  ::close(fd);
}

// A record written as a BMP to a device that takes no byte.
void BmpToFullDevice(int width, int height, int bits, bool open_handle) {
  // The flag chooses the writer: by file name or by an open handle. Size and depth decide which of
  // the numbered errors is reached: by name, 100 by 100 gray pixels fail at write 1 and 10 by 10
  // at write 2.
  Record r = MakeRecord(width, height, bits, 200);
  if (!open_handle) {
    EXPECT_EQ(funcCompressImageBMP("/dev/full", r.get(), 0), -233);
    return;
  }
  const int fd = ::open("/dev/full", O_WRONLY);
  EXPECT_EQ(funcWriteBMPImage(fd, r.get()), -233);
  ::close(fd);
}

void JpegWithoutRoom() {
  Record gray = MakeRecord(64, 64, 8, 200);
  // Sixteen bytes cannot hold even the tables at the start of a JPEG, so the encoder has to give
  // up.
  std::vector<uint8_t> room(16);
  int32_t size = static_cast<int32_t>(room.size());
  EXPECT_EQ(CompressJpegImage(gray.get(), room.data(), &size, 75), -232);
}

void EdgeDetect(int32_t flags, bool to_file) {
  // The result has 4 rows fewer than the 120-row source, and 200 * 116 = 23200 is the total in the
  // density lines.
  Record out = MakeRecord(200, 116, 1, 0);
  if (to_file) {
    // Success is 1 when writing to a file but 0 when filling a record.
    EXPECT_EQ(EdgeDetectToFile(F().white.get(), F().edge_path.c_str(), 600, flags), 1);
  } else {
    EXPECT_EQ(funcConvGrayImageEdgeDetectBWEX(F().white.get(), nullptr, 600, flags, out.get()), 0);
  }
}

// A bright 600 x 300 bitmap, or a dark one with a bright band of the given
// columns, cropped as a front.
void Crop(int bits, bool lt165m, int band_left = 0, int band_right = 600) {
  Dib d(600, 300, bits);
  const uint64_t stride = DibStride(600, bits);
  for (int y = 0; y < 300; ++y) {
    uint8_t* row = d.row(y);
    // At 4 bits 0xCC makes both pixels of a byte 12, a bright value like the 200 used at other
    // depths.
    std::memset(row, bits == 4 ? 0xCC : 200, stride);
    // The band applies to 8 bits alone, and by default it spans the full width and darkens
    // nothing. With 100 to 450, the columns on both sides become 10, which brings out the overcrop
    // text.
    if (bits == 8)
      for (int x = 0; x < 600; ++x)
        if (x < band_left || x >= band_right) row[x] = 10;
  }
  if (lt165m) {
    EXPECT_EQ(DIBCompLT165M(1, 20, d.p, 1, d.size()), 0);
  } else {
    EXPECT_EQ(DIBCrop8(1, 200, d.p, 1, d.size()), 0);
  }
}

// The result is dropped because the 1-bit TIFF case is meant to fail with -552 while the others
// succeed; what counts is the lines logged on the way.
void CompressDib(int bits, int kind) {
  Dib d(64, 8, bits);
  const std::string path = F().dir.File(kind == 4 ? "d.jpg" : "d.tif");
  (void)VW_CompressDIB(d.p, path.c_str(), kind, 0, 0, 128, 200, nullptr, d.size());
}

struct LogCase {
  std::string text;            // exactly as written; "{tiff}" and "{edge}" stand for the fixtures' paths
  uint32_t level;              // the lowest log level that writes it (0: every level)
  std::function<void()> action;
};

// The temporary folder's name is not known when the table is written, so the markers are filled in
// here. The first occurrence of each is replaced, and a text without markers comes back unchanged.
std::string Expand(std::string text) {
  const std::pair<const char*, std::string> names[] = {{"{tiff}", F().tiff_path}, {"{edge}", F().edge_path}};
  for (const auto& [marker, value] : names) {
    const size_t at = text.find(marker);
    if (at != std::string::npos) text.replace(at, std::strlen(marker), value);
  }
  return text;
}

TEST(ImageLogTexts, EachTextAtItsLevel) {
  // Building this table already calls F() through MemoryStripBytes, so the fixtures' own log lines
  // are written before the sink exists. One action may serve several rows with different levels:
  // LoadBmp has lines at 0, 1 and 2. The flags 0x53 show up in the text in both forms, 83 and
  // [53].
  const LogCase cases[] = {
      // The image loader.
      {"OVXLoadImage({tiff}, 1, 4096)", 1, LoadTiff},
      {"ReadTiffHeader", 3, LoadTiff},
      {"B/W Decompression 61 by 20", 3, LoadTiff},
      {"Done B/W", 3, LoadTiff},
      {"Color/Gray Decompression1", 2, LoadBmp},
      {"Color/Gray Decompression2", 0, LoadBmp},
      {"Color/Gray Decompression4", 0, LoadBmp},
      {"Color/Gray Decompression8", 0, LoadJpeg},
      {"Color/Gray Decompression10", 0, LoadJpeg},
      {"DecompressColorImage ret 0, CompressionMode 0", 1, LoadBmp},
      {"Width = 61, Height = 20, BitPerPixel = 1, ImageSize = " + std::to_string(MemoryStripBytes() + 4), 1,
       AddMemTiffHeader},
      {"funcAddMemTIFFHeader width = 61, height = 20, bits = 1", 1, AddMemTiffHeader},
      // The G4 TIFF writers.
      {"funcCompressImageBitonal", 1, CompressBitonalFile},
      {"Disk Write Error in funcWriteTIFFHeader", 1, ShortTiffHeaderWrite},
      // The BMP and JPEG writers.
      {"Disk Write Error 1 in funcCompressImageBMP", 1, [] { BmpToFullDevice(100, 100, 8, false); }},
      {"Disk Write Error 2 in funcCompressImageBMP", 1, [] { BmpToFullDevice(10, 10, 8, false); }},
      {"Disk Write Error 1 in funcWriteBMPImage", 1, [] { BmpToFullDevice(100, 100, 8, true); }},
      {"Disk Write Error 2 in funcWriteBMPImage", 1, [] { BmpToFullDevice(60, 60, 24, true); }},
      {"Disk Write Error 2 in funcWriteBMPImage", 1, [] { BmpToFullDevice(200, 100, 4, true); }},
      {"Disk Write Error 3 in funcWriteBMPImage", 1, [] { BmpToFullDevice(10, 10, 4, true); }},
      {"OVX_Error_Exit in JPEG9 library", 0, JpegWithoutRoom},
      // The device-bitmap writer.
      {"Starting VW_CompressDIB", 1, [] { CompressDib(8, 1); }},
      {"DIB 64 by 8 by 8", 1, [] { CompressDib(8, 1); }},
      {"Deciphered DIB Header", 2, [] { CompressDib(8, 1); }},
      {"Compressing TIFF", 2, [] { CompressDib(8, 1); }},
      {"Copying Image", 2, [] { CompressDib(8, 1); }},
      {"Done Copying Image", 2, [] { CompressDib(8, 1); }},
      {"funcConvImageToFile Error -552", 1, [] { CompressDib(1, 1); }},
      {"Starting 8 or 24 Bit Compression", 2, [] { CompressDib(8, 4); }},
      {"Compressing Image", 2, [] { CompressDib(8, 4); }},
      // The edge-detect binariser.
      {"funcConvGrayImageEdgeDetectBWEX({edge}, 600, 83 [53])", 1, [] { EdgeDetect(0x53, true); }},
      {"Edge Image 200 by 120 by 8 by 200", 1, [] { EdgeDetect(0x53, false); }},
      {"iAutoThreshold => 96, iWhiteThreshold 224", 1, [] { EdgeDetect(0x53, false); }},
      {"Density Low!!        0, Total    23200, Percent  0, BlackThreshold 96", 2, [] { EdgeDetect(0x453, false); }},
      {"Density Low!!        0, Total    23200, Percent  0, BlackThreshold 192", 2, [] { EdgeDetect(0x453, false); }},
      {"Density On        0, Total     3744, Percent  0", 1, [] { EdgeDetect(0xD3, false); }},
      // The auto-crops.
      {"DIBCrop8(0,0,599,299), Image 600,300, T 112", 1, [] { Crop(8, false); }},
      {"DIBCrop4(0,0,599,299), Image 600,300, T 112", 1, [] { Crop(4, false); }},
      {"DIBCrop24(0,0,599,299), Image 600,300", 1, [] { Crop(24, false); }},
      {"********** OVERCROP *************", 1, [] { Crop(8, false, 100, 450); }},
      {"DIBCrop Done", 2, [] { Crop(8, false); }},
      {"LT165M DIBCrop8 Image 600,300, T 32", 1, [] { Crop(8, true); }},
      {"DIBCompLT165M LEFT EDGE iLeft = 600, x0 = 1, y0 = 25, iCropThreshold = 32, Bytes =200 200 200", 1,
       [] { Crop(8, true); }},
      {"DIBCompLT165M RIGHT EDGE iRight = 0, x0 = 598, y0 = 25,  iCropThreshold = 32, Bytes =200 200 200", 1,
       [] { Crop(8, true); }},
      {"DIBCompLT165M TOP EDGE iTop = 45, y0 = 1, x0 = 50,  iCropThreshold = 32, Bytes =200 200 200", 1,
       [] { Crop(8, true); }},
      {"DIBCompLT165M BOTTOM EDGE iBottom = 250, y0 = 298, x0 = 50, iCropThreshold = 32, Bytes =200 200 200", 1,
       [] { Crop(8, true); }},
      {"LT165M DIBCrop8(1,1,598,298), Image 600,300, T 32", 1, [] { Crop(8, true); }},
      {"LT165M DIBCrop8(0,0,600,300), Image 600,300, T 32", 1, [] { Crop(8, true); }},
      {"DIBCrop24(1,1,598,298), Image 600,300", 1, [] { Crop(24, true); }},
  };
  // The level outlives the test, so it is saved here and put back at the end for the tests that
  // follow.
  const uint32_t saved_level = LogLevel();
  testing_support::SinkCapture sink;
  for (const LogCase& c : cases) {
    const std::string text = Expand(c.text);
    SCOPED_TRACE(text);
    // Each action runs at its own level and one below: for level 2, the text must appear at 2 and
    // be missing at 1. Nothing lies below level 0, and the unsigned subtraction would wrap to the
    // highest level, so 0 is simply run twice.
    for (uint32_t level : {c.level, c.level == 0 ? 0u : c.level - 1}) {
      SetLogLevel(level);
      // Clearing before the action matters because the text from the run at the higher level would
      // otherwise still be found at the lower one.
      sink.Clear();
      c.action();
      EXPECT_EQ(Logged(sink, text), level >= c.level) << "at log level " << level;
    }
  }
  SetLogLevel(saved_level);
}

}  // namespace
}  // namespace vexa
