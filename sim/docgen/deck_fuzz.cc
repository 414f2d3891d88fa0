// Fuzz target: the deck parser takes deck files from outside.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/docgen/deck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexa::docgen::Deck deck;
  vexa::docgen::DeckError error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (vexa::docgen::ParseDeck(text, &deck, &error)) {
    // Every parsed document lays out its code line inside the document.
    for (const vexa::docgen::DocumentSpec& d : deck.documents) {
      double width = vexa::docgen::DocumentInches(d).first;
      for (const vexa::docgen::CodeLineChar& c : vexa::docgen::LayoutCodeLine(d))
        if (c.rightInches + c.widthInches > width) __builtin_trap();
    }
  }
  return 0;
}
