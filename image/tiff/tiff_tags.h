// TIFF tag reading and editing: single tags and the tag list of a page of a
// TIFF file, and the one process-wide editable tag table, loaded from a page,
// edited, and written out as a new TIFF file around the page's strip or as
// the 256-byte header block of a re-encoded page.
//
// Every function here works on files only and returns a small result number
// (0 success) that its callers map to status codes. The table and the
// last-tag values serve one thread at a time (tiff_state.h).
//
// Field types: 1 BYTE and 2 ASCII take 1 byte an element, 3 SHORT 2, 4 LONG
// 4, 5 RATIONAL 8; data sizes are count x element size. Other types are
// refused wherever a data size is needed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

struct BilevelDecoder;
struct BilevelEncoder;

// TiffReadTag(file name, page, tag, buffer, buffer size): finds the tag on
// page (from 1) and copies its data into the buffer when the buffer has at
// least 16 bytes: a BYTE or ASCII value as its bytes and a terminating 0
// (when it fits), SHORT, LONG and RATIONAL data as host numbers; the count is
// cut to what the buffer holds. Results: 0 found, 1 the file cannot be
// opened, 2 no memory, 3 not a TIFF, 4 page not reachable (the chain ends or
// loops first, or an IFD outside 4..64 entries), 5 tag not on the page, 6 tag
// of a type outside 1 to 5. Files only.
int32_t TiffReadTag(const char* name, int32_t page, uint16_t tag, void* buffer, int32_t size);

// The type and full count of the tag that TiffReadTag last found; 0 when the
// last call found none. Process-wide, for one thread at a time.
uint32_t TiffLastTagType();
uint32_t TiffLastTagCount();

// TiffListTags(file name, page, entry count output, tag list, list size in
// bytes): the page's entry count, and its tags in IFD order, 16 bits each,
// as many as the list holds. Results 0 to 4 as TiffReadTag's.
int32_t TiffListTags(const char* name, int32_t page, int32_t* entry_count, uint16_t* tags, int32_t list_size);

// Loads page (from 1) of a little-endian TIFF file into the tag table, in
// the IFD's order, replacing what the table held. 0 loaded; 1, 2, 4 as
// TiffReadTag's; 3 not a TIFF or a big-endian file; 5 the page has fewer
// than 5 or more than 29 entries; 6 an entry of a type outside 1 to 5; 7 no
// memory for a data block; 8 a data block that does not lie inside the file
// or cannot be read; 9 a StripOffsets entry of a count other than 1, or a
// tiled page. On any refusal the table is left empty.
int32_t TiffLoadTagTable(const char* name, int32_t page);

// Adds an entry, keeping added tags in ascending order. data holds the
// count x element size bytes in host order when they are more than 4 (they
// are copied); otherwise value is used as the table holds it. 0; 1 no table
// loaded; 2 table full (35 entries); 3 the tag is present; 4 a type outside
// 1 to 5; 5 more than 4 bytes of data and no data; 7 no memory for the copy.
int32_t TiffAddTag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value, const void* data);

// Removes an entry. 0; 1 no table; 2 the tag is not present.
int32_t TiffDeleteTag(uint16_t tag);

// Replaces an entry's type, count and value or data (as TiffAddTag takes
// them). 0; 1 no table; 2 the tag is not present; 4 a type outside 1 to 5;
// 5 more than 4 bytes of data and no data; 7 no memory for the copy. A
// refused change leaves the entry as it was.
int32_t TiffModifyTag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value, const void* data);

// Writes the table as a one-page little-endian TIFF: header and IFD at byte
// 8, the out-of-line data from byte 14 + 12 x entries in entry order, then
// the source file from the source page's strip to its end, with StripOffsets
// pointing there. Empties the table, written or refused. 0 written; 1
// no table (nothing created); 2 the source file cannot be opened; 3 the
// source page is not a single-strip page that the codec reads; 4 the output
// cannot be created, or it is the source file itself (by device and inode:
// another name, a hard or symbolic link), which is then left untouched; 5 no
// memory; 6 a write failed.
int32_t TiffWriteTagTable(const char* output);

// The same in big-endian order ("MM", every number of the IFD and its data
// big-endian, the strip copied as it is); 7 an entry of a type outside 1 to
// 5 (logged "Error: TIFF FORMAT ERROR" at log level 1 or more).
int32_t TiffWriteTagTableMM(const char* output);

// The table for a re-encoded page: from page of the open file fd (either
// byte order; RowsPerStrip, T4Options and the tile tags left out, StripOffsets
// taken whatever its count), or, for fd -1 or a file that starts with
// neither "II" nor "MM", the default entry set built from the decoder's
// width, height and resolutions. The table's source is then no file
// ("OldHead.Tst"), so TiffWriteTagTable cannot be aimed at it. Results as
// TiffLoadTagTable's; 7 also when a default resolution block cannot be had.
int32_t TiffLoadTagTableFd(int32_t fd, int32_t page, const BilevelDecoder* decoder);

// After the new strip has been encoded at byte 256 of the encoder's file:
// updates the table from the encoder (ImageWidth and ImageLength SHORT,
// Compression 3 for encoder mode 0 else 4, FillOrder 1, StripOffsets 256,
// StripByteCounts, and the resolutions when they differ from the source's),
// drops tags until at most 20 are left, and writes the 256-byte header
// block; data that does not fit behind the IFD goes after the strip.
// Empties the table. 0; 1 no table, or ImageWidth, ImageLength or
// Compression missing; 5 no memory; 6 a write failed; 8 more than 20 entries
// and nothing left to drop.
int32_t TiffWriteG4Header(const BilevelDecoder* decoder, const BilevelEncoder* encoder);

// The size of the header block TiffWriteG4Header writes, and its most
// entries.
inline constexpr std::size_t kTiffG4HeaderBlockSize = 256;
inline constexpr uint32_t kTiffG4HeaderBlockEntries = 20;

}  // namespace vexa
