// The bilevel encoder: 1-bit rows, one row per call, into one coded strip
// (CCITT T.6 = TIFF Group 4, T.4 one- and two-dimensional = Group 3, and two
// byte-oriented forms), written into a file behind room for a header or into
// caller memory. It writes no header: the TIFF header writer reads the row
// count, byte count, width and resolutions from the record afterwards.
//
// How a caller encodes a page (every writer of the system: mode 1, K 4, no
// bit reversal, minimum row bits 0):
//
//   BilevelEncoder enc{};                      // 1. zero the whole record
//   enc.mode = 1;                              // 2. fill the caller fields
//   enc.width = record->width;
//   enc.xResolution = enc.yResolution = record->resolution;
//   enc.k = 4;
//   // File target, strip behind a header of H bytes:
//   std::snprintf(enc.targetName, sizeof enc.targetName, "%s", path);
//   enc.dataOffset = H;                        //    BilevelEncodeOpen creates the file
//   // ...or a file the caller has open:       //    BilevelEncodeOpenFd
//   enc.fileHandle = fd; enc.dataOffset = H;   //    (seeks fd to H)
//   // ...or memory:
//   std::strcpy(enc.targetName, kBilevelMemoryTarget);   // "MEMORYDIRECT"
//   enc.dataOffset = address + H;              //    pointer-sized address
//   enc.memoryCapacity = room - H;             //    0 = the caller vouches for the room
//   if (BilevelEncodeOpen(&enc) != 0) ...      // 3. 1, 3 or 4: nothing is left open
//   for (each row y from the top)              // 4. (width + 7) / 8 bytes a row
//     BilevelEncodeRow(&enc, rows + y * stride);
//   int32_t rc = BilevelEncodeClose(&enc);     // 5. 0, or kBilevelWriteFailed when a
//                                              //    write or the memory room fell short
//   // enc.rowCount and enc.byteCount are final; enc.dataOffset points
//   // behind the strip (memory) or is unchanged (file). Write the header
//   // (seek enc.fileHandle to 0), then close the file: BilevelCloseFile.
//
// A failed write is sticky: the encoder stops writing, keeps coding rows
// into nothing, and close reports kBilevelWriteFailed (the TIFF writers turn
// it into -233). Records are independent: encoders on different threads
// share nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

// The target name that selects memory output (compared byte for byte).
inline constexpr char kBilevelMemoryTarget[] = "MEMORYDIRECT";

// Results of opening and closing an encoder.
enum : int32_t {
  kBilevelEncodeOk = 0,
  kBilevelCannotCreate = 1,   // file not created or positioned, or mode refused
  kBilevelWriteFailed = 2,    // close: a write was short or the memory room full
  kBilevelNoListMemory = 3,   // a change list could not be allocated
  kBilevelNoBufferMemory = 4, // the output (or mode 6 side) buffer
};

// Coding modes.
enum : int32_t {
  kBilevelModeT4OneD = 0,       // T.4 one-dimensional with EOLs, RTC at close
  kBilevelModeT6 = 1,           // T.6 (Group 4), EOFB at close
  kBilevelModeT4TwoD = 2,       // T.4 two-dimensional, one row in K 1-D
  kBilevelModeHybrid = 4,       // EOL+1 1-D row, EOL+0 2-D row, then 2-D rows
  kBilevelModeByteAligned = 5,  // 1-D rows padded to bytes, no EOL
  kBilevelModeT6Uncompressed = 6,  // T.6 that may take uncompressed mode
  kBilevelModeByteRuns = 7,     // byte run-length form
  kBilevelModeNone = 9,         // accepted, codes nothing
};

// BilevelChangeList: a row as the ascending pixel positions where its colour
// changes (even places start black runs, odd places white runs), ended by
// the width repeated. A list lives in an allocation of 4 x width + 80 bytes
// whose first two entries are 0; the list begins behind them, so that
// list[-1] and list[-2] read 0.
using BilevelChangeList = int32_t*;

// Allocates a change list for rows of width pixels holding an all-white
// row; nullptr when there is no memory. Free with BilevelFreeChangeList.
int32_t* BilevelAllocChangeList(int32_t width);
void BilevelFreeChangeList(int32_t* list);
// Entries (behind the two leading zeros) that a list of this width holds.
size_t BilevelChangeListCapacity(int32_t width);

struct BilevelEncoder {
  // Filled by the caller (after zeroing the record).
  char targetName[256];     // "MEMORYDIRECT" or the output file name
  int32_t mode;             // coding mode (above)
  int32_t width;            // pixels per row
  uintptr_t dataOffset;     // file: byte offset of the strip; memory: the address,
                            // advanced by every byte written
  int32_t xResolution;      // dots per inch, for the header writer
  int32_t yResolution;
  int32_t bitReversal;      // non-zero: reverse the bits of every byte (FillOrder 2)
  int32_t k;                // mode 2: one row in K is one-dimensional (<= 0: 4)
  int32_t minRowBits;       // mode 0: minimum bits of a row, EOL included (0..1024)
  // Kept by the encoder.
  int32_t rowCount;         // rows encoded
  int32_t fileHandle;       // output file; -1 for memory output
  int32_t rowInK;           // mode 2: place of the next row in its period
  int32_t* referenceChanges;  // the previous row
  int32_t* currentChanges;    // the row being coded (modes 0, 5, 7: the same list)
  uint8_t* sideBuffer;        // mode 6: the alternative coding of a row
  uint8_t* outputBuffer;
  int32_t outputPosition;   // index of the next 32-bit word to complete
  uint64_t bitAccumulator;  // pending bits, the newest in the low end
  int32_t pendingBits;      // 0..31
  int32_t byteCount;        // bytes written out: the strip size after close
  int32_t lastRowLength;    // mode 0: bits of the last row with its EOL and fill
  int32_t lastRowKind;      // 1 all white, 2 all black, 0 mixed
  // Filled by the caller for memory output (optional).
  uintptr_t memoryCapacity;  // bytes of room at dataOffset; 0: not given
  // Kept by the encoder.
  int32_t writeError;       // sticky: a write fell short; nothing more is written
  int32_t outputCapacity;   // bytes of the output buffer (and of the side buffer)
};

// Opens the record: creates the named file (or selects memory output for
// "MEMORYDIRECT") positioned at dataOffset, allocates the lists and buffers.
// Returns kBilevelEncodeOk, kBilevelCannotCreate, kBilevelNoListMemory or
// kBilevelNoBufferMemory; on failure nothing stays allocated or open.
[[nodiscard]] int32_t BilevelEncodeOpen(BilevelEncoder* encoder);
// The same on the caller's open file in fileHandle (-1: memory output); the
// handle is positioned at dataOffset. On failure the handle stays the
// caller's, open.
[[nodiscard]] int32_t BilevelEncodeOpenFd(BilevelEncoder* encoder);
// Codes one row of width pixels, (width + 7) / 8 bytes.
void BilevelEncodeRow(BilevelEncoder* encoder, const uint8_t* row);
// Ends the strip (end sequence, byte padding), writes out all that is
// pending, completes byteCount and frees the buffers. The file stays open.
// Returns kBilevelEncodeOk, or kBilevelWriteFailed when any write was short
// or the memory room ran out (byteCount then counts only what was written).
[[nodiscard]] int32_t BilevelEncodeClose(BilevelEncoder* encoder);
// Frees the lists and buffers and clears their pointers.
void BilevelEncodeFree(BilevelEncoder* encoder);
int32_t BilevelLastRowKind(const BilevelEncoder* encoder);

// Codes a change list entirely in horizontal mode (one 001, white run,
// black run per black run, the last ending at the width) into the
// encoder's output; a valid two-dimensional row against any reference.
// Nothing in the system calls it.
void BilevelEncode2DHorizontal(const int32_t* changes, int32_t width, BilevelEncoder* encoder);

// Converts a row of width pixels into a change list (width repeated six
// times at its end). Pad bits never make a change inside the row; a change
// exactly at the width (pad bits unlike the last pixel) stays.
void BilevelRowToChanges(const uint8_t* row, int32_t* changes, int32_t width);

// Complements every byte (swaps black and white of 1-bit rows).
void InvertBytes(uint8_t* buffer, size_t length);
// Reverses the bit order of every byte (TIFF FillOrder 1 <-> 2).
void ReverseBitOrder(uint8_t* buffer, size_t length);
uint8_t ReverseBits(uint8_t value);

// The byte run-length form of count bytes (mode 7): bytes are complemented,
// a single byte below 0xC0 is written as itself, other runs as pairs
// (0xC0 + n, value), n 1..63. out needs room for 2 x count bytes. Returns
// the bytes written.
int32_t BilevelPackByteRuns(const uint8_t* row, int32_t count, uint8_t* out);

// Small file utilities of the codec. BilevelCreateOutputFile creates or
// truncates the named file (name up to its first byte below 32, at most 255
// bytes) for reading and writing and seeks it to offset; -1 on failure.
int32_t BilevelCreateOutputFile(const char* name, int64_t offset);
// Count written (short or -1 on failure).
int32_t BilevelWriteFile(int32_t handle, const void* data, int32_t count);
// 0 for handle -1 (no file) or success.
int32_t BilevelCloseFile(int32_t handle);
// The new position from the start of the file, or -1.
int64_t BilevelSeekFile(int32_t handle, int64_t offset);

}  // namespace vexa
