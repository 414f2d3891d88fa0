// The entry points of the image-quality tests (vexa/iqa.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "image/binarise/binarise_edge.h"
#include "image/bitmap/bmp.h"
#include "image/bitmap/dib.h"
#include "image/bitmap/jpeg.h"
#include "image/codec/bilevel_decoder.h"
#include "image/dib_convert/dib_convert.h"
#include "image/tiff/tiff_reader.h"
#include "micr/micr_records.h"
#include "pipeline/iqa/iqa_driver.h"
#include "pipeline/iqa/iqa_entry_hooks.h"
#include "pipeline/iqa/iqa_image.h"
#include "pipeline/iqa/iqa_state.h"
#include "pipeline/iqa/iqa_tests.h"
#include "vexa/iqa.h"
#include "vexa/micr.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// Length of each results array, in callers' arrays and in the shared state alike; a slot number is
// valid from 0 to 31.
constexpr int32_t kSlots = 32;

// Owns one descriptor and closes it on whichever return path is taken. A failed open may be stored
// as it is, because a negative descriptor is never closed. Copying is deleted since two owners
// would close the same number twice, and by then it might belong to another file.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Runs the file test into results (32 slots).
int32_t StatusFile(const char* name, int32_t page, int32_t type, const char* target, int32_t tests, int32_t specs,
                   int32_t mmq, int32_t corner, const char* code_line, const char* optical, const char* confidence,
                   int32_t e, int32_t f, int32_t g, int32_t h, int32_t* results) {
  if (LogLevel() >= 1) LogPrintf("IQAStatusFile %s", name ? name : "(null)");
  IQAImage img{};
  // The release runs on the failed path too, so the image is given back on each way out of this
  // function.
  if (LoadIQAMemory(name, page, &img) != 0) {
    IQAReleaseImage(&img);
    return -103;
  }
  // Type 2 is what IQAStatusMem passes together with a record to write into. Here the record is
  // null, so 2 is folded into 1 along with every other unlisted value.
  if (type != 0 && type != 1 && type != 5) type = 1;
  // The rectangle has to be saved before the tests run, since they clean the image. The same four
  // numbers then go to TestIQADocument.
  if (type == 5) SaveIQAArea(&img, e, f, g, h);
  const int32_t r = TestIQADocument(type, nullptr, target, tests, specs, mmq, corner, code_line, optical, confidence,
                                    e, f, g, h, results, &img);
  IQAReleaseImage(&img);
  return r;
}

// The gray levels and the sharpest step of an 8- or 4-bit record: slots 21
// (contrast) and 22 (focus).
void GrayContrast(const ImageRecord* gray, int32_t* results) {
  const int64_t w = gray->width, h = gray->height;
  // Returning here leaves slots 21 and 22 at the zeros StatusGray put there.
  if (w < 1 || h < 1) return;
  std::array<int64_t, 256> histogram{};
  int32_t max_difference = 0;
  int64_t counted = 0;
  const uint8_t* rows = ImageRecordRowsConst(gray);
  if (gray->bits == 8) {
    // Each pixel is compared with the one below and the one to its right, so the last row and the
    // last column are never a starting point. They are read as neighbours but do not enter the
    // histogram.
    for (int64_t y = 0; y + 1 < h; ++y) {
      const uint8_t* row = rows + y * w;
      for (int64_t x = 0; x + 1 < w; ++x) {
        const int32_t v = row[x];
        ++histogram[v];
        max_difference = std::max({max_difference, std::abs(v - row[x + w]), std::abs(v - row[x + 1])});
      }
    }
    counted = w * h;  // the share of the levels is taken of every pixel
  } else if (gray->bits == 4) {
    // One sample a byte: its left pixel. The 1 % levels are taken of the
    // pixels counted, so that they are 1 % levels.
    const int64_t bpr = (w + 1) / 2;
    for (int64_t y = 0; y + 1 < h; ++y) {
      const uint8_t* row = rows + y * bpr;
      // The condition asks for a right pixel in the byte. With a width of 5 a row has three bytes,
      // and the third, holding only pixel 4, is skipped.
      for (int64_t b = 0; 2 * b + 1 < w; ++b) {
        // Keeping the high nibble in place puts 4-bit levels on the 0 to 240 scale, and the right
        // pixel is multiplied by 16 to match. Contrast and focus therefore use the same scale for
        // both depths.
        const int32_t left = row[b] & 0xF0;
        ++histogram[left];
        ++counted;
        const int32_t below = row[b + bpr] & 0xF0;
        const int32_t right = (row[b] & 0x0F) * 16;
        max_difference = std::max({max_difference, std::abs(left - below), std::abs(left - right)});
      }
    }
  } else {
    return;
  }
  // Each end moves inwards until it has passed 1 % of the pixels, and it stops one level beyond
  // the last one it used up. For 100 x 100 pixels of alternating 0 and 255 columns n is 100: level
  // 0 uses it up and low becomes 1, level 255 does the same and high becomes 254, so the contrast
  // is 253.
  int64_t n = counted / 100;
  int32_t low = 0;
  while (low < 256 && n >= 1) n -= histogram[low++];
  n = counted / 100;
  int32_t high = 255;
  while (high > low && n >= 1) n -= histogram[high--];
  // A uniform picture brings both ends to the same level. At level 128 low stops at 129 and high
  // comes down to meet it, so nothing is stored and the division below never sees zero.
  if (low < high) {
    results[21] = high - low;
    results[22] = gray->resolution * max_difference / (high - low);
  }
}

// Reads the whole file into memory with room to spare; -1 or -106.
int32_t ReadWholeFile(const char* name, std::vector<uint8_t>* data, size_t* size) {
  if (name == nullptr) return -1;
  FdCloser file(::open(name, O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) return -1;
  struct stat st {};
  if (fstat(file.fd(), &st) != 0 || st.st_size <= 0) return -1;
  const size_t n = static_cast<size_t>(st.st_size);
  // The limit is asked before the allocation, so a refusal and a real shortage of memory give the
  // same -106.
  if (!IqaWorkAllowed(n + 320000)) return -106;
  try {
    // The 320000 bytes after the file's data stay zero. Only the n bytes read are reported through
    // size.
    data->assign(n + 320000, 0);
  } catch (const std::bad_alloc&) {
    return -106;
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::read(file.fd(), data->data() + done, n - done);
    // A read of 0 bytes before n is reached means the file became shorter after fstat. That counts
    // as a failure, so a partly filled buffer is never passed on.
    if (r <= 0) return -1;
    done += static_cast<size_t>(r);
  }
  *size = n;
  return 0;
}

// Works on the caller's record when there is one and ignores the name then; otherwise it reads and
// decodes the named file first. Contrast and focus come straight from the gray rows, while the
// other tests need an IQAImage built from them.
int32_t StatusGray(const char* name, ImageRecord* record, int32_t tests, int32_t specs, int32_t mmq, int32_t corner,
                   const char* code_line, const char* optical, const char* confidence, int32_t e, int32_t f,
                   int32_t g, int32_t h, int32_t* results) {
  if (LogLevel() >= 1) LogMessage("IQAStatusGray");
  // Cleared before anything can fail, so a caller who gets -1 or -106 finds zeros and not
  // leftovers.
  std::fill(results, results + kSlots, 0);
  const ImageRecord* gray = record;
  std::vector<uint8_t> file;
  // Declared outside the branch because gray points into this buffer until the function ends.
  std::unique_ptr<uint8_t[]> decoded;
  if (gray == nullptr) {
    size_t size = 0;
    if (const int32_t r = ReadWholeFile(name, &file, &size)) return r;
    int32_t w = 0, hh = 0, bits = 0, needed = 0, resolution = 0;
    if (GetMemImageInfo(file.data(), size, &w, &hh, &bits, &needed, &resolution) != 0 || needed <= 0) return -1;
    // Not cleared: the decoder writes the record it reports, and a header
    // that promises more than the data holds touches none of the rest.
    const size_t room = static_cast<size_t>(needed) + 32000;
    // A refused limit and a failed allocation both leave decoded null, so the one check below
    // covers them.
    if (IqaWorkAllowed(room)) decoded.reset(new (std::nothrow) uint8_t[room]);
    if (!decoded) return -106;
    auto* out = reinterpret_cast<ImageRecord*>(decoded.get());
    if (DecompressJpegImage(file.data(), size, out, &needed, room) != 0) return -1;
    gray = out;
  }
  const uint32_t word = static_cast<uint32_t>(tests);
  if (word & 0x400000) GrayContrast(gray, results);
  if (LogLevel() >= 2) LogPrintf("iContrast %d, iImageFocus %d", results[21], results[22]);
  int32_t failures = 0;
  // With only bit 0x400000 set no IQAImage is built. A picture too small for the bitonal tests can
  // then still get its contrast and focus, where asking for any other test would return -103.
  if (word & ~0x400000u) {
    IQAImage img{};
    // Slots 21 and 22 keep what GrayContrast stored when this fails.
    if (LoadIQAMemoryFromMem(gray, &img) != 0) {
      IQAReleaseImage(&img);
      return -103;
    }
    // Type 0 with neither record nor target: the gray entry only measures and writes no image
    // back.
    failures = TestIQADocument(0, nullptr, nullptr, tests, specs, mmq, corner, code_line, optical, confidence, e, f,
                               g, h, results, &img);
    IQAReleaseImage(&img);
  }
  // Has to follow the tests, which put -1 here for an image loaded from a record.
  results[11] = 0;
  return failures;
}

void StoreGlobal(const int32_t* results) {
  IqaState& s = GetIqaState();
  // Held for the whole copy, so IQAGetStatus cannot read a mixture of two runs.
  std::lock_guard<std::mutex> hold(s.lock);
  std::copy(results, results + kSlots, s.results.begin());
}

// Row bytes of a record made of a bitmap of these bits.
int64_t RecordRowBytes(int64_t width, int32_t bits) {
  // Rows of a record end on a whole byte and are not padded to four bytes as device bitmap rows
  // are. A width of 1201 takes 151, 601, 1201 or 3603 bytes at 1, 4, 8 or 24 bits.
  switch (bits) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8: return width;
    default: return 3 * width;
  }
}

// Width, height and x resolution of page 1 of a TIFF, or of a BMP or JPEG.
bool ImageSize(const char* name, int64_t* width, int64_t* height, int32_t* x_dpi) {
  FdCloser file(::open(name, O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) return false;
  BilevelDecoder d{};
  // The decoder only borrows the descriptor. FdCloser still owns it, and the same descriptor
  // serves the second attempt when the file is not a TIFF.
  d.fileHandle = file.fd();
  if (ReadTiffHeader(file.fd(), &d, 1) == 0) {
    *width = d.width;
    *height = d.height;
    *x_dpi = static_cast<int32_t>(std::min<uint32_t>(d.sourceXResolution, 100000));
    return true;
  }
  ImageIdentity id{};
  if (IdentifyImageFile(file.fd(), &id) != 0) return false;
  *width = id.width;
  *height = id.height;
  *x_dpi = id.x_resolution;
  return true;
}

// Returns 1 for a width and 2 for a height that is out of tolerance; width is tested first, so 1
// also covers both being out. The tolerance is in tenths of an inch at the front's resolution: 2
// at 200 dpi gives 40 pixels, so 1240 against 1200 passes and 1241 does not. It never drops below
// 10 pixels.
int32_t CompareSizes(int64_t fw, int64_t fh, int32_t front_dpi, int64_t rw, int64_t rh, int32_t tenths) {
  const int64_t tolerance = std::max<int64_t>(int64_t{tenths} * front_dpi / 10, 10);
  if (std::llabs(fw - rw) > tolerance) return 1;
  if (std::llabs(fh - rh) > tolerance) return 2;
  return 0;
}

}  // namespace

int32_t IqaCombTopEdgeRead(const ImageRecord* image, char* text, char* confidence) {
  // Loaded once into a local, so the pointer tested is the pointer called even if the hook is
  // changed in between.
  const OpticalReaderHook hook = GetIqaState().reader.load();
  return hook ? hook(image, text, confidence) : ::ReadOCRMICRImage(image, text, confidence);
}

// A limit of zero or less means no limit. Each buffer is judged by itself, not against a running
// total.
bool IqaWorkAllowed(size_t n) {
  const int64_t limit = GetIqaState().work_limit.load();
  return limit <= 0 || n <= static_cast<uint64_t>(limit);
}

}  // namespace vexa

using vexa::kSlots;

// A null results pointer is replaced by a local array, so the tests have 32 slots to write to in
// either case. The caller's own array is passed on without being cleared.
int32_t IQAStatusFile(const char* name, int32_t page, int32_t type, const char* image_argument, int32_t tests,
                      int32_t speckle_limit, int32_t micr_limit, int32_t corner_limit, char* code_line,
                      char* ocr_line, char* ocr_confidence, int32_t left, int32_t top, int32_t right, int32_t bottom,
                      int32_t* results) {
  int32_t scratch[kSlots] = {};
  return vexa::StatusFile(name, page, type, image_argument, tests, speckle_limit, micr_limit, corner_limit, code_line,
                          ocr_line, ocr_confidence, left, top, right, bottom, results ? results : scratch);
}

int32_t IQAStatusMem(ImageRecord* image, int32_t update, int32_t tests, int32_t speckle_limit, int32_t micr_limit,
                     int32_t corner_limit, char* code_line, char* ocr_line, char* ocr_confidence, int32_t e, int32_t f,
                     int32_t g, int32_t h, int32_t* results) {
  if (vexa::LogLevel() >= 3) vexa::LogMessage("IQAStatusMem");
  int32_t scratch[kSlots] = {};
  vexa::IQAImage img{};
  if (vexa::LoadIQAMemoryFromMem(image, &img) != 0) {
    vexa::IQAReleaseImage(&img);
    return -103;
  }
  // Type 2 writes the cleaned bitonal image over the caller's record, changing its width, depth
  // and rows. With type 0 the record is only read.
  const int32_t r = vexa::TestIQADocument(update ? 2 : 0, image, nullptr, tests, speckle_limit, micr_limit,
                                          corner_limit, code_line, ocr_line, ocr_confidence, e, f, g, h,
                                          results ? results : scratch, &img);
  vexa::IQAReleaseImage(&img);
  return r;
}

// Runs on a private copy of the shared slots and stores the copy back afterwards. Slots that a run
// does not write therefore keep their earlier values, and with two calls at once the one that
// stores last replaces the whole set.
int32_t IQAStatus(const char* name, int32_t page, int32_t type, const char* image_argument, int32_t tests,
                  int32_t speckle_limit, int32_t micr_limit, int32_t corner_limit, char* code_line, char* ocr_line,
                  char* ocr_confidence, int32_t e, int32_t f, int32_t g, int32_t h) {
  int32_t results[kSlots];
  {
    vexa::IqaState& s = vexa::GetIqaState();
    // The lock ends with this block. The tests run without it, so a long run does not hold up
    // IQAGetStatus.
    std::lock_guard<std::mutex> hold(s.lock);
    std::copy(s.results.begin(), s.results.end(), results);
  }
  const int32_t r = vexa::StatusFile(name, page, type, image_argument, tests, speckle_limit, micr_limit, corner_limit,
                                     code_line, ocr_line, ocr_confidence, e, f, g, h, results);
  vexa::StoreGlobal(results);
  return r;
}

int32_t IQAGetStatus(int32_t index) {
  if (index < 0 || index >= kSlots) return -1;
  vexa::IqaState& s = vexa::GetIqaState();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.results[static_cast<size_t>(index)];
}

int32_t IQAStatusGray(const char* name, ImageRecord* image, int32_t tests, int32_t speckle_limit, int32_t micr_limit,
                      int32_t corner_limit, char* code_line, char* ocr_line, char* ocr_confidence, int32_t e,
                      int32_t f, int32_t g, int32_t h, int32_t* results) {
  int32_t scratch[kSlots] = {};
  return vexa::StatusGray(name, image, tests, speckle_limit, micr_limit, corner_limit, code_line, ocr_line,
                          ocr_confidence, e, f, g, h, results ? results : scratch);
}

// Takes its arguments in the same positions as IQAStatus but ignores page, type and image
// argument. It starts from zeros and stores the slots after a failure too, so IQAGetStatus does
// not go on showing the previous document.
int32_t IQAStatusGrayFile(const char* name, int32_t /*page*/, int32_t /*type*/, const char* /*image_argument*/,
                          int32_t tests, int32_t speckle_limit, int32_t micr_limit, int32_t corner_limit,
                          char* code_line, char* ocr_line, char* ocr_confidence, int32_t e, int32_t f, int32_t g,
                          int32_t h) {
  int32_t results[kSlots] = {};
  const int32_t r = vexa::StatusGray(name, nullptr, tests, speckle_limit, micr_limit, corner_limit, code_line,
                                     ocr_line, ocr_confidence, e, f, g, h, results);
  vexa::StoreGlobal(results);
  return r;
}

// Decides in two stages. The first measures skew, corners and top edge and answers 1 if a limit is
// passed; without a code line it ends there with 0. The second reads the code line optically and
// compares it with the one given: 2 means no memory, 3 a failed read, 5 a disagreement and 6 a
// failed conversion. A bitmap that cannot be loaded gives -103.
int32_t IQAStatusCombTopEdge(const void* front_dib, const char* code_line) {
  using namespace vexa;
  if (LogLevel() >= 3) LogMessage("IQAStatusCombTopEdge");
  IQAImage img{};
  if (IQALoadDIB(front_dib, &img) != 0) {
    IQAReleaseImage(&img);
    return -103;
  }
  int32_t st[kSlots] = {};
  // The return value is dropped because the slots are judged below against this function's own
  // limits. The 75 given here is the same corner limit used there.
  TestIQADocument(0, nullptr, nullptr, 0x20000C0, 0, 0, 75, "", "", "", 0, 0, 0, 0, st, &img);
  IQAReleaseImage(&img);
  if (funcQV810GetParam(117) & 0x2) {
    // Six numbers of at most 11 characters and 30 characters of text make 96, so the line is never
    // cut.
    char line[160];
    std::snprintf(line, sizeof line, "Skew %d, Corners (%d,%d,%d,%d), TopEdge %d", st[25], st[4], st[5], st[6],
                  st[7], st[26]);
    MicrVerifyLog(line);
  }
  // Decided before any work buffer is taken, so this answer does not depend on memory.
  if (st[25] > 30 || st[4] > 75 || st[5] > 75 || st[6] > 75 || st[7] > 75 || st[26] > 0) return 1;
  if (code_line == nullptr || code_line[0] == '\0') return 0;

  // The bitmap is copied before it is turned into a record (a 24-bit copy
  // is turned into red, green, blue in place): the caller's capture stays
  // as it is.
  DibGeometry geometry{};
  if (!DibReadGeometry(front_dib, kDibSizeUnknown, &geometry)) return -103;
  // The caller passes no length, so the header alone sets how many bytes are copied, and front_dib
  // must be at least that long. A 1200 x 600 bitmap at 8 bits takes 40 + 1024 + 720000 = 721064
  // bytes.
  const size_t dib_bytes = geometry.header_size + geometry.table_size + geometry.pixel_bytes;
  const int64_t w = geometry.width, h = geometry.height;
  const size_t bitonal_bytes = static_cast<size_t>((w + 7) / 8 * h + 32008);
  const size_t gray_bytes = static_cast<size_t>(RecordRowBytes(w, geometry.bits) * h + 32008);
  std::unique_ptr<uint8_t[]> dib_copy(IqaWorkAllowed(dib_bytes) ? new (std::nothrow) uint8_t[dib_bytes] : nullptr);
  std::unique_ptr<uint8_t[]> bitonal(IqaWorkAllowed(bitonal_bytes) ? new (std::nothrow) uint8_t[bitonal_bytes]
                                                                    : nullptr);
  std::unique_ptr<uint8_t[]> gray(IqaWorkAllowed(gray_bytes) ? new (std::nothrow) uint8_t[gray_bytes] : nullptr);
  if (!dib_copy || !bitonal || !gray) return 2;
  std::memcpy(dib_copy.get(), front_dib, dib_bytes);
  auto* gray_record = reinterpret_cast<ImageRecord*>(gray.get());
  auto* bw = reinterpret_cast<ImageRecord*>(bitonal.get());
  if (DIBToImageRecord(dib_copy.get(), gray_record, 0, 0, 0, 0, 200, nullptr, dib_bytes) < 0) return 6;
  // Each buffer is released as soon as the next form of the image exists, so the reader runs with
  // only the bitonal record still held.
  dib_copy.reset();
  if (funcConvGrayImageEdgeDetectBWEX(gray_record, nullptr, 600, 83, bw) != 0) return 6;
  gray.reset();

  // The reader answers 0 when it read a code line and 1 to 6 when it could
  // not: any of those is a failed read.
  char text[256] = {}, confidence[256] = {};
  if (IqaCombTopEdgeRead(bw, text, confidence) != 0) return 3;
  bitonal.reset();
  char magnetic[256] = {}, result[256] = {};
  // Verification gets a local copy, cut to 255 characters, and the caller's string is not handed
  // over.
  std::snprintf(magnetic, sizeof magnetic, "%s", code_line);
  VerifyMICRWithOCR(magnetic, text, confidence, result, -3);
  // 0 tells the caller the document is one document with a verified code
  // line: a reject left or a conflict is no such line.
  const int32_t verdict = GetMICRVerifyStatus();
  return verdict == 0 || verdict == 1 ? 5 : 0;
}

int32_t CompareFrontRearSize(const ImageRecord* front, const char* front_name, const ImageRecord* rear,
                             const char* rear_name, int32_t tolerance) {
  // Records count only as a pair. If one is missing, the other is ignored and both sizes come from
  // the files.
  if (front != nullptr && rear != nullptr) {
    return vexa::CompareSizes(front->width, front->height, front->resolution, rear->width, rear->height, tolerance);
  }
  if (front_name == nullptr || rear_name == nullptr || front_name[0] == '\0' || rear_name[0] == '\0') return -552;
  int64_t fw = 0, fh = 0, rw = 0, rh = 0;
  int32_t front_dpi = 0, rear_dpi = 0;
  if (!vexa::ImageSize(front_name, &fw, &fh, &front_dpi) || !vexa::ImageSize(rear_name, &rw, &rh, &rear_dpi)) {
    return -552;
  }
  return vexa::CompareSizes(fw, fh, front_dpi, rw, rh, tolerance);
}

int32_t VerifyMICRQuality(const char* code_line, const char* optical, const char* confidence) {
  // The qualifier matters: without it this function would call itself without end.
  return vexa::VerifyMICRQuality(code_line, optical, confidence);
}

int32_t SetStandardCheckSizeTable(int32_t count, const int32_t* widths, const int32_t* heights, int32_t tolerance) {
  vexa::IqaState& s = vexa::GetIqaState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.sizes.tolerance = tolerance;
  // Emptied before the arguments are checked, so a refused call leaves no sizes in force, though
  // the new tolerance has been stored. The count is set again only once all entries are in.
  s.sizes.count = 0;
  if (count < 1 || count > vexa::kStandardSizeEntries || widths == nullptr || heights == nullptr) return -552;
  for (int32_t i = 0; i < count; ++i) {
    s.sizes.width[static_cast<size_t>(i)] = widths[i];
    s.sizes.height[static_cast<size_t>(i)] = heights[i];
  }
  s.sizes.count = count;
  return 0;
}

int32_t SetStandardCheckSizes(int32_t count, int32_t index, int32_t width, int32_t height, int32_t tolerance) {
  vexa::IqaState& s = vexa::GetIqaState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.sizes.tolerance = tolerance;
  s.sizes.count = 0;  // the entries stay: a table is built one entry at a time
  if (vexa::LogLevel() >= 3) vexa::LogMessage("SetStandardCheckSizes");
  // A table of three is built by calls with count 3 and index 0, 1 and 2. The count applies from
  // the first call on, so entries not yet set hold whatever was there before. A refused call
  // leaves the count at 0.
  if (count < 0 || count > vexa::kStandardSizeEntries || index < 0 || index >= vexa::kStandardSizeEntries) return -552;
  s.sizes.count = count;
  s.sizes.width[static_cast<size_t>(index)] = width;
  s.sizes.height[static_cast<size_t>(index)] = height;
  return 0;
}
