// The pieces of the second magnetic decoder (the KRM method) behind
// KRMDecoderSetup, KRMDecode and KRMGetCodeLine: the E13B reader with its
// filter, templates and patterns, and the CMC7 reader with its low-pass
// filter, stroke template, valley finder and gap decoder.
//
// Every piece works on GetMicrState().krm and expects its caller to hold
// GetMicrState().krm_lock. Waveforms are 8-bit levels around 128 in 16-bit
// cells.
#pragma once

#include <cstdint>

#include "micr/micr_krm_types.h"

namespace vexa {

// ---- Tables --------------------------------------------------------------

extern const int16_t kKrmE13bTaps[32];
inline constexpr char kKrmE13bClasses[] = "0123456789:;<=";
struct KrmE13bTemplate {
  int16_t weight[8];
  int32_t norm;
};
extern const KrmE13bTemplate kKrmE13bTemplates[14];
extern const uint8_t kKrmSpreadMasks[14];
struct KrmPattern {
  uint8_t positive, negative, value, forbidden;
  char ch;
};
extern const KrmPattern kKrmPatterns[15];
// 65 entries: the 6-bit gap code, or 64 for a group broken by a separator.
extern const char kKrmCmc7Forward[65];
extern const char kKrmCmc7Turned[65];

// ---- Driver ----------------------------------------------------------------

// The formatter's text from the last result (mode 0 drops blanks, 1 makes
// each run one blank, 2 keeps them, other modes give ""), each '@' as
// reject, trailing blanks removed.
const char* KRMFormatCodeLine(int32_t mode, char reject);

// For tests only: forgets the set-up, the result texts and kind and the
// last accepted distance minimum.
void ResetKrmDecoderForTest();

// ---- E13B ------------------------------------------------------------------

// Reads E13B from the n conditioned samples of w into text (kKrmTextSize).
void KRMDecodeE13B(const uint16_t* w, int32_t n, char* text);
// Reference position of the next character from sample from; -1 for none.
int32_t KRMFindE13BStart(const uint16_t* w, int32_t n, int32_t from);
// Filters a window of 234 samples in place (window samples 16..217).
void KRMFilterE13BWindow(uint16_t* window);
// Classifies a window of 234 samples: 0 for no character, '?' for a reject.
char KRMClassifyE13BChar(const uint16_t* window);
KrmPitchRecord KRMClassifyE13BAtPitch(const uint16_t* window, int32_t pitch);

// ---- CMC7 ------------------------------------------------------------------

// Reads CMC7 from the n conditioned samples of w (low-passed in place, and
// turned when the turned attempt runs) into text (kKrmTextSize). distance:
// kKrmWaveSamples values. Returns 0, or -1 when check is asked for and the
// waveform has no CMC7 structure.
int32_t KRMDecodeCMC7(uint16_t* w, uint16_t* distance, int32_t n, bool check, char* text);
void KRMBuildLowPass(double cutoff, int32_t taps);
void KRMFirFilter(uint16_t* w, int32_t n, const double* taps, int32_t count, int32_t offset, int32_t maximum,
                  int32_t minimum);
// Builds the stroke template and the distance signal. Returns 1 when a
// template was built.
int32_t KRMBuildDistanceSignal(const uint16_t* w, uint16_t* distance, int32_t n);
int32_t KRMFindCMC7Valleys(const uint16_t* w, const uint16_t* distance, int32_t n);
int32_t KRMGapClasses(int32_t valleys, bool check);
int32_t KRMDecodeCMC7Gaps(int32_t valleys, const char* table, char* text);
void KRMTurnWaveform(uint16_t* w, int32_t n);
// Levels stretched to the range around centre (no caller in the decoder).
void KRMStretchLevels(uint16_t* w, int32_t n, int32_t centre, int32_t maximum, int32_t minimum);

}  // namespace vexa
