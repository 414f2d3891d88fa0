// The pieces of the own magnetic waveform decoder (the KW method) behind
// DecodeMICRWaveform: the conditioner that brings every model's raw samples
// to 50,000 samples a second and 8-bit levels around 128, the E13B signal
// methods, the CMC7 peak and stroke decoders, and the debug files.
//
// Every piece works on the decoder's state record (GetMicrState().mag) and
// expects its caller to hold GetMicrState().mag_lock. Waveforms are arrays
// of 16-bit cells of which the methods read only the low byte; counts named
// "bytes" are twice the number of samples.
#pragma once

#include <cstdint>
#include <string>

#include "micr/micr_wave_types.h"

namespace vexa {

class MicrDecoderSeam;
// The seam tests put in the decoder's place (nullptr: the decoder itself).
MicrDecoderSeam* CurrentMicrDecoderSeam();

// ---- Conditioner -------------------------------------------------------

// Opens the conditioner for a sample type (1 and 9: 8-bit; 2: 10-bit; 3, 8:
// 16-bit; 11: 10-bit from 16-bit cells; other: kind 0 with the given range),
// allocating the two working buffers and, for the 16-bit types and any
// other type whose rate is not 50000, the cubic weights. width is the bytes
// per sample (always 2, no effect). Returns 1.
int32_t ConditionWaveformOpen(int32_t type, int32_t width, int32_t minimum, int32_t maximum, int32_t rate,
                              int32_t mode);
// Conditions the first count samples (at most 32758) into a working buffer
// and copies the result back over the start of samples, at most room
// samples. Returns the number of conditioned samples written back (0 when a
// working buffer is missing; the samples then stay as they came).
int32_t ConditionWaveform(uint16_t* samples, int32_t count, int32_t room);
// Conditions the first count samples (at most 32758) of samples into out
// (at least 32768 samples) by the set-up in c: kind 1 bytes copied forward
// (mode 1) or reversed and inverted; kinds 3 and 8 resampled to 50,000 into
// c.work1, shifted to 10 bits and then handled as kind 2 (c becomes kind 2
// at 50,000); kind 2 scaled segment by segment to 8 bits around 128,
// reversed (mode 0) or inverted (mode 1). Returns the conditioned count; 0
// without c.work1 or samples; minus the count for kind 0, which writes
// nothing.
int32_t NormaliseWaveform(MagConditioner& c, const uint16_t* samples, int32_t count, uint16_t* out);
// Frees the working buffers. Returns 1.
int32_t ConditionWaveformClose();

// Fills the Catmull-Rom weights of the four taps for the phases 0..999.
void BuildCubicTables(MagConditioner& c);
// Resamples count source samples from in_rate to out_rate into at most room
// destination samples: output k stands for the input at 1 + k x step (step
// in_rate / out_rate, phases in thousandths). Returns the number written.
int32_t ResampleCubic(const MagConditioner& c, uint16_t* destination, int32_t room, const uint16_t* source,
                      int32_t count, double in_rate, double out_rate);

// ---- E13B ---------------------------------------------------------------

// End of the usable waveform (n samples): the first jump region (3 of 5
// steps over 96 levels) from sample 50, less margin; short_limit decides
// between the whole waveform and sample 15000 for a jump found early.
int32_t UsableWaveformEnd(const uint16_t* w, int32_t n, int32_t margin, int32_t short_limit);
// Method 2's cost of a flat-zone sample deviating from the rest level.
int32_t FlatZonePenalty(int32_t deviation);

// Cuts the waveform (count bytes) into character records with their peaks.
// Returns the number of records (at most 398).
int32_t SegmentMagneticSignal(const uint16_t* w, int32_t count);
// Fills record index from the window at start; returns where the search for
// the next character resumes.
int32_t ExtractMagneticPeaks(int32_t index, int32_t start, const uint16_t* w, int32_t end, int32_t rest);
// Method 1: names the record by the 18 peak templates. Returns its iConf.
int32_t ClassifyMagneticTemplates(MagCharRecord& rec, const uint16_t* w, int32_t count, int32_t rest);
// Method 2: score 0..100 of the record against the signal template of its
// cC (0 when there is none or the widths do not fit). The record is left as
// it came.
int32_t ScoreMagneticCorrelation(const MagCharRecord& rec, const uint16_t* w, int32_t count, int32_t rest);

// The method-1 template table, for tests: entries of one template.
struct MagTemplateEntry {
  int32_t position;   // samples from the character start
  int32_t height;     // sign of a peak; 0 for a flat zone
  int32_t length;     // flat zones: samples
  int32_t before;     // samples checked before the peak
  int32_t after;      // samples checked after it (flat zones: the run wanted)
  int32_t weight;     // peak weight
  int32_t unused;
  int32_t signal;     // signal weight
};
struct MagTemplate {
  int32_t nominal, minimum, maximum;
  int32_t extra_penalty;
  int32_t unused;
  int32_t entries;
  MagTemplateEntry e[11];
};
inline constexpr int32_t kMagTemplates = 18;
inline constexpr char kMagTemplateClasses[] = "0123456789:;<=9676";
const MagTemplate& GetMagTemplate(int32_t index);

// ---- CMC7 ---------------------------------------------------------------

int32_t DecodeCMC7Peaks(const uint16_t* w, int32_t count);
int32_t ExtractCMC7Peaks(int32_t index, int32_t start, const uint16_t* w, int32_t end, int32_t rest, int32_t high,
                         int32_t low);
int32_t DecodeCMC7Intervals(MagCharRecord& rec, int32_t confidence);
int32_t DetectCMC7Bars(const uint16_t* w, int32_t count);
void DecodeCMC7Bars(MagCharRecord& rec, int32_t confidence);
int32_t MergeCMC7PeakDecodes(int32_t bars, int32_t peaks);
// The 2-of-6 code's character; '@' for any code not in the table.
char Cmc7CodeCharacter(int32_t code);

// ---- Driver steps -------------------------------------------------------

// The model set-up: sample type and profile of a model code (serial: the
// scanner's serial number, read for the QV620 only).
void MagModelSetUp(int32_t model, const char* serial, int32_t* sample_type, int32_t* profile);
// Peak thresholds (high; low is its negative) of the E13B and CMC7 passes.
int32_t E13bPeakThreshold(int32_t profile);
int32_t Cmc7PeakThreshold(int32_t profile);
// The stroke decoder's retry levels of pass 0..9.
void Cmc7RetryLevels(int32_t pass, int32_t* offset, int32_t* depth);

// How the conditioned samples are spread or thinned before the methods:
enum class MagInsertion {
  kNone,         // the conditioned samples stay where they are
  kFiveOfFour,   // after every fourth sample, the mean of it and the next
  kFourOfThree,  // after every third sample, the mean of it and the next
  kTwoOfThree,   // every third sample dropped
  kCopy,         // a plain copy of the low bytes
};
MagInsertion MagInsertionFor(int32_t profile, int32_t sample_type, bool colour, int32_t front_colour,
                             int32_t rear_colour);
// Writes the low bytes of count samples of w into out (room samples) as the
// insertion says; the sample after the last reads as the last. Returns the
// number written.
int32_t MagInsert(MagInsertion how, const uint16_t* w, int32_t count, uint16_t* out, int32_t room);

// Builds the line from the character table (per-record second-method
// characters and digits in rec2_char and rec2_conf) into text and conf and
// the result store, from the last record back to the first.
void BuildMagLine(char* text, char* conf);
// The E13B vote of the two methods over text, then the leading transit
// repair.
void VoteE13b(char* text);

// ---- Debug files --------------------------------------------------------

// Appends one trace line to "resu3G%02d.log" (the trace-file number) when
// parameter 117 has the bit of value 4.
void MagTrace(const std::string& line);
// Writes count bytes of the conditioned waveform to "micr1NNN.raw" (the
// dump name with its first digit replaced by '1').
void MagDump(const uint16_t* w, int32_t count_bytes, int32_t dump_number);
// Writes count x 2 bytes of samples to name (created or truncated).
int32_t DumpMicrSamples(const uint16_t* samples, int32_t count, const char* name);
// Draws the samples as a 256-wide 8-bit gray BMP, one row per sample.
int32_t PlotWaveformBMP(const uint16_t* samples, int32_t count, const char* name, int32_t mode);
// Writes a BMP of width x height at bits 1, 4, 8 or 24 from rows top first.
int32_t WriteBMPFile(int32_t width, int32_t height, int32_t bits, int32_t dpi, const uint8_t* rows,
                     const char* name);
// Replaces each sample s by (largest - s) / 256. Returns 0.
int32_t InvertSamples16(uint16_t* samples, int32_t count);

}  // namespace vexa
