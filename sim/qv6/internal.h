// Internals of the simulated first-generation library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/qv6/qv6sim.h"

namespace vexa::sim::qv6::internal {

// A packed DIB: 40-byte information header, colour table, bottom-up rows
// padded to 4 bytes. Each document's capture is rendered once per
// resolution and depth and copied at every later call (so is the waveform,
// once per model and resolution).
std::vector<uint8_t> MakeDib(const SimDocument& doc, bool front, bool uv, int32_t dpi, int32_t bits);

// The raw magnetic waveform of a document's code line for a model.
std::vector<uint16_t> MakeWaveform(const SimDocument& doc, int32_t model, int32_t dpi);

// The same into a buffer whose room is reused.
void MakeDibInto(const SimDocument& doc, bool front, bool uv, int32_t dpi, int32_t bits, std::vector<uint8_t>* out);
void MakeWaveformInto(const SimDocument& doc, int32_t model, int32_t dpi, std::vector<uint16_t>* out);

// The code line as the device's own magnetic reader reads it: the text
// without the blanks that right-justify it, with '@' where the deck leaves
// a character without magnetic ink (missing=) or below half its strength
// (weak= under 0.5).
std::string DeviceCodeLine(const SimDocument& doc);

// The built-in deck and the deck file reader.
std::vector<SimDocument> BuiltInDeck();
bool ReadDeckFile(const std::string& path, std::vector<SimDocument>* out);

// Identification strings of a model: vendor, product.
void IdentificationFor(int32_t model, std::string* vendor, std::string* product);

// Parses "QV640", "qv640", "PK15", "HN3600" or a model code; 0 when unknown.
int32_t ParseModel(const std::string& text);

// The last maker device of the fake USB tree, as a model; 0 when none.
int32_t ModelFromUsbTree();

}  // namespace vexa::sim::qv6::internal
