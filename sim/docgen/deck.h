// Decks: the documents a simulated scanner's feeder holds.
//
// Deck file format. One document a line; blank lines and lines whose first
// non-blank character is '#' are ignored. A line is a list of words
// separated by blanks: KEY=VALUE words and bare flags. A value containing
// blanks is written in double quotes (KEY="a b"); there are no escapes.
// Keys and flags are case-insensitive; unknown keys, malformed or
// out-of-range values and code-line characters the font cannot print are
// errors naming the line. A line whose first word is "deck" sets options
// of the whole deck instead of describing a document:
//
//   deck seed=N               seed of the deck (default 1); a document
//                             without its own seed gets one mixed from the
//                             deck's seed and its index, so the same deck
//                             and seed give the same bytes
//
// Document keys (defaults in brackets):
//
//   codeline="TEXT"           the code line, right-justified: its last
//                             character in position 1, a blank leaves a
//                             position empty. E13B: 0-9, ':' transit,
//                             '<' on-us, ';' amount, '=' dash. CMC7: 0-9
//                             and '<' '=' ';' '>' ':'
//   routing= account= serial= amount= aux=
//                             the usual fields, composed into positions
//                             when no codeline is given: amount (padded to
//                             10 digits) in positions 1-12, account<serial
//                             ending in position 14, routing between
//                             transit symbols in 33-43, <aux< from 45
//   font=e13b|cmc7|cmc7sliced [e13b]
//   size=personal|business|deposit|long|card [personal]
//   length=INCHES             length of a long document, 6 to 30 [12]
//   sides=front|both          [both]
//   colour=gray|gray4|color|uv  depth of the captures [gray] (also color=)
//   dpi=100|200|240|300|600   [200]; a simulated scanner uses its own
//   endorse=yes|no            endorsement stamp on the rear [yes]
//   seed=N                    the document's own seed
//   feed=upright|flipped|swapped|swappedflipped
//                             how it went into the feeder [upright]:
//                             flipped turns both captures by 180 degrees,
//                             swapped exchanges the sides; the magnetic
//                             head then finds no code line
//
// Staged defects (all off by default):
//
//   skew=DEGREES              -45 to 45, counter-clockwise
//   fold=tl|tr|bl|br          a folded corner
//   tear=tl|tr|bl|br          a torn corner
//   corner=INCHES             leg of the fold or tear, 0.1 to 1.5 [0.45]
//   streak=FRACTION           a dark streak along the travel at this height
//                             of the capture, 0 (top) to 1 (bottom)
//   band=TOP,HEIGHT[,DROP]    a dark printed band across the whole front,
//                             TOP inches from the document's top, HEIGHT
//                             inches high, its right end DROP inches lower
//                             (0 to 10, 0.01 to 2, -2 to 2)
//   dark=K  light=K           too dark, too light, 0 to 1
//   noise=LEVELS              pixel noise, standard deviation 0 to 64
//   piggyback                 a second document overlaps this one
//   norear                    the rear capture shows no document
//
// Magnetic waveform:
//
//   amp=K                     amplitude, 0.5 to 2 of nominal [1]
//   wnoise=K                  white noise, fraction of full scale, 0 to 0.05 [0.004]
//   dc=K                      DC offset, fraction of full scale, -0.25 to 0.25 [0]
//   speed=K                   sinusoidal speed variation along the line, 0 to 0.1 [0]
//   speedoffset=K             constant change of travel speed, -0.1 to 0.1 [0]:
//                             +0.05 is 5 % faster, 5 % fewer samples per inch
//   clip=K                    limit the signal to K of half scale, 0 to 1 [0 = none]
//   weak=POS:K                the character in position POS at K (0 to 1) of
//                             its strength; repeatable
//   missing=POS               the character in position POS has no magnetic ink
//
// Device faults the simulated scanner stages (all off by default):
//
//   doublefeed  jam  coveropen  emptyafter (the feeder runs empty after it)
//   missingpart=front,rear,codeline   parts never delivered
//   latepart=front,rear,codeline      parts delivered late
//
// Example:
//   deck seed=7
//   routing=021000021 account=123456789 serial=1001 size=personal
//   codeline="<0012345< 00012345678> 123456789012:" font=cmc7 size=business dpi=300
//   routing=011000015 account=4455 serial=77 skew=2.5 fold=tr jam
#ifndef VEXA_SIM_DOCGEN_DECK_H
#define VEXA_SIM_DOCGEN_DECK_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/docgen/document.h"

namespace vexa::docgen {

struct Deck {
  uint64_t seed = 1;
  std::vector<DocumentSpec> documents;
};

struct DeckError {
  int line = 0;         // 1-based; 0 when the file could not be read
  std::string message;
};

// Parses deck text. On failure returns false, fills `error` and leaves
// `deck` empty.
[[nodiscard]] bool ParseDeck(std::string_view text, Deck* deck, DeckError* error);

// Reads and parses a deck file (at most 4 MB).
[[nodiscard]] bool LoadDeckFile(const std::string& path, Deck* deck, DeckError* error);

// The built-in deck: a dozen varied fault-free checks, one of them CMC7.
const Deck& DefaultDeck();

// The text the built-in deck is parsed from.
std::string_view DefaultDeckText();

}  // namespace vexa::docgen

#endif
