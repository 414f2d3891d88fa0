// G4 TIFF output: the fixed headers in front of a CCITT Group 4 strip, the
// two encoders of a 1-bit ImageRecord into such a file or memory image, and
// the image checksum the 512-byte header carries.
//
// Every file is little-endian, one page, one strip. The strip is coded first
// (behind room for the header), then the header is written in front of it,
// when the row count and byte count are known.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "vexa/types.h"

namespace vexa {

struct BilevelEncoder;

inline constexpr std::size_t kTiffG4HeaderSize = 512;
inline constexpr std::size_t kTiffG4ShortHeaderSize = 138;

// The 512-byte header: 19 entries at bytes 10-237, next-IFD offset at 238,
// then the data area: 70 bytes for the code-line text at 328, DateTime at
// 398, Software at 418, YResolution at 496, XResolution at 504. The strip
// starts at 512.
extern const std::array<uint8_t, kTiffG4HeaderSize> TiffG4Header;

// The 138-byte header (parameter 105 = 2): 9 entries at bytes 10-117,
// next-IFD offset at 118, XResolution at 122, YResolution at 130; no
// Software text, date or checksum. The strip starts at 138.
extern const std::array<uint8_t, kTiffG4ShortHeaderSize> TiffG4ShortHeader;

// The fixed start of the Software text (78 bytes, blank-padded, no
// terminating zero); the checksum replaces "1234", the scanner's serial
// number follows from offset 28.
inline constexpr char kTiffSoftwareText[] = "Orvanta Corp. OVXAPI [1234]";
inline constexpr std::size_t kTiffSoftwareSize = 78;
inline constexpr std::size_t kTiffSoftwareAt = 418;
inline constexpr std::size_t kTiffDateTimeAt = 398;
inline constexpr std::size_t kTiffMicrTextAt = 328;

// Header size for parameter 105 ("TIFF Micr Tag"): 138 for 2, else 512.
std::size_t TiffG4HeaderSizeFor(int32_t micr_tag_mode);

// What the header writer takes from the encoder.
struct TiffG4HeaderFields {
  int32_t micr_tag_mode = 0;  // parameter 105: 1 drops the code-line entry, 2 the short header
  int32_t mode = 1;           // encoder mode; 1 (T.6) writes Compression 4
  int32_t width = 0;          // pixels; low 16 bits go into the header
  int32_t rows = 0;           // rows encoded; low 16 bits
  uint32_t byte_count = 0;    // strip bytes
  int32_t x_dpi = 0;          // low 16 bits of each numerator
  int32_t y_dpi = 0;
  uint16_t checksum = 0;      // 512-byte header only
  std::string serial;         // the scanner's serial-number text (at most 50 characters used)
};

// Builds the header bytes into out (room for kTiffG4HeaderSize bytes) and
// returns their count (512 or 138). The date comes from the TIFF clock.
// funcWriteTIFFHeader takes the serial text the API keeps (empty until
// VEXAInit has identified the scanner).
std::size_t BuildTiffG4Header(const TiffG4HeaderFields& fields, uint8_t* out);

// funcWriteTIFFHeader(encoder, checksum): after the strip is coded and the
// encoder closed, writes the header: to the encoder's file at byte 0, or, when
// the target name is "MEMORYDIRECT", to the address in the encoder's data
// offset (which the caller has set back to the start of the image). 1 when
// written; -233 on a short write (logged "Disk Write Error in
// funcWriteTIFFHeader").
int32_t funcWriteTIFFHeader(BilevelEncoder* encoder, uint16_t checksum);

// Writes a complete G4 TIFF of the 1-bit record into the open file fd from
// byte 0 (strip behind the header, then the header). The second argument is
// ignored. The record's pad bits are cleared. 1 when written; -233 when the
// file cannot be positioned, -106 without memory for the encoder, -233 on a
// short header write. The caller opens and closes fd.
int32_t funcCompressImageBitonal(int32_t fd, int32_t unused, ImageRecord* record);

// Writes a complete G4 TIFF of the 1-bit record at the address of the memory
// name, byte for byte what the file would hold, with the checksum "0000". 1
// when written; -552 when the name is not a usable memory name; -105 when the
// encoder cannot be opened. The caller provides the room (header plus strip).
int32_t CompressBitonalToMemory(const char* name, ImageRecord* record);

// The reflected CRC-16, polynomial 0x8408, least significant bit first, with
// the given start value and no final inversion (start 0: CRC-16/KERMIT).
uint16_t ImageCrc16(const uint8_t* bytes, std::size_t length, uint16_t start);

// Clears, in place, the pad bits beyond width in the last byte of each of
// row_count rows of (width + 7) / 8 bytes.
void MaskRowPadBits(uint8_t* rows, int32_t width, int32_t row_count);

// -1 for a record that is not 1-bit; else clears its pad bits in place and
// returns ImageCrc16 of its pixel bytes with start value 0.
int32_t BitonalImageCrc(ImageRecord* record);

// The clock of the DateTime text: local time by default. Tests install a
// fixed clock so that whole headers compare byte for byte; nullptr restores
// local time.
using TiffClock = void (*)(std::tm* now);
void SetTiffClock(TiffClock clock);

}  // namespace vexa
