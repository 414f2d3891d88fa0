// ApiErrorTable: the API status codes with the severity and the English
// text that the remote-monitoring reports carry. These texts are this
// layer's own; the application's status messages word some codes
// differently.
#pragma once

#include <cstdint>

namespace vexa {

struct ApiErrorEntry {
  int32_t iCode;
  int32_t iSeverity;
  const char* pcText;
};

// 90 status codes, then {0, 10, "Error Unknown Error"}, then the end entry
// {0, 0, ""}.
inline constexpr int kApiErrorCodes = 90;
extern const ApiErrorEntry ApiErrorTable[kApiErrorCodes + 2];

// The entry of code among the first 91 entries (code 0 finds the
// "Error Unknown Error" entry); the end entry for a code not there.
const ApiErrorEntry& LookUpApiError(int32_t code);

// True when code is one of the 90 status codes of the table.
bool IsApiErrorCode(int32_t code);

}  // namespace vexa
