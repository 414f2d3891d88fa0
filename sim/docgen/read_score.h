// The score of a code-line read against the truth line, as the accuracy
// reports count it. Read and truth are compared with their blanks removed,
// aligned at the least edit cost (each substitution, insertion and deletion
// costs 1). A truth character aligned with itself is right, with another
// character a substitution, with '@' or with nothing a reject; a character
// the read adds is a substitution, an added '@' an extra reject.
#ifndef VEXA_SIM_DOCGEN_READ_SCORE_H
#define VEXA_SIM_DOCGEN_READ_SCORE_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace vexa::docgen {

struct ReadScore {
  int64_t chars = 0;          // truth characters
  int64_t right = 0;
  int64_t substitutions = 0;  // wrong characters, added ones included
  int64_t rejects = 0;        // truth characters read as '@' or missing
  int64_t extraRejects = 0;   // '@' cells the read adds
  // (truth character, read character) of every substitution; '-' for an
  // added character's missing truth.
  std::map<std::pair<char, char>, int64_t> confusions;

  void Add(const ReadScore& other);
};

ReadScore ScoreRead(const std::string& read, const std::string& truth);

}  // namespace vexa::docgen

#endif
