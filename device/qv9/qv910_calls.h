// Second-generation (QV910) operations that the API frame's parameter rules
// call. Until the second-generation back end is built, qv910_stubs.cc answers
// as it does with no scanner connected.
#pragma once

#include <cstdint>

namespace vexa {

// Status of the second-generation calls when no scanner is connected.
inline constexpr int32_t kQV910NotConnected = -619;

// 1 with ultraviolet optics, 0 without, or a negative status.
int32_t QV910GetUVCapable();
// Disables scanning after a status read: 1 or a negative status.
int32_t funcQV910Disable();
// 1 when the print head is present, else 0.
int32_t QV910CheckPrintCarriage();
// The API status code decoded from the scanner's status record.
int32_t QV910GetStatusCode();
// 1 when a document is in the scanner, 0 when not, or a negative status.
int32_t QV910StatusCheck();

}  // namespace vexa
