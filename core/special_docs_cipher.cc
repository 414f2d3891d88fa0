/*
 * Converts text to symbols and back through a small bit buffer, joining 5-bit codes into 6-bit
 * groups or splitting them again. The decoder first inverts the lookup tables that the encoder
 * uses directly, so both need the same settings. Neither keeps state between calls.
 */
#include "core/special_docs_cipher.h"

#include <cstdint>

namespace vexa {

bool EncodeSpecialDocumentText(std::string_view plain, const platform::RecordCipherSettings& cipher,
                               std::string* symbols) {
  symbols->clear();
  uint32_t bits = 0;
  int nbits = 0;
  size_t pos = 0;
  while (pos < plain.size()) {
    bool taken = false;
    for (int k = 0; k < cipher.token_count && pos < plain.size(); ++k) {
      const std::string& token = cipher.tokens[k];
      if (token.empty() || plain.compare(pos, token.size(), token) != 0) continue;
      pos += token.size();
      taken = true;
      bits = (bits << 5) | (cipher.codes[k] & 31u);
      nbits += 5;
      // Codes 3 and 5 make 0001100101: the group 000110 (6) goes out and 0101 waits for the next
      // code.
      while (nbits >= 6) {
        nbits -= 6;
        uint32_t group = (bits >> nbits) & 63u;
        symbols->push_back(cipher.alphabet[cipher.order[group] & 63u]);
      }
      bits &= (1u << nbits) - 1u;
    }
    // Without this return, a pass that takes nothing would repeat forever.
    if (!taken) return false;  // this character has no token
  }
  return true;
}

bool DecodeSpecialDocumentText(std::string_view symbols, const platform::RecordCipherSettings& cipher,
                               std::string* plain) {
  // In these inverse tables -1 marks a value with no source; for a duplicate, the later index
  // wins.
  int position_of[256];
  for (int& p : position_of) p = -1;
  for (int i = 0; i < 64; ++i) position_of[static_cast<unsigned char>(cipher.alphabet[i])] = i;
  int group_of[64];
  for (int& g : group_of) g = -1;
  for (int g = 0; g < 64; ++g) group_of[cipher.order[g] & 63u] = g;
  int token_of[32];
  for (int& t : token_of) t = -1;
  for (int k = 0; k < 32; ++k) token_of[cipher.codes[k] & 31u] = k;

  plain->clear();
  uint32_t bits = 0;
  int nbits = 0;
  for (char s : symbols) {
    int position = position_of[static_cast<unsigned char>(s)];
    if (position < 0) return false;
    int group = group_of[position];
    if (group < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(group);
    nbits += 6;
    while (nbits >= 5) {
      nbits -= 5;
      int token = token_of[(bits >> nbits) & 31u];
      // The code table has 32 entries even when the token list is shorter, so an index can lie
      // past the list.
      if (token < 0 || token >= cipher.token_count) return false;
      plain->append(cipher.tokens[token]);
    }
    bits &= (1u << nbits) - 1u;
  }
  return true;
}

}  // namespace vexa
