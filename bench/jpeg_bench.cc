// Writing a gray check image as JPEG through the system's path (the memory
// image of the gray compress call) beside libjpeg-turbo driven directly with
// the same settings on the same pixels: quality 75 with baseline tables, the
// fast integer DCT, JFIF density in dots per inch, into a buffer of the
// system's 4,194,304-byte room. Prints the ratio system / library per
// resolution (from the best repetition of the separate runs, and as the
// counter "ratio" of the interleaved run); the goal is at most 1.1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <jpeglib.h>

#include "image/bitmap/bmp.h"
#include "image/bitmap/jpeg.h"

namespace {

constexpr int kQuality = 75;

// A gray check of 6.5 x 2.8 inches: a light textured background, a border,
// printed lines of text-like strokes and a darker code-line band.
std::vector<uint8_t> MakeCheck(int dpi) {
  const int w = dpi * 13 / 2, h = dpi * 28 / 10;
  std::vector<uint8_t> r(8 + static_cast<size_t>(w) * h);
  auto* rec = reinterpret_cast<ImageRecord*>(r.data());
  rec->width = static_cast<int16_t>(w);
  rec->height = static_cast<int16_t>(h);
  rec->bits = 8;
  rec->resolution = static_cast<int16_t>(dpi);
  uint8_t* p = r.data() + 8;
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      int v = 225 + static_cast<int>(12 * std::sin(x / 40.0) * std::cos(y / 31.0)) + static_cast<int>((seed >> 16) % 9) - 4;
      bool border = x < dpi / 20 || y < dpi / 20 || x >= w - dpi / 20 || y >= h - dpi / 20;
      bool text = (y / (dpi / 10)) % 3 == 1 && ((x * 7 + y * 3) / (dpi / 25)) % 5 < 2 && x > dpi / 2 && x < w - dpi;
      bool micr = y > h - dpi / 2 && y < h - dpi / 4 && (x / (dpi / 8)) % 2 == 0;
      if (border || text || micr) v = 40 + static_cast<int>((seed >> 20) % 30);
      p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return r;
}

const std::vector<uint8_t>& Check(int dpi) {
  static std::map<int, std::vector<uint8_t>> cache;
  auto it = cache.find(dpi);
  if (it == cache.end()) it = cache.emplace(dpi, MakeCheck(dpi)).first;
  return it->second;
}

struct PeerError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void PeerExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<PeerError*>(cinfo->err)->jump, 1); }

// libjpeg-turbo alone: the same settings, rows handed straight from the image.
// C style between the recovery point and the error exit: nothing here has a
// destructor that a long jump would skip.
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
  return size;
}

// The row pointers are built on every call, as before, but outside the
// function that holds the recovery point.
unsigned long PeerCompress(const std::vector<uint8_t>& image, unsigned char* out, unsigned long room) {
  const auto* rec = reinterpret_cast<const ImageRecord*>(image.data());
  std::vector<JSAMPROW> rows(static_cast<size_t>(rec->height));
  for (int y = 0; y < rec->height; ++y)
    rows[static_cast<size_t>(y)] = const_cast<JSAMPROW>(image.data() + 8 + static_cast<size_t>(y) * rec->width);
  return PeerCompressRows(rec, rows.data(), out, room);
}

void BM_System(benchmark::State& state) {
  const auto& image = Check(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(vexa::kJpegRoom);
  char name[64];
  std::snprintf(name, sizeof name, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(out.data()));
  for (auto _ : state) {
    int32_t rc = vexa::ImageToMemory(name, reinterpret_cast<const ImageRecord*>(image.data()), 4, kQuality);
    if (rc != 0) state.SkipWithError("system JPEG failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}

void BM_LibjpegTurbo(benchmark::State& state) {
  const auto& image = Check(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(vexa::kJpegRoom);
  for (auto _ : state) {
    if (PeerCompress(image, out.data(), out.size()) == 0) state.SkipWithError("library JPEG failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}

// Both paths in turn within each iteration, so that both see the same load
// of a shared machine; reports the ratio of the median times as a counter.
void BM_Interleaved(benchmark::State& state) {
  const auto& image = Check(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(vexa::kJpegRoom);
  char name[64];
  std::snprintf(name, sizeof name, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(out.data()));
  std::vector<double> system_times, peer_times;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int32_t rc = vexa::ImageToMemory(name, reinterpret_cast<const ImageRecord*>(image.data()), 4, kQuality);
    auto t1 = std::chrono::steady_clock::now();
    unsigned long n = PeerCompress(image, out.data(), out.size());
    auto t2 = std::chrono::steady_clock::now();
    if (rc != 0 || n == 0) state.SkipWithError("JPEG failed");
    system_times.push_back(std::chrono::duration<double>(t1 - t0).count());
    peer_times.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  double peer = median(peer_times);
  state.counters["ratio"] = peer > 0 ? median(system_times) / peer : 0;
}

BENCHMARK(BM_System)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interleaved)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegTurbo)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
