/*
 * Scans one document on a sheet scanner and delivers its sides as files or as ImageRecords, with
 * their sizes and a code line. SorvelScanToFile and SorvelScanToMemory first ask SorvelStatus for
 * a sheet, then choose by model: SorvelScan165 for the LT165M, SorvelScan for the SI scanners.
 * SorvelScan collects rows in one work record and finishes a side before reading the next.
 * SorvelScan165 gets each side as a BMP and sends it through SaveImage. Both rely on the open
 * scanner's global state and parameters. SorvelConvert300to200 stands apart and works on records
 * alone.
 */
#include "device/sheet/sorvel_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "core/image_file_names.h"
#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/sheet/sheet_geometry.h"
#include "device/sheet/sheet_state.h"
#include "device/sheet/si_dll.h"
#include "device/sheet/sorvel_params.h"
#include "device/sheet/sorvel_tables.h"
#include "device/sheet/zqn_dll.h"
#include "image/bitmap/crop.h"
#include "image/binarise/binarise_threshold.h"
#include "image/dib_convert/dib_convert.h"
#include "image/image_record.h"
#include "platform/clock.h"
#include "vexa/dib.h"
#include "vexa/micr.h"
#include "vexa/params.h"
#include "vexa/scan.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }

// An answer of SI_ReadImageData that ends a side without being a failure. Rows delivered along
// with it still count.
constexpr int32_t kSiSideComplete = 20;
// Spare bytes behind the rows. They are added when the buffer is made and taken off again when a
// side is checked against it.
constexpr int32_t kSiWorkSpare = 64000;
constexpr int32_t kNoDocument = -212;
constexpr int32_t kBadGeometry = -541;
constexpr int32_t kBadHeader = -552;
// A requested side that delivered no row before its deadline, with no
// failure from the library.
constexpr int32_t kSideTimedOut = -207;
constexpr size_t kOcrWorkBytes = 1400000;
// The largest SI work buffer asked for: a window of 5184 x 8400 colour
// pixels needs 131 MB; a device asking for more is refused as out of memory.
constexpr uint64_t kMaxSiWorkBytes = uint64_t{256} << 20;

int32_t Param(int32_t id) { return funcQV810GetParam(id); }

bool SiFamily(int32_t family) { return family == kLT150 || family == kLT160; }

// A name the caller gave: not null and not empty.
const char* Given(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

// The geometry an SI side is read with, from the device's properties.
struct SiGeometry {
  int32_t width = 0, bytes_per_row = 0, rows = 0, bits = 0, dpi = 0;
};

// Reads the five properties: 0, a negative API code of the property call,
// or kBadGeometry for sizes the record cannot hold (rows come without
// padding, so the bytes per row must be those of the width and depth).
int32_t ReadGeometry(SiGeometry* g) {
  // Property ids and targets are paired by position, so the two arrays must be changed together.
  const int32_t ids[] = {14, 19, 15, 7, 4};
  int32_t* out[] = {&g->width, &g->bytes_per_row, &g->rows, &g->bits, &g->dpi};
  for (int i = 0; i < 5; ++i) {
    const int32_t v = SorvelGetParamTest(ids[i]);
    if (v < 0) return v;
    *out[i] = v;
  }
  if (g->width == 0 || g->bytes_per_row == 0 || g->bits == 0) return kBadGeometry;
  // The record keeps its sizes in 16 bits, hence the limit of 32767. As an example of the row
  // check, 1728 colour pixels need 5184 bytes, so a device reporting 5188 is refused.
  if (g->width > 32767 || g->rows > 32767 || g->rows <= 0 || g->dpi <= 0 || g->dpi > 32767 ||
      ImageRowBytes(g->width, g->bits) != static_cast<size_t>(g->bytes_per_row))
    return kBadGeometry;
  return 0;
}

// Writes a side to its file; the size becomes the file's when it was
// written (a memory name keeps the record's size).
void WriteSide(const char* name, ImageRecord* record, int32_t option, int32_t* size) {
  // One-bit records take no option. The option applies to the gray and colour writer.
  const int32_t r = record->bits == 1 ? VEXACompressImage(name, record) : VEXACompressImageGray(name, record, option);
  if (r < 0 || std::strncmp(name, "MD:", 3) == 0) return;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(name, ec);
  // A larger file would not fit the 32-bit size, which then keeps the record's size.
  if (!ec && bytes <= 0x7fffffff) *size = static_cast<int32_t>(bytes);
}

// Crops and turns the side in the work buffer; the record's size in bytes.
int32_t ProcessSide(ImageRecord* record, int32_t side) {
  int32_t w = record->width, h = record->height;
  uint8_t* px = ImageRecordRows(record);
  switch (record->bits) {
    case 1: SheetEdgeCrop1(px, &w, &h); break;
    case 8: SheetEdgeCrop8(px, &w, &h); break;
    case 24: SheetEdgeCrop24(px, &w, &h); break;
    default: break;  // 4-bit rows are not cropped: two pixels share a byte
  }
  // The cropped size must be in the record before the turn and the size calculation, since both
  // work from the record.
  record->width = static_cast<int16_t>(w);
  record->height = static_cast<int16_t>(h);
  // The front and the rear are turned in opposite senses.
  if (UprightCheckWindow(w, h, record->resolution)) TurnRecord90(record, side == 0);
  return static_cast<int32_t>(ImageRecordSize(record));
}

void LogStarting(int32_t width, int32_t lines, int32_t bytes_per_row) {
  char line[128];
  std::snprintf(line, sizeof line, "Starting Scan:  iImageWidth = %d, iImageLines = %d, iBytesPerLine = %d", width,
                lines, bytes_per_row);
  LogMessage(line);
}

// The dots per inch of parameter 6 "Acq: Resolution" for the LT165M's page.
int32_t PageDpi(int32_t code) {
  // Codes 1, 2 and 3 share 200 dpi with unknown codes. This agrees with the switch in
  // SorvelScan165, which also refuses some combinations.
  switch (code) {
    case 0: return 100;
    case 4: return 300;
    case 5: return 600;
    default: return 200;
  }
}

// Reads byte by byte, so neither alignment nor the host's byte order matters. The top byte is
// widened first because shifting a value of 128 or more by 24 would overflow an int.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The parts of a BMP file image: pixel offset, width, height, bits.
struct BmpHeader {
  int32_t offset = 0, width = 0, height = 0, bits = 0;
};
constexpr size_t kBmpFileHeader = 14;

bool ReadBmpHeader(const uint8_t* bmp, size_t bytes, BmpHeader* h) {
  // The file header of 14 bytes and the info header of 40 must be there before a field is read: 54
  // bytes.
  if (bmp == nullptr || bytes < kBmpFileHeader + 40) return false;
  h->offset = static_cast<int32_t>(Get32(bmp + 10));
  h->width = static_cast<int32_t>(Get32(bmp + 18));
  h->height = static_cast<int32_t>(Get32(bmp + 22));
  h->bits = Get16(bmp + 28);
  // A negative height, which marks a BMP stored from the top down, is refused. The code below
  // counts rows from the bottom.
  return h->offset >= 0 && h->width >= 0 && h->height >= 0;
}

// BMP rows are padded to four bytes: 5 gray pixels take 8 bytes, 5 colour pixels 16. The 64-bit
// width keeps the product from overflowing.
uint64_t BmpStride(int64_t width, int32_t bits) { return static_cast<uint64_t>((width * bits + 31) / 32 * 4); }

// Whether the pixel rows the header names lie inside the bytes.
bool BmpRowsFit(const BmpHeader& h, size_t bytes) {
  return h.offset >= static_cast<int32_t>(kBmpFileHeader + 40) &&
         uint64_t{static_cast<uint32_t>(h.offset)} + BmpStride(h.width, h.bits) * static_cast<uint64_t>(h.height) <=
             bytes;
}

// The ZQN library's last result translated, with the LT165M's reconnect.
int32_t ZqnFailure(int32_t code) { return funcLT165MConvertStatus(code); }
// Loaded anew for each library call, since a failure reconnects the device and a handle kept in a
// local could be out of date.
int32_t ZqnDevice() { return GetSheetState().hZQNDevice.load(); }

}  // namespace

// Brings the device's colour mode and its number of sides in line with a scan request, writing
// just what has to change. It must run before the geometry is read, because the mode decides the
// bits and the bytes per row.
int32_t LTScanSetup(int32_t bitonal, int32_t type) {
  LogMessage("LTScanSetup");
  if (LogOn()) LogMessage("funcQV810ScanSetup 1");
  const int32_t v = SorvelGetParam1(8);
  int32_t status = 0;
  if (SiFamily(CurrentScannerType())) {
    if (bitonal) {
      if (v == 2) {
        // Switching 119 and 126 off sends property 8 back to what the stored 23 says, which may be
        // gray. Setting 23 to 0 afterwards makes sure of bitonal.
        VEXASetParam(119, 0);
        VEXASetParam(126, 0);
      }
      status = SorvelSetApiParam(23, 0);
    } else if (v < 1) {
      // Reached when property 8 is 0 or could not be read. Gray and colour, 1 and 2, both suit an
      // image that is not bitonal and stay as they are.
      status = VEXASetParam(23, 1);
    }
    if (status < 0) return status;
  }
  const int32_t both = SorvelGetApiParam(43) & 0xFF;
  // In the type, 1 stands for the front and 2 for the rear. Types 1 and 5 lack the 2, so 43 goes
  // to 0 for one side. Types 3 and 7 have both and need 43 nonzero.
  if ((type == 1 || type == 5) && both != 0) status = SorvelSetApiParam(43, 0);
  else if ((type == 3 || type == 7) && both == 0) status = SorvelSetApiParam(43, 1);
  else if (type == 2 || type == 4 || type == 6) status = -102;
  LogMessage("Leaving LTScanSetup");
  return status;
}

int32_t SorvelScan(int32_t type, const char* front_name, ImageRecord* front, int32_t* front_size,
                   const char* rear_name, ImageRecord* rear, int32_t* rear_size, int32_t option) {
  // Cleared ahead of the checks, so that an early return leaves no stale size with the caller.
  if (front_size) *front_size = 0;
  if (rear_size) *rear_size = 0;
  if (LogOn()) LogMessage("SorvelScan");
  if (GetScannerState().iApiInitialized.load() == 0 || !SiFamily(CurrentScannerType())) return -100;
  if (type < 1 || type > 7) return -101;
  LTScanSetup(option == 1 ? 1 : 0, type);

  SiGeometry g;
  // Each step runs only if the one before it did not fail. Property 11 comes last because its
  // value depends on the depth just read.
  int32_t r = SorvelSetParam(33, 1);
  if (r >= 0) r = SorvelSetParam(32, 60);
  if (r >= 0) r = ReadGeometry(&g);
  // Already a final code, so it goes out without the translation the other failures get.
  if (r == kBadGeometry) return kBadGeometry;
  if (r >= 0) r = SorvelSetParam(11, g.bits == 1 ? 1 : 0);
  if (r < 0) return funcSorvelConvertStatus(r);

  // Wait for the sheet: up to three times "Image Wait".
  const uint32_t wait = static_cast<uint32_t>(std::max(0, Param(109))) * 3;
  const uint32_t start = platform::TickCount();
  int32_t paper = 0;
  // Asked once before the loop, so that even a wait of 0 notices a sheet already in place. The
  // unsigned difference in the loop stays right when the tick count wraps.
  int32_t poll = sidll::SI_GetPaperStatus(&paper);
  while (poll == 0 && paper == 0 && platform::TickCount() - start < wait) {
    platform::Sleep(10);
    poll = sidll::SI_GetPaperStatus(&paper);
  }

  LogMessage("Mallocing for Scan");
  // Multiplied in 64 bits, so large sizes from the device cannot wrap to a small buffer. A gray
  // window of 1728 by 2800 needs 4838400 bytes for its rows, then the record header and the spare
  // bytes.
  const uint64_t buffer_bytes = uint64_t{static_cast<uint32_t>(g.bytes_per_row)} * static_cast<uint32_t>(g.rows) +
                                sizeof(ImageRecord) + kSiWorkSpare;
  std::unique_ptr<uint8_t[]> buffer(buffer_bytes <= kMaxSiWorkBytes ? new (std::nothrow) uint8_t[buffer_bytes]
                                                                   : nullptr);
  if (!buffer) return -223;

  // The buffer comes before these answers, so a failed allocation is reported even when no sheet
  // is there. The scan has not been started yet in either case.
  if (poll != 0) return funcSorvelConvertStatus(poll);
  if (paper == 0) return kNoDocument;
  if (paper != 1) return 0;

  // Remembers the latest failure without stopping. It becomes the result only if a requested side
  // stays empty, so that the scan is still ended and the sheet fed out.
  int32_t last_failure = 0;
  if (int32_t s = sidll::SI_StartScan(); s != 0) last_failure = funcSorvelConvertStatus(s);
  int32_t sides = SorvelGetApiParam(43) + 1;
  // 43 reads 0 or 1, giving one or two sides. A negative failure code, such as -552, comes out as
  // one side.
  sides = std::clamp(sides, 1, 2);
  bool requested_side_empty = false;
  auto* record = reinterpret_cast<ImageRecord*>(buffer.get());
  for (int32_t side = 0; side < sides; ++side) {
    const char* name = side == 0 ? front_name : rear_name;
    ImageRecord* target = side == 0 ? front : rear;
    int32_t* size = side == 0 ? front_size : rear_size;
    // Type 5 asks for the front only, type 2 for the rear only, type 3 for both.
    const bool requested = (type & (side == 0 ? 1 : 2)) != 0;
    // Read again for each side, because the buffer was sized from the earlier reading and the
    // device might now report more. A side that does not fit is skipped, not cut.
    SiGeometry sg;
    // The side may not be larger than the buffer made for the first.
    if (ReadGeometry(&sg) != 0 || uint64_t{static_cast<uint32_t>(sg.bytes_per_row)} * static_cast<uint32_t>(sg.rows) >
                                      buffer_bytes - sizeof(ImageRecord) - kSiWorkSpare) {
      requested_side_empty = requested_side_empty || requested;
      continue;
    }
    LogStarting(sg.width, 0, sg.bytes_per_row);
    // The time allowed grows with the picture: 200 dpi and 2800 rows give 56000 ticks.
    const uint32_t deadline = platform::TickCount() + static_cast<uint32_t>(sg.dpi) * sg.rows / 10;
    int32_t got = 0;
    uint8_t* rows = ImageRecordRows(record);
    // The signed difference keeps the comparison right when the tick count wraps between the start
    // and the deadline.
    while (got < sg.rows && static_cast<int32_t>(platform::TickCount() - deadline) < 0) {
      // At most the rows still missing: the spare bytes do not hold 16
      // rows of a wide colour window.
      const int32_t asked = std::min(16, sg.rows - got);
      int32_t delivered = asked;
      // delivered goes in as the rows wanted and comes back as the rows written. Each read
      // continues right behind the rows already held.
      const int32_t rr = sidll::SI_ReadImageData(rows + static_cast<size_t>(got) * sg.bytes_per_row, 0, side, &delivered);
      if (rr != 0 && rr != kSiSideComplete) {
        // A failed read delivered nothing, whatever its count says.
        last_failure = funcSorvelConvertStatus(rr);
        break;
      }
      // A count above the rows asked for is cut, so got cannot pass the window's height. Counting
      // before the test for completion keeps the last rows of a side.
      if (delivered > 0) got += std::min(delivered, asked);
      if (rr == kSiSideComplete) break;
      // Nothing has arrived yet: give the device time instead of spinning until the deadline.
      if (delivered <= 0) platform::Sleep(10);
    }
    if (got == 0) {
      requested_side_empty = requested_side_empty || requested;
      continue;
    }
    record->width = static_cast<int16_t>(sg.width);
    // The height is the number of rows received, so a side that ended early is processed at its
    // real length.
    record->height = static_cast<int16_t>(got);
    record->bits = static_cast<int16_t>(sg.bits);
    record->resolution = static_cast<int16_t>(sg.dpi);
    const int32_t bytes = ProcessSide(record, side);
    // The record's size goes in first, and WriteSide may replace it with the file's size.
    if (size) *size = bytes;
    if (name) WriteSide(name, record, option, size);
    // The copy has to happen now: the next side is read into the same buffer.
    if (target) std::memcpy(target, record, static_cast<size_t>(bytes));
  }
  LogStarting(record->width, record->height, static_cast<int32_t>(ImageRowBytes(record->width, record->bits)));
  // Reached after a failed side too, so that the scan is closed and the sheet leaves the scanner.
  if (int32_t s = sidll::SI_EndScan(); s != 0) last_failure = funcSorvelConvertStatus(s);
  const int32_t out = sidll::SI_FeedPaperOut();
  // A failed feed outranks an empty side.
  if (out != 0) return funcSorvelConvertStatus(out);
  // A requested side that came back empty is a failed scan, not an empty
  // success.
  if (requested_side_empty) return last_failure != 0 ? last_failure : kSideTimedOut;
  return 0;
}

// Turns an 8-bit or 24-bit BMP by a quarter within its own buffer, where bytes is the room
// available. Gives 0 when turned, 1 without memory, 2 for another depth and -552 when the header
// or the sizes do not fit the buffer.
int32_t TurnImage90(uint8_t* bmp, int32_t sense, size_t bytes) {
  BmpHeader h;
  if (!ReadBmpHeader(bmp, bytes, &h)) return kBadHeader;
  if (h.bits != 8 && h.bits != 24) return 2;
  if (!BmpRowsFit(h, bytes)) return kBadHeader;
  const uint64_t in_stride = BmpStride(h.width, h.bits), out_stride = BmpStride(h.height, h.bits);
  // Padding can make the turned picture larger: 4 by 5 gray pixels take 20 bytes, but 5 by 4 take
  // 32. The room is checked for both shapes.
  if (uint64_t{static_cast<uint32_t>(h.offset)} + out_stride * static_cast<uint64_t>(h.width) > bytes)
    return kBadHeader;
  const size_t bpp = static_cast<size_t>(h.bits / 8);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[out_stride * static_cast<size_t>(h.width) + 1]);
  if (!out) return 1;
  // The loop copies pixels only, so the padding at the row ends is cleared here.
  std::memset(out.get(), 0, out_stride * static_cast<size_t>(h.width));
  const uint8_t* in = bmp + h.offset;
  // In a picture 3 wide and 2 high, the pixel at column 2 of the bottom row goes to output row 0,
  // column 0 with sense 0, and to output row 2, column 1 with sense 1.
  for (int32_t i = 0; i < h.width; ++i) {
    uint8_t* row = out.get() + static_cast<size_t>(i) * out_stride;
    // Sense 0: output row i (from the bottom) is source column w - 1 - i,
    // read from the bottom row up; sense 1: source column i, read from the
    // top row down.
    const size_t col = static_cast<size_t>(sense == 0 ? h.width - 1 - i : i) * bpp;
    for (int32_t j = 0; j < h.height; ++j) {
      const int32_t src_row = sense == 0 ? j : h.height - 1 - j;
      std::memcpy(row + static_cast<size_t>(j) * bpp, in + static_cast<size_t>(src_row) * in_stride + col, bpp);
    }
  }
  std::memcpy(bmp + h.offset, out.get(), out_stride * static_cast<size_t>(h.width));
  // Width and height are swapped only once the pixels are in place.
  Put32(bmp + 18, static_cast<uint32_t>(h.height));
  Put32(bmp + 22, static_cast<uint32_t>(h.width));
  return 0;
}

// Crops, turns and writes one side from the library's BMP, changing the buffer as it goes. The
// answer is 1 for success, also when there was nothing to write, and negative for a failure. The
// number of bytes goes to size.
int32_t SaveImage(const char* name, ImageRecord* record, int32_t* size, uint8_t* bmp, size_t bytes,
                  int32_t library_side, int32_t option) {
  if (size) *size = 0;
  BmpHeader h;
  if (!ReadBmpHeader(bmp, bytes, &h)) return kBadHeader;
  // A side the caller asked no output for is not written anywhere.
  if (name == nullptr && record == nullptr) return 1;
  const int32_t resolution_code = Param(6);
  if (resolution_code < 0) return 1;
  if (LogOn()) LogMessage("SaveImage: File: done copying");
  // Library side 1 is the back for the log, the threshold and the turn below, while SorvelScan165
  // hands it out as the caller's front. Changing one of the two means checking the other.
  const bool back = library_side == 1;
  if (LogLevel() >= 2) LogMessage(back ? "BACK:  Starting compression" : "FRONT:  Starting compression");
  const int32_t crop = Param(36), crop_threshold = Param(108), dpi = PageDpi(resolution_code);
  // The parameter runs against the threshold: 8 gives 128, 4 gives 192, 12 gives 64.
  const int32_t bw_threshold = (16 - Param(back ? 12 : 11)) * 16;
  if (LogLevel() >= 2) LogMessage("FRONT:  Calling compression");
  if (h.width < 200 || h.height < 132) return -607;
  // The library's bitmap is used as a packed bitmap after its file header;
  // its pixels must follow the header and colour table directly.
  uint8_t* dib = bmp + kBmpFileHeader;
  const size_t dib_bytes = bytes - kBmpFileHeader;
  // For 256 colours the pixels must start at 14 + 40 + 1024 = 1078. A gap before them would shift
  // the picture, because a packed bitmap has no field for the offset.
  if (!BmpRowsFit(h, bytes) || Get32(dib) != 40 ||
      static_cast<uint32_t>(h.offset) != kBmpFileHeader + 40 + DibPaletteSize(dib))
    return kBadHeader;

  DIBCompLT165M(crop, crop_threshold, dib, 1, dib_bytes);
  // The crop changes the sizes in the header, so they are read again before the turn is decided,
  // and once more after it.
  if (!ReadBmpHeader(bmp, bytes, &h)) return kBadHeader;
  if (UprightCheckWindow(h.width, h.height, dpi)) {
    TurnImage90(bmp, back ? 0 : 1, bytes);
    if (!ReadBmpHeader(bmp, bytes, &h)) return kBadHeader;
  }
  int32_t written;
  // A name takes precedence: with both given, only the file is written.
  if (name) written = VW_CompressDIB(dib, name, option, crop, crop_threshold, bw_threshold, dpi, nullptr, dib_bytes);
  else written = DIBToImageRecord(dib, record, option, crop, crop_threshold, bw_threshold, dpi, nullptr, dib_bytes);
  if (LogLevel() >= 2) LogMessage(back ? "BACK:  Done compression" : "FRONT:  Done compression");
  if (written < 0) return written;
  if (size) *size = written;
  return 1;
}

// Cleans a code line in place and returns its new length. The room includes the terminating NUL,
// so at most room - 1 characters are kept. A missing or misread closing symbol of the amount field
// is put back.
int32_t ZqnFixCodeLine(char* text, int32_t n, int32_t room) {
  if (text == nullptr || room <= 0) return 0;
  n = std::clamp(n, 0, room - 1);
  const int32_t given = n;
  for (int32_t i = 0; i < given; ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == ':' || c == ';' || c == '<' || c == '>' || c == '=' || c == ' ') continue;
    if (c == '?') {
      // A reject is shown as '@', the same mark the optical reading in SorvelScanToMemory uses.
      text[i] = '@';
    } else if (c == '\0' && i == given - 1) {
      // The library counted the terminator as a character, so it is dropped. A NUL further forward
      // is only logged.
      --n;
    } else {
      char line[96];
      std::snprintf(line, sizeof line, "%d (%d) MICR char Invalid (%x) (%c)", given, i,
                    static_cast<unsigned>(static_cast<unsigned char>(c)), c == '\0' ? ' ' : c);
      MicrVerifyLog(line);
    }
  }
  text[n] = '\0';
  // Tells whether count characters from the given position are all digits. A position before the
  // text gives false.
  auto digits = [&](int32_t from, int32_t count) {
    for (int32_t i = from; i < from + count; ++i)
      if (i < 0 || text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  // The amount field lost its closing symbol.
  if (n > 15 && digits(n - 10, 10) &&
      (text[n - 11] == ';' || (digits(n - 12, 2) && text[n - 13] == ';'))) {
    // A line of 16 or more characters ending in ;0000001250 gets a final ';' and grows by one.
    // Twelve digits after the ';' are accepted as well. Without room for the symbol and the NUL
    // the text stays as it is.
    if (n + 1 < room) {
      text[n] = ';';
      text[n + 1] = '\0';
      return n + 1;
    }
    return n;
  }
  // The closing symbol was read as a reject.
  if (n > 15 && text[n - 1] == '@' && digits(n - 11, 10) &&
      (text[n - 12] == ';' || (digits(n - 13, 2) && text[n - 14] == ';')))
    text[n - 1] = ';';
  // In the reject case ';' takes the place of '@', as when ;0000001250@ becomes ;0000001250; and
  // the length stays the same.
  return n;
}

// Scans on the LT165M in a fixed sequence: set up the code line zone, scan, fetch and save each
// side, read the code line, free the images.
int32_t SorvelScan165(int32_t type, const char* front_name, ImageRecord* front, int32_t* front_size,
                      const char* rear_name, ImageRecord* rear, int32_t* rear_size, char* code_line,
                      int32_t* code_line_length, int32_t option) {
  const int32_t s = SorvelStatus();
  // This return and the next come before the sizes are cleared. Both callers in this file pass
  // variables that already hold 0.
  if (s < 0) return s;
  if (s == 0) return kNoDocument;
  if (front_size) *front_size = 0;
  if (rear_size) *rear_size = 0;
  if (LogOn()) LogMessage("SorvelScan165");
  if (GetScannerState().iApiInitialized.load() == 0 || CurrentScannerType() != kLT165M) return -100;
  // The type is checked for its range and not used further. Which sides are made depends on the
  // names and records given.
  if (type < 1 || type > 7) return -101;

  const int32_t code = Param(6), colour = Param(119), micr = Param(1);
  char line[192];
  std::snprintf(line, sizeof line,
                "iDPI = %d, iColor = %d, iMICREnable = %d, 200X100 = %d, 200X200 = %d, 200X100Raw = %d, 300 = %d, "
                "600 = %d",
                code, colour, micr, 3, 1, 2, 4, 5);
  LogMessage(line);
  int32_t dpi;
  // 300 dpi is refused for colour together with the code line, 600 dpi for either of them alone.
  switch (code) {
    case 0: dpi = 100; break;
    case 1: case 2: case 3: dpi = 200; break;
    case 4:
      if (colour && micr) return kBadHeader;
      dpi = 300;
      break;
    case 5:
      if (colour || micr) return kBadHeader;
      dpi = 600;
      break;
    default: dpi = 200; break;
  }

  // Only bitonal (1) and gray or colour JPEG (4) sides are made: any other
  // option would scan nothing and report success with no image.
  if (option != 1 && option != 4) return -104;

  ZQNParameterSet(4, 0);
  int32_t zone = ZQNOCRZoneInit(ZqnDevice());
  if (zone < 0) ZqnFailure(ZQNLastResultGet());
  const bool wants_line = code_line != nullptr && code_line_length != nullptr;
  if (micr == 1 && wants_line) {
    // The zone number returned here is needed again to fetch the code line after the scan.
    zone = ZQNOCRMICRAdd(ZqnDevice(), static_cast<int16_t>(Param(2) == 0 ? 32 : 33), 1);
  } else if (wants_line) {
    *code_line_length = 0;
    code_line[0] = '\0';
  }

  {
    // Bitonal output is also scanned in gray: SaveImage passes on the threshold that makes it
    // black and white.
    int16_t mode = 1, bits = 8;
    if (option == 4 && colour == 1) mode = 2, bits = 24;
    const int32_t scanned = ZQNImgScan(ZqnDevice(), static_cast<int16_t>(dpi), static_cast<int16_t>(dpi), mode);
    if (scanned < 0) return ZqnFailure(scanned);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kLT165MBufferBytes]);
    if (!buffer) return -102;
    // If nothing were filled in for the first side, the zero width would make SaveImage refuse it
    // with -607, instead of stray bytes being taken for sizes.
    std::memset(buffer.get(), 0, kBmpFileHeader + 40);
    const struct {
      int16_t library_side;
      const char* name;
      ImageRecord* record;
      int32_t* size;
    } sides[] = {{1, front_name, front, front_size}, {0, rear_name, rear, rear_size}};
    // One buffer serves both sides and SaveImage works inside it, so a side must be finished
    // before the next is fetched.
    for (const auto& side : sides) {
      const int32_t got = ZQNImgGet(ZqnDevice(), side.library_side, bits, 4, buffer.get(),
                                    static_cast<int32_t>(kLT165MBufferBytes));
      if (got < 0) return ZqnFailure(got);
      const int32_t saved =
          SaveImage(side.name, side.record, side.size, buffer.get(), kLT165MBufferBytes, side.library_side, option);
      if (saved < 0) return saved;
    }
  }

  if (micr == 1 && wants_line) {
    // The library gets its 100 bytes of room here; the caller's buffer
    // holds VEXA_CODE_LINE_SIZE bytes.
    char text[kZqnCodeLineRoom] = {};
    int32_t n = ZQNOCRZoneCdl(ZqnDevice(), static_cast<int16_t>(zone), text, kZqnCodeLineRoom);
    // A negative count, the sign of a failed reading, becomes 0 and gives the caller an empty
    // line. The scan itself still succeeds.
    n = ZqnFixCodeLine(text, std::clamp(n, 0, kZqnCodeLineRoom - 1));
    n = std::min(n, VEXA_CODE_LINE_SIZE - 1);
    std::memcpy(code_line, text, static_cast<size_t>(n));
    code_line[n] = '\0';
    *code_line_length = n;
  }
  // Done after the code line has been fetched. Its answer, when not negative, is the result of the
  // whole scan.
  const int32_t freed = ZQNImgFree(ZqnDevice());
  if (freed < 0) return ZqnFailure(freed);
  return freed;
}

int32_t SorvelScanToFile(int32_t type, const char* front_file, char* front_size, const char* rear_file,
                         char* rear_size, char* code_line, char* code_line_length, int32_t mode) {
  const int32_t s = SorvelStatus();
  if (s < 0) return s;
  if (s == 0) return kNoDocument;
  const std::string front_name = CutFileNameStatic(front_file);
  const std::string rear_name = CutFileNameStatic(rear_file);
  int32_t fs = 0, rs = 0, length = 0;
  int32_t r;
  const bool lt165m = CurrentScannerModel() == kLT165M;
  if (lt165m)
    r = SorvelScan165(type, Given(front_name), nullptr, &fs, Given(rear_name), nullptr, &rs, code_line, &length, mode);
  else
    r = SorvelScan(type, Given(front_name), nullptr, &fs, Given(rear_name), nullptr, &rs, mode);
  // After a failure the caller sees zeros, even if one side had been finished.
  if (r < 0) fs = rs = length = 0;
  auto decimal = [](char* out, int32_t v) {
    // The output texts need 12 bytes, enough for the longest 32-bit number, -2147483648, and its
    // NUL.
    if (out) std::snprintf(out, 12, "%d", v);
  };
  decimal(front_size, fs);
  decimal(rear_size, rs);
  if (!lt165m) {
    if (code_line && code_line_length) {
      // The SI scanners deliver no code line to a file scan, so the text is emptied and its length
      // is "0".
      decimal(code_line_length, 0);
      code_line[0] = '\0';
    }
  } else {
    decimal(code_line_length, length);
  }
  return r;
}

int32_t SorvelScanToMemory(int32_t type, ImageRecord* front, int32_t* front_size, ImageRecord* rear,
                           int32_t* rear_size, char* code_line, int32_t* code_line_length, int32_t mode) {
  // Cleared before the status is asked, so that each early return leaves zeros.
  if (front_size) *front_size = 0;
  if (rear_size) *rear_size = 0;
  if (code_line_length) *code_line_length = 0;
  const int32_t s = SorvelStatus();
  if (s < 0) return s;
  if (s == 0) return kNoDocument;
  // A side that is not delivered keeps the size 0 by 0, which also keeps the optical reading below
  // from starting on it.
  for (ImageRecord* r : {front, rear})
    if (r) r->width = r->height = 0;
  int32_t fs = 0, rs = 0;
  const bool lt165m = CurrentScannerModel() == kLT165M;
  const int32_t r = lt165m ? SorvelScan165(type, nullptr, front, &fs, nullptr, rear, &rs, code_line, code_line_length, mode)
                           : SorvelScan(type, nullptr, front, &fs, nullptr, rear, &rs, mode);
  if (r < 0) return r;
  if (front_size) *front_size = fs;
  if (rear_size) *rear_size = rs;
  // The LT165M has filled in its code line already, and without a front there is nothing to read
  // from.
  if (lt165m || front == nullptr) return r;
  if (code_line_length && code_line) {
    *code_line_length = 0;
    code_line[0] = '\0';
  }

  // The SI scanners read no code line: read it optically from the front.
  const int32_t w = front->width, h = front->height, bits = front->bits, dpi = front->resolution;
  // The window has the size of a check: at least 4 inches wide and 1.5 to about 4.3 inches high,
  // in pixels for either resolution.
  const bool window = (dpi == 200 && w >= 800 && h >= 300 && h <= 864) ||
                      (dpi == 300 && w >= 1200 && h >= 450 && h <= 1300);
  if (!window || (bits != 4 && bits != 8 && bits != 24) || Param(2) != 1) return r;
  // The thresholded front must fit the work record.
  if (sizeof(ImageRecord) + ImageRowBytes(w, 1) * static_cast<size_t>(h) > kOcrWorkBytes) return r;
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kOcrWorkBytes]);
  // The images are already delivered, so missing memory for the reading costs the code line and
  // not the scan.
  if (!work) return r;
  auto* bw = reinterpret_cast<ImageRecord*>(work.get());
  char best[256] = {};
  bool have_best = false;
  int32_t best_good = 0, best_rejects = 0;
  // Reads the front at up to three thresholds and keeps the best result. A reading without rejects
  // ends the search.
  for (const int32_t threshold : {144, 128, 112}) {
    if (have_best && best_rejects == 0) break;
    if (ThresholdToBitonalPlain(front, threshold, bw) != 0) continue;
    char text[256] = {}, conf[256] = {};
    const SheetState::OpticalReader reader = GetSheetState().ocrReader.load();
    if (reader == nullptr || reader(bw, text, conf) != 0) continue;
    // Makes sure of an end for strlen, even when the reader has filled the whole array.
    text[sizeof text - 1] = '\0';
    int32_t good = 0, rejects = 0;
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
      // These two confidence values count as a reject, whatever character was read.
      if (conf[i] == '0' || conf[i] == '1') {
        text[i] = '@';
        ++rejects;
      } else {
        ++good;
      }
    }
    // A later reading must have fewer rejects and no fewer good characters. After 30 good and 2
    // rejects, 31 and 1 wins, but 29 and 1 does not.
    if (!have_best || (good >= best_good && rejects < best_rejects)) {
      std::memcpy(best, text, sizeof best);
      have_best = true;
      best_good = good;
      best_rejects = rejects;
    }
  }
  if (have_best) {
    const size_t n = std::min<size_t>(std::strlen(best), VEXA_CODE_LINE_SIZE - 1);
    if (code_line) {
      std::memcpy(code_line, best, n);
      code_line[n] = '\0';
    }
    if (code_line_length) *code_line_length = static_cast<int32_t>(n);
  }
  return r;
}

// Reduces an 8-bit record from 300 to 200 dpi by turning each block of 3 by 3 pixels into 2 by 2.
// Gives 1 when done and -552 for input it does not take. The records must not overlap, because
// output is written while source rows are still needed.
int32_t SorvelConvert300to200(const ImageRecord* source, ImageRecord* target) {
  if (source == nullptr || target == nullptr) return kBadHeader;
  const int32_t w = source->width, h = source->height;
  if (LogOn()) LogPrintf("SorvelConvert300to200 Image %d by %d by %d", w, h, source->bits);
  if (source->bits != 8 || source->resolution != 300 || w < 3 || h < 3) return kBadHeader;
  // One or two pixels left over after the blocks of three are kept: a width of 1000 gives 333 * 2
  // + 1 = 667.
  const int32_t tw = w % 3 + (w / 3) * 2, th = h % 3 + (h / 3) * 2;
  target->width = static_cast<int16_t>(tw);
  target->height = static_cast<int16_t>(th);
  target->bits = 8;
  target->resolution = 200;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(source) + sizeof(ImageRecord);
  uint8_t* out = ImageRecordRows(target);
  auto reduce_row = [&](const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint8_t* top, uint8_t* bottom) {
    int32_t c = 0, o = 0;
    for (; c + 2 < w; c += 3, o += 2) {
      // Each output pixel is half its corner and a quarter of each of the two neighbours: 100 with
      // 60 beside it and 40 below gives 300 / 4 = 75. The middle pixel of the block is not used.
      top[o] = static_cast<uint8_t>((2 * r0[c] + r0[c + 1] + r1[c]) >> 2);
      top[o + 1] = static_cast<uint8_t>((r0[c + 1] + 2 * r0[c + 2] + r1[c + 2]) >> 2);
      bottom[o] = static_cast<uint8_t>((2 * r2[c] + r2[c + 1] + r1[c]) >> 2);
      bottom[o + 1] = static_cast<uint8_t>((r2[c + 1] + 2 * r2[c + 2] + r1[c + 2]) >> 2);
    }
    // Leftover columns are reduced in height only, three parts corner to one part middle row.
    for (; c < w; ++c, ++o) {
      top[o] = static_cast<uint8_t>((3 * r0[c] + r1[c]) >> 2);
      bottom[o] = static_cast<uint8_t>((3 * r2[c] + r1[c]) >> 2);
    }
  };
  int32_t y = 0, oy = 0;
  for (; y + 2 < h; y += 3, oy += 2)
    reduce_row(in + static_cast<size_t>(y) * w, in + static_cast<size_t>(y + 1) * w, in + static_cast<size_t>(y + 2) * w,
               out + static_cast<size_t>(oy) * tw, out + static_cast<size_t>(oy + 1) * tw);
  // Leftover rows are reduced in width only. Where leftover rows and columns meet, the pixels are
  // copied unchanged.
  for (; y < h; ++y, ++oy) {
    const uint8_t* r = in + static_cast<size_t>(y) * w;
    uint8_t* o = out + static_cast<size_t>(oy) * tw;
    int32_t c = 0, k = 0;
    for (; c + 2 < w; c += 3, k += 2) {
      o[k] = static_cast<uint8_t>((3 * r[c] + r[c + 1]) >> 2);
      o[k + 1] = static_cast<uint8_t>((r[c + 1] + 3 * r[c + 2]) >> 2);
    }
    for (; c < w; ++c, ++k) o[k] = r[c];
  }
  return 1;
}

}  // namespace vexa
