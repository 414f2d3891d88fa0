// The scan pipeline on a document fed upside down beside the same document
// fed upright, in one binary.
//
// The documents: one generated 200-dpi personal check without background
// margin, rendered upright and flipped (both captures turned by 180
// degrees, no magnetic line), put into the pipeline's buffers as a capture
// would leave them. Both run ScanSetup and OVXScanFront with the
// upside-down and swapped-sides checks on (Options 0x400 | 0x4000 | 3,
// E13B, "UpsideDownOverride" at its default) and the four outputs to "MD:"
// memory: the upright one with its magnetic line, the flipped one with the
// empty line its head reads, so that it is read optically both ways and
// turned before the front search.
//
// Before timing: the upright document is not turned; the flipped one is
// (correction 0x1, slot 30), returns the deck's code line as the upright
// one does, and its front TIFF decodes with libtiff at the upright one's
// size. Prints "ratio flipped/upright = X" (goal at most 1.6).
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "image/memory_name.h"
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

std::string Compact(const std::string& s) {
  std::string t;
  for (char c : s)
    if (c != ' ') t += c;
  return t;
}

// Width and height of a TIFF in memory, decoded whole by libtiff through a
// scratch file; 0 x 0 when it does not decode.
std::pair<int, int> TiffSize(const uint8_t* data, int32_t size) {
  std::pair<int, int> wh{0, 0};
  if (size <= 0) return wh;
  const std::string path = "/tmp/orient_bench_" + std::to_string(getpid()) + ".tif";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return wh;
  std::fwrite(data, 1, static_cast<size_t>(size), f);
  std::fclose(f);
  if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
    bool ok = h > 0;
    for (uint32_t y = 0; y < h && ok; ++y) ok = TIFFReadScanline(t, line.data(), y) == 1;
    TIFFClose(t);
    if (ok) wh = {static_cast<int>(w), static_cast<int>(h)};
  }
  std::remove(path.c_str());
  return wh;
}

struct Document {
  std::vector<uint8_t> front, rear;  // gray records as captured
  std::string device_line;           // what the magnetic head read
  std::vector<std::vector<uint8_t>> out = std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(kOutRoom));
  std::vector<std::string> names;
  char line[vexa::kPipelineLineSize] = {};
  int32_t flags = 0, slot30 = 0;
};
Document g_upright, g_flipped;

Document Make(docgen::DocumentSpec docSpec, docgen::Feed feed) {
  docSpec.feed = feed;
  const docgen::Image front = docgen::Render(docSpec, docgen::Side::kFront);
  const docgen::Image rear = docgen::Render(docSpec, docgen::Side::kRear);
  if (front.empty() || rear.empty()) Refuse("the generator rendered no check");
  Document d;
  d.front = front.bytes;
  d.rear = rear.bytes;
  d.device_line = Compact(docgen::MagneticCodeLine(docSpec));
  for (auto& o : d.out) d.names.push_back(vexa::FormatMemoryName(o.data()));
  return d;
}

int32_t Run(Document& d) {
  for (auto& o : d.out) std::memset(o.data(), 0, 64);
  int32_t quality = 0, contrast = 0;
  DocStatus status{};
  if (vexa::ScanSetup(d.line, &quality, &contrast, &status) < 0) return -1;
  const vexa::ScanBuffers buf = vexa::ScanGetBuffers();
  std::memcpy(buf.front.image, d.front.data(), d.front.size());
  std::memcpy(buf.rear.image, d.rear.data(), d.rear.size());
  vexa::PipelineState& s = vexa::GetPipelineState();
  std::snprintf(s.szDeviceLine, sizeof s.szDeviceLine, "%s", d.device_line.c_str());
  const int32_t r = OVXScanFront(d.names[0].c_str(), d.names[1].c_str(), d.names[2].c_str(), d.names[3].c_str(),
                                 d.line, &quality, &contrast, &status);
  d.flags = s.DocCorrectionFlags & (vexa::kCorrectTurned | vexa::kCorrectSwapped);
  d.slot30 = status.slot[30];
  return r;
}

int32_t NoReport(int32_t, const char*) { return 0; }
int32_t NoDocumentReport(const DocStatus*, int32_t, int32_t, const char*, const char*, const char*, const char*,
                         int32_t, int32_t) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vexa::SetCurrentScannerType(610);
  vexa::SetCurrentScannerModel(vexa::kQV630);
  Set(167, vexa::kQV630);
  vexa::GetScannerState().iApiInitialized.store(1);
  Set(156, 0x400 | 0x4000 | 3);
  Set(146, 0xA01AC4);
  Set(147, 450);
  Set(148, 750);
  Set(149, 150);
  Set(150, 200);
  Set(2, 1);
  Set(119, 0);
  vexa::GetPipelineState().calls.ReportError = &NoReport;
  vexa::GetPipelineState().calls.ReportDocument = &NoDocumentReport;

  docgen::DocumentSpec docSpec;
  docSpec.codeLine = docgen::ComposeCodeLine("021000021", "4400=21789", "3456", "");
  docSpec.dpi = 200;
  docSpec.size = docgen::DocSize::kPersonal;
  docSpec.depth = docgen::Depth::kGray8;
  docSpec.marginInches = 0;
  docSpec.seed = 11;
  g_upright = Make(docSpec, docgen::Feed::kUpright);
  g_flipped = Make(docSpec, docgen::Feed::kFlipped);
  const std::string want = Compact(docSpec.codeLine);

  // Check before timing.
  if (Run(g_upright) != 0) Refuse("the upright document failed");
  if (g_upright.flags != 0 || g_upright.slot30 != 0) Refuse("the upright document was turned");
  const std::string upright_line = g_upright.line;
  if (Compact(upright_line) != want) Refuse("the upright document's line is not the deck's: " + upright_line);
  const auto upright_tiff = TiffSize(g_upright.out[0].data(), ImageFileSize(g_upright.names[0].c_str()));
  if (upright_tiff.first == 0) Refuse("libtiff cannot read the upright front TIFF");
  if (Run(g_flipped) != 0) Refuse("the flipped document failed");
  if (g_flipped.flags != vexa::kCorrectTurned || g_flipped.slot30 != 1) Refuse("the flipped document was not turned");
  if (Compact(g_flipped.line) != want) Refuse(std::string("the flipped document's line is not the deck's: ") + g_flipped.line);
  if (TiffSize(g_flipped.out[0].data(), ImageFileSize(g_flipped.names[0].c_str())) != upright_tiff)
    Refuse("the flipped front TIFF does not decode at the upright one's size");
  std::printf("upright line \"%s\", flipped line \"%s\"\n", upright_line.c_str(), g_flipped.line);

  auto side = [](Document& d, int32_t flags) {
    return vexa::bench::Side{[&d] {
                               int32_t r = 0;
                               const double t = Seconds([&] { r = Run(d); });
                               return r == 0 ? t : -1.0;
                             },
                             [&d, flags] { return d.flags == flags; }};
  };
  vexa::bench::RegisterPair("upright_vs_flipped", side(g_upright, 0), side(g_flipped, vexa::kCorrectTurned),
                            benchmark::kMillisecond);
  const int status = vexa::bench::RunPairs(argc, argv, {}, vexa::bench::Sense::kSecondOverFirst,
                                           "orientation: a flipped document beside the upright one", "upright",
                                           "flipped");
  for (const auto& c : vexa::bench::internal::Cases()) {
    const double a = vexa::bench::internal::Quantile(c->a, 0.5), f = vexa::bench::internal::Quantile(c->b, 0.5);
    std::printf("\nupright %.3f ms, flipped %.3f ms\n", a * 1e3, f * 1e3);
    std::printf("ratio flipped/upright = %.2f\n", a > 0 ? f / a : 0.0);
  }
  return status;
}
