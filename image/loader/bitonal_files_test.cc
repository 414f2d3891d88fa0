// OVXGetImageInfo, OVXScaleImage and TiffToJpegPreview, checked with
// libtiff, libjpeg and ImageMagick.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_tags_test_pages.h"
#include "image/tiff/tiff_test_util.h"
#include "vexa/image_tools.h"
#include "vexa/tiff.h"

namespace vexa {
namespace {

using tifftest::Bitmap;
using tifftest::LibtiffPage;
using tifftest::TempFolder;

// Checks the three entry points against independent tools: libtiff writes and reads the pages,
// libjpeg decodes the previews, and ImageMagick supplies reference images and sample files. The
// helpers ahead of the fixture work on packed bitmaps, with a set bit for black, and on decoded
// JPEG and PNM data. The fixture creates its inputs in a temporary folder, and the tests compare
// pixels, sizes, resolutions and result codes. Several tests recompute the decimation arithmetic
// themselves, so a change to its rounding in the scaler must be matched here.
bool Black(const Bitmap& b, int x, int y) {
  return (b.rows[static_cast<size_t>(y) * b.RowBytes() + x / 8] >> (7 - x % 8)) & 1;
}
// The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1. It only adds
// black, so start from White.
void SetBlack(Bitmap* b, int x, int y) { b->rows[static_cast<size_t>(y) * b->RowBytes() + x / 8] |= 0x80 >> (x % 8); }

// Zeroed rows are all white because a set bit means black.
Bitmap White(int width, int height) {
  Bitmap b;
  b.width = width;
  b.height = height;
  b.rows.assign(static_cast<size_t>(b.RowBytes()) * height, 0);
  return b;
}

// progressive starts out true, so a check for a baseline file passes only if the decoder really
// filled the field in.
struct Gray {
  int width = 0, height = 0, components = 0, density = 0;
  bool progressive = true;
  std::vector<uint8_t> pixels;
};

bool DecodeJpeg(const std::vector<uint8_t>& bytes, Gray* out) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, bytes.data(), bytes.size());
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  out->progressive = c.progressive_mode;
  // The output sizes and component count read below are set by this call, so the pixel buffer
  // cannot be sized before it.
  jpeg_start_decompress(&c);
  out->width = static_cast<int>(c.output_width);
  out->height = static_cast<int>(c.output_height);
  out->components = c.output_components;
  // Unit 1 is dots per inch; a file with any other unit reports 0 and so fails a density check.
  out->density = c.density_unit == 1 ? c.X_density : 0;
  out->pixels.resize(static_cast<size_t>(out->width) * out->height * out->components);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the address
  // of the next row.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = out->pixels.data() + static_cast<size_t>(c.output_scanline) * out->width * out->components;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

// The rows can be written as they are, since P4 has the same layout: a set bit is black, the
// highest bit comes first and each row is padded to a byte. The function returns void because
// ASSERT_NE needs that, and a failure here leaves only this helper, not the calling test.
void WritePbm(const std::string& path, const Bitmap& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P4\n%d %d\n", b.width, b.height);
  std::fwrite(b.rows.data(), 1, b.rows.size(), f);
  std::fclose(f);
}

// Reads a binary PBM (P4) or PGM (P5).
bool ReadPnm(const std::string& path, int* w, int* h, std::vector<uint8_t>* data, bool* bitmap) {
  const std::vector<uint8_t> all = tifftest::ReadFileBytes(path);
  if (all.size() < 3 || all[0] != 'P' || (all[1] != '4' && all[1] != '5')) return false;
  *bitmap = all[1] == '4';
  size_t at = 2;
  // Reads the next decimal number of the header, first passing over whitespace and comments that
  // run from # to the end of the line. Returns false when no digit follows.
  auto number = [&](int* out) {
    while (at < all.size() && (std::isspace(all[at]) || all[at] == '#')) {
      if (all[at] == '#')
        while (at < all.size() && all[at] != '\n') ++at;
      else
        ++at;
    }
    int v = 0;
    bool any = false;
    while (at < all.size() && std::isdigit(all[at])) {
      v = v * 10 + (all[at++] - '0');
      any = true;
    }
    *out = v;
    return any;
  };
  int maxval = 1;
  // Only P5 has a third number, the maximum value. It is read to get past it and does not scale
  // the samples, so callers should ask for 8-bit data.
  if (!number(w) || !number(h) || (!*bitmap && !number(&maxval))) return false;
  // Exactly one byte is skipped, because the first data bytes may have the values of whitespace
  // themselves.
  ++at;  // the one whitespace byte before the data
  data->assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
  return true;
}

// The helpers check their own steps with EXPECT, so after a failure they still return a path or
// value and the test runs on with it.
class BitonalFiles : public ::testing::Test {
 protected:
  // Runs before each test, so parameter 110 holds 90 whatever an earlier test left there.
  void SetUp() override { funcQV810SetParam(110, 90); }
  std::string Page(const std::string& name, const Bitmap& bitmap, int dpi = 200) {
    LibtiffPage p;
    p.bitmap = bitmap;
    p.dpi = dpi;
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(tifftest::WriteLibtiffFile(path, {p}, false));
    return path;
  }
  // The page rewritten by tiffcp with another compression.
  std::string Recoded(const std::string& page, const std::string& name, const std::string& args) {
    const std::string out = folder_.Path(name);
    EXPECT_TRUE(tifftest::Run("tiffcp " + args + " '" + page + "' '" + out + "'"));
    return out;
  }
  Bitmap Read(const std::string& path) {
    Bitmap b;
    std::string error;
    EXPECT_TRUE(tifftest::LibtiffReadBitmap(path, &b, &error)) << error;
    return b;
  }
  std::string Identify(const std::string& format, const std::string& path) {
    std::string out;
    EXPECT_TRUE(tifftest::Run("identify -format '" + format + "' '" + path + "'", &out));
    return out;
  }
  // With colour set, a red square is drawn in the corner; the gradient alone holds nothing but
  // grays and would not make a real colour image.
  std::string GrayJpeg(const std::string& name, int w, int h, int dpi, bool colour = false) {
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(tifftest::Run("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " gradient: " +
                    (colour ? "-type TrueColor -colorspace sRGB -fill red -draw 'rectangle 0,0 9,9' " : "") +
                    "-density " + std::to_string(dpi) + " -units PixelsPerInch -quality 95 '" + path + "'"));
    return path;
  }
  TempFolder folder_;
};

TEST_F(BitonalFiles, ImageInfoByTable) {
  const std::string g4 = Page("page.tif", tifftest::TestPage(1700, 800, 2));
  const std::string gray = GrayJpeg("gray.jpg", 320, 200, 300);
  const std::string colour = GrayJpeg("colour.jpg", 320, 200, 300, true);
  const std::string pgm = folder_.Path("g.pgm");
  ASSERT_TRUE(tifftest::Run("convert -size 64x32 gradient: '" + pgm + "'"));
  struct Case {
    std::string name;
    int32_t width, height, dpi, bits;
  };
  // Each source has its own expected depth, and the BMPs added below cover 1, 4, 8 and 24 bits.
  // Their dpi of -1 means the resolution is not compared.
  std::vector<Case> cases = {{g4, 1700, 800, 200, 1}, {gray, 320, 200, 300, 8}, {colour, 320, 200, 300, 24}};
  const char* bmp_args[] = {"-type Bilevel", "-colors 16 -type Palette", "-colors 200 -type Palette",
                            "-type TrueColor"};
  const int bmp_bits[] = {1, 4, 8, 24};
  for (int i = 0; i < 4; ++i) {
    const std::string bmp = folder_.Path("b" + std::to_string(bmp_bits[i]) + ".bmp");
    ASSERT_TRUE(tifftest::Run("convert '" + pgm + "' " + bmp_args[i] + " BMP3:'" + bmp + "'"));
    cases.push_back({bmp, 64, 32, -1, bmp_bits[i]});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t w = 0, h = 0, dpi = 0, bits = 0;
    ASSERT_EQ(OVXGetImageInfo(c.name.c_str(), &w, &h, &dpi, &bits), 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    if (c.dpi > 0) {
      EXPECT_EQ(dpi, c.dpi);
    }
    EXPECT_EQ(bits, c.bits);
  }
  int32_t w = 7;
  // The null pointers also show that a caller may ask for the width alone.
  EXPECT_EQ(OVXGetImageInfo(folder_.Path("missing.tif").c_str(), &w, nullptr, nullptr, nullptr), -103);
  EXPECT_EQ(OVXGetImageInfo(nullptr, &w, nullptr, nullptr, nullptr), -103);
  // A memory image.
  const std::vector<uint8_t> bytes = tifftest::ReadFileBytes(g4);
  // The name carries just the address of the bytes, so the vector has to outlive the call.
  EXPECT_EQ(OVXGetImageInfo(FormatMemoryName(bytes.data()).c_str(), &w, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(w, 1700);
}

// The reference is made from the page as OVXLoadImage returns it, not from src: halving 1704 gives
// 852 columns where 1700 would give 850, and the row comparison needs equal widths.
TEST_F(BitonalFiles, HalfResolutionEqualsImageMagickSample) {
  const Bitmap src = tifftest::TestPage(1700, 800, 4);
  const std::string page = Page("page.tif", src);
  // The page as the loader gives it: 1704 wide.
  std::vector<uint8_t> buf(1704 / 8 * 800 + 64);
  ImageRecord* r = reinterpret_cast<ImageRecord*>(buf.data());
  ASSERT_EQ(OVXLoadImage(page.c_str(), 1, r, static_cast<int32_t>(buf.size())), 0);
  Bitmap loaded = White(r->width, r->height);
  // The record holds its rows packed to whole bytes, as Bitmap does, so one copy takes them all.
  std::memcpy(loaded.rows.data(), ImageRecordRows(r), loaded.rows.size());
  const std::string pbm = folder_.Path("loaded.pbm"), sampled = folder_.Path("sampled.pbm");
  WritePbm(pbm, loaded);
  ASSERT_TRUE(tifftest::Run("convert '" + pbm + "' -sample 50% '" + sampled + "'"));
  int w = 0, h = 0;
  std::vector<uint8_t> want;
  bool bitmap = false;
  ASSERT_TRUE(ReadPnm(sampled, &w, &h, &want, &bitmap));
  ASSERT_TRUE(bitmap);

  const std::string out = folder_.Path("half.tif");
  // Success is 1 for a bitonal page and 0 for a gray one, because each compressor's own result is
  // passed through.
  ASSERT_EQ(OVXScaleImage(page.c_str(), out.c_str(), 100, 0), 1);
  const Bitmap got = Read(out);
  ASSERT_EQ(got.width, w);
  ASSERT_EQ(got.height, h);
  // Rows are compared one at a time since the two buffers are addressed by separate row sizes; 852
  // pixels take 107 bytes, padding bits included.
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(std::memcmp(&got.rows[static_cast<size_t>(y) * got.RowBytes()],
                          &want[static_cast<size_t>(y) * ((w + 7) / 8)], (w + 7) / 8),
              0)
        << y;
  float xres = 0;
  TIFF* tif = TIFFOpen(out.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
  TIFFClose(tif);
  // The file must carry the resolution asked for, not the 200 dpi of the source.
  EXPECT_EQ(xres, 100);
}

TEST_F(BitonalFiles, TwoThirdsKeepsTwoOfEveryThree) {
  const Bitmap src = tifftest::TestPage(600, 300, 6);
  const std::string page = Page("page.tif", src, 300);
  const std::string out = folder_.Path("out.tif");
  ASSERT_EQ(OVXScaleImage(page.c_str(), out.c_str(), 200, 0), 1);
  const Bitmap got = Read(out);
  // f is 409600 / 300 = 1365, which makes the expected page 400 x 200.
  const int f = 200 * 2048 / 300;
  EXPECT_EQ(got.width, (600 * f + 1024) / 2048);
  EXPECT_EQ(got.height, (300 * f + 1024) / 2048);
  // Kept: 0, 2, 3, 5, 6, 8, ...
  std::vector<int> kept;
  // Repeats the accumulator by hand. One list serves both axes because rows and columns start from
  // the same 1024 and use the same f.
  for (int i = 0, acc = 1024; i < 600; ++i) {
    acc += f;
    if (acc >= 2048) {
      acc -= 2048;
      kept.push_back(i);
    }
  }
  // Guards the five-element slice taken on the next line.
  ASSERT_GE(kept.size(), 5u);
  EXPECT_EQ(std::vector<int>(kept.begin(), kept.begin() + 5), (std::vector<int>{0, 2, 3, 5, 6}));
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x) ASSERT_EQ(Black(got, x, y), Black(src, kept[x], kept[y])) << x << "," << y;
}

// At the page's own 200 dpi f is 2048 and nothing is dropped, so the rows must match byte for
// byte. A width of 400 fills its 50 bytes exactly, which lets whole bytes be compared after the
// inversion with no padding bits to mask.
TEST_F(BitonalFiles, SameResolutionKeepsPixelsAndInvertFlips) {
  const Bitmap src = tifftest::TestPage(400, 100, 8);
  const std::string page = Page("page.tif", src);
  const std::string same = folder_.Path("same.tif"), inv = folder_.Path("inv.tif");
  ASSERT_EQ(OVXScaleImage(page.c_str(), same.c_str(), 200, 0), 1);
  ASSERT_EQ(OVXScaleImage(page.c_str(), inv.c_str(), 200, 1), 1);
  const Bitmap a = Read(same), b = Read(inv);
  ASSERT_EQ(a.width, 400);
  ASSERT_EQ(b.height, 100);
  EXPECT_EQ(a.rows, src.rows);
  // The complement is computed as an int, so it has to be cut back to a byte: ~0x0F is -16 and
  // becomes 0xF0.
  for (size_t i = 0; i < b.rows.size(); ++i) ASSERT_EQ(b.rows[i], static_cast<uint8_t>(~src.rows[i])) << i;
}

TEST_F(BitonalFiles, GrayJpegHalvedToJpeg) {
  const std::string jpg = GrayJpeg("gray.jpg", 640, 400, 200);
  const std::string out = folder_.Path("half.jpg");
  // A gray source is written as a gray JPEG and returns 0, unlike the 1 of a bitonal page.
  ASSERT_EQ(OVXScaleImage(jpg.c_str(), out.c_str(), 100, 0), 0);
  EXPECT_EQ(Identify("%w %h %[colorspace] %x", out), "320 200 Gray 100");
}

TEST_F(BitonalFiles, ScaleResults) {
  const Bitmap src = tifftest::TestPage(400, 100, 9);
  const std::string page = Page("page.tif", src);
  const std::string out = folder_.Path("o.tif");
  const std::string pgm = folder_.Path("g.pgm"), bmp = folder_.Path("g.bmp");
  ASSERT_TRUE(tifftest::Run("convert -size 64x32 gradient: '" + pgm + "'"));
  ASSERT_TRUE(tifftest::Run("convert '" + pgm + "' BMP3:'" + bmp + "'"));
  struct Case {
    std::string source;
    int32_t dpi, want;
  } cases[] = {
      {page, 201, -102},
      {page, 0, -102},
      {page, -5, -102},
      {Recoded(page, "g3.tif", "-c g3"), 100, -104},
      {Recoded(page, "pb.tif", "-c packbits"), 100, -104},
      {bmp, 50, -104},
      {folder_.Path("missing.tif"), 100, -103},
  };
  // The resolution is checked before the format, so the cases that expect -104 must ask for no
  // more than their file's resolution or they would get -102. The two recoded pages show that a
  // TIFF with a compression other than G4 is refused.
  for (const Case& c : cases) EXPECT_EQ(OVXScaleImage(c.source.c_str(), out.c_str(), c.dpi, 0), c.want) << c.source;
}

TEST_F(BitonalFiles, RepairedResolutionCountsAs200) {
  // A 96-dpi 1700 x 800 page loads as 200 dpi: 96 dpi asked keeps about half.
  const std::string page = Page("page96.tif", tifftest::TestPage(1700, 800, 1), 96);
  const std::string out = folder_.Path("o.tif");
  ASSERT_EQ(OVXScaleImage(page.c_str(), out.c_str(), 96, 0), 1);
  const Bitmap got = Read(out);
  // The header's 96 dpi lets the request through, but f comes from the repaired 200: 196608 / 200
  // = 983, giving 818 x 384. Had f come from 96 dpi, the page would keep its full size.
  const int f = 96 * 2048 / 200;
  EXPECT_EQ(got.width, (1704 * f + 1024) / 2048);
  EXPECT_EQ(got.height, (800 * f + 1024) / 2048);
}

// A page of black boxes and strokes of many sizes, as forms and print are.
Bitmap BoxesPage(int width, int height) {
  // The generator has a fixed seed and wraps as unsigned arithmetic, so the page is the same on
  // every run. Boxes are 2 to 91 wide and 2 to 41 high, so width must be above 91 and height above
  // 41, or next() would be given a range that is not positive.
  Bitmap b = White(width, height);
  uint32_t s = 12345;
  auto next = [&s](int n) {
    s = s * 1103515245u + 12345u;
    return static_cast<int>((s >> 16) % static_cast<uint32_t>(n));
  };
  for (int i = 0; i < 300; ++i) {
    const int w = 2 + next(90), h = 2 + next(40), x0 = next(width - w), y0 = next(height - h);
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) SetBlack(&b, x, y);
  }
  return b;
}

// A 1600 x 720 page fills the four-times view of a 400 x 180 preview exactly. Each preview pixel
// is then one 4 x 4 block, the same area that ImageMagick's box filter averages, and the two can
// be compared pixel by pixel.
TEST_F(BitonalFiles, PreviewQuarterModeAgainstBoxFilter) {
  const Bitmap src = BoxesPage(1600, 720);
  const std::string page = Page("page.tif", src);
  const std::string out = folder_.Path("p.jpg");
  int32_t bytes = -1;
  ASSERT_EQ(TiffToJpegPreview(400, 180, page.c_str(), out.c_str(), &bytes), 0);
  const std::vector<uint8_t> jpeg = tifftest::ReadFileBytes(out);
  EXPECT_EQ(bytes, static_cast<int32_t>(jpeg.size()));
  Gray g;
  ASSERT_TRUE(DecodeJpeg(jpeg, &g));
  EXPECT_EQ(g.width, 400);
  EXPECT_EQ(g.height, 180);
  EXPECT_EQ(g.components, 1);
  EXPECT_EQ(g.density, 200);
  EXPECT_FALSE(g.progressive);
  // Baseline: the frame is SOF0.
  bool sof0 = false;
  // Looks for the first frame marker after the two-byte start marker. The range ends at C3 because
  // C4 marks Huffman tables, not a frame.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC3) {
      sof0 = jpeg[i + 1] == 0xC0;
      break;
    }
  EXPECT_TRUE(sof0);
  EXPECT_EQ(Identify("%Q", out), "75");

  const std::string pbm = folder_.Path("page.pbm"), box = folder_.Path("box.pgm");
  WritePbm(pbm, src);
  ASSERT_TRUE(tifftest::Run("convert '" + pbm + "' -filter box -resize 400x180 -depth 8 '" + box + "'"));
  int w = 0, h = 0;
  std::vector<uint8_t> want;
  bool bitmap = true;
  ASSERT_TRUE(ReadPnm(box, &w, &h, &want, &bitmap));
  ASSERT_FALSE(bitmap);
  ASSERT_EQ(w * h, 400 * 180);
  double se = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const double d = static_cast<double>(g.pixels[i]) - want[i];
    se += d * d;
  }
  // The 1e-9 keeps the division defined when the images are identical. 30 dB allows a mean squared
  // error of about 65, some 8 gray levels, which leaves room for JPEG loss at quality 75.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (se / want.size() + 1e-9));
  EXPECT_GE(psnr, 30) << psnr;
}

// The 1700 x 800 page is larger than the 1600 x 720 view, so it has to be fitted into it. This
// test also covers writing the JPEG to memory.
TEST_F(BitonalFiles, PreviewOfALargePageDecodesAtFourTimes) {
  const std::string page = Page("page.tif", tifftest::TestPage(1700, 800, 12));
  std::vector<uint8_t> out(1 << 20);
  int32_t bytes = 0;
  ASSERT_EQ(TiffToJpegPreview(400, 180, page.c_str(), FormatMemoryName(out.data()).c_str(), &bytes), 0);
  // Only the reported byte count tells where the JPEG ends in the buffer.
  out.resize(static_cast<size_t>(bytes));
  Gray g;
  ASSERT_TRUE(DecodeJpeg(out, &g));
  EXPECT_EQ(g.width, 400);
  EXPECT_EQ(g.height, 180);
}

TEST_F(BitonalFiles, PreviewHalfMode) {
  // 700 x 300 is below 800 x 360: pairs of pixels, the left half black.
  Bitmap src = White(700, 300);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 350; ++x) SetBlack(&src, x, y);
  const std::string page = Page("page.tif", src);
  // The output is created with mode 0666 less the umask, so a known umask of 022 is needed to
  // expect 0644. The old one is put back right after the call.
  const mode_t old = umask(022);
  const std::string out = folder_.Path("half.jpg");
  ASSERT_EQ(TiffToJpegPreview(400, 180, page.c_str(), out.c_str(), nullptr), 0);
  umask(old);
  struct stat st{};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  Gray g;
  ASSERT_TRUE(DecodeJpeg(tifftest::ReadFileBytes(out), &g));
  ASSERT_EQ(g.width, 400);
  // The page fills 800 x 342 of the 800 x 360 view: its middle row.
  const int y = 80;
  // Black covers the left 200 of the 400 columns, so column 50 is well inside it and column 300
  // well inside the white. The margins of 3 levels allow for JPEG loss.
  EXPECT_LE(g.pixels[y * 400 + 50], 3);
  EXPECT_GE(g.pixels[y * 400 + 300], 252);
}

TEST_F(BitonalFiles, PreviewResults) {
  const std::string page = Page("page.tif", tifftest::TestPage(800, 300, 3));
  const std::string out = folder_.Path("o.jpg");
  const std::string text = folder_.Path("text.tif");
  tifftest::WriteFileBytes(text, std::vector<uint8_t>(600, 'x'));
  // A strip of garbage behind a good header.
  std::vector<uint8_t> bad = tifftest::ReadFileBytes(page);
  // Zeroes the middle of the file and keeps its first third and last 200 bytes. In a file under
  // 200 bytes the subtraction would wrap to a huge value, and the second bound then ends the loop.
  for (size_t i = bad.size() / 3; i < bad.size() - 200 && i < bad.size(); ++i) bad[i] = 0;
  const std::string broken = folder_.Path("broken.tif");
  tifftest::WriteFileBytes(broken, bad);
  struct Case {
    int32_t w, h;
    std::string source, output;
    int32_t want;
  } cases[] = {
      {400, 180, "", out, 1},
      {400, 180, page, "", 1},
      {0, 180, page, out, 2},
      {400, 40000, page, out, 2},
      {400, 180, page, folder_.Path("no/such/o.jpg"), 3},
      {400, 180, folder_.Path("missing.tif"), out, -103},
      {400, 180, text, out, -104},
      {200, 100, broken, out, -232},
  };
  for (const Case& c : cases) {
    // Starts at a nonzero value to prove that a failing call resets the count to 0, even one that
    // stops at its first check.
    int32_t bytes = 5;
    EXPECT_EQ(TiffToJpegPreview(c.w, c.h, c.source.c_str(), c.output.c_str(), &bytes), c.want)
        << c.w << " " << c.source << " " << c.output;
    if (c.want != 0) {
      EXPECT_EQ(bytes, 0);
    }
  }
  EXPECT_EQ(TiffToJpegPreview(400, 180, nullptr, out.c_str(), nullptr), 1);
}

}  // namespace
}  // namespace vexa
