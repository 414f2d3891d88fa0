// The HN3600 head document's completion steps: the front and rear
// completions with their outputs read back by libtiff and libjpeg-turbo,
// the copy of the magnetic sources, and the error-word mapping.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "device/qv6/hn3600_test_fixture.h"
#include "image/bitmap/dib_test_util.h"
#include "platform/testing/test_env.h"

namespace vexa {
namespace {

using dibtest::Dib;
using testing_qv6::Hn3600;

// An 8-bit gray document, all paper.
void Paint(Dib& d, uint8_t paper = 220) {
  d.GrayPalette();
  for (int y = 0; y < DibHeight(d.p); ++y)
    for (int x = 0; x < DibWidth(d.p); ++x) d.row(y)[x] = paper;
}

class Hn3600ScanLoop : public Hn3600 {
 protected:
  // The base fixture runs first; the stores after it set the values these tests rely on. The rear
  // test later changes parameter 45 for its own rounds.
  void SetUp() override {
    Hn3600::SetUp();
    SetStored(36, 0);   // no crop
    SetStored(45, 1);   // 256 gray levels
    SetStored(11, 8);
    SetStored(12, 8);
  }
  // The head slot with its bitmaps and outputs.
  static void Head(void* front, void* rear, const std::string& front_name, ImageRecord* front_target,
                   const std::string& rear_name, ImageRecord* rear_target, int32_t option) {
    // Builds slot 0 by hand, under the pipe lock, so that a completion can be called directly
    // without a document having gone through the track.
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    PipelineSlot& s = p.stPipeline[0];
    s.used = true;
    s.bDocId = 3;
    s.DIBFrontPtr = front;
    s.DIBRearPtr = rear;
    std::snprintf(s.szFrontName, sizeof s.szFrontName, "%s", front_name.c_str());
    std::snprintf(s.szRearName, sizeof s.szRearName, "%s", rear_name.c_str());
    s.pFrontTarget = front_target;
    s.pRearTarget = rear_target;
    s.iOption = option;
    // A plain store replaces the whole mask, so no done bit survives from an earlier use of the
    // slot. A done bit seen afterwards was set by the completion under test.
    s.iState.store(kPipeMicrIn | kPipeFrontIn | kPipeRearIn);
  }
  // Takes the pipe lock itself, as FrontSize does, so neither may be called while the test still
  // holds that lock: std::mutex does not nest.
  static int32_t Status() {
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    return p.stPipeline[0].iStatus;
  }
  static int32_t FrontSize() {
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    return p.stPipeline[0].iFrontSize;
  }
  testing_env::TempDir dir_{"hn3600scan"};
};

// Each row runs one front completion on a fresh pipe and checks the return value, the done bit and
// the slot's status separately, because the three do not move together.
TEST_F(Hn3600ScanLoop, FrontCompletionByTable) {
  struct Case {
    const char* name;
    int width, height;
    bool bitmap, file, target;
    int32_t result;
    bool done;  // bit 0x20
    int32_t status;
  };
  // 600 by 132 is the smallest size accepted here; one pixel less either way gives -607 with the
  // done bit clear and the status still 0. A missing output gives -105 but does set the done bit.
  // A missing bitmap returns 0 without it, so a zero result alone does not prove completion.
  const Case cases[] = {
      {"into memory", 600, 132, true, false, true, 0, true, 0},
      {"599 wide: refused before the crop", 599, 600, true, false, true, -607, false, 0},
      {"131 high", 800, 131, true, false, true, -607, false, 0},
      {"no output named", 600, 200, true, false, false, -105, true, -105},
      {"no bitmap", 600, 200, false, false, true, 0, false, 0},
      {"a name wins over a target", 600, 200, true, true, true, 0, true, 0},
  };
  for (const Case& c : cases) {
    ResetPipe();
    Dib d(c.width, c.height, 8);
    Paint(d);
    // Taken after painting, so that a refused document can be compared byte for byte with what was
    // handed in.
    std::vector<uint8_t> before(d.p, d.p + d.size());
    // Room for a one-bit image with slack: 600 by 132 gives 8 + 132 * 607 / 8 + 64 = 10087 bytes,
    // while the packed rows need 75 * 132 = 9900. The 0xEE fill makes an untouched target
    // recognisable by its first byte.
    std::vector<uint8_t> room(8 + static_cast<size_t>(c.height) * (c.width + 7) / 8 + 64, 0xEE);
    auto* target = reinterpret_cast<ImageRecord*>(room.data());
    const std::string tif = dir_.path() + "/front.tif";
    // All rows share one path, so a file left by an earlier row could otherwise be taken for this
    // row's output.
    std::remove(tif.c_str());
    Head(c.bitmap ? d.p : nullptr, nullptr, c.file ? tif : "", c.target ? target : nullptr, "", nullptr, 1);
    EXPECT_EQ(FrontCmp(0, kPipeFrontDone), c.result) << c.name;
    EXPECT_EQ((State(0) & kPipeFrontDone) != 0, c.done) << c.name;
    EXPECT_EQ(Status(), c.status) << c.name;
    // In this row the slot was given a null pointer and never saw the bitmap, so the checks on its
    // bytes below do not apply.
    if (!c.bitmap) continue;
    // The library's marks are set again: bytes 16 and 18.
    EXPECT_EQ(d.p[16], 1) << c.name;
    EXPECT_EQ(d.p[18], 8) << c.name;
    if (c.result == -607) {
      // Neither cropped nor converted.
      std::vector<uint8_t> after(d.p, d.p + d.size());
      // Bytes 16 and 18 were checked above and may change even on a refusal. Putting the old
      // values back lets the comparison demand that every other byte is unchanged.
      after[16] = before[16];
      after[18] = before[18];
      EXPECT_EQ(after, before) << c.name;
      EXPECT_EQ(FrontSize(), 0) << c.name;
      EXPECT_EQ(room[0], 0xEE) << c.name;
    }
    if (c.result == 0 && c.file) {
      const dibtest::TiffPage page = dibtest::ReadTiffWithLibtiff(tif);
      ASSERT_TRUE(page.ok) << c.name;
      EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
      EXPECT_EQ(page.width, static_cast<uint32_t>(c.width));
      // The recorded front size is the length of the finished file in bytes, not the size of the
      // pixels.
      EXPECT_EQ(FrontSize(), static_cast<int32_t>(dibtest::ReadFile(tif).size()));
      EXPECT_EQ(room[0], 0xEE) << "the target is not written";
    } else if (c.result == 0 && c.target) {
      // The width is kept while the depth falls from 8 bits to 1, which shows that the record
      // received the converted image and not the gray source.
      EXPECT_EQ(target->width, c.width) << c.name;
      EXPECT_EQ(target->bits, 1) << c.name;
      EXPECT_GT(FrontSize(), 0) << c.name;
    }
  }
  // Slot numbers beyond either end of the ring are refused with -626 by both completions.
  EXPECT_EQ(FrontCmp(8, kPipeFrontDone), -626);
  EXPECT_EQ(BackCmp(-1, kPipeRearDone), -626);
}

TEST_F(Hn3600ScanLoop, RearCompletionReturnsItsSizeAndMemoryNamesReadBack) {
  // A rear JPEG into an "MD:" memory name, at 256 gray levels and 16.
  for (int32_t levels : {1, 0}) {
    ResetPipe();
    SetStored(45, levels);
    Dib front(800, 300, 8), rear(800, 300, 8);
    Paint(front);
    Paint(rear, 180);
    // One MiB, well above the 800 * 300 = 240000 bytes of raw rear pixels. The name is formed from
    // the pointer alone, so the vector has to stay alive and unresized until the decoder is done
    // with it.
    std::vector<uint8_t> mem(1 << 20, 0);
    const std::string md = dibtest::FormatMemory(mem.data());
    const std::string tif = dir_.path() + "/f.tif";
    Head(front.p, rear.p, tif, nullptr, md, nullptr, 4);
    ASSERT_EQ(FrontCmp(0, kPipeFrontDone), 0);
    // Unlike the front completion, which returns 0 on success, the rear one returns the number of
    // bytes written. That is the length the decoder needs below, since the rest of the buffer is
    // only zero fill.
    const int32_t size = BackCmp(0, kPipeRearDone);
    ASSERT_GT(size, 0);
    EXPECT_TRUE(State(0) & kPipeRearDone);
    // Byte 18 follows the gray setting: 8 when parameter 45 is 1, and 4 when it is 0.
    EXPECT_EQ(rear.p[18], levels == 1 ? 8 : 4);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // libjpeg reports errors through this pointer even while creating the decompressor, so it has
    // to be set first.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, mem.data(), static_cast<unsigned long>(size));
    // Only the header is parsed, so the checks cover the stream's start and its dimensions, not
    // the decoded pixels.
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(cinfo.image_width, 800u);
    EXPECT_EQ(cinfo.image_height, 300u);
    jpeg_destroy_decompress(&cinfo);
  }
  // No rear output: -105, the bit still set.
  ResetPipe();
  Dib rear(800, 300, 8);
  Paint(rear);
  Head(nullptr, rear.p, "", nullptr, "", nullptr, 1);
  EXPECT_EQ(BackCmp(0, kPipeRearDone), -105);
  EXPECT_TRUE(State(0) & kPipeRearDone);
}

TEST_F(Hn3600ScanLoop, ErrorWordMapsFirstMatchingBit) {
  struct Case {
    uint32_t error, status;
    int32_t code;
    bool marks;
  };
  // The lowest listed bit does not simply win: 0x41 reports 0x1 ahead of 0x40, yet 0xC0 reports
  // 0x80 ahead of 0x40. For 0x200 the status word decides, with either 0x8000 or 0x10000 giving
  // -647 and neither giving -648. Status bits without an error bit map to nothing, as the last row
  // shows.
  const Case cases[] = {
      {0x41, 0, -614, true},  // 0x1 first
      {0x2, 0, -216, true},
      {0x4, 0, -607, true},
      {0x8, 0, -607, true},
      {0xC0, 0, -220, true},  // the jam before the double feed
      {0x40, 0, -217, true},
      {0x100, 0, -644, true},
      {0x200, 0x8000, -647, true},
      {0x200, 0x10000, -647, true},
      {0x200, 0, -648, true},
      {0x400, 0, -212, false},  // no listed bit
      {0, 0x8000, -212, false},
  };
  for (const Case& c : cases) {
    // The flag is global and is expected to be set by a mapped error, so without this reset a 1
    // from the previous row would spoil the rows that must leave it at 0.
    GetParamStoreFlags().iUpdateCfg.store(0);
    EXPECT_EQ(funcPipeErrorStatus(c.error, c.status), c.code) << std::hex << c.error;
    EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), c.marks ? 1 : 0) << std::hex << c.error;
  }
  GetParamStoreFlags().iUpdateCfg.store(0);
}

TEST_F(Hn3600ScanLoop, MagneticSourcesAreCutToTheirFields) {
  {
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    PipelineSlot& s = p.stPipeline[2];
    // 127 characters are more than the 99 that fit the receiving field beside its terminator, so
    // the copy is forced to cut. The second source is short and has to arrive whole.
    std::memset(s.szMethod1, '1', 127);
    std::memset(s.szMethod1Conf, '9', 127);
    std::snprintf(s.szMethod2, sizeof s.szMethod2, "%s", "222");
    std::snprintf(s.szMethod2Conf, sizeof s.szMethod2Conf, "%s", "888");
    std::memset(s.szKRMCodeLine, 'K', 127);
    for (int i = 0; i < kPipeTextSize; ++i) s.iPositions[i] = 1000 + i;
  }
  MicrSourceSet out;
  // Filled with a non-zero letter so that any terminator found below must have been written by the
  // copy.
  std::memset(&out, 'x', sizeof out);
  // The result equals the length of the first source after the cut, 99, and not its original 127.
  EXPECT_EQ(funcPipeCopyResults(2, &out), 99);
  EXPECT_EQ(std::string(out.szKW1, strnlen(out.szKW1, sizeof out.szKW1)), std::string(99, '1'));
  EXPECT_EQ(out.szKW1[99], '\0');
  EXPECT_EQ(out.szKW1Conf[99], '\0');
  EXPECT_STREQ(out.szKW2, "222");
  EXPECT_STREQ(out.szKW2Conf, "888");
  EXPECT_EQ(std::string(out.szKRM), std::string(127, 'K'));
  // Positions are checked at both ends of the first hundred, where entry i holds 1000 + i.
  EXPECT_EQ(out.aiKWPos[0], 1000);
  EXPECT_EQ(out.aiKWPos[99], 1099);
  EXPECT_EQ(funcPipeCopyResults(8, &out), 0);
  EXPECT_EQ(funcPipeCopyResults(0, nullptr), 0);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST(Hn3600ScanLoopDeadlines, FirstDeadlineByTheCallAndTheLastStatus) {
  struct Case {
    bool enabling, ready;
    uint32_t status;
    int32_t wait;
    uint32_t ms;
  };
  // The enabling call starts from 4000 ms, or 6000 with the ready check. Other calls get 4000 when
  // a document is at the feeder and scanning is enabled, 2500 when scanning is enabled alone, and
  // 1000 otherwise. A positive wait is added on top, as in 4000 + 300 = 4300; a negative one adds
  // nothing.
  const Case cases[] = {
      {true, false, 0, 0, 4000},
      {true, true, 0, 0, 6000},
      {true, false, 0, 300, 4300},
      {false, false, kStatAtFeeder | kStatScanEnabled, 0, 4000},
      {false, false, kStatAtFeeder, 0, 1000},  // scanning not enabled
      {false, false, 0, 0, 1000},
      {false, false, kStatScanEnabled, 0, 2500},
      {false, true, kStatScanEnabled, 100, 2600},  // check_ready counts only when enabling
      {false, false, kStatScanEnabled, -5, 2500},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PipeFirstDeadline(c.enabling, c.ready, c.status, c.wait), c.ms)
        << c.enabling << c.ready << std::hex << " " << c.status << std::dec << " " << c.wait;
}

TEST(Hn3600ScanLoopDeadlines, ActivityCapsAndACodeLineCallbackExtends) {
  const uint32_t now = 100000;
  struct Case {
    uint32_t deadline;
    int32_t sort_mode;
    bool in_callback;
    uint32_t status;
    bool enabling;
    uint32_t want;
  };
  // Two rules meet here: activity pulls the deadline in to at most 2500 ms from now, and a
  // callback in sort mode 8 pushes it out to 2000 ms from now. In the last row 500 becomes 2000,
  // which the cap of 2500 leaves alone.
  const Case cases[] = {
      {now + 4000, 0, false, kStatInTrack, false, now + 2500},      // capped once activity shows
      {now + 4000, 0, false, STAT_MICRRDY_BIT, false, now + 2500},
      {now + 4000, 0, false, STAT_EARLYMICRRDY, false, now + 2500},
      {now + 4000, 0, false, kStatInTrack, true, now + 4000},       // not on the enabling call
      {now + 4000, 0, false, kStatScanEnabled, false, now + 4000},  // no activity
      {now + 1000, 0, false, kStatInTrack, false, now + 1000},      // a cap never lengthens
      {now + 500, 8, true, 0, false, now + 2000},                   // sort mode 8 in a callback
      {now + 500, 8, false, 0, false, now + 500},
      {now + 500, 6, true, 0, false, now + 500},
      {now + 500, 8, true, kStatInTrack, false, now + 2000},        // extended, then within the cap
  };
  for (const Case& c : cases)
    EXPECT_EQ(PipeNextDeadline(c.deadline, now, c.sort_mode, c.in_callback, c.status, c.enabling), c.want)
        << c.deadline - now << " " << c.sort_mode << c.in_callback << std::hex << " " << c.status;
}

TEST(Hn3600ScanLoopDeadlines, PhotoSyncExtendsOncePerCall) {
  const uint32_t now = 100000;
  const uint32_t sync = kStatScanEnabled | kStatPhotoSync;
  struct Case {
    uint32_t deadline, status;
    bool used;
    uint32_t want;
    bool used_after;
  };
  const Case cases[] = {
      {now + 1000, sync, false, now + 2500, true},              // less than 2500 left: extended
      {now + 1000, sync, true, now + 1000, true},               // only once
      {now + 4000, sync, false, now + 4000, false},             // plenty left: not spent
      {now + 1000, kStatPhotoSync, false, now + 1000, false},   // scanning not enabled
      {now + 1000, kStatScanEnabled, false, now + 1000, false}, // no sync
  };
  for (const Case& c : cases) {
    // The function writes through this pointer, so each row works on its own copy and the expected
    // value stays intact.
    bool used = c.used;
    EXPECT_EQ(PipeSyncDeadline(c.deadline, now, c.status, &used), c.want) << c.deadline - now << " " << c.used;
    EXPECT_EQ(used, c.used_after) << c.deadline - now << " " << c.used;
  }
  // A call sees sync early with time to spare, then again near its deadline.
  bool used = false;
  uint32_t deadline = PipeSyncDeadline(now + 4000, now, sync, &used);
  // The first call had 4000 ms left, so the extension was not spent. Now only 1000 ms remain, and
  // the deadline moves to 3000 + 2500 = 5500 past the start. The third call has just 500 ms left
  // but finds the flag set and changes nothing.
  deadline = PipeSyncDeadline(deadline, now + 3000, sync, &used);
  EXPECT_EQ(deadline, now + 5500);
  EXPECT_EQ(PipeSyncDeadline(deadline, now + 5000, sync, &used), now + 5500);
}

}  // namespace
}  // namespace vexa
