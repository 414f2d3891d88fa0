// The scan pipeline on one document beside the codec floor, and its front
// contrast search beside one edge detection, in one binary.
//
// The document: a generated 200-dpi personal check without background
// margin, front and rear, put into the pipeline's buffers as a capture
// would leave them, with the application's settings (Options 3, IQATests
// 0xA01AC4, contrasts 450 / 750 / 150, JPEG end resolution 200) and the
// four outputs to "MD:" memory.
//
//   document  ScanSetup and OVXScanFront on the images in the buffers;
//   floor     libtiff's G4 encode of the two bitonal images the document
//             wrote and libjpeg-turbo's encode of the two gray images at
//             parameter 110's quality: what the outputs cost at the least.
//   search    the contrast search alone with option 0x1 over 450 to 900 by
//             150 (its tries, the redo and the front TIFF), bound to one
//             core;
//   edge      one funcConvGrayImageEdgeDetectBWEX of the same front, on the
//             same core.
//
// Before timing, the document's front and rear TIFFs are decoded with
// libtiff and must be pixel for pixel what the floor encodes, its JPEGs
// must decode (libjpeg-turbo) at the gray images' sizes, and the search's
// front TIFF must equal the edge detection at the contrast it chose.
// Prints "ratio document/floor = X" (goal at most 3), "ms per try = Y"
// (goal at most 6) and "ratio try/edge detect = Z", and the stand-ins the
// pipeline ran with.
#include <sched.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cinttypes>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "image/memory_name.h"
#include "pipeline/front_search.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "sim/docgen/document.h"
#include "vexa/vexa.h"

namespace {

namespace docgen = vexa::docgen;
using vexa::bench::Refuse;
using vexa::bench::Seconds;

constexpr size_t kOutRoom = 4u << 20;

void Set(int32_t id, int32_t value) {
  vexa::ParamEntry* e = vexa::FindParamEntry(id);
  if (!e) Refuse("no parameter " + std::to_string(id));
  e->iValue.store(value);
}

// A TIFF in memory, decoded with libtiff through a scratch file.
struct Bitonal {
  int width = 0, height = 0;
  std::vector<uint8_t> rows;  // (width + 7) / 8 a row, 1 = black as the TIFF says it
};
Bitonal DecodeTiff(const uint8_t* data, int32_t size) {
  Bitonal b;
  if (size <= 0) return b;
  const std::string path = "/tmp/pipeline_bench_" + std::to_string(getpid()) + ".tif";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return b;
  std::fwrite(data, 1, static_cast<size_t>(size), f);
  std::fclose(f);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t) {
    uint32_t w = 0, h = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    const size_t row = (w + 7) / 8;
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
    b.rows.assign(row * h, 0);
    bool ok = true;
    for (uint32_t y = 0; y < h && ok; ++y) {
      ok = TIFFReadScanline(t, line.data(), y) == 1;
      for (size_t i = 0; i < row; ++i)
        b.rows[y * row + i] = photometric == PHOTOMETRIC_MINISBLACK ? static_cast<uint8_t>(~line[i]) : line[i];
    }
    TIFFClose(t);
    if (ok) {
      b.width = static_cast<int>(w);
      b.height = static_cast<int>(h);
    }
  }
  std::remove(path.c_str());
  return b;
}

// libtiff's G4 encode of a bitonal image into memory (the floor).
struct MemoryOut {
  std::vector<uint8_t> data;
  size_t size = 0, pos = 0;
};
tmsize_t MemRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemoryOut*>(h);
  const size_t end = m->pos + static_cast<size_t>(n);
  if (end > m->data.size()) m->data.resize(end * 2);
  std::memcpy(m->data.data() + m->pos, buf, static_cast<size_t>(n));
  m->pos = end;
  m->size = std::max(m->size, end);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryOut*>(h);
  m->pos = (whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0) + static_cast<size_t>(off);
  return m->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryOut*>(h)->size; }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

size_t LibtiffG4(const Bitonal& b, MemoryOut* out) {
  out->size = out->pos = 0;
  TIFF* t = TIFFClientOpen("memory", "w", out, MemRead, MemWrite, MemSeek, MemClose, MemSize, NoMap, NoUnmap);
  if (!t) return 0;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(b.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(b.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(b.height));
  const size_t row = (static_cast<size_t>(b.width) + 7) / 8;
  std::vector<uint8_t> rows(b.rows);
  const bool ok = TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(row * b.height)) >= 0;
  TIFFClose(t);
  return ok ? out->size : 0;
}

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
void JpegExit(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// libjpeg-turbo's encode of an 8-bit record at quality into out (the floor).
size_t LibjpegEncode(const ImageRecord* rec, int quality, std::vector<uint8_t>* out) {
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return 0;
  }
  jpeg_create_compress(&c);
  unsigned char* buffer = out->data();
  unsigned long size = out->size();
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(rec->width);
  c.image_height = static_cast<JDIMENSION>(rec->height);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.density_unit = 1;
  c.X_density = c.Y_density = static_cast<UINT16>(rec->resolution);
  jpeg_start_compress(&c, TRUE);
  const uint8_t* rows = ImageRecordRowsConst(rec);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rows) + static_cast<size_t>(c.next_scanline) * rec->width;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  if (buffer != out->data()) {
    std::free(buffer);
    return 0;
  }
  return size;
}

bool JpegSize(const uint8_t* data, size_t size, int* w, int* h) {
  jpeg_decompress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data, size);
  const bool ok = jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK;
  *w = static_cast<int>(c.image_width);
  *h = static_cast<int>(c.image_height);
  jpeg_destroy_decompress(&c);
  return ok;
}

// The document's images and the pipeline run on them.
struct Bench {
  std::vector<uint8_t> front, rear;         // gray records as captured
  std::vector<std::vector<uint8_t>> out;    // front TIFF, rear TIFF, front JPEG, rear JPEG
  std::vector<std::string> names;
  Bitonal front_bw, rear_bw;                // what the document wrote, decoded
  MemoryOut g4;
  std::vector<uint8_t> jpeg = std::vector<uint8_t>(kOutRoom);
  int tries = 0;
};
Bench b;

// The outputs of the last document run.
int32_t g_quality = 0, g_contrast = 0;
DocStatus g_status{};
char g_line[vexa::kPipelineLineSize] = {};

void LoadDocument() {
  const vexa::ScanBuffers buf = vexa::ScanGetBuffers();
  std::memcpy(buf.front.image, b.front.data(), b.front.size());
  std::memcpy(buf.rear.image, b.rear.data(), b.rear.size());
  std::strcpy(vexa::GetPipelineState().szDeviceLine, "T021000021T 4400=21789< 3456");
}

int32_t RunDocument() {
  for (auto& o : b.out) std::memset(o.data(), 0, 64);
  char line[vexa::kPipelineLineSize];
  int32_t quality = 0, contrast = 0;
  DocStatus status;
  if (vexa::ScanSetup(line, &quality, &contrast, &status) < 0) return -1;
  LoadDocument();
  const int32_t r = OVXScanFront(b.names[0].c_str(), b.names[1].c_str(), b.names[2].c_str(), b.names[3].c_str(),
                                 line, &quality, &contrast, &status);
  g_quality = quality;
  g_contrast = contrast;
  g_status = status;
  std::memcpy(g_line, line, sizeof line);
  return r;
}

size_t RunFloor() {
  size_t n = LibtiffG4(b.front_bw, &b.g4);
  n += LibtiffG4(b.rear_bw, &b.g4);
  const int quality = vexa::funcQV810GetParam(110);
  n += LibjpegEncode(reinterpret_cast<const ImageRecord*>(b.front.data()), quality, &b.jpeg);
  n += LibjpegEncode(reinterpret_cast<const ImageRecord*>(b.rear.data()), quality, &b.jpeg);
  return n;
}

// The search alone: the set-up and the document are put back first.
int32_t RunSearch() {
  char line[vexa::kPipelineLineSize];
  int32_t quality = 0, contrast = 0;
  DocStatus status;
  if (vexa::ScanSetup(line, &quality, &contrast, &status) < 0) return -1;
  LoadDocument();
  vexa::PipelineState& s = vexa::GetPipelineState();
  vexa::StartMicrPart(s);
  return vexa::SearchFront(s, b.names[0].c_str());
}

int g_iqa_tries = 0;
int32_t g_checked_best = 0;  // the best contrast of the search checked before timing
int32_t CountingIQA(ImageRecord* image, int32_t update, int32_t tests, int32_t speckle, int32_t micr,
                    int32_t corner, char* code_line, char* ocr_line, char* ocr_conf, int32_t e, int32_t f, int32_t g,
                    int32_t h, int32_t* results) {
  // A try's own tests see empty code-line texts; the redo's see the final
  // line.
  if (code_line != vexa::GetPipelineState().szFinalLine) ++g_iqa_tries;
  return IQAStatusMem(image, update, tests, speckle, micr, corner, code_line, ocr_line, ocr_conf, e, f, g, h,
                      results);
}

// A digest of every output of the last run (the four images, the quality,
// contrast and code-line outputs, DocStatus), so that two builds can be
// compared output for output.
uint64_t Fnv(const void* data, size_t size, uint64_t h = 1469598103934665603ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
void PrintDigest(const char* what) {
  const vexa::PipelineState& s = vexa::GetPipelineState();
  std::printf("%s outputs:", what);
  for (int k = 0; k < 4; ++k) {
    const int32_t size = k < 2 ? ImageFileSize(b.names[k].c_str()) : static_cast<int32_t>(kOutRoom);
    // The TIFF's date and time ("YYYY:MM:DD HH:MM:SS") is left out.
    std::vector<uint8_t> bytes(b.out[k].begin(), b.out[k].begin() + (size > 0 ? size : 0));
    for (size_t i = 0; i + 19 <= bytes.size(); ++i) {
      bool stamp = true;
      for (size_t j = 0; j < 19 && stamp; ++j) {
        const char c = static_cast<char>(bytes[i + j]);
        stamp = (j == 4 || j == 7 || j == 13 || j == 16) ? c == ':' : j == 10 ? c == ' ' : (c >= '0' && c <= '9');
      }
      if (stamp) std::fill(bytes.begin() + static_cast<ptrdiff_t>(i), bytes.begin() + static_cast<ptrdiff_t>(i) + 19, 0);
    }
    std::printf(" %016" PRIx64, Fnv(bytes.data(), bytes.size()));
  }
  std::printf(" quality %d contrast %d best %d/%d/%d status %016" PRIx64 " final \"%s\" ocr \"%s\" \"%s\"\n",
              g_quality, g_contrast, s.iBestContrast, s.iBestImageScore, s.iBestMicrScore,
              Fnv(s.docStatus.slot, sizeof s.docStatus.slot, Fnv(g_status.slot, sizeof g_status.slot)), g_line,
              s.szOcrLine, s.szOcrConf);
}

cpu_set_t g_all, g_one;
void Bind() { sched_setaffinity(0, sizeof g_one, &g_one); }
void Unbind() { sched_setaffinity(0, sizeof g_all, &g_all); }

}  // namespace

int main(int argc, char** argv) {
  vexa::SetCurrentScannerType(610);
  vexa::SetCurrentScannerModel(vexa::kQV630);
  Set(167, vexa::kQV630);
  vexa::GetScannerState().iApiInitialized.store(1);
  Set(156, 3);
  Set(146, 0xA01AC4);
  Set(147, 450);
  Set(148, 750);
  Set(149, 150);
  Set(150, 200);
  Set(2, 1);
  Set(119, 0);

  docgen::DocumentSpec docSpec;
  docSpec.codeLine = docgen::ComposeCodeLine("021000021", "4400=21789", "3456", "");
  docSpec.dpi = 200;
  docSpec.size = docgen::DocSize::kPersonal;
  docSpec.depth = docgen::Depth::kGray8;
  docSpec.marginInches = 0;
  docSpec.seed = 11;
  const docgen::Image front = docgen::Render(docSpec, docgen::Side::kFront);
  const docgen::Image rear = docgen::Render(docSpec, docgen::Side::kRear);
  if (front.empty() || rear.empty()) Refuse("the generator rendered no check");
  b.front = front.bytes;
  b.rear = rear.bytes;
  b.out.assign(4, std::vector<uint8_t>(kOutRoom));
  for (auto& o : b.out) b.names.push_back(vexa::FormatMemoryName(o.data()));

  // Check before timing.
  if (RunDocument() != 0) Refuse("the document failed");
  PrintDigest("document");
  b.front_bw = DecodeTiff(b.out[0].data(), ImageFileSize(b.names[0].c_str()));
  b.rear_bw = DecodeTiff(b.out[1].data(), ImageFileSize(b.names[1].c_str()));
  if (b.front_bw.width == 0 || b.rear_bw.width == 0) Refuse("libtiff cannot read the document's TIFFs");
  MemoryOut g4;
  for (const Bitonal* bw : {&b.front_bw, &b.rear_bw}) {
    if (LibtiffG4(*bw, &g4) == 0) Refuse("libtiff's G4 encode failed");
    const Bitonal again = DecodeTiff(g4.data.data(), static_cast<int32_t>(g4.size));
    if (again.rows != bw->rows) Refuse("the floor's TIFF differs from the document's");
  }
  for (int k : {2, 3}) {
    int w = 0, h = 0;
    const auto* gray = reinterpret_cast<const ImageRecord*>((k == 2 ? b.front : b.rear).data());
    if (!JpegSize(b.out[k].data(), kOutRoom, &w, &h) || w != gray->width || h != gray->height)
      Refuse("the document's JPEG does not decode at the gray image's size");
  }
  if (RunFloor() == 0) Refuse("the floor failed");

  vexa::GetPipelineState().calls.IQAStatusMem = &CountingIQA;
  Set(148, 900);
  g_iqa_tries = 0;
  if (RunSearch() != 0) Refuse("the search failed");
  b.tries = g_iqa_tries;
  PrintDigest("search");
  std::printf("search: %d tries, best contrast %d, optical reading \"%s\"\n", b.tries,
              vexa::GetPipelineState().iBestContrast, vexa::GetPipelineState().szOcrLine);
  const int32_t best = vexa::GetPipelineState().iBestContrast;
  g_checked_best = best;
  {
    std::vector<uint8_t> want(b.front.size() + 8);
    auto* rec = reinterpret_cast<ImageRecord*>(want.data());
    // A best contrast below 16 is a threshold pass's: the front is the
    // gray front at that threshold (on a copy: the threshold may paint).
    std::vector<uint8_t> source(b.front);
    if (best < 16) {
      if (vexa::ThresholdToBitonal(reinterpret_cast<ImageRecord*>(source.data()), (16 - best) * 16, rec, 0,
                                   nullptr) != 0)
        Refuse("the threshold failed");
    } else if (vexa::funcConvGrayImageEdgeDetectBWEX(reinterpret_cast<const ImageRecord*>(b.front.data()), nullptr,
                                                     best, 83, rec) != 0) {
      Refuse("the edge detection failed");
    }
    const Bitonal got = DecodeTiff(b.out[0].data(), ImageFileSize(b.names[0].c_str()));
    const size_t row = (static_cast<size_t>(rec->width) + 7) / 8;
    bool same = got.width == rec->width && got.height == rec->height;
    for (int y = 0; same && y < rec->height; ++y)
      same = std::memcmp(got.rows.data() + y * row, ImageRecordRowsConst(rec) + y * row, row) == 0;
    if (!same) Refuse("the search's front TIFF is not the binarisation at its contrast");
  }

  sched_getaffinity(0, sizeof g_all, &g_all);
  CPU_ZERO(&g_one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &g_all)) {
      CPU_SET(c, &g_one);
      break;
    }

  Set(148, 750);
  vexa::bench::RegisterPair(
      "document_vs_floor",
      {[] {
         Set(148, 750);
         int32_t r = 0;
         const double t = Seconds([&] { r = RunDocument(); });
         return r == 0 ? t : -1.0;
       },
       [] { return ImageFileSize(b.names[0].c_str()) > 0; }},
      {[] {
         size_t n = 0;
         const double t = Seconds([&] { n = RunFloor(); });
         return n > 0 ? t : -1.0;
       },
       [] { return b.g4.size > 0; }},
      benchmark::kMillisecond);
  vexa::bench::RegisterPair(
      "search_vs_edge_detect_one_core",
      {[] {
         Set(148, 900);
         Bind();
         int32_t r = 0;
         const double t = Seconds([&] { r = RunSearch(); });
         Unbind();
         return r == 0 ? t : -1.0;
       },
       // The timed search ends where the checked one did.
       [] { return vexa::GetPipelineState().iBestContrast == g_checked_best; }},
      {[] {
         static std::vector<uint8_t> out(b.front.size() + 8);
         Bind();
         int32_t r = 0;
         const double t = Seconds([&] {
           r = vexa::funcConvGrayImageEdgeDetectBWEX(reinterpret_cast<const ImageRecord*>(b.front.data()), nullptr,
                                                     450, 83, reinterpret_cast<ImageRecord*>(out.data()));
         });
         Unbind();
         return r == 0 ? t : -1.0;
       },
       [] { return true; }},
      benchmark::kMillisecond);

  const int status = vexa::bench::RunPairs(argc, argv, {}, vexa::bench::Sense::kFirstOverSecond,
                                           "pipeline: document and search beside their floors", "pipeline", "peer");
  double doc = 0, floor = 0, search = 0, edge = 0;
  for (const auto& c : vexa::bench::internal::Cases()) {
    const double a = vexa::bench::internal::Quantile(c->a, 0.5), p = vexa::bench::internal::Quantile(c->b, 0.5);
    if (c->name == "document_vs_floor") {
      doc = a;
      floor = p;
    } else {
      search = a;
      edge = p;
    }
  }
  const int tries = b.tries > 0 ? b.tries : 1;
  std::printf("\nstand-ins: none\n");
  std::printf("document %.3f ms, floor %.3f ms\n", doc * 1e3, floor * 1e3);
  std::printf("ratio document/floor = %.2f\n", floor > 0 ? doc / floor : 0.0);
  std::printf("tries per search = %d\n", tries);
  std::printf("ms per try = %.3f\n", search * 1e3 / tries);
  std::printf("ratio try/edge detect = %.2f\n", edge > 0 ? search / tries / edge : 0.0);
  return status;
}
