// The shapes in which every code-line source hands its result to the
// verification and merge code, and the verdict the verification leaves.
//
// A code line is a NUL-terminated byte string, one byte per character cell,
// left to right as printed: digits, the symbols ':' transit, ';' amount,
// '<' on-us and '=' dash (E13B), ' ' a blank cell between characters, '@' a
// reject (a character stands there but was not read). A leading 'E' is the
// final formatter's marker, not a character. Beside the text runs a text of
// confidence digits, '0' weakest to '9' surest, one per cell, whose scale is
// the producer's own: the optical E13B reader '0' to '4' (filled gap cells
// '0'), the own waveform decoder each method's match score in tenths (blank
// cells '9'), the CMC7 reader '0' to '4' (blank cells '3'); the KRM decoder
// gives text only. Consumers compare digits as characters; an optical digit
// above '2' counts as confident.
#pragma once

#include <cstdint>

#include "vexa/micr.h"  // GetMICRVerifyStatus, the status of the last verification

namespace vexa {

// A code line with its confidence digits. The optical E13B reader writes at
// most 128 cells and a zero byte; its callers hold 256 bytes for each text.
struct MicrReading {
  char szMICR[256];
  char szConf[256];  // exactly as long as szMICR
};

// The per-document magnetic sources of the multi-source verification, as a
// back end fills them when a document's code line is complete. Every field
// is NUL-terminated inside its size; a confidence text is exactly as long as
// its text.
struct MicrSourceSet {
  char szKRM[256];      // the KRM-method decoder's line of the document
  char szKW1[100];      // own waveform decoder, method 1
  char szKW1Conf[100];
  char szKW2[100];      // own waveform decoder, method 2
  char szKW2Conf[100];
  int32_t aiKWPos[100];  // start of each cell as a sample offset in the waveform
};
static_assert(sizeof(MicrSourceSet) == 256 + 4 * 100 + 4 * 100, "MicrSourceSet layout");

// Bits of the flag word of the last verification (MicrVerifyFlags). No other
// bit is ever set.
enum : uint32_t {
  kMicrFlagMagError = 0x1,        // the result still holds a reject, or the line was refused
  kMicrFlagTransitAdded = 0x2,    // a leading ':' was taken from the optical read
  kMicrFlagRejectFilled = 0x4,    // a reject filled, a missing character added, a stray reject removed
  kMicrFlagSubstitution = 0x8,    // a magnetic character replaced through a known confusion pair
  kMicrFlagConflict = 0x10,       // a confident optical character against an unresolved magnetic one
  kMicrFlagOpticalShort = 0x20,   // the optical read ended with more than three magnetic cells to check
  kMicrFlagIdentical = 0x100,     // magnetic (or chosen) line equals the optical read, blanks ignored
};

// The verification status of a flag word: 0 magnetic error left, 1
// conflict, 2 verified or corrected (also an empty word), 3 identical; a
// word holding none of these bits (only 0x20) gives 0.
int32_t MicrVerifyStatusFromFlags(uint32_t flags);

// The running counters of the code-line verification, zero at program start
// and never reset during the run (a snapshot; the live counters are atomic
// in the folder's state record).
struct MicrVerifyCounters {
  int32_t iOcrReads;       // optical E13B reads started
  int32_t iOcrFailures;    // of those, reads that failed (input error or no code line)
  int32_t iCorrected;      // verifications that left no reject after changing the line
  int32_t iSubstitutions;  // substitutions made
  int32_t iFills;          // rejects filled, symbols added, stray rejects removed
  int32_t iMagErrors;      // verifications that ended with rejects left or refused the line
};

}  // namespace vexa
