// The system's JPEG path beside libjpeg-turbo driven directly, on the same
// gray pages in the same binary: the document generator's check at 200, 240
// and 300 dpi (the document cut out of its capture) and a dense text page
// (letter size at 300 dpi).
//
// What is timed, side by side:
//   compress    ours: the memory image of the gray compress call
//               (ImageToMemory to an "MD:" name, quality 75, into the
//               system's 4,194,304-byte room); libjpeg-turbo: the same
//               settings (quality 75 with baseline tables, the fast integer
//               DCT, JFIF density in dots per inch) with the rows handed
//               straight from the image, into a buffer of the same room.
//   decompress  ours: DecompressJpegImage into an image record; libjpeg-
//               turbo: its defaults, rows read straight into a record.
//
// Before anything is timed every page is checked, and the program stops
// with a message when a check fails: both compressors give the same JPEG
// byte for byte, and both decompressors give the same pixels. After each
// timed loop the last result is compared again.
//
// The two sides of a case run in turn in every iteration of its benchmark,
// and the cases' repetitions are interleaved at random (bench_support.h).
// Prints the median line of every benchmark (both sides together), then for
// each page and direction the median call time of each side and the ratio
// ours / libjpeg-turbo (1.00: the library's own speed; the goal is at most
// 1.1).
#include <cinttypes>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/bench_support.h"
#include "image/bitmap/bmp.h"
#include "image/bitmap/jpeg.h"

namespace {

using vexa::bench::GrayPage;
using vexa::bench::Refuse;
using vexa::bench::Seconds;

constexpr int kQuality = 75;
constexpr int32_t kFormatJpeg = 4;  // any format but BMP (3) is a JPEG

const std::vector<GrayPage>& Pages() {
  static const std::vector<GrayPage> pages = vexa::bench::GrayPages();
  return pages;
}

// A JPEG of each page as the system writes it; filled by Check.
std::vector<std::vector<uint8_t>>& Jpegs() {
  static std::vector<std::vector<uint8_t>> jpegs(Pages().size());
  return jpegs;
}

std::string MemoryName(const uint8_t* address) {
  char name[64];
  std::snprintf(name, sizeof name, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(address));
  return name;
}

struct PeerError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void PeerExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<PeerError*>(cinfo->err)->jump, 1); }

// libjpeg-turbo alone, the system's settings; the JPEG's length, 0 on
// failure. C style between the recovery point and the error exit: nothing
// here has a destructor that a long jump would skip.
unsigned long PeerCompressRows(const ImageRecord* rec, JSAMPROW* rows, unsigned char* out, unsigned long room) {
  jpeg_compress_struct cinfo;
  PeerError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = PeerExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = out;
  unsigned long size = room;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(rec->width);
  cinfo.image_height = static_cast<JDIMENSION>(rec->height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  cinfo.dct_method = JDCT_IFAST;
  cinfo.density_unit = 1;
  cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(rec->resolution);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height)
    jpeg_write_scanlines(&cinfo, rows + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // A JPEG larger than the room went to a buffer of the library's own.
  if (buffer != out) {
    std::free(buffer);
    return 0;
  }
  return size;
}

// The row pointers are built on every call, outside the function that holds
// the recovery point.
unsigned long PeerCompress(const GrayPage& page, unsigned char* out, unsigned long room) {
  std::vector<JSAMPROW> rows(static_cast<size_t>(page.height()));
  for (int y = 0; y < page.height(); ++y)
    rows[static_cast<size_t>(y)] = const_cast<JSAMPROW>(page.rows() + static_cast<size_t>(y) * page.width());
  return PeerCompressRows(page.record(), rows.data(), out, room);
}

// libjpeg-turbo's decoding with its defaults, straight into the given rows;
// false on failure or when the image is not a gray one of the expected size.
bool PeerDecompressRows(const uint8_t* data, size_t size, JSAMPROW* rows, int width, int height) {
  jpeg_decompress_struct cinfo;
  PeerError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = PeerExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width != static_cast<JDIMENSION>(width) || cinfo.image_height != static_cast<JDIMENSION>(height) ||
      cinfo.num_components != 1) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height)
    jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool PeerDecompress(const std::vector<uint8_t>& jpeg, const GrayPage& page, std::vector<uint8_t>& out) {
  const int w = page.width(), h = page.height();
  std::vector<JSAMPROW> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = out.data() + 8 + static_cast<size_t>(y) * w;
  if (!PeerDecompressRows(jpeg.data(), jpeg.size(), rows.data(), w, h)) return false;
  auto* rec = reinterpret_cast<ImageRecord*>(out.data());
  rec->width = static_cast<int16_t>(w);
  rec->height = static_cast<int16_t>(h);
  rec->bits = 8;
  rec->resolution = page.record()->resolution;
  return true;
}

// Our decompression into out; 0 or the system's status.
int32_t OurDecompress(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& out) {
  int32_t needed = static_cast<int32_t>(out.size());
  return vexa::DecompressJpegImage(jpeg.data(), jpeg.size(), reinterpret_cast<ImageRecord*>(out.data()), &needed,
                                   out.size());
}

size_t RecordBytes(const GrayPage& page) { return page.bytes.size(); }

// Checks one page; stops the program when the two sides disagree.
void Check(size_t index) {
  const GrayPage& page = Pages()[index];
  std::vector<uint8_t> ours(vexa::kJpegRoom), peer(vexa::kJpegRoom);
  if (const int32_t rc = vexa::ImageToMemory(MemoryName(ours.data()).c_str(), page.record(), kFormatJpeg, kQuality))
    Refuse(page.name + ": the system's JPEG failed with " + std::to_string(rc));
  // ImageToMemory does not tell the length; the compress call it makes does.
  std::vector<uint8_t> direct(vexa::kJpegRoom);
  int32_t length = vexa::kJpegRoom;
  if (vexa::CompressJpegImage(page.record(), direct.data(), &length, kQuality) != 0)
    Refuse(page.name + ": the system's compress call failed");
  const unsigned long n = PeerCompress(page, peer.data(), peer.size());
  if (n == 0) Refuse(page.name + ": libjpeg-turbo failed (or needed more than the room)");
  if (static_cast<unsigned long>(length) != n || std::memcmp(ours.data(), peer.data(), n) != 0 ||
      std::memcmp(direct.data(), peer.data(), n) != 0)
    Refuse(page.name + ": the JPEGs differ (ours " + std::to_string(length) + " bytes, libjpeg-turbo's " +
           std::to_string(n) + ")");
  std::vector<uint8_t> jpeg(peer.begin(), peer.begin() + static_cast<std::ptrdiff_t>(n));

  std::vector<uint8_t> mine(RecordBytes(page), 0xA5), theirs(RecordBytes(page), 0x5A);
  if (const int32_t rc = OurDecompress(jpeg, mine))
    Refuse(page.name + ": the system's decompression failed with " + std::to_string(rc));
  if (!PeerDecompress(jpeg, page, theirs)) Refuse(page.name + ": libjpeg-turbo's decompression failed");
  if (mine != theirs) Refuse(page.name + ": the decompressed records differ");
  std::printf("checked %-8s JPEGs equal (%lu bytes), decompressed pixels equal\n", page.name.c_str(), n);
  Jpegs()[index] = std::move(jpeg);
}

// The sides of the cases. Each keeps its buffers for the whole run.

vexa::bench::Side CompressOurs(size_t index) {
  struct State {
    const GrayPage* page;
    const std::vector<uint8_t>* expected;
    std::vector<uint8_t> out;
    std::string name;
    int32_t rc = 0;
  };
  auto st = std::make_shared<State>();
  st->page = &Pages()[index];
  st->expected = &Jpegs()[index];
  st->out.resize(vexa::kJpegRoom);
  st->name = MemoryName(st->out.data());
  return {[st] {
            const double s = Seconds(
                [&] { st->rc = vexa::ImageToMemory(st->name.c_str(), st->page->record(), kFormatJpeg, kQuality); });
            benchmark::DoNotOptimize(st->out.data());
            return st->rc == 0 ? s : -1.0;
          },
          [st] { return std::memcmp(st->out.data(), st->expected->data(), st->expected->size()) == 0; }};
}

vexa::bench::Side CompressPeer(size_t index) {
  struct State {
    const GrayPage* page;
    const std::vector<uint8_t>* expected;
    std::vector<uint8_t> out;
    unsigned long n = 0;
  };
  auto st = std::make_shared<State>();
  st->page = &Pages()[index];
  st->expected = &Jpegs()[index];
  st->out.resize(vexa::kJpegRoom);
  return {[st] {
            const double s = Seconds([&] { st->n = PeerCompress(*st->page, st->out.data(), st->out.size()); });
            benchmark::DoNotOptimize(st->out.data());
            return st->n != 0 ? s : -1.0;
          },
          [st] {
            return st->n == st->expected->size() && std::memcmp(st->out.data(), st->expected->data(), st->n) == 0;
          }};
}

vexa::bench::Side DecompressOurs(size_t index) {
  struct State {
    const GrayPage* page;
    const std::vector<uint8_t>* jpeg;
    std::vector<uint8_t> out;
  };
  auto st = std::make_shared<State>();
  st->page = &Pages()[index];
  st->jpeg = &Jpegs()[index];
  st->out.resize(RecordBytes(*st->page));
  return {[st] {
            int32_t rc = -1;
            const double s = Seconds([&] { rc = OurDecompress(*st->jpeg, st->out); });
            benchmark::DoNotOptimize(st->out.data());
            return rc == 0 ? s : -1.0;
          },
          [st] {
            std::vector<uint8_t> expected(st->out.size());
            return PeerDecompress(*st->jpeg, *st->page, expected) && st->out == expected;
          }};
}

vexa::bench::Side DecompressPeer(size_t index) {
  struct State {
    const GrayPage* page;
    const std::vector<uint8_t>* jpeg;
    std::vector<uint8_t> out;
  };
  auto st = std::make_shared<State>();
  st->page = &Pages()[index];
  st->jpeg = &Jpegs()[index];
  st->out.resize(RecordBytes(*st->page));
  return {[st] {
            bool good = false;
            const double s = Seconds([&] { good = PeerDecompress(*st->jpeg, *st->page, st->out); });
            benchmark::DoNotOptimize(st->out.data());
            return good ? s : -1.0;
          },
          [st] {
            std::vector<uint8_t> expected(st->out.size());
            return OurDecompress(*st->jpeg, expected) == 0 && st->out == expected;
          }};
}

}  // namespace

int main(int argc, char** argv) {
  for (size_t i = 0; i < Pages().size(); ++i) Check(i);
  for (size_t i = 0; i < Pages().size(); ++i)
    vexa::bench::RegisterPair("compress " + Pages()[i].name, CompressOurs(i), CompressPeer(i), benchmark::kMillisecond);
  for (size_t i = 0; i < Pages().size(); ++i)
    vexa::bench::RegisterPair("decompress " + Pages()[i].name, DecompressOurs(i), DecompressPeer(i),
                              benchmark::kMillisecond);
  std::fflush(stdout);
  return vexa::bench::RunPairs(argc, argv, {15, 0.2}, vexa::bench::Sense::kFirstOverSecond,
                               "Median call times; ratio ours / libjpeg-turbo (1.00: the library's speed):", "ours",
                               "libjpeg-turbo");
}
