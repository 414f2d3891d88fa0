// The records of the own magnetic waveform decoder (the KW method): one
// character as a method finds it, and the decoder's process-wide state
// (model set-up, conditioner, character tables, result store, counters).
#pragma once

#include <cstdint>
#include <memory>

namespace vexa {

// One character found by a magnetic method. Positions are samples of the
// conditioned waveform.
struct MagCharRecord {
  char cC = 0;           // '0'..'9', ':', ';', '<', '=' (CMC7 also '>'), '@' rejected
  uint8_t bC = 0;        // class index, the character minus '0'
  int32_t iCW = 0;       // width in samples; 0 ends the trace listing
  int32_t iCOffset = 0;  // first sample of the character; 0 marks an empty record
  int32_t iConf = 0;     // confidence 0..9 (the stroke decoder counts strokes here while it builds)
  int32_t iPeak[16] = {};    // peak places from iCOffset; 0 ends the list
  int32_t iWidth[16] = {};   // peak widths
  int32_t iHeight[16] = {};  // signed peak heights (CMC7 peak decoder: levels 0..255)
};

inline constexpr int32_t kMagRecords = 400;      // the character table
inline constexpr int32_t kMagBarRecords = 100;   // the CMC7 stroke decoder's table
inline constexpr int32_t kMagLineRecords = 100;  // records the line is built from
inline constexpr int32_t kMagResultSize = 128;   // each method's text and digits
inline constexpr int32_t kMagWorkSamples = 32768;
inline constexpr int32_t kMagMaxCondition = 32758;
inline constexpr int32_t kMagInsertSamples = 65536;

// The conditioner's state: what the open fixed, and the working buffers.
struct MagConditioner {
  int32_t kind = 0;  // 0 none, 1 bytes, 2 10-bit, 3 and 8 16-bit
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t rate = 50000;
  int32_t mode = 0;  // 0 reverse the order, 1 invert the levels, 2 neither
  std::unique_ptr<uint16_t[]> work1;
  std::unique_ptr<uint16_t[]> work2;
  // Catmull-Rom weights per phase 0..999: w(-1), w(0), w(1), w(2).
  double cubic[4][1000] = {};
  bool cubic_built = false;
};

struct MagDecoderState {
  // The model set-up, fixed on the first decode of the process.
  bool set_up = false;
  int32_t sample_type = 3;
  int32_t profile = 3;
  // A serial number handed in by a test, used by the next set-up.
  bool has_test_serial = false;
  char test_serial[32] = {};

  MagConditioner conditioner;

  // The method tables, cleared at the start of every method pass.
  MagCharRecord records[kMagRecords];
  MagCharRecord bars[kMagBarRecords];

  // The result store of the last method pass.
  char szMICR[kMagResultSize] = {};
  char szConf[kMagResultSize] = {};
  char sz2MICR[kMagResultSize] = {};
  char sz2Conf[kMagResultSize] = {};
  char rec2_char[kMagLineRecords] = {};  // per record: the second method's character
  char rec2_conf[kMagLineRecords] = {};  // and its digit
  int32_t positions[kMagLineRecords] = {};

  // The peak thresholds in use (set per character by the methods).
  int32_t high = 32;
  int32_t low = -32;

  int32_t dump_number = 0;
  int32_t trace_number = 0;
};

}  // namespace vexa
