// The encoding of the enciphered special-document records ("%dEncrypt"
// keys of the section "OVXSCAN EXCEPTION").
//
// This is obfuscation, not encryption: it only keeps the records from being
// read or edited at a glance in the settings file. Anyone with the program
// (or its settings) can decode them; nothing here protects a secret.
//
// The plain text is cut into tokens of a list of at most 32 (at each
// position the list is walked once in its order, and every token that
// matches at the current position is taken and the position moved past it);
// each token index becomes a 5-bit code through a 32-entry table, the codes
// are concatenated most significant bit first, and each complete 6-bit group
// becomes one symbol: the group value goes through a 64-entry table to a
// position of a 64-symbol alphabet. Bits that do not complete a group at the
// end are dropped (the writer ends its text with four line feeds, so the
// lost bits belong to those). The token list, the two tables and the
// alphabet are settings of the platform layer (platform/profile.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/profile.h"

namespace vexa {

// Encodes plain into symbols. False (symbols unspecified) when some part of
// the text matches no token, so it could not be read back.
bool EncodeSpecialDocumentText(std::string_view plain, const platform::RecordCipherSettings& cipher,
                               std::string* symbols);

// Decodes symbols into plain. False when a symbol is not in the alphabet or
// a code names no token of the list.
bool DecodeSpecialDocumentText(std::string_view symbols, const platform::RecordCipherSettings& cipher,
                               std::string* plain);

}  // namespace vexa
