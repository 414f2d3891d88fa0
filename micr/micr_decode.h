// The magnetic code-line decoders as the back ends call them: the system's
// own waveform decoder (the KW method: DecodeMICRWaveform and its results),
// the second decoder (the KRM method: set-up, decode, code line) and the
// final formatting of a code line.
//
// The KW decoder is in micr_wave_*.cc, the KRM decoder in micr_krm*.cc;
// they share the conditioner and its cubic resampler. Tests put a
// MicrDecoderSeam in the decoders' place to script the readings and to see
// what the decoders are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa {

// Room of the KW outputs: texts shorter than 100 characters.
inline constexpr int32_t kMicrTextSize = 100;
// Room of KRMGetCodeLine's buffer: at most 199 characters.
inline constexpr int32_t kKrmLineSize = 200;

// What the decoders read, in place of the recognition. Called on the thread
// that decodes (a device-library thread).
class MicrDecoderSeam {
 public:
  virtual ~MicrDecoderSeam() = default;
  // The KW reading of samples (count samples): text and one confidence
  // digit per character; "@" marks a rejected character.
  virtual void DecodeWaveform(const uint16_t* samples, uint32_t count, std::string* text, std::string* conf) = 0;
  virtual void KrmSetup(int32_t kind, int32_t rate) = 0;
  // The KRM reading of count samples, "@" for a rejected character.
  virtual std::string KrmDecode(const uint16_t* samples, int32_t count, int32_t kind) = 0;
};

// Installs the seam (nullptr: the stand-in readings, nothing read).
void SetMicrDecoderSeam(MicrDecoderSeam* seam);

// Decodes size bytes of 16-bit little-endian samples with the own waveform
// decoder, set up for the connected model on the first decode of the
// process. The samples are conditioned in place and changed: callers decode
// a private copy (the first-generation callback holds size + 4096 bytes,
// the HN3600 and QV910 callers, whose records count samples, pass twice the
// sample count and hold twice that plus 1024 bytes). text and conf need at
// least 82 bytes each (callers give kMicrTextSize or more): they receive
// the code line, at most 80 cells and a trailing blank, NUL-terminated, "@"
// for a rejected character, and one confidence digit per cell (blanks
// '9'); an unusable waveform leaves them empty. Returns the length of the
// text, 0 when nothing was read (also for a MICR font other than 0, 1, 2,
// which keeps the previous results).
int32_t DecodeMICRWaveform(uint16_t* samples, uint32_t size, char* text, char* conf);

// The results of the last DecodeMICRWaveform: the two methods' texts and
// confidences (kMicrTextSize bytes each; at most 81 cells are copied) and
// the 100 character positions (sample offsets of the built line's cells;
// they run backwards, cell 0 being the leftmost character). Any output may
// be null. Returns the length of the method-1 text.
int32_t GetMICRWaveformResults(char* method1, char* method1_conf, int32_t* positions, char* method2,
                               char* method2_conf);

// Forgets the model set-up, so that the next decode sets up for the model
// connected then (the API's exit: another scanner may be opened next). The
// dump and trace-file numbers run on.
void ForgetMicrModelSetUp();

// For tests only: forgets the once-per-process model set-up and the dump
// and trace-file numbers. With serial, the next set-up takes it as the
// scanner's serial number instead of asking the device.
void ResetMicrWaveformDecoderForTest(const char* serial = nullptr);

// Prepares the KRM decoder. kind 1: 8-bit samples at 50,000 kept as they
// come; 9: the same reversed and inverted; 2: 10-bit at 50,000 reversed;
// 10: the same inverted; 3: 16-bit at rate reversed; 11: the same
// inverted; any other kind: levels minimum..maximum at rate, direction 1
// inverting, 0 reversing (such samples are not conditioned and read as a
// flat line). bytes is the bytes per sample (no effect). Returns 0.
int32_t KRMDecoderSetup(int32_t kind, int32_t bytes, int32_t minimum, int32_t maximum, int32_t rate,
                        int32_t direction, int32_t reserved1, int32_t reserved2);

// Decodes at most 32758 of count samples as set up: mode 1 CMC7, 2 E13B,
// other CMC7 when the waveform has its structure, else E13B. A trim above
// 0 (1/10000 s at the conditioned rate) ends (end_trim) or starts
// (start_trim) the decoded stretch that long before the end; an empty
// stretch keeps the previous reading. The reading stays for
// KRMGetCodeLine. Returns 0.
int32_t KRMDecode(const uint16_t* samples, int32_t count, int32_t mode, int32_t end_trim, int32_t start_trim);

// Copies the last KRM reading into buffer (kKrmLineSize bytes), rejects as
// reject; mode 0 drops every blank, 1 collapses runs of blanks to one, 2
// keeps them, another mode gives ""; trailing blanks are dropped. Before
// any reading the line is empty. Returns the length.
int32_t KRMGetCodeLine(int32_t mode, char reject, char* buffer);

// Applies parameter 107 "MICR: Format" to the code line in buffer (size
// bytes, NUL-terminated): 1 removes the blanks; 0 removes them and puts "E"
// in front; 3 places blanks again from the character positions of the last
// waveform decoding (at most 65 cells; a line that does not follow the
// decoded text stays as it is); any other value leaves it. An empty line
// stays empty; the result is cut to size - 1 characters.
void FormatFinalMICR(char* buffer, size_t size);

}  // namespace vexa
