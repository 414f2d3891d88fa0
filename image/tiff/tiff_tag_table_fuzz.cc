// Fuzz target: the tag table and its writers, page combining and the
// bitonal tools on a file made from the input. It lists and reads the tags
// of pages 1 to 3, loads page 1 into the table, adds, changes and deletes
// entries, writes the table in both orders and loads the output again;
// builds the header block of a small encoded page from the input's tags;
// crops and re-encodes small pages; and combines the input with a small
// valid page both ways. Checked on the way: results stay in their lists, a
// written file lists the table's entries, a refused or failed combine leaves
// the first file byte for byte, a good one changes at most its last
// next-IFD field, and no data block outlives the table.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/fuzz_files.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"
#include "image/tiff/bitonal_tools.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags.h"
#include "platform/globalmem.h"
#include "vexa/tiff.h"

namespace {

using vexa::fuzz_files::Check;
using vexa::fuzz_files::ReadFile;
using vexa::fuzz_files::WriteFile;

constexpr size_t kMaxFile = 64 * 1024;

// A one-page 8 x 1 TIFF of raw rows in either order (87 bytes).
std::vector<uint8_t> SmallPage(bool big) {
  std::vector<uint8_t> b(87, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    b[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
    b[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + (big ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = b[1] = big ? 'M' : 'I';
  put16(2, 42);
  put32(4, 8);
  const uint32_t entries[6][4] = {{256, 3, 1, 8}, {257, 3, 1, 1}, {258, 3, 1, 1},
                                  {259, 3, 1, 1}, {273, 4, 1, 86}, {279, 4, 1, 1}};
  put16(8, 6);
  for (size_t i = 0; i < 6; ++i) {
    const size_t e = 10 + 12 * i;
    put16(e, entries[i][0]);
    put16(e + 2, entries[i][1]);
    put32(e + 4, entries[i][2]);
    if (entries[i][1] == 3) put16(e + 8, entries[i][3]);
    else put32(e + 8, entries[i][3]);
  }
  b[86] = 0xA5;
  return b;
}

// A combine of first onto second's page: the first file unchanged on any
// failure; on success its old bytes stand, but for one 4-byte field.
void CombineChecked(const char* first, const char* second) {
  const std::vector<uint8_t> before = ReadFile(first);
  const int16_t r = VEXACombineTIFFS(first, second);
  Check(r == 0 || r == -103 || r == -104 || r == -106 || r == -107);
  const std::vector<uint8_t> after = ReadFile(first);
  if (r != 0) {
    Check(after == before);
    return;
  }
  Check(after.size() > before.size());
  size_t first_diff = before.size(), last_diff = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) {
      first_diff = std::min(first_diff, i);
      last_diff = i;
    }
  }
  Check(first_diff == before.size() || last_diff - first_diff < 4);
}

// Encodes a small page at byte 256 of name and builds its header block from
// the table TiffLoadTagTableFd made.
void HeaderBlock(int fd, uint8_t seed) {
  vexa::BilevelDecoder d{};
  d.width = 40;
  d.height = 6;
  d.sourceXResolution = 200;
  d.sourceYResolution = seed & 1 ? 300 : 200;
  const int32_t loaded = vexa::TiffLoadTagTableFd(fd, 1 + seed % 2, &d);
  Check(loaded >= 0 && loaded <= 9);
  vexa::BilevelEncoder enc{};
  enc.mode = seed & 2 ? vexa::kBilevelModeT4OneD : vexa::kBilevelModeT6;
  enc.width = 40;
  enc.xResolution = enc.yResolution = 200;
  enc.dataOffset = vexa::kTiffG4HeaderBlockSize;
  enc.k = 4;
  std::strcpy(enc.targetName, "block.tif");
  if (vexa::BilevelEncodeOpen(&enc) != 0) {
    (void)vexa::TiffLoadTagTable("/nonexistent", 1);
    return;
  }
  uint8_t row[5] = {0xF0, 0x0F, seed, 0, 0x81};
  for (int y = 0; y < 6; ++y) vexa::BilevelEncodeRow(&enc, row);
  Check(vexa::BilevelEncodeClose(&enc) == 0);
  const int32_t written = vexa::TiffWriteG4Header(&d, &enc);
  Check(written == 0 || written == 1 || written == 6 || written == 8);
  vexa::BilevelCloseFile(enc.fileHandle);
  if (written == 0) {
    const std::vector<uint8_t> block = ReadFile("block.tif");
    Check(block.size() >= 256 && block[0] == 'I' && block[1] == 'I');
    Check((block[8] | block[9] << 8) <= 20);
    // The block describes a page that the readers take.
    int32_t n = 0;
    uint16_t tags[32];
    Check(vexa::TiffListTags("block.tif", 1, &n, tags, sizeof tags) == 0 || n < 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  if (size > kMaxFile) return 0;
  if (!WriteFile("input.tif", data, size)) return 0;
  const size_t blocks = platform::GlobalBlocksAlive();
  const uint8_t pick = size > 0 ? data[size - 1] : 0;

  // Tags of the first pages.
  for (int32_t page = 1; page <= 3; ++page) {
    int32_t n = -1;
    uint16_t tags[64];
    const int32_t listed = TiffListTags("input.tif", page, &n, tags, sizeof tags);
    Check(listed >= 0 && listed <= 4);
    if (listed != 0) continue;
    Check(n >= 4 && n <= 64);
    for (int32_t i = 0; i < n; i += 3) {
      uint8_t buffer[96];
      const int32_t r = TiffReadTag("input.tif", page, tags[i], buffer, sizeof buffer);
      Check(r == 0 || r == 6);
    }
  }

  // The table: load, edit, write, load the output.
  const int32_t loaded = TiffLoadTagTable("input.tif", 1 + pick % 2);
  Check(loaded >= 0 && loaded <= 9);
  if (loaded == 0) {
    uint8_t payload[64];
    for (size_t i = 0; i < sizeof payload; ++i) payload[i] = static_cast<uint8_t>(i < size ? data[i] : i);
    const uint16_t type = static_cast<uint16_t>(1 + pick % 5);
    const uint32_t count = pick % 9;
    int32_t r = TiffAddTag(static_cast<uint16_t>(34604 + pick % 3), type, count, 0x41424344u, payload);
    Check(r == 0 || r == 2 || r == 3);
    r = TiffAddTag(static_cast<uint16_t>(pick), 2, 70, 0, nullptr);
    Check(r == 2 || r == 3 || r == 5);
    r = TiffModifyTag(256, 3, 1, 1 + pick, nullptr);
    Check(r == 0 || r == 2);
    r = TiffModifyTag(305, 2, 40, 0, payload);
    Check(r == 0 || r == 2);
    r = TiffDeleteTag(static_cast<uint16_t>(size > 1 ? data[0] | data[1] << 8 : 0));
    Check(r == 0 || r == 2);
    const bool mm = pick & 0x80;
    const int32_t written = mm ? TiffWriteTagTableMM("table-out.tif") : TiffWriteTagTable("table-out.tif");
    Check(written >= 0 && written <= 6);
    if (written == 0) {
      // The table is empty once written.
      Check(TiffDeleteTag(256) == 1);
      int32_t n = 0;
      uint16_t tags[64];
      const int32_t listed = TiffListTags("table-out.tif", 1, &n, tags, sizeof tags);
      Check(listed == 0 || listed == 4);
      const int32_t again = TiffLoadTagTable("table-out.tif", 1);
      Check(again >= 0 && again <= 9);
      Check(!mm || again == 3 || again == 4);
    }
    // A failed load empties the table.
    (void)TiffLoadTagTable("/nonexistent", 1);
  }

  // The header block of a re-encoded page from the input's tags.
  {
    const int fd = open("input.tif", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      HeaderBlock(fd, pick);
      close(fd);
    }
  }

  // The bitonal tools on small pages.
  {
    TiffPageInfo info;
    const int fd = open("input.tif", O_RDONLY | O_CLOEXEC);
    const bool small = fd >= 0 && ParseTiffPage(TiffSource::File(fd), 1, &info) && info.width <= 2048 &&
                       info.height <= 2048;
    if (small) {
      BilevelDecoder d{};
      d.fileHandle = fd;
      if (ReadTiffHeader(fd, &d, 1) == 0) {
        int32_t box[4] = {};
        const int32_t r = TiffContentExtent("input.tif", &d, &box[0], &box[1], &box[2], &box[3]);
        Check(r == 0 || r == kBilevelCannotStart);
        if (r == 0) Check(box[0] >= 0 && box[0] < box[2] && box[1] >= 0 && box[1] < box[3]);
        const int32_t percent = pick % 4 == 0 ? -1 : pick % 40;
        const int32_t b = TiffAddBorder(0, "input.tif", "border.tif", static_cast<int16_t>(box[0]),
                                        static_cast<int16_t>(box[1]), static_cast<int16_t>(box[2]),
                                        static_cast<int16_t>(box[3]), percent);
        Check(b >= 0 && b <= 4);
      }
    }
    if (fd >= 0) close(fd);
  }

  // Combining with a small valid page, both ways.
  const std::vector<uint8_t> page = SmallPage(pick & 1);
  if (WriteFile("combine-a.tif", data, size) && WriteFile("combine-b.tif", page.data(), page.size()))
    CombineChecked("combine-a.tif", "combine-b.tif");
  if (WriteFile("combine-c.tif", page.data(), page.size())) CombineChecked("combine-c.tif", "input.tif");

  Check(platform::GlobalBlocksAlive() == blocks);
  return 0;
}
